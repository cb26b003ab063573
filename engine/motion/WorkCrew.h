#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace motion {

// A few threads that share out the parts of one job with the thread that
// hands it to them: the model's study of its slices, its judging of the
// packets the conversion has read. The threads are made once, for the life of
// the crew, and wait between jobs. One job at a time, handed out by one thread.
class WorkCrew {
public:
    // `helpers` threads besides the caller's; 0 runs every part on the caller.
    explicit WorkCrew(int helpers);
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;
    // Waits for the job in hand first.
    ~WorkCrew();

    // Calls work(part) once for every part in [0, parts), on the crew and the
    // calling thread, and returns when every call has returned.
    void forEach(int parts, std::function<void(int part)> work);

    // The same in steps: begin() hands the job to the crew and returns at
    // once; awaitParts(end) returns when parts 0 to end - 1 are done, the
    // caller taking parts meanwhile; finish() when all are. The parts are
    // taken in order. The job's data must stay until finish().
    void begin(int parts, std::function<void(int part)> work);
    void awaitParts(int end);
    void finish();

    // The helpers a crew gets on this machine: one thread per core, the
    // caller's among them, at most eight in all.
    static int helpersForThisMachine();

private:
    void serve();
    // Takes one part of the job in hand, if one is left; false if none.
    bool takePart(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(int)> job;
    int partCount = 0;
    int nextPart = 0;
    // Parts done, and how many from the first on are all done.
    std::vector<char> partDone;
    int doneBelow = 0;
    long generation = 0;
    bool over = false;
};

} // namespace motion
