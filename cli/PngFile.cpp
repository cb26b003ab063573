#include "PngFile.h"

#include "ReplaceFile.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace {

constexpr int kCompressionLevel = 1;
// The rows are cut into this many bands, compressed at the same time: most
// of the cost lies in the few bands across the panels.
constexpr int kBands = 8;

struct PngError {
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp)
{
}

// zlib's memory for a band's stream, touched when it is allocated, before
// the image is due: compressing then takes no new pages.
voidpf touchedAlloc(voidpf, uInt items, uInt size)
{
    const std::size_t bytes = static_cast<std::size_t>(items) * size;
    void* memory = std::malloc(bytes);
    if (memory)
        std::memset(memory, 0, bytes);
    return memory;
}

void freeAlloc(voidpf, voidpf memory)
{
    std::free(memory);
}

int bandCount(int height)
{
    return std::max(1, std::min(kBands, height));
}

} // namespace

// One band of rows as a piece of a deflate stream: each row behind its
// filter byte (0, none), the piece ending on a byte boundary (a sync flush)
// unless it is the stream's last.
struct PngWriter::Band {
    int firstRow = 0;
    int endRow = 0;
    bool last = false;
    std::vector<unsigned char> raw;
    z_stream stream{};
    bool streamOpen = false;
    std::vector<unsigned char> deflated;
    uLong adler = 0;
    uLong length = 0;
    bool ok = false;
};

