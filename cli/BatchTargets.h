#pragma once

#include <QString>
#include <QStringList>

// Where each recording of a batch goes: DIR/NAME.las (or .laz), NAME being the
// source's file name without a final ".kdr".
QString batchTarget(const QString& source, const QString& folder, bool laz);

// Why the batch cannot start, naming the files: two sources that would write
// the same target, or a target that is one of the sources. Empty when none.
QString batchClash(const QStringList& sources, const QStringList& targets);
