#pragma once

#include <QString>

#include <cstdio>

// What the user sees of a conversion on stderr: a progress bar redrawn in
// place when stderr is a terminal, then one closing line. Quiet runs show
// failures only.
class RunReport {
public:
    RunReport(std::FILE* stream, bool terminal, bool quiet);

    // A progress value of the task; values outside 1 to 100 draw nothing, and
    // the bar never moves back.
    void progress(int percent);

    // Replaces the bar with the closing line of a run that ended with `code`.
    void finish(int code, const QString& message);

private:
    void clearBar();

    std::FILE* stream;
    bool drawBar;
    bool quiet;
    int shownPercent = -1;
};
