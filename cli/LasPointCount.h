#pragma once

#include <QString>

#include <optional>

// The point count in the header of the LAS file at `path`, or nothing when the
// file holds no LAS header (a device, a stopped run).
std::optional<quint32> readLasPointCount(const QString& path);
