/*
 * Turns the argument list into a CommandLine, or into one whose mode is UsageError and whose error
 * holds the reason. One table of options feeds the Qt parser, settles the mode and says which
 * options that mode accepts. The checks run in a fixed order: syntax, repeated options, the -j
 * count, mode, option combinations, number of paths, then the output options. The first one that
 * fails ends the parse, so a call reports a single reason. The source and target are not opened
 * here; the one file read is that of --crs @FILE.
 */
#include "CommandLine.h"

#include "LasFormat.h"
#include "TargetFormat.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <climits>

namespace {

using Mode = CommandLine::Mode;

// Gives each mode a bit of its own by its place in the enum, so that a set of modes fits in one
// number: Convert is 1, Batch 2, Info 4, and an option for Convert and Batch has the mask 3.
constexpr unsigned bit(Mode mode)
{
    return 1U << static_cast<unsigned>(mode);
}

// Every option, the mode it puts the command line in and the modes it may be
// given in. The first option of the table that is given chooses the mode;
// without one of them the command line is a single conversion.
struct OptionRule {
    // Without dashes. The first name is the one that messages show and that values are looked up
    // by.
    QStringList names;
    // Empty for an option that takes no value.
    QString valueName;
    // Convert: the option leaves the choice to the others.
    Mode chooses;
    // A mask of bit() values; an option whose mask lacks the chosen mode is refused.
    unsigned modes;
};

// Built once and never changed, so a pointer to a row stays valid. parseCommandLine relies on
// this: it keeps such pointers and compares them to tell options apart.
const QVector<OptionRule>& optionRules()
{
    // The order of the rows that choose a mode is their precedence. "--info -o DIR" becomes Info
    // because that row comes before -o, and -o is then refused as not going with --info.
    static const QVector<OptionRule> rules{
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, Mode::Help, bit(Mode::Help)},
        {{QStringLiteral("version")}, {}, Mode::Version, bit(Mode::Version)},
        {{QStringLiteral("info")}, {}, Mode::Info, bit(Mode::Info)},
        {{QStringLiteral("o")}, QStringLiteral("DIR"), Mode::Batch, bit(Mode::Batch)},
        {{QStringLiteral("q"), QStringLiteral("quiet")}, {}, Mode::Convert, bit(Mode::Convert) | bit(Mode::Batch)},
        {{QStringLiteral("strict")}, {}, Mode::Convert, bit(Mode::Convert) | bit(Mode::Batch) | bit(Mode::Info)},
        {{QStringLiteral("preview")}, {}, Mode::Convert, bit(Mode::Convert) | bit(Mode::Batch)},
        {{QStringLiteral("laz")}, {}, Mode::Convert, bit(Mode::Batch)},
        {{QStringLiteral("copc")}, {}, Mode::Convert, bit(Mode::Batch)},
        {{QStringLiteral("temp-dir")},
         QStringLiteral("DIR"),
         Mode::Convert,
         bit(Mode::Convert) | bit(Mode::Batch)},
        {{QStringLiteral("las-version")},
         QStringLiteral("VERSION"),
         Mode::Convert,
         bit(Mode::Convert) | bit(Mode::Batch)},
        {{QStringLiteral("crs")}, QStringLiteral("WKT"), Mode::Convert, bit(Mode::Convert) | bit(Mode::Batch)},
        {{QStringLiteral("j")}, QStringLiteral("N"), Mode::Convert, bit(Mode::Batch)},
        {{QStringLiteral("moving")},
         QStringLiteral("MODE"),
         Mode::Convert,
         bit(Mode::Convert) | bit(Mode::Batch) | bit(Mode::Info)},
    };
    return rules;
}

// How often the option is given, under any of its names.
qsizetype timesGiven(const QCommandLineParser& parser, const OptionRule& rule)
{
    // The parser lists a name for every occurrence, as it was spelled: "-q --quiet" gives "q" and
    // "quiet", which count as two uses of the same row.
    const QStringList found = parser.optionNames();
    return static_cast<qsizetype>(std::count_if(
        found.cbegin(), found.cend(), [&rule](const QString& name) { return rule.names.contains(name); }));
}

