#include "RunReport.h"

#include "FileName.h"
#include "OutcomeMessage.h"

#include <QByteArray>

#include <algorithm>

namespace {

constexpr int kBarWidth = 40;
// Around the bar: "[", "] " and "100%".
constexpr int kBarFrame = 7;
// Erases from the cursor to the end of the line, leftovers of a wider bar included.
constexpr char kEraseToEnd[] = "\x1b[K";

} // namespace

RunReport::RunReport(std::FILE* output, bool terminal, bool quietRun, int terminalColumns)
    : stream(output)
    , drawBar(terminal && !quietRun)
    , quiet(quietRun)
    , columns(terminalColumns)
{
}

void RunReport::progress(int percent)
{
    // The 5 sent after indexing is followed by the pass's own 1, 2, ...;
    // the bar holds still until they pass it.
    if (!drawBar || percent < 1 || percent > 100 || percent <= shownPercent)
        return;
    shownPercent = percent;
    draw();
}

void RunReport::resize(int terminalColumns)
{
    columns = terminalColumns;
    if (shownPercent > 0)
        draw();
}

// The line stays one column short of the width, so that the terminal never
// wraps it; a terminal too narrow for a bar gets the percentage alone.
void RunReport::draw()
{
    const QByteArray percent = QByteArray::number(shownPercent).rightJustified(3, ' ') + '%';
    const int barWidth = std::min(kBarWidth, columns - 1 - kBarFrame);
    QByteArray line;
    line.append('\r');
    if (barWidth >= 1) {
        const int filled = shownPercent * barWidth / 100;
        line.append('[').append(QByteArray(filled, '#')).append(QByteArray(barWidth - filled, '.')).append("] ");
        line.append(percent);
    } else if (columns - 1 >= percent.size()) {
        line.append(percent);
    }
    line.append(kEraseToEnd);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

void RunReport::clearBar()
{
    if (shownPercent < 0)
        return;
    std::fputs("\r", stream);
    std::fputs(kEraseToEnd, stream);
}

void RunReport::writeLine(const QString& line)
{
    std::fputs(encodeFileName(line + QLatin1Char('\n')).constData(), stream);
    std::fflush(stream);
}

void RunReport::warn(const QString& line)
{
    clearBar();
    writeLine(QStringLiteral("kdrtolas-cli: ") + line);
    if (shownPercent > 0)
        draw();
}

void RunReport::note(const QString& line)
{
    if (!quiet)
        warn(line);
}

void RunReport::runEnded(int code, const QString& message)
{
    clearBar();
    if (!quiet || outcome::isFailure(code))
        writeLine(outcome::isFailure(code) ? QStringLiteral("kdrtolas-cli: ") + message : message);
    redraw();
}

void RunReport::redraw()
{
    if (shownPercent > 0)
        draw();
}

void RunReport::finish(int code, const QString& message)
{
    clearBar();
    shownPercent = -1;
    const bool failure = outcome::isFailure(code);
    if (quiet && !failure) {
        std::fflush(stream);
        return;
    }
    writeLine(failure ? QStringLiteral("kdrtolas-cli: ") + message : message);
}
