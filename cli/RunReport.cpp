#include "RunReport.h"

#include "OutcomeMessage.h"

#include <QByteArray>

namespace {

constexpr int kBarWidth = 40;
// "[" + bar + "] " + "100%": short enough for any terminal not to wrap it.
constexpr int kBarLineLength = kBarWidth + 7;

} // namespace

RunReport::RunReport(std::FILE* output, bool terminal, bool quietRun)
    : stream(output)
    , drawBar(terminal && !quietRun)
    , quiet(quietRun)
{
}

void RunReport::progress(int percent)
{
    // The 5 sent after indexing is followed by the pass's own 1, 2, ...;
    // the bar holds still until they pass it.
    if (!drawBar || percent < 1 || percent > 100 || percent <= shownPercent)
        return;
    shownPercent = percent;
    const int filled = percent * kBarWidth / 100;
    QByteArray line;
    line.reserve(kBarLineLength + 1);
    line.append('\r').append('[');
    line.append(QByteArray(filled, '#')).append(QByteArray(kBarWidth - filled, '.'));
    line.append("] ").append(QByteArray::number(percent).rightJustified(3, ' ')).append('%');
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

void RunReport::clearBar()
{
    if (shownPercent < 0)
        return;
    const QByteArray blank = '\r' + QByteArray(kBarLineLength, ' ') + '\r';
    std::fwrite(blank.constData(), 1, static_cast<size_t>(blank.size()), stream);
    shownPercent = -1;
}

void RunReport::finish(int code, const QString& message)
{
    clearBar();
    const bool failure = outcome::isFailure(code);
    if (quiet && !failure) {
        std::fflush(stream);
        return;
    }
    const QString line = failure ? QStringLiteral("kdrtolas-cli: ") + message : message;
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}
