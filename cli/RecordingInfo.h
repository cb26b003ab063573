#pragma once

#include <QString>

// Prints the device, frame, packet and point counts of the index of the
// recording at `source` on stdout, or the reason it cannot be read on stderr.
// Returns the exit status: 0, the outcome code 1 or 3, or 2 when stdout
// cannot be written.
int printRecordingInfo(const QString& source);
