/*
 * Converts text, dates and passwords between Qt types and the core's byte strings, and passes core
 * error messages to an application callback. Incoming text is decoded by its leading byte-order
 * mark, if it has one. Outgoing text becomes either marked UTF-16BE or bare low bytes, and
 * outgoing dates take the UTF-16 path. The callback and its closure are process-wide and are
 * replaced together, so one setting serves all documents.
 */
#include "qt6/Conversions.h"

#include <QDebug>
#include <QTimeZone>

#include "base/DateInfo.h"
#include "base/UTF.h"
#include "fonts/GlobalParams.h"
#include "fonts/UnicodeMap.h"
#include "qt6/Document.h"

namespace Veldrin {

namespace {

void defaultDebugFunction(const QString &message, const QVariant &)
{
    qDebug().noquote() << message;
}

void (*debugFunction)(const QString &, const QVariant &) = defaultDebugFunction;
QVariant debugClosure;

// The caller must have found a mark, so at least two bytes exist. An odd last byte is ignored: 5
// bytes give 2 units, the mark and one more.
QString fromUtf16Bytes(const char *bytes, size_t size)
{
    const size_t units = size / 2;
    std::u16string text(units, u'\0');
    // The mark selects the byte order; fromUtf16 drops it.
    const bool bigEndian = static_cast<unsigned char>(bytes[0]) == 0xfe;
    for (size_t i = 0; i < units; ++i) {
        const unsigned char a = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned char b = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Composing by value turns either mark into U+FEFF on any host, the form that fromUtf16
        // recognises.
        text[i] = bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    }
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(units));
}

}

// A null function restores the qDebug output, which ignores the closure.
void setDebugErrorFunction(void (*function)(const QString &, const QVariant &), const QVariant &closure)
{
    debugFunction = function ? function : defaultDebugFunction;
    debugClosure = closure;
}

void forwardCoreError(ErrorCategory, long long position, const char *message)
{
    // A negative position is left out of the prefix, while 12 gives "Error (12): ".
    QString text = position < 0 ? QStringLiteral("Error: ") : QStringLiteral("Error (%1): ").arg(position);
    text += QString::fromLatin1(message ? message : "");
    debugFunction(text, debugClosure);
}

QString UnicodeParsedString(const std::string &s)
{
    if (s.empty()) {
        return QString();
    }
    const unsigned char b0 = static_cast<unsigned char>(s[0]);
    // A lone FE or FF byte cannot be a mark, so it is decoded as PDFDocEncoding like other
    // unmarked text.
    if (s.size() >= 2) {
        const unsigned char b1 = static_cast<unsigned char>(s[1]);
        if ((b0 == 0xfe && b1 == 0xff) || (b0 == 0xff && b1 == 0xfe)) {
            return fromUtf16Bytes(s.data(), s.size());
        }
    }
    QString text;
    text.reserve(static_cast<qsizetype>(s.size()));
    for (const char c : s) {
        text.append(QChar(static_cast<char16_t>(pdfDocEncoding[static_cast<unsigned char>(c)])));
    }
    return text;
}

QString UnicodeParsedString(const GooString *s)
{
    return s ? UnicodeParsedString(s->toStr()) : QString();
}

std::unique_ptr<GooString> QStringToUnicodeGooString(const QString &s)
{
    auto result = std::make_unique<GooString>();
    if (s.isEmpty()) {
        return result;
    }
    // Two bytes per code unit plus the mark: "A" becomes FE FF 00 41. Surrogate pairs need no
    // special care, as their two units are written in order.
    result->reserve(2 * static_cast<size_t>(s.size()) + 2);
    result->push_back(static_cast<char>(0xfe));
    result->push_back(static_cast<char>(0xff));
    for (const QChar c : s) {
        result->push_back(static_cast<char>(c.unicode() >> 8));
        result->push_back(static_cast<char>(c.unicode() & 0xff));
    }
    return result;
}

// Lossy above U+00FF: U+0141 is stored as 41, the byte of "A".
std::unique_ptr<GooString> QStringToGooString(const QString &s)
{
    auto result = std::make_unique<GooString>();
    result->reserve(static_cast<size_t>(s.size()));
    for (const QChar c : s) {
        result->push_back(static_cast<char>(c.unicode() & 0xff));
    }
    return result;
}

QString unicodeToQString(const Unicode *u, int len)
{
    if (!u || len <= 0) {
        return QString();
    }
    // Trailing zeros are dropped, but a zero between other characters still goes through the
    // conversion.
    while (len > 0 && u[len - 1] == 0) {
        --len;
    }
    const UnicodeMap *map = globalParams ? globalParams->getUtf8Map() : nullptr;
    QByteArray utf8;
    for (int i = 0; i < len; ++i) {
        char buf[8];
        // With a map, a character it yields no bytes for is skipped. Without global parameters Qt
        // does the encoding instead.
        const int n = map ? map->mapUnicode(u[i], buf, sizeof(buf)) : 0;
        if (n > 0) {
            utf8.append(buf, n);
        } else if (!map) {
            utf8.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&u[i]), 1).toUtf8());
        }
    }
    return QString::fromUtf8(utf8);
}

QString unicodeToQString(const std::vector<Unicode> &u)
{
    return unicodeToQString(u.data(), static_cast<int>(u.size()));
}

QDateTime convertDate(const char *dateString)
{
    const GooString date(dateString ? dateString : "");
    int year, month, day, hour, minute, second, tzHours, tzMinutes;
    char tz;
    if (!parseDateString(&date, &year, &month, &day, &hour, &minute, &second, &tz, &tzHours, &tzMinutes)) {
        return QDateTime();
    }
    const QDate d(year, month, day);
    const QTime t(hour, minute, second);
    if (!d.isValid() || !t.isValid()) {
        return QDateTime();
    }
    // Seconds east of UTC: +02'00' gives 7200 and -05'30' gives -19800. A missing zone counts as
    // UTC, and so does an unexpected one after the warning.
    int offset = 0;
    if (tz == '+') {
        offset = tzHours * 3600 + tzMinutes * 60;
    } else if (tz == '-') {
        offset = -(tzHours * 3600 + tzMinutes * 60);
    } else if (tz != '\0' && tz != 'Z') {
        qWarning("unexpected tz val");
    }
    return QDateTime(d, t, QTimeZone(offset));
}

std::unique_ptr<GooString> dateTimeToPdfDate(const QDateTime &dateTime)
{
    if (!dateTime.isValid()) {
        return nullptr;
    }
    // The pattern carries a fixed zero offset, so the time must be moved to UTC before it is
    // formatted.
    return QStringToUnicodeGooString(dateTime.toUTC().toString(QStringLiteral("yyyyMMddhhmmss+00'00'")));
}

GooString passwordBytes(const QByteArray &password)
{
    // Without a NUL indexOf gives -1 and the whole array is taken.
    const qsizetype nul = password.indexOf('\0');
    return GooString(password.constData(), static_cast<size_t>(nul < 0 ? password.size() : nul));
}

}