// The row that has `name`, without dashes, among its names, or null when there is none. The match
// is exact, case included.
const OptionRule* ruleNamed(const QString& name)
{
    for (const OptionRule& rule : optionRules()) {
        if (rule.names.contains(name))
            return &rule;
    }
    return nullptr;
}

// A single character takes one dash and a longer name two: "q" becomes "-q", "strict" becomes
// "--strict".
QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// An option is named in messages as the usage names it, however it was spelled.
QString shown(const OptionRule& rule)
{
    return dashed(rule.names.first());
}

// Starts from a fresh CommandLine, so nothing gathered before the refusal reaches the caller:
// apart from mode and error the fields hold their defaults.
CommandLine refused(const QString& reason)
{
    CommandLine line;
    line.mode = Mode::UsageError;
    line.error = reason;
    return line;
}

// A one-letter name comes from a word of short options ("-qx") unless it
// was given as a long one ("--x").
QString unknownOption(const QString& name, const QStringList& arguments)
{
    const QString asLong = QStringLiteral("--") + name;
    for (const QString& argument : arguments) {
        // Behind "--" there are only paths; a path named "--x" must not decide how the option is
        // spelled.
        if (argument == QLatin1String("--"))
            break;
        // "--x=1" is matched by its "--x=" and reported as "--x", without the value.
        if (argument == asLong || argument.startsWith(asLong + QLatin1Char('=')))
            return asLong;
    }
    return dashed(name);
}

// The parser says only that some option without a value got one: the first
// "--strict=yes" or "-q=1" before the end of the options is it.
QString optionGivenAValue(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        const auto assign = argument.indexOf(QLatin1Char('='));
        // An '=' at position 0 or 1 leaves no room for a dash and a name before it, and an
        // argument without a dash is a path, such as "a=b.kdr".
        if (assign < 2 || !argument.startsWith(QLatin1Char('-')))
            continue;
        // For "--strict=yes" the '=' is at 8, so the six characters from 2 on give "strict". In a
        // word of short options the letter just before the '=' is taken: "-q=1" gives "q".
        const QString name
            = argument.startsWith(QLatin1String("--")) ? argument.mid(2, assign - 2) : argument.mid(assign - 1, 1);
        const OptionRule* rule = ruleNamed(name);
        // An option that does take a value, as in "--crs=WKT", is rightly followed by '=' and is
        // passed over.
        if (rule != nullptr && rule->valueName.isEmpty())
            return shown(*rule);
    }
    // Empty when no argument fits; the caller then shows the parser's own message.
    return {};
}

// Digits only. A count beyond what an int holds asks for as many at a time as
// there can be, as a large one does.
bool parseJobs(const QString& value, int* jobs)
{
    if (value.isEmpty())
        return false;
    qint64 count = 0;
    for (const QChar digit : value) {
        // Compared by code, so only ASCII digits pass: a sign, a space or a digit of another
        // script refuses the value.
        if (digit.unicode() < '0' || digit.unicode() > '9')
            return false;
        // Capped after each digit, so the next step is at most INT_MAX * 10 + 9, which a qint64
        // holds however long the text is. "99999999999" ends as 2147483647.
        count = std::min<qint64>(count * 10 + (digit.unicode() - '0'), INT_MAX);
    }
    *jobs = static_cast<int>(count);
    // "0" is made of digits but is refused, because a count of 0 in CommandLine stands for the
    // default.
    return count >= 1;
}

// Meant for Help and Version only: any other mode would be named as --version.
QString takesNoOthers(Mode mode)
{
    return QStringLiteral("%1 takes no other arguments")
        .arg(mode == Mode::Help ? QStringLiteral("--help") : QStringLiteral("--version"));
}

// The reason why `rule` does not go with `mode`. It is asked for only after the mask of the rule
// has failed, and does not test the mask itself.
QString combinationRefusal(Mode mode, const OptionRule& rule)
{
    switch (mode) {
    case Mode::Help:
    case Mode::Version:
        return takesNoOthers(mode);
    case Mode::Info:
        return QStringLiteral("%1 cannot be combined with --info").arg(shown(rule));
    // The options that end here are --laz, --copc and -j, which allow Batch alone, so the advice
    // holds for each. An option with another mask that lacks Convert would need a text of its own.
    case Mode::Convert:
        return QStringLiteral("%1 works with -o DIR only").arg(shown(rule));
    // The options that do not allow Batch are those for help, version and info. Their rows stand
    // before -o and win the mode, so none of them gets here with Batch.
    case Mode::Batch:
    case Mode::UsageError:
        break;
    }
    return {};
}

