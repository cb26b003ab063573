#pragma once

#include <QIODevice>

// Reads `length` bytes into `into`, carrying on after short reads; fewer come
// back only at the end of the data or on a failed read.
inline qint64 readFully(QIODevice& file, unsigned char* into, qint64 length)
{
    qint64 total = 0;
    while (total < length) {
        const qint64 got = file.read(reinterpret_cast<char*>(into) + total, length - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}
