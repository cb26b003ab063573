#pragma once

#include <QByteArray>

// What a run writes beyond what the target's name says (a name ending in .laz,
// any case, asks for compressed output).
struct OutputOptions {
    enum class LasVersion { V1_2, V1_4 };

    // LAS 1.2 with point format 2, or LAS 1.4 with point format 7.
    LasVersion version = LasVersion::V1_2;
    // An OGC WKT coordinate system for the file's WKT record; empty for none.
    // LAS 1.4 only: a 1.2 file has no place for it.
    QByteArray wkt;
};