// Checks the number of paths: none for Help and Version, one for Info, at least one for Batch, two
// for Convert. An empty result means that the count fits, and parseCommandLine then takes paths by
// position without testing again.
QString pathsRefusal(Mode mode, qsizetype count)
{
    switch (mode) {
    case Mode::Help:
    case Mode::Version:
        return count == 0 ? QString() : takesNoOthers(mode);
    case Mode::Info:
        if (count == 0)
            return QStringLiteral("--info needs a SOURCE");
        return count == 1 ? QString() : QStringLiteral("--info takes one SOURCE only");
    case Mode::Batch:
        return count == 0 ? QStringLiteral("-o needs at least one SOURCE") : QString();
    case Mode::Convert:
        if (count == 0)
            return QStringLiteral("missing SOURCE and TARGET");
        if (count == 1)
            return QStringLiteral("missing TARGET");
        return count == 2 ? QString() : QStringLiteral("too many arguments");
    case Mode::UsageError:
        break;
    }
    return {};
}

// --crs TEXT, or --crs @FILE for the text of FILE; an empty string when it is
// refused, with the reason in `error`.
QByteArray coordinateSystem(const QString& value, QString* error)
{
    QByteArray text;
    if (value.startsWith(QLatin1Char('@'))) {
        // Read with a bound, so that a device that never ends cannot hold the run.
        constexpr qint64 kReadLimit = 1048576;
        // The name is all that follows the '@': "@site.wkt" opens "site.wkt".
        QFile file(value.mid(1));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("--crs: cannot read '%1': %2").arg(value.mid(1), file.errorString());
            return {};
        }
        // At most 1048577 bytes are taken. Of a longer file only that part goes through the checks
        // below, and the size named in a refusal is that of the part.
        text = file.read(kReadLimit + 1);
        // read() returns an empty array on failure as well as at the end of a file. Without this
        // test an unreadable file would be reported as an empty text.
        if (file.error() != QFileDevice::NoError) {
            *error = QStringLiteral("--crs: cannot read '%1': %2").arg(value.mid(1), file.errorString());
            return {};
        }
    } else {
        // Turned into bytes before the checks, since the size limit counts bytes: an accented
        // letter counts as two or more.
        text = value.toUtf8();
    }
    // A file's closing line break is not part of the text.
    text = text.trimmed();
    // Tested after the trimming, so a text of nothing but spaces and line breaks is refused as
    // empty too.
    if (text.isEmpty())
        *error = QStringLiteral("--crs needs an OGC WKT coordinate system, not an empty text");
    else if (text.contains('\0'))
        *error = QStringLiteral("--crs: the coordinate system holds a null byte");
    else if (text.size() > las::kMaxWktBytes)
        *error = QStringLiteral("--crs: the coordinate system is %1 bytes; a LAS record holds at most %2")
                     .arg(text.size())
                     .arg(las::kMaxWktBytes);
    // `error` decides the result, so it must be empty when the function is called; a leftover
    // message would discard a good text.
    return error->isEmpty() ? text : QByteArray();
}

