#include "BatchConversion.h"
#include "BatchTargets.h"
#include "CloudPicture.h"
#include "CommandLine.h"
#include "ConversionRun.h"
#include "FileName.h"
#include "OutcomeMessage.h"
#include "PreviewPicture.h"
#include "RecordingInfo.h"
#include "RecordingSummary.h"
#include "RunReport.h"
#include "StopSignalBridge.h"
#include "TerminalWidth.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kUsageError = 64;
// Help or version text that cannot be written, as coreutils report it.
constexpr int kOutputFailed = 1;

// Qt's own warnings (an empty file name, say) would add lines to the one that
// reports the outcome; only critical and fatal messages get through.
QtMessageHandler defaultMessageHandler = nullptr;

void quietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        defaultMessageHandler(type, context, message);
}

// Every name the file system can hold reaches the task as given, the empty
// one and those that are not UTF-8 included.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(decodeFileName(QByteArray(argv[i])));
    return arguments;
}

int usageError(const QString& reason)
{
    std::fputs(
        encodeFileName(QStringLiteral("kdrtolas-cli: ") + reason + QLatin1Char('\n') + usageText()).constData(),
        stderr);
    return kUsageError;
}

int printText(const QByteArray& text)
{
    const bool written = std::fputs(text.constData(), stdout) >= 0;
    return written && std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kOutputFailed;
}

// The pictures' text needs a GUI application; they are drawn into images,
// never on a display. Qt's minimal platform with fonts starts and ends in a
// fraction of the time of its offscreen one.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool pictures)
{
    if (!pictures)
        return std::make_unique<QCoreApplication>(argc, argv);
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    return std::make_unique<QGuiApplication>(argc, argv);
}

// Said once the conversion has begun, also in a quiet run: a picture without
// text is drawn all the same. The fonts are loaded beside the conversion, as
// the picture is prepared, not before it.
void warnOfMissingFont(RunReport& report)
{
    const QString warning = preview::missingFontWarning();
    if (!warning.isEmpty())
        report.warn(warning);
}

int convert(int argc, char** argv, const CommandLine& line)
{
    std::optional<CloudPicture> picture;
    if (line.preview) {
        const QString clash = CloudPicture::clash(line.source, line.target);
        if (!clash.isEmpty())
            return usageError(clash);
        picture.emplace(line.target);
    }
    const std::unique_ptr<QCoreApplication> application = makeApplication(argc, argv, line.preview);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalWidth width(STDERR_FILENO);
    RunReport report(stderr, terminal, line.quiet, width.columns());
    QObject::connect(&width, &TerminalWidth::changed, &width, [&report](int columns) { report.resize(columns); });

    if (line.strict) {
        // The index is read before anything is converted, so that a
        // recording with unconverted bytes leaves the target untouched.
        const RecordingTail tail = summarizeRecording(line.source).tail;
        if (tail.bytes > 0) {
            report.warn(tailWarning(tail, line.source));
            report.finish(outcome::kSourceDamaged, strictRefusal(line.source, line.target));
            if (picture)
                CloudPicture::sayNotDrawn(line.quiet, stderr);
            return outcome::kSourceDamaged;
        }
    }

    StopSignalBridge stopSignals;
    int code = 0;
    QString reason;
    RecordingTail tail;
    quint64 points = 0;
    bool movingJudged = false;
    quint64 moving = 0;
    {
        ConversionRun run(line.source, line.target, &report, picture ? picture->sample() : nullptr, line.output,
                          picture ? picture->movingSample() : nullptr);
        QObject::connect(&stopSignals, &StopSignalBridge::stopRequested, &run, &ConversionRun::stop);
        if (picture)
            QTimer::singleShot(0, &run, [&picture, &report] {
                picture->prepare();
                warnOfMissingFont(report);
            });
        code = run.exec();
        reason = run.failureReason();
        tail = run.trailingBytes();
        points = run.pointsWritten();
        movingJudged = run.movingJudged();
        moving = run.movingPoints();
    }
    if (tail.bytes > 0)
        report.warn(tailWarning(tail, line.source));
    if (line.output.moving != OutputOptions::MovingPoints::Keep
        && (code == outcome::kComplete || code == outcome::kTooManyPoints))
        report.note(movingMessage(line.output.moving, movingJudged, moving, line.target));
    report.finish(code, outcomeMessage(code, line.source, line.target, points, reason));
    if (picture && movingJudged)
        picture->noteMoving(moving, line.output.moving == OutputOptions::MovingPoints::Drop);
    const int status = picture ? picture->finish(code, line.quiet, stderr) : code;
    // The recording changed between the check and the run.
    if (line.strict && status == outcome::kComplete && tail.bytes > 0)
        return outcome::kSourceDamaged;
    return status;
}

// -o DIR SOURCE...: every name is checked before anything is converted.
int convertMany(int argc, char** argv, const CommandLine& line)
{
    QStringList targets;
    QStringList pictures;
    for (const QString& source : line.sources) {
        targets.append(batchTarget(source, line.outputFolder,
                                   line.copc      ? TargetFormat::Copc
                                       : line.laz ? TargetFormat::Laz
                                                  : TargetFormat::Las));
        if (line.preview)
            pictures.append(preview::pathFor(targets.last()));
    }
    const QString clash = batchClash(line.sources, targets, pictures);
    if (!clash.isEmpty())
        return usageError(clash);
    if (line.preview) {
        for (int i = 0; i < line.sources.size(); ++i) {
            const QString pictureClash = CloudPicture::clash(line.sources.at(i), targets.at(i));
            if (!pictureClash.isEmpty())
                return usageError(pictureClash);
        }
    }
    const std::unique_ptr<QCoreApplication> application = makeApplication(argc, argv, line.preview);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalWidth width(STDERR_FILENO);
    RunReport report(stderr, terminal, line.quiet, width.columns());
    QObject::connect(&width, &TerminalWidth::changed, &width, [&report](int columns) { report.resize(columns); });

    StopSignalBridge stopSignals;
    RunOptions options;
    options.quiet = line.quiet;
    options.strict = line.strict;
    options.preview = line.preview;
    options.output = line.output;
    const int parallel = BatchConversion::runsAtOnce(line.jobs, static_cast<int>(line.sources.size()));
    int status = 0;
    {
        BatchConversion batch(line.sources, targets, parallel, options, report);
        QObject::connect(&stopSignals, &StopSignalBridge::stopRequested, &batch, &BatchConversion::stop);
        if (line.preview)
            QTimer::singleShot(0, &batch, [&report] { warnOfMissingFont(report); });
        status = batch.exec();
    }
    report.clearBar();
    std::fflush(stderr);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed reader of stderr or stdout (`2>&1 | head`) must not replace the
    // outcome with a death by SIGPIPE: the write fails and the status stays.
    std::signal(SIGPIPE, SIG_IGN);
    defaultMessageHandler = qInstallMessageHandler(quietMessageHandler);
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    switch (line.mode) {
    case CommandLine::Mode::Help:
        return printText(encodeFileName(helpText()));
    case CommandLine::Mode::Version:
        return printText("kdrtolas-cli " KDRTOLAS_VERSION "\n");
    case CommandLine::Mode::Info:
        return printRecordingInfo(line.source, line.strict,
                                  line.output.moving != OutputOptions::MovingPoints::Keep);
    case CommandLine::Mode::Convert:
        return convert(argc, argv, line);
    case CommandLine::Mode::Batch:
        return convertMany(argc, argv, line);
    case CommandLine::Mode::UsageError:
        break;
    }
    return usageError(line.error);
}
