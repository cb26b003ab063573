#pragma once

#include "LasFormat.h"

#include <QFile>
#include <QString>

// The target side of a pass: open with a header placeholder, append staged
// records, rewrite the header. Every write is checked; a false return means the
// target cannot be opened or written.
namespace las_output {

// Opens `path` truncated, after making sure it is not the file `source` has
// open, and writes the 227-byte placeholder.
bool begin(QFile& target, const QString& path, const QFile& source);

bool append(QFile& target, const unsigned char* bytes, qint64 length);

// Writes `header` over the placeholder and pushes every byte out of Qt's hands.
bool finalise(QFile& target, const LasHeaderBlock& header);

} // namespace las_output
