#pragma once

#include <QFile>
#include <QString>

// Opens the LAS target at `path` write-only into `file`, empty. Refused when
// `path` is the recording that `source` has open, when it cannot take the
// rewrite of the header at offset 0 once the records are written (a FIFO, a
// pipe, a socket, a terminal), or when another conversion holds it. A regular
// file is opened without truncation, locked exclusively (an advisory lock, held
// until `file` is closed) and only then emptied, so a run refused for a locked
// target leaves the other run's file alone. A device that takes positioned
// writes, such as /dev/null, is written as it is. The open never blocks. On
// failure nothing has been written and `reason` holds why.
bool openTarget(QFile& file, const QString& path, const QFile& source, QString& reason);

// The reason given for a target that is the recording itself.
QString targetIsSourceReason();
// The reason given for a target that another conversion holds.
QString targetInUseReason();
