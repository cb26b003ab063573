/*
 * Converts file names between bytes and QString so that a decoded name encodes to the same bytes
 * again. Decoding keeps Qt's result if that already survives the round trip; otherwise it walks
 * the bytes as UTF-8 and stores each byte outside a well-formed sequence as a low surrogate.
 * Encoding looks for such units first, leaves a name without them to Qt, and otherwise writes the
 * UTF-8 itself.
 */
#include "FileName.h"

#include <QFile>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscapedByte(char16_t unit)
{
    // ASCII bytes are never escaped, so the range starts at 0xDC80; byte 0xFF is held as 0xDCFF.
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF;
}

// Length of the well-formed UTF-8 sequence at `at` (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0.
int sequenceLength(const unsigned char* at, qsizetype left, char32_t& codePoint)
{
    const unsigned char lead = at[0];
    int length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (at[i] & 0x3Fu);
    }
    // The lead and continuation checks still let bad values through: E0 80 80 gives 0, below the
    // 0x800 a three-byte form must reach, and ED A0 80 gives the surrogate 0xD800. E2 82 AC gives
    // 0x20AC and is accepted.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(static_cast<char>(c));
    } else if (c < 0x800) {
        out.append(static_cast<char>(0xC0 | (c >> 6)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(static_cast<char>(0xE0 | (c >> 12)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (c >> 18)));
        out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

QString decodeFileName(const QByteArray& name)
{
    const QString decoded = QFile::decodeName(name);
    if (QFile::encodeName(decoded) == name)
        return decoded;
    QString escaped;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.constData());
    const auto size = name.size();
    for (decltype(name.size()) i = 0; i < size;) {
        char32_t codePoint = 0;
        const int length = bytes[i] < 0x80 ? 1 : sequenceLength(bytes + i, size - i, codePoint);
        if (length == 0) {
            // Only this byte is consumed, since the next may start a good sequence: FF 41 becomes
            // U+DCFF and "A".
            escaped.append(QChar(static_cast<char16_t>(kEscapeBase + bytes[i])));
            ++i;
            continue;
        }
        if (length == 1)
            codePoint = bytes[i];
        if (codePoint >= 0x10000) {
            escaped.append(QChar(QChar::highSurrogate(codePoint)));
            escaped.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            escaped.append(QChar(static_cast<char16_t>(codePoint)));
        }
        i += length;
    }
    return escaped;
}

QByteArray encodeFileName(const QString& name)
{
    bool hasEscapes = false;
    // The low half of an ordinary pair can fall in the same range: U+1F480 is D83D DC80. Such a
    // name merely takes the longer path below, which joins the pair again.
    for (const QChar c : name)
        hasEscapes = hasEscapes || isEscapedByte(c.unicode());
    if (!hasEscapes)
        return QFile::encodeName(name);
    QByteArray out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a pair needs
    // four for its two units.
    out.reserve(name.size() * 3);
    const auto size = name.size();
    for (decltype(name.size()) i = 0; i < size; ++i) {
        const char16_t unit = name.at(i).unicode();
        if (isEscapedByte(unit)) {
            out.append(static_cast<char>(unit - kEscapeBase));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size
                   && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, name.at(i + 1).unicode()));
            // Step over the low half, or the next round could take it for an escaped byte.
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // A surrogate that is neither escape nor pair has no UTF-8 form, so U+FFFD takes its
            // place and the original unit is lost.
            appendUtf8(out, QChar::ReplacementCharacter);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}
