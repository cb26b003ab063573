#pragma once

#include <QString>

#include <cstdio>

// What the user sees of a conversion on stderr: a progress bar redrawn in
// place when stderr is a terminal, fitted to the terminal's width, then one
// closing line. Quiet runs show warnings and failures only.
class RunReport {
public:
    RunReport(std::FILE* stream, bool terminal, bool quiet, int columns = 80);

    // A progress value of the task; values outside 1 to 100 draw nothing, and
    // the bar never moves back.
    void progress(int percent);

    // The terminal is now `columns` wide: the bar is fitted and drawn again.
    void resize(int columns);

    // A line that stays, also in a quiet run; the bar is drawn again below it.
    void warn(const QString& line);

    // A line that stays, in a run that is not quiet.
    void note(const QString& line);

    // Replaces the bar with the closing line of a run that ended with `code`.
    void finish(int code, const QString& message);

    // For many runs under one bar: the closing line of one of them, above
    // the bar, which stays.
    void runEnded(int code, const QString& message);
    // Takes the bar away while something else writes lines, and back.
    void clearBar();
    void redraw();

private:
    void draw();
    void writeLine(const QString& line);

    std::FILE* stream;
    bool drawBar;
    bool quiet;
    int columns;
    int shownPercent = -1;
};
