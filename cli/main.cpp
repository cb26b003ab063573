#include "CloudPicture.h"
#include "CommandLine.h"
#include "ConversionRun.h"
#include "LasPointCount.h"
#include "OutcomeMessage.h"
#include "RecordingInfo.h"
#include "RunReport.h"
#include "StopSignalBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

constexpr int kUsageError = 64;

// Qt's own warnings (an empty file name, say) would add lines to the one that
// reports the outcome; only critical and fatal messages get through.
QtMessageHandler defaultMessageHandler = nullptr;

void quietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        defaultMessageHandler(type, context, message);
}

// Decoded as Qt decodes file names, so that every path reaches the task as
// given, the empty one included.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    return arguments;
}

int usageError(const QString& reason)
{
    std::fputs(qPrintable(QStringLiteral("kdrtolas-cli: ") + reason + QLatin1Char('\n') + usageText()), stderr);
    return kUsageError;
}

int convert(int argc, char** argv, const CommandLine& line)
{
    std::optional<CloudPicture> picture;
    std::unique_ptr<QCoreApplication> application;
    if (line.preview) {
        picture.emplace(line.source, line.target);
        if (!picture->clash().isEmpty())
            return usageError(picture->clash());
        // The picture's text needs a GUI application; it draws into an image, never on a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    RunReport report(stderr, ::isatty(STDERR_FILENO) == 1, line.quiet);
    StopSignalBridge stopSignals;
    int code = 0;
    {
        ConversionRun run(line.source, line.target, report, picture ? picture->sample() : nullptr);
        QObject::connect(&stopSignals, &StopSignalBridge::stopRequested, &run, &ConversionRun::stop);
        if (picture)
            QTimer::singleShot(0, &run, [&picture] { picture->prepare(); });
        code = run.exec();
    }
    std::optional<quint32> points;
    if (code == outcome::kComplete)
        points = readLasPointCount(line.target);
    report.finish(code, outcomeMessage(code, line.source, line.target, points));
    if (picture)
        return picture->finish(code, line.quiet, stderr);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    defaultMessageHandler = qInstallMessageHandler(quietMessageHandler);
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    switch (line.mode) {
    case CommandLine::Mode::Help:
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::fputs("kdrtolas-cli " KDRTOLAS_VERSION "\n", stdout);
        return 0;
    case CommandLine::Mode::Info:
        return printRecordingInfo(line.source);
    case CommandLine::Mode::Convert:
        return convert(argc, argv, line);
    case CommandLine::Mode::UsageError:
        break;
    }
    return usageError(line.error);
}
