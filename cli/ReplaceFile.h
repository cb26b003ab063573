#pragma once

#include <QString>

#include <cstddef>

// Writes `size` bytes as the whole of the file `path`, so that the file holds
// either all of them or, after a failure, what it held before: the bytes go
// into a new file beside it, which is then renamed onto `path` (the file a
// link points to, when `path` is a link). An existing file keeps its
// permissions. On failure the new file is removed and `error` gives the
// system's reason ("No space left on device").
bool replaceFile(const QString& path, const unsigned char* data, std::size_t size, QString& error);