// --las-version, --crs and --temp-dir; a COPC target is LAS 1.4.
QString outputRefusal(const QCommandLineParser& parser, bool copc, OutputOptions* output)
{
    if (parser.isSet(QStringLiteral("temp-dir"))) {
        // Refused rather than ignored, so that nobody believes the folder is in use when the
        // target is not COPC.
        if (!copc)
            return QStringLiteral("--temp-dir works with COPC targets only (TARGET.copc.laz, or --copc with -o)");
        output->temporaryFolder = parser.value(QStringLiteral("temp-dir"));
        if (output->temporaryFolder.isEmpty())
            return QStringLiteral("--temp-dir needs a folder, not an empty name");
    }
    // Comes before the --las-version block so that COPC alone sets 1.4, which lets --crs go with a
    // COPC target without --las-version. An explicit "1.4" is accepted as saying the same.
    if (copc) {
        if (parser.isSet(QStringLiteral("las-version"))
            && parser.value(QStringLiteral("las-version")) != QLatin1String("1.4"))
            return QStringLiteral("a COPC target is LAS 1.4: --las-version %1 does not go with it")
                .arg(parser.value(QStringLiteral("las-version")));
        output->version = OutputOptions::LasVersion::V1_4;
    }
    if (parser.isSet(QStringLiteral("las-version"))) {
        const QString version = parser.value(QStringLiteral("las-version"));
        // "1.2" passes both tests and leaves the version as it stands. With COPC it does not get
        // this far, having been refused above.
        if (version == QLatin1String("1.4"))
            output->version = OutputOptions::LasVersion::V1_4;
        else if (version != QLatin1String("1.2"))
            return QStringLiteral("--las-version takes 1.2 or 1.4, not '%1'").arg(version);
    }
    // Read only after both blocks that can set the version; taken earlier, it would refuse --crs
    // for targets that are 1.4.
    const bool v14 = output->version == OutputOptions::LasVersion::V1_4;
    if (parser.isSet(QStringLiteral("crs"))) {
        if (!v14)
            return QStringLiteral("--crs needs --las-version 1.4: LAS 1.2 has no WKT coordinate system record");
        QString error;
        output->wkt = coordinateSystem(parser.value(QStringLiteral("crs")), &error);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// --moving withhold or drop; with --info it may come without its mode.
QString movingRefusal(const QCommandLineParser& parser, OutputOptions* output)
{
    // Without the option output->moving keeps the value it came with.
    if (!parser.isSet(QStringLiteral("moving")))
        return {};
    const QString mode = parser.value(QStringLiteral("moving"));
    if (mode == QLatin1String("withhold"))
        output->moving = OutputOptions::MovingPoints::Withhold;
    else if (mode == QLatin1String("drop"))
        output->moving = OutputOptions::MovingPoints::Drop;
    else
        return QStringLiteral("--moving takes withhold or drop, not '%1'").arg(mode);
    return {};
}

// "--info --moving SOURCE": there --moving counts, and SOURCE is no mode;
// "--info --moving drop SOURCE" is read as given.
QStringList withInfoMoving(const QStringList& arguments)
{
    // Two passes, because --info may stand behind --moving: "--moving a.kdr --info" becomes
    // "--moving=withhold a.kdr --info". A single pass would meet --moving before knowing the mode.
    QStringList given;
    bool info = false;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Stays true once "--" has been met, so an "--info" behind it is a path and does not
        // count.
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        info = info || (!optionsEnded && argument == QLatin1String("--info"));
    }
    optionsEnded = false;
    for (auto at = arguments.cbegin(); at != arguments.cend(); ++at) {
        optionsEnded = optionsEnded || *at == QLatin1String("--");
        // The end is tested first, since at[1] may not be read for the last argument. A SOURCE
        // named just "drop" would be taken as the mode here; "./drop" is not.
        const bool modeFollows
            = at + 1 != arguments.cend() && (at[1] == QLatin1String("withhold") || at[1] == QLatin1String("drop"));
        // The value is joined with '=' into one argument, so the parser cannot take the SOURCE
        // that follows as the value of --moving. An argument such as "--moving=drop" differs from
        // "--moving" and is kept as it is.
        given.append(info && !optionsEnded && *at == QLatin1String("--moving") && !modeFollows
                         ? QStringLiteral("--moving=withhold")
                         : *at);
    }
    return given;
}

} // namespace

