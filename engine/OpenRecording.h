#pragma once

#include <QFile>
#include <QString>

// Opens the recording at `path` read-only into `file`. Only a regular file or
// a block device is taken: anything else (a pipe, a FIFO, a socket, a terminal,
// a folder) could block the open or the reads, or hold no recording, and is
// refused at once. The open itself never blocks. On failure `file` is closed
// and `reason` holds why, in the system's words where it has them.
bool openRecording(QFile& file, const QString& path, QString& reason);
