#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

namespace testfiles {

inline QByteArray read(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Empty when equal, else where and how two byte strings first differ, so a
// failed comparison of megabytes says something useful.
inline QString difference(const QByteArray& actual, const QByteArray& expected)
{
    if (actual == expected)
        return QString();
    const int common = static_cast<int>(std::min<qint64>(actual.size(), expected.size()));
    int at = 0;
    while (at < common && actual[at] == expected[at])
        ++at;
    QString text = QStringLiteral("lengths %1 and %2 (expected)").arg(actual.size()).arg(expected.size());
    if (at < common) {
        // Past the 227-byte LAS header, name the 26-byte record too.
        const QString where = at < 227
            ? QStringLiteral("in the header")
            : QStringLiteral("record %1, byte %2").arg((at - 227) / 26).arg((at - 227) % 26);
        text += QStringLiteral(", first difference at byte %1 (%2): 0x%3 instead of 0x%4")
                    .arg(at)
                    .arg(where)
                    .arg(static_cast<unsigned char>(actual[at]), 2, 16, QLatin1Char('0'))
                    .arg(static_cast<unsigned char>(expected[at]), 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace testfiles

// Compares two byte strings and reports the first difference on failure.
#define COMPARE_BYTES(actual, expected)                                                                           \
    do {                                                                                                          \
        const QString diff_ = testfiles::difference((actual), (expected));                                        \
        QVERIFY2(diff_.isEmpty(), qPrintable(diff_));                                                             \
    } while (false)
