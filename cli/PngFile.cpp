#include "PngFile.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QVector>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace {

constexpr int kCompressionLevel = 1;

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

// Everything libpng may jump out of lives in plain data owned by the caller,
// so that the jump skips no destructor.
bool encode(std::FILE* file, int width, int height, png_bytep* rows, png_text* texts, int textCount,
            PngError& error)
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
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, kCompressionLevel);
    if (textCount > 0)
        png_set_text(png, info, texts, textCount);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool writePng(const QImage& image, const QString& path, QString& error)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QVector<png_bytep> rows(rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        rows[y] = const_cast<png_bytep>(rgb.constScanLine(y));

    const QStringList keys = image.textKeys();
    QVector<QByteArray> textBytes;
    for (const QString& key : keys) {
        textBytes.append(key.toLatin1());
        textBytes.append(image.text(key).toUtf8());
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

    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    PngError failure;
    bool written = encode(file, rgb.width(), rgb.height(), rows.data(), texts.data(), textCount, failure);
    if (!written)
        error = QString::fromUtf8(failure.message);
    if (std::fflush(file) != 0 && written) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        written = false;
    }
    if (std::fclose(file) != 0 && written) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        written = false;
    }
    return written;
}
