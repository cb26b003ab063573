#pragma once

#include "OutputOptions.h"

#include <QString>
#include <QStringList>

// What the arguments ask for. A refused command line carries the reason.
struct CommandLine {
    enum class Mode { Convert, Batch, Info, Help, Version, UsageError };

    Mode mode = Mode::UsageError;
    bool quiet = false;
    // Also draw a picture of the cloud beside the target.
    bool preview = false;
    // Bytes of the recording behind its last indexed frame fail the run (status 4).
    bool strict = false;
    QString source;
    QString target;
    QString error;
    // The LAS version and coordinate system of the targets (--las-version, --crs).
    OutputOptions output;

    // Many recordings at once (-o DIR SOURCE...): each into DIR/NAME.las, or
    // DIR/NAME.laz with --laz, DIR/NAME.copc.laz with --copc, `jobs` at a
    // time (0: the default).
    QString outputFolder;
    QStringList sources;
    int jobs = 0;
    bool laz = false;
    bool copc = false;
};

// `arguments` excludes the program name. Every argument that is not an option
// is a path, the empty string included; "--" ends the options. Short options
// group and take attached values ("-qj4", "-oDIR"); an option given twice, or
// with one it does not go with, is refused.
CommandLine parseCommandLine(const QStringList& arguments);

QString usageText();
QString helpText();
