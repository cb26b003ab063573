#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>

// What a LAS file left by a pass must look like. Each check returns an empty
// string when the file holds, otherwise what is wrong with it.
namespace las_checks {

// A 227-byte header followed by whole 26-byte records; `records` gets their count.
std::string checkLength(const QByteArray& file, std::uint32_t& records);

// The header of a finished pass: the fixed fields, the record count, and the
// extents of the records scaled by 0.001.
std::string checkFinalised(const QByteArray& file);

// The header of an abandoned pass: still the 227 zero bytes of the placeholder.
std::string checkPlaceholder(const QByteArray& file);

// Every record carries the fixed return byte, zeros where nothing is written,
// and the ramp colour of its intensity.
std::string checkRecords(const QByteArray& file);

} // namespace las_checks