CommandLine parseCommandLine(const QStringList& givenArguments)
{
    // Must come before the parser, to which --moving is an option that needs a value. The messages
    // below search this rewritten list as well.
    const QStringList arguments = withInfoMoving(givenArguments);
    QCommandLineParser parser;
    // "-qj4" is -q -j 4, as getopt reads it; "-oDIR" is -o DIR.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // Lets options follow the paths: "a.kdr b.las -q" is quiet.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The description stays empty because helpText() is written by hand and the parser's own help
    // is not used.
    for (const OptionRule& rule : optionRules())
        parser.addOption(QCommandLineOption(rule.names, QString(), rule.valueName));

    // The parser skips the first argument as the program's name.
    if (!parser.parse(QStringList{QStringLiteral("kdrtolas-cli")} + arguments)) {
        // Unknown names are reported ahead of the other syntax errors, and only the first of them.
        if (!parser.unknownOptionNames().isEmpty())
            return refused(QStringLiteral("unknown option '%1'")
                               .arg(unknownOption(parser.unknownOptionNames().first(), arguments)));
        // An option that ends the arguments without its value counts as found.
        for (const OptionRule& rule : optionRules()) {
            // For "a.kdr -o" the parser lists "o" once but holds no value for it, and 0 < 1
            // refuses it. This runs before the test for repeats, so "-o A -o" is told that -o
            // needs a value.
            if (!rule.valueName.isEmpty() && parser.values(rule.names.first()).size() < timesGiven(parser, rule))
                return refused(QStringLiteral("%1 needs a value").arg(shown(rule)));
        }
        const QString given = optionGivenAValue(arguments);
        return refused(given.isEmpty() ? parser.errorText() : QStringLiteral("%1 takes no value").arg(given));
    }

    // In the order given, each option once.
    QVector<const OptionRule*> given;
    for (const QString& name : parser.optionNames()) {
        // Not null here: the parser recognises only names that were added from the table.
        const OptionRule* rule = ruleNamed(name);
        // Rows are compared, not spellings, so "-q --quiet" is a repeat as well.
        if (given.contains(rule))
            return refused(QStringLiteral("%1 is given more than once").arg(shown(*rule)));
        given.append(rule);
    }

    // Stays 0, the default, when -j is not given.
    int jobs = 0;
    if (parser.isSet(QStringLiteral("j")) && !parseJobs(parser.value(QStringLiteral("j")), &jobs))
        return refused(QStringLiteral("-j needs a whole number of 1 or more, not '%1'")
                           .arg(parser.value(QStringLiteral("j"))));

    // Stands when no option given chooses a mode.
    Mode mode = Mode::Convert;
    for (const OptionRule& rule : optionRules()) {
        if (rule.chooses != Mode::Convert && given.contains(&rule)) {
            mode = rule.chooses;
            // The first row wins; going on would let a later one, such as -o, replace it.
            break;
        }
    }
    for (const OptionRule* rule : given) {
        // The options are tested in the order given, so the first that does not fit is the one
        // named. It comes before the count of the paths: "--info -q a b" complains of -q, not of
        // the second path.
        if ((rule->modes & bit(mode)) == 0)
            return refused(combinationRefusal(mode, *rule));
    }
    const QStringList paths = parser.positionalArguments();
    const QString refusal = pathsRefusal(mode, paths.size());
    if (!refusal.isEmpty())
        return refused(refusal);

    // From here on the fields are filled that belong to the mode; the rest keep their defaults,
    // such as an empty target with -o.
    CommandLine line;
    line.mode = mode;
    line.quiet = parser.isSet(QStringLiteral("q"));
    line.preview = parser.isSet(QStringLiteral("preview"));
    line.strict = parser.isSet(QStringLiteral("strict"));
    // pathsRefusal has made sure of the count, so first(), at(0) and at(1) below are within the
    // list.
    if (mode == Mode::Info) {
        line.source = paths.first();
    } else if (mode == Mode::Convert) {
        line.source = paths.at(0);
        line.target = paths.at(1);
    } else if (mode == Mode::Batch) {
        line.outputFolder = parser.value(QStringLiteral("o"));
        line.sources = paths;
        line.jobs = jobs;
        line.laz = parser.isSet(QStringLiteral("laz"));
        line.copc = parser.isSet(QStringLiteral("copc"));
        // This test can stand in the Batch branch because the masks have already refused both
        // options without -o.
        if (line.laz && line.copc)
            return refused(QStringLiteral("--laz and --copc name two kinds of target; give one"));
    }
    // A single conversion takes its kind from the name of the target, a batch from --copc. The
    // result decides whether --temp-dir is allowed and which LAS version is set.
    const bool copc = line.copc || (mode == Mode::Convert && targetFormatOf(line.target) == TargetFormat::Copc);
    QString outputError = outputRefusal(parser, copc, &line.output);
    // Checked second, so a fault in --temp-dir, --las-version or --crs is reported before one in
    // --moving. What either call has stored in line.output is dropped with `line` on a refusal.
    if (outputError.isEmpty())
        outputError = movingRefusal(parser, &line.output);
    if (!outputError.isEmpty())
        return refused(outputError);
    return line;
}

