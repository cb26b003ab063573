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
    bool strict = false;
    bool info = false;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    bool laz = false;
    bool folderGiven = false;
    QString folder;
    int jobs = 0;
    bool jobsGiven = false;
    QStringList paths;

    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || !isOption(argument)) {
            paths.append(argument);
        } else if (argument == QLatin1String("-o") || argument == QLatin1String("-j")) {
            if (i + 1 == arguments.size())
                return refused(QStringLiteral("%1 needs a value").arg(argument));
            const QString& value = arguments.at(++i);
            if (argument == QLatin1String("-o")) {
                folderGiven = true;
                folder = value;
            } else {
                bool number = false;
                jobs = value.toInt(&number);
                if (!number || jobs < 1)
                    return refused(QStringLiteral("-j needs a whole number of 1 or more, not '%1'").arg(value));
                jobsGiven = true;
            }
        } else if (argument == QLatin1String("--laz")) {
            laz = true;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) {
            quiet = true;
        } else if (argument == QLatin1String("--preview")) {
            preview = true;
        } else if (argument == QLatin1String("--strict")) {
            strict = true;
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
    line.strict = strict;
    if ((help || version) && !paths.isEmpty())
        return refused(QStringLiteral("%1 takes no other arguments")
                           .arg(help ? QStringLiteral("--help") : QStringLiteral("--version")));
    if (help) {
        line.mode = CommandLine::Mode::Help;
        return line;
    }
    if (version) {
        line.mode = CommandLine::Mode::Version;
        return line;
    }
    if (info) {
        if (folderGiven)
            return refused(QStringLiteral("-o cannot be combined with --info"));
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
    if (folderGiven) {
        if (paths.isEmpty())
            return refused(QStringLiteral("-o needs at least one SOURCE"));
        line.mode = CommandLine::Mode::Batch;
        line.outputFolder = folder;
        line.sources = paths;
        line.jobs = jobs;
        line.laz = laz;
        return line;
    }
    if (laz || jobsGiven)
        return refused(
            QStringLiteral("%1 works with -o DIR only").arg(laz ? QStringLiteral("--laz") : QStringLiteral("-j")));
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
    return QStringLiteral("usage: kdrtolas-cli [-q] [--strict] [--preview] [--] SOURCE TARGET\n"
                          "       kdrtolas-cli [-q] [--strict] [--preview] [--laz] [-j N] -o DIR [--] SOURCE...\n"
                          "       kdrtolas-cli --info [--strict] [--] SOURCE\n"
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
                         "  -q, --quiet  print nothing but failures (exit statuses 1 to 5) and\n"
                         "               warnings\n"
                         "  --strict     fail with status 4, writing nothing, when bytes of SOURCE\n"
                         "               lie beyond its last indexed frame (a cut-off recording,\n"
                         "               a damaged frame header)\n"
                         "  --preview    also draw a picture of the converted cloud: TARGET with\n"
                         "               its extension replaced by .png (a plan view and the\n"
                         "               sensor's view); only a complete conversion draws one\n"
                         "  -o DIR       convert every SOURCE into DIR/NAME.las, NAME being the\n"
                         "               SOURCE's file name without .kdr; refused (status 64)\n"
                         "               when two would write the same file or a target is a\n"
                         "               SOURCE\n"
                         "  --laz        with -o: write DIR/NAME.laz instead\n"
                         "  -j N         with -o: convert N recordings at a time (default: one\n"
                         "               per 4 cores, at least 1)\n"
                         "  --info       print the device, frame, packet and point counts of\n"
                         "               SOURCE's index and its unconverted bytes on stdout;\n"
                         "               convert nothing\n"
                         "  -h, --help   print this help\n"
                         "  --version    print the version\n"
                         "  --           end of options: what follows is a path, even if it\n"
                         "               starts with '-'\n"
                         "\n"
                         "On a terminal a progress bar, as wide as the terminal, is drawn on\n"
                         "stderr. Every run ends with one line on stderr saying what happened;\n"
                         "stdout is used by --info only. When bytes of SOURCE lie beyond its last\n"
                         "indexed frame, a warning line says how many, where, and why the frame\n"
                         "walk ended there; those bytes are not converted.\n"
                         "\n"
                         "SOURCE must be a regular file (or a block device). TARGET must be able\n"
                         "to take the LAS header, written last at its start: a FIFO, a pipe, a\n"
                         "socket or a terminal is refused before anything is written, as is a\n"
                         "TARGET another conversion is writing (status 2).\n"
                         "\n"
                         "SIGINT (Ctrl-C) or SIGTERM stops the conversion at the next frame; TARGET\n"
                         "then holds the frames converted so far and no LAS header. A second\n"
                         "signal ends the program at once. A signal that is ignored when the\n"
                         "program starts (a background job of a script) stays ignored.\n"
                         "\n"
                         "Exit status:\n"
                         "  0   converted (--info: the index was read; -o: every SOURCE was)\n"
                         "  1   SOURCE cannot be opened (--help, --version: stdout cannot be\n"
                         "      written)\n"
                         "  2   TARGET (or its --preview picture) cannot be opened or written, or\n"
                         "      TARGET is in use by another conversion (--info: stdout cannot be\n"
                         "      written)\n"
                         "  3   SOURCE is not a .kdr recording\n"
                         "  4   SOURCE is damaged; TARGET holds the frames before the damage\n"
                         "      (--strict: SOURCE has unconverted bytes; nothing was written)\n"
                         "  5   more than 4294967295 points; TARGET holds the first 4294967295\n"
                         "  6   stopped by a signal\n"
                         "  64  usage error\n"
                         "With -o the status is 0 when every recording was converted, else the\n"
                         "status of the first SOURCE, in the order given, that was not.\n");
}
