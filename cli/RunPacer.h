#pragma once

// A hold on every conversion run of the process, on the run's worker thread:
// before its recording is indexed and at each of its progress values. The
// converter as shipped installs none; its test build links in one that the
// tests drive, so that they decide how far a run gets and what happens to its
// files in between.
class RunPacer {
public:
    virtual ~RunPacer() = default;

    virtual void beforeIndexing() = 0;
    virtual void atProgress(int percent) = 0;

    // Before any run is made; the pacer must outlive them all.
    static void install(RunPacer* pacer);
    // The pacer installed, or nullptr.
    static RunPacer* installed();
};