namespace {

// Allocates and touches the band's buffers for rows `width` pixels wide.
void prepareBand(int width, PngWriter::Band& band)
{
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    band.raw.resize((rowBytes + 1) * static_cast<std::size_t>(band.endRow - band.firstRow));
    band.length = static_cast<uLong>(band.raw.size());
    band.stream.zalloc = touchedAlloc;
    band.stream.zfree = freeAlloc;
    // Raw deflate: the zlib header and checksum are written once, around the bands.
    band.streamOpen
        = deflateInit2(&band.stream, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (band.streamOpen)
        band.deflated.resize(deflateBound(&band.stream, band.length) + 16);
}

void compressBand(const QImage& rgb, PngWriter::Band& band)
{
    if (!band.streamOpen)
        return;
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(rgb.width());
    unsigned char* at = band.raw.data();
    for (int y = band.firstRow; y < band.endRow; ++y) {
        *at++ = 0;
        std::memcpy(at, rgb.constScanLine(y), rowBytes);
        at += rowBytes;
    }
    band.adler = adler32(adler32(0L, Z_NULL, 0), band.raw.data(), static_cast<uInt>(band.raw.size()));

    z_stream& stream = band.stream;
    stream.next_in = band.raw.data();
    stream.avail_in = static_cast<uInt>(band.raw.size());
    stream.next_out = band.deflated.data();
    stream.avail_out = static_cast<uInt>(band.deflated.size());
    const int status = deflate(&stream, band.last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = (band.last ? status == Z_STREAM_END : status == Z_OK) && stream.avail_in == 0;
    band.deflated.resize(band.deflated.size() - stream.avail_out);
}

void closeBand(PngWriter::Band& band)
{
    if (band.streamOpen)
        deflateEnd(&band.stream);
    band.streamOpen = false;
    std::vector<unsigned char>().swap(band.raw);
}

// The image data of a PNG file, a zlib stream of the filtered rows, made of
// bands compressed in parallel and joined: the pieces of a deflate stream
// that end on a byte boundary follow each other, and the checksum of the
// whole is combined from those of the bands.
bool joinBands(const std::vector<std::unique_ptr<PngWriter::Band>>& bands, std::vector<unsigned char>& stream)
{
    // Deflate with a 32 KiB window; the check bits make the header a multiple of 31.
    stream.assign({0x78, 0x01});
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const std::unique_ptr<PngWriter::Band>& band : bands) {
        if (!band->ok)
            return false;
        stream.insert(stream.end(), band->deflated.begin(), band->deflated.end());
        adler = adler32_combine(adler, band->adler, static_cast<z_off_t>(band->length));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<unsigned char>(adler >> shift));
    return true;
}

// libpng's output: the file's bytes, in a buffer reserved beforehand, so that
// nothing is allocated in a callback libpng may jump out of.
void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    if (bytes->capacity() - bytes->size() < length)
        png_error(png, "the picture is larger than its buffer");
    bytes->insert(bytes->end(), data, data + length);
}

void flushNothing(png_structp)
{
}

// Everything libpng may jump out of lives in plain data owned by the caller,
// so that the jump skips no destructor.
bool encode(std::vector<unsigned char>& file, int width, int height, const unsigned char* data, std::size_t size,
            png_text* texts, int textCount, PngError& error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(error.message, sizeof error.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &file, appendBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (textCount > 0)
        png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    static const png_byte kImageData[5] = "IDAT";
    static const png_byte kImageEnd[5] = "IEND";
    png_write_chunk(png, kImageData, data, size);
    png_write_chunk(png, kImageEnd, nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

PngWriter::PngWriter(QSize imageSize)
    : size(imageSize)
{
    const int height = std::max(0, size.height());
    const int count = bandCount(height);
    const auto bandStart
        = [height, count](int b) { return static_cast<int>(static_cast<long long>(height) * b / count); };
    for (int b = 0; b < count; ++b) {
        auto band = std::make_unique<Band>();
        band->firstRow = bandStart(b);
        band->endRow = bandStart(b + 1);
        band->last = b == count - 1;
        bands.push_back(std::move(band));
    }
    for (const std::unique_ptr<Band>& owned : bands) {
        workers.emplace_back([this, band = owned.get()] {
            prepareBand(size.width(), *band);
            const QImage* rows = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                due.wait(lock, [this] { return dueImage != nullptr || cancelled; });
                rows = dueImage;
            }
            if (rows)
                compressBand(*rows, *band);
            closeBand(*band);
        });
    }
}

PngWriter::~PngWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    due.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

bool writePng(const QImage& image, const QString& path, QString& error)
{
    PngWriter writer(image.size());
    return writer.write(image, path, error);
}

bool PngWriter::write(const QImage& image, const QString& path, QString& error)
{
    start(image);
    return finish(path, error);
}

void PngWriter::start(const QImage& image)
{
    source = image;
    rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.size() != size)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        dueImage = &rgb;
    }
    due.notify_all();
}

bool PngWriter::finish(const QString& path, QString& error)
{
    if (rgb.size() != size) {
        PngWriter writer(rgb.size());
        return writer.write(source, path, error);
    }
    const QImage& image = source;
    for (std::thread& worker : workers)
        worker.join();
    workers.clear();
    std::vector<unsigned char> imageData;
    const bool compressed = joinBands(bands, imageData);
    bands.clear();
    if (!compressed) {
        error = QStringLiteral("cannot compress the picture");
        return false;
    }

    const QStringList keys = image.textKeys();
    QVector<QByteArray> textBytes;
    std::size_t textSize = 0;
    for (const QString& key : keys) {
        textBytes.append(key.toLatin1());
        textBytes.append(image.text(key).toUtf8());
        textSize += static_cast<std::size_t>(textBytes[textBytes.size() - 2].size() + textBytes.last().size());
    }
    const auto textCount = static_cast<int>(keys.size());
    QVector<png_text> texts(textCount);
    for (int i = 0; i < textCount; ++i) {
        std::memset(&texts[i], 0, sizeof texts[i]);
        // International text chunks, so that the texts may hold any character.
        texts[i].compression = PNG_ITXT_COMPRESSION_NONE;
        texts[i].key = textBytes[2 * i].data();
        texts[i].text = textBytes[2 * i + 1].data();
        texts[i].itxt_length = static_cast<size_t>(textBytes[2 * i + 1].size());
    }

    // Signature, header, end and each chunk's length, type and checksum take
    // less than this besides the image data and the texts.
    constexpr std::size_t kChunkFraming = 1024;
    std::vector<unsigned char> file;
    file.reserve(imageData.size() + textSize + kChunkFraming * (2 + static_cast<std::size_t>(textCount)));
    PngError failure;
    if (!encode(file, rgb.width(), rgb.height(), imageData.data(), imageData.size(), texts.data(), textCount,
                failure)) {
        error = QString::fromUtf8(failure.message);
        return false;
    }
    return replaceFile(path, file.data(), file.size(), error);
}
