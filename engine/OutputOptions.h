#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// What a run writes beyond what the target's name says (a name ending in .laz,
// any case, asks for compressed output; one ending in .copc.laz for COPC).
struct OutputOptions {
    enum class LasVersion { V1_2, V1_4 };

    // LAS 1.2 with point format 2, or LAS 1.4 with point format 7. A COPC
    // target is LAS 1.4 whatever this says.
    LasVersion version = LasVersion::V1_2;
    // An OGC WKT coordinate system for the file's WKT record; empty for none.
    // LAS 1.4 only: a 1.2 file has no place for it.
    QByteArray wkt;
    // COPC: where the octree's temporary files go; the target's folder when empty.
    QString temporaryFolder;
    // COPC: the records the octree holds in memory at once; 0 for the default.
    std::size_t octreeMemoryPoints = 0;

    // The points of objects that moved through the scene (engine/motion):
    // kept as any other, kept with the LAS withheld flag set, or left out.
    enum class MovingPoints { Keep, Withhold, Drop };
    MovingPoints moving = MovingPoints::Keep;
};
