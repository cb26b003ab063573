#pragma once

#include <QtGlobal>

// Where and why the frame walk of a recording ended, and what lies behind the
// last indexed frame. Bytes there are not converted.
struct RecordingTail {
    enum class WalkEnd {
        // The walk reached the end of the file: nothing lies behind the last frame.
        EndOfFile,
        // Fewer bytes than a frame header are left.
        ShortHeader,
        // The header's next-frame offset is negative.
        NegativeNextOffset,
        // The header's own offset lies at or beyond the end of the file.
        OffsetBeyondEnd,
        // The frame would end beyond the end of the file: the recording was cut.
        FrameBeyondEnd,
        // The frame is shorter than its header, or its packet count does not match its length.
        LengthMismatch,
        // The next-frame offset does not lie beyond this header.
        ChainGoesBack,
    };

    WalkEnd walkEnd = WalkEnd::EndOfFile;
    // Offset of the first byte not indexed, and how many bytes follow it.
    qint64 offset = 0;
    qint64 bytes = 0;
};