// The short form, which helpText() also starts with. It is not built from the option table: a
// change to the names or modes there has to be made here too.
QString usageText()
{
    return QStringLiteral("usage: kdrtolas-cli [-q] [--strict] [--preview] [--las-version V] [--crs WKT]\n"
                          "                    [--temp-dir DIR] [--moving MODE] [--] SOURCE TARGET\n"
                          "       kdrtolas-cli [-q] [--strict] [--preview] [--las-version V] [--crs WKT]\n"
                          "                    [--laz | --copc] [--temp-dir DIR] [--moving MODE] [-j N]\n"
                          "                    -o DIR [--] SOURCE...\n"
                          "       kdrtolas-cli --info [--strict] [--moving] [--] SOURCE\n"
                          "       kdrtolas-cli --help | --version\n");
}

// The usage followed by the full description, kept by hand beside optionRules(). A new option, a
// changed default or another exit status shows up in the help only when this text is changed with
// it.
QString helpText()
{
    return usageText()
        + QStringLiteral("\n"
                         "Converts the .kdr recording SOURCE into the LAS 1.2 file TARGET (point\n"
                         "format 2), overwriting TARGET. A TARGET whose name ends in .laz (any\n"
                         "case) is written as LAZ, the compressed LAS, instead; one whose name\n"
                         "ends in .copc.laz as COPC (LAS 1.4, a cloud-optimised octree that\n"
                         "viewers stream), reading SOURCE twice.\n"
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
                         "               SOURCE's file name without .kdr (in any case);\n"
                         "               refused (status 64) when two would write the same\n"
                         "               file or a target is a SOURCE\n"
                         "  --laz        with -o: write DIR/NAME.laz instead\n"
                         "  --copc       with -o: write DIR/NAME.copc.laz, COPC, instead\n"
                         "  --temp-dir DIR\n"
                         "               COPC: put the octree's temporary files (unnamed, gone\n"
                         "               however the run ends) in DIR, not TARGET's folder\n"
                         "  --las-version V\n"
                         "               the LAS version of TARGET: 1.2 (the default, point format\n"
                         "               2) or 1.4 (point format 7, 36-byte records, a 64-bit\n"
                         "               point count: no point limit), as .las or as .laz\n"
                         "  --crs WKT    with --las-version 1.4: write the OGC WKT text WKT into\n"
                         "               TARGET as its coordinate system record; --crs @FILE\n"
                         "               reads the text from FILE. Without it TARGET has none\n"
                         "  --moving MODE\n"
                         "               the points of people and things that moved through the\n"
                         "               scene: withhold (kept, with the LAS withheld flag set)\n"
                         "               or drop (left out). The recording is read twice; one\n"
                         "               too short to tell them keeps every point\n"
                         "  -j N         with -o: convert N recordings at a time (default: one\n"
                         "               per 4 cores, at least 1; at most twice the cores and\n"
                         "               the number of recordings)\n"
                         "  --info       print the device, frame, packet and point counts of\n"
                         "               SOURCE's index and its unconverted bytes on stdout;\n"
                         "               convert nothing. With --moving also the points that\n"
                         "               --moving would withhold\n"
                         "  -h, --help   print this help\n"
                         "  --version    print the version\n"
                         "  --           end of options: what follows is a path, even if it\n"
                         "               starts with '-'\n"
                         "\n"
                         "Options may come before or after the paths, each one once. Short options\n"
                         "may be grouped, a value attached: -qj4 -oDIR is -q -j 4 -o DIR.\n"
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
                         "SIGINT (Ctrl-C) or SIGTERM stops the conversion at once; TARGET then\n"
                         "holds the frames finished before the stop and no LAS header. A second\n"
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
                         "  5   more than 4294967295 points (LAS 1.2, LAZ); TARGET holds the first\n"
                         "      4294967295\n"
                         "  6   stopped by a signal\n"
                         "  64  usage error\n"
                         "With -o the status is 0 when every recording was converted, else the\n"
                         "status of the first SOURCE, in the order given, that was not.\n");
}
