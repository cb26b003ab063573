#pragma once

#include <QImage>
#include <QString>

// Writes `image` to `path` as an 8-bit RGB PNG file, with its texts
// (QImage::text) as text chunks before the image data. Made for pictures
// with large empty areas: rows are stored unfiltered and compressed fast,
// which costs a few times less than the filter search of a general writer
// and yields a file of about the same size; bands of rows are compressed on
// several threads at once into one image data chunk.
// The file is replaced whole (ReplaceFile.h): after a failure an older file
// of that name stays as it was, and `error` says why.
bool writePng(const QImage& image, const QString& path, QString& error);
