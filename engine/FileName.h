#pragma once

#include <QByteArray>
#include <QString>

// File names as the system holds them, bytes, and as Qt strings. A name whose
// bytes do not survive Qt's own decoding (a byte that is not UTF-8 under a
// UTF-8 locale) keeps each such byte as a lone low surrogate, U+DC80 to U+DCFF,
// which no decoded text can contain, so every name the file system can hold
// goes through a QString and comes back byte for byte.
QString decodeFileName(const QByteArray& name);
QByteArray encodeFileName(const QString& name);
