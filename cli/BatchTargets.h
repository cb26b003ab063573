#pragma once

#include "TargetFormat.h"

#include <QString>
#include <QStringList>

// Where each recording of a batch goes: DIR/NAME.las (or .laz, .copc.laz, as
// `format` says), NAME being the source's file name without its ending ".kdr"
// in any case; a name that would be left empty (".kdr") is kept whole.
QString batchTarget(const QString& source, const QString& folder, TargetFormat format);

// Why the batch cannot start, naming the files: two sources that would write
// the same target, a target that is one of the sources, or, with `pictures`
// (the --preview picture of each target), a picture that would be written
// over a source, a target or another picture. Empty when none.
QString batchClash(const QStringList& sources, const QStringList& targets, const QStringList& pictures = {});
