#include "CommandLine.h"

namespace {

CommandLine refused(const QString& reason)
{
    CommandLine line;
    line.mode = CommandLine::Mode::UsageError;
    line.error = reason;
    return line;
}

bool isOption(const QString& argument)
{
    // A lone "-" is an ordinary file name.
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-'));
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments)
{
    bool quiet = false;
    bool preview = false;
    bool info = false;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    QStringList paths;

    for (const QString& argument : arguments) {
        if (optionsEnded || !isOption(argument)) {
            paths.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) {
            quiet = true;
        } else if (argument == QLatin1String("--preview")) {
            preview = true;
        } else if (argument == QLatin1String("--info")) {
            info = true;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            help = true;
        } else if (argument == QLatin1String("--version")) {
            version = true;
        } else {
            return refused(QStringLiteral("unknown option '%1'").arg(argument));
        }
    }

    CommandLine line;
    line.quiet = quiet;
    line.preview = preview;
    if (help) {
        line.mode = CommandLine::Mode::Help;
        return line;
    }
    if (version) {
        line.mode = CommandLine::Mode::Version;
        return line;
    }
    if (info) {
        if (quiet)
            return refused(QStringLiteral("-q cannot be combined with --info"));
        if (preview)
            return refused(QStringLiteral("--preview cannot be combined with --info"));
        if (paths.isEmpty())
            return refused(QStringLiteral("--info needs a SOURCE"));
        if (paths.size() > 1)
            return refused(QStringLiteral("--info takes one SOURCE only"));
        line.mode = CommandLine::Mode::Info;
        line.source = paths.at(0);
        return line;
    }
    if (paths.isEmpty())
        return refused(QStringLiteral("missing SOURCE and TARGET"));
    if (paths.size() == 1)
        return refused(QStringLiteral("missing TARGET"));
    if (paths.size() > 2)
        return refused(QStringLiteral("too many arguments"));
    line.mode = CommandLine::Mode::Convert;
    line.source = paths.at(0);
    line.target = paths.at(1);
    return line;
}

QString usageText()
{
    return QStringLiteral("usage: kdrtolas-cli [-q] [--preview] [--] SOURCE TARGET\n"
                          "       kdrtolas-cli --info [--] SOURCE\n"
                          "       kdrtolas-cli --help | --version\n");
}

QString helpText()
{
    return usageText()
        + QStringLiteral("\n"
                         "Converts the .kdr recording SOURCE into the LAS 1.2 file TARGET (point\n"
                         "format 2), overwriting TARGET. A TARGET whose name ends in .laz (any\n"
                         "case) is written as LAZ, the compressed LAS, instead.\n"
                         "\n"
                         "  -q, --quiet  print nothing but failures (exit statuses 1 to 5)\n"
                         "  --preview    also draw a picture of the converted cloud: TARGET with\n"
                         "               its extension replaced by .png (a plan view and the\n"
                         "               sensor's view); only a complete conversion draws one\n"
                         "  --info       print the device, frame, packet and point counts of\n"
                         "               SOURCE's index on stdout; convert nothing\n"
                         "  -h, --help   print this help\n"
                         "  --version    print the version\n"
                         "  --           end of options: what follows is a path, even if it\n"
                         "               starts with '-'\n"
                         "\n"
                         "On a terminal a progress bar is drawn on stderr. Every run ends with one\n"
                         "line on stderr saying what happened; stdout is used by --info only.\n"
                         "\n"
                         "SIGINT (Ctrl-C) or SIGTERM stops the conversion at the next frame; TARGET\n"
                         "then holds the frames converted so far and no LAS header. A second\n"
                         "signal ends the program at once. A signal that is ignored when the\n"
                         "program starts (a background job of a script) stays ignored.\n"
                         "\n"
                         "Exit status:\n"
                         "  0   converted (--info: the index was read)\n"
                         "  1   SOURCE cannot be opened\n"
                         "  2   TARGET (or its --preview picture) cannot be opened or written\n"
                         "      (--info: stdout cannot be written)\n"
                         "  3   SOURCE is not a .kdr recording\n"
                         "  4   SOURCE is damaged; TARGET holds the frames before the damage\n"
                         "  5   more than 4294967295 points; TARGET holds the first 4294967295\n"
                         "  6   stopped by a signal\n"
                         "  64  usage error\n");
}
