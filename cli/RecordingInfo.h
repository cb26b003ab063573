#pragma once

#include <QString>

// Prints the device, frame, packet and point counts of the index of the
// recording at `source`, and the bytes behind its last indexed frame, on
// stdout, or the reason it cannot be read on stderr. Returns the exit status:
// 0, the outcome code 1 or 3, 2 when stdout cannot be written, or with
// `strict` 4 when bytes lie behind the last indexed frame. With `moving` it
// also reads the recording twice, as a conversion with --moving would, and
// prints how many points that would withhold.
int printRecordingInfo(const QString& source, bool strict, bool moving = false);
