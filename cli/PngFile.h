#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Writes `image` to `path` as an 8-bit RGB PNG file, with its texts
// (QImage::text) as text chunks before the image data. Made for pictures
// with large empty areas: rows are stored unfiltered and compressed fast,
// which costs a few times less than the filter search of a general writer
// and yields a file of about the same size; bands of rows are compressed on
// several threads at once into one image data chunk.
// The file is replaced whole (ReplaceFile.h): after a failure an older file
// of that name stays as it was, and `error` says why.
bool writePng(const QImage& image, const QString& path, QString& error);

// The same file made in two steps, for an image that is still being drawn:
// the constructor starts the threads that compress the bands of an image of
// `size`, and each allocates and touches its buffers while the image is
// drawn; write() then hands them the finished image. The file is the same
// byte for byte as writePng's. An image of another size is written as
// writePng writes it.
class PngWriter {
public:
    explicit PngWriter(QSize size);
    // Ends the threads, also when write() was never called.
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Called once.
    bool write(const QImage& image, const QString& path, QString& error);
    // write() in two halves: start() hands the threads the finished image
    // and returns at once, finish() waits for them and writes the file.
    void start(const QImage& image);
    bool finish(const QString& path, QString& error);

    struct Band;

private:
    QSize size;
    std::vector<std::unique_ptr<Band>> bands;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable due;
    // Set under `mutex`: the image to compress, or that there is none.
    const QImage* dueImage = nullptr;
    bool cancelled = false;
    QImage source;
    QImage rgb;
};
