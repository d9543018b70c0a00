/*
 * Exercises the Qt-side support code directly: the debug message hook, string and date conversions
 * between Qt and the core, the version numbers, and the stream adapters over QIODevice. The
 * conversion tests compare return values, while the hook test reads file-level variables that its
 * callback fills, so each check there sees what the latest message left behind. The stream tests
 * run over in-memory QBuffers opened in different modes, which lets them provoke refusals and
 * write failures without touching the disk.
 */
#include <QBuffer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "base/Error.h"
#include "qt6/Conversions.h"
#include "qt6/Document.h"
#include "qt6/QIODeviceStreams.h"
#include "qt6/Version.h"

using namespace Veldrin;

namespace {

// Overwritten by each recorded message, so a test that expects silence has to clear the text
// first.
QString lastMessage;
QVariant lastClosure;

void recordMessage(const QString &message, const QVariant &closure)
{
    lastMessage = message;
    lastClosure = closure;
}

std::string bytesOf(const GooString *s)
{
    // A null pointer gets its own text, so a missing string can't pass for an empty one.
    return s ? s->toStr() : std::string("<null>");
}

}

TEST(QtDebugHookTest, PrefixesThePositionAndPassesTheClosure)
{
    setDebugErrorFunction(recordMessage, QVariant(7));
    forwardCoreError(syntaxError, 12, "bad thing");
    EXPECT_EQ(lastMessage, QStringLiteral("Error (12): bad thing"));
    EXPECT_EQ(lastClosure.toInt(), 7);
    // A negative position drops the parenthesised number: 12 gives "Error (12): ", -1 gives just
    // "Error: ".
    forwardCoreError(syntaxError, -1, "no place");
    EXPECT_EQ(lastMessage, QStringLiteral("Error: no place"));
    // The core reaches the hook through its error callback while a document lives.
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray("%PDF-1.4\nnot really")));
    EXPECT_EQ(doc, nullptr);
    EXPECT_TRUE(lastMessage.startsWith(QStringLiteral("Error"))) << lastMessage.toStdString();
    // A null function removes the recorder. The text is cleared before the next message, since it
    // would otherwise still hold an earlier error.
    setDebugErrorFunction(nullptr, QVariant(3));
    lastMessage.clear();
    forwardCoreError(syntaxError, 1, "to qDebug");
    EXPECT_TRUE(lastMessage.isEmpty());
}

TEST(QtConversionsTest, TextStrings)
{
    // The explicit length is needed because the bytes include a zero. The first two bytes choose
    // the order: after ff fe the pair 41 00 is U+0041, after fe ff it is 00 41.
    EXPECT_EQ(UnicodeParsedString(std::string("\xff\xfe\x41\x00", 4)), QStringLiteral("A"));
    EXPECT_EQ(UnicodeParsedString(std::string("\xfe\xff\x00\x41", 4)), QStringLiteral("A"));
    EXPECT_EQ(UnicodeParsedString(std::string("A")), QStringLiteral("A"));
    // PDFDocEncoding 0x80 is a bullet; an odd trailing byte of UTF-16 is dropped.
    EXPECT_EQ(UnicodeParsedString(std::string("\x80")), QString(QChar(0x2022)));
    EXPECT_EQ(UnicodeParsedString(std::string("\xfe\xff\x00\x41\x00", 5)), QStringLiteral("A"));
    EXPECT_TRUE(UnicodeParsedString(static_cast<const GooString *>(nullptr)).isEmpty());

    EXPECT_EQ(bytesOf(QStringToUnicodeGooString(QStringLiteral("A")).get()), std::string("\xfe\xff\x00\x41", 4));
    // A null QString yields a real but empty string, without a byte order mark.
    EXPECT_EQ(bytesOf(QStringToUnicodeGooString(QString()).get()), "");
    // The one-byte conversion is lossy: U+0141 keeps only its low byte, 0x41.
    EXPECT_EQ(bytesOf(QStringToGooString(QString(QChar(0x0141))).get()), "\x41");

    // The length passed is 4, yet the two trailing zeros don't reach the result.
    const Unicode hi[] = { 72, 105, 0, 0 };
    EXPECT_EQ(unicodeToQString(hi, 4), QStringLiteral("Hi"));
    const Unicode euro[] = { 0x20ac };
    EXPECT_EQ(unicodeToQString(euro, 1), QString(QChar(0x20ac)));
}

TEST(QtConversionsTest, Dates)
{
    // 10:00 at two hours ahead of UTC is 08:00 UTC, and the parsed value keeps its offset of 7200
    // seconds.
    const QDateTime plusTwo = convertDate("D:20240301100000+02'00'");
    ASSERT_TRUE(plusTwo.isValid());
    EXPECT_EQ(plusTwo.offsetFromUtc(), 7200);
    EXPECT_EQ(plusTwo.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0), QTimeZone::utc()));
    const QDateTime utc = convertDate("D:20240301100000Z");
    ASSERT_TRUE(utc.isValid());
    EXPECT_EQ(utc.offsetFromUtc(), 0);
    EXPECT_EQ(utc.time(), QTime(10, 0, 0));
    // Month 13 gives an invalid date instead of rolling over into the next year.
    EXPECT_FALSE(convertDate("D:20241301100000Z").isValid());
    EXPECT_FALSE(convertDate(nullptr).isValid());

    EXPECT_EQ(dateTimeToPdfDate(QDateTime()), nullptr);
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 0), QTimeZone(7200));
    // The quotes of the format are Qt's literal-text quotes.
    const std::unique_ptr<GooString> stored = dateTimeToPdfDate(local);
    // The time is stored in UTC, so 10:00 at +7200 becomes 08:00 and the original offset is lost.
    // The round trip is therefore compared in UTC, and it also shows that convertDate accepts text
    // without the "D:" prefix.
    EXPECT_EQ(UnicodeParsedString(stored.get()), QStringLiteral("20240301080000+0000"));
    EXPECT_EQ(convertDate(UnicodeParsedString(stored.get()).toLatin1().constData()).toUTC(), local.toUTC());
}

TEST(QtVersionTest, NumbersMatchTheText)
{
    EXPECT_EQ(Version::string(), QStringLiteral("%1.%2.%3").arg(Version::major()).arg(Version::minor()).arg(Version::micro()));
}

TEST(QtStreamsTest, InputAdaptersKeepTheirOwnPositions)
{
    QByteArray bytes("0123456789abcdef");
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QIODeviceInStream a(&buffer, 0, false, bytes.size(), Object(objNull));
    ASSERT_TRUE(a.reset());
    // Both streams share one buffer, and the alternating reads below fail if either relies on
    // where the other left the device. The substream starts at offset 10 and is limited to 3
    // bytes, so it gives a, b, c and then EOF although d follows.
    std::unique_ptr<BaseStream> b = a.makeSubStream(10, true, 3, Object(objNull));
    ASSERT_TRUE(b->reset());
    EXPECT_EQ(a.getChar(), '0');
    EXPECT_EQ(b->getChar(), 'a');
    EXPECT_EQ(a.getChar(), '1');
    EXPECT_EQ(b->getChar(), 'b');
    EXPECT_EQ(b->getChar(), 'c');
    EXPECT_EQ(b->getChar(), EOF);
}

TEST(QtStreamsTest, UnusableDevicesAreRefused)
{
    const char *reason = nullptr;
    EXPECT_FALSE(QIODeviceInStream::isUsable(nullptr, &reason));
    QBuffer closed;
    EXPECT_FALSE(QIODeviceInStream::isUsable(&closed, &reason));
    QBuffer text;
    // This device is open and readable; Text mode alone rules it out. Qt translates line endings
    // in that mode, so bytes read need not match offsets in the data.
    text.open(QIODevice::ReadOnly | QIODevice::Text);
    EXPECT_FALSE(QIODeviceInStream::isUsable(&text, &reason));
    QBuffer writeOnly;
    writeOnly.open(QIODevice::WriteOnly);
    EXPECT_FALSE(QIODeviceInStream::isUsable(&writeOnly, &reason));
    EXPECT_EQ(Document::load(static_cast<QIODevice *>(nullptr)), nullptr);
    EXPECT_EQ(Document::load(&text), nullptr);
}

TEST(QtStreamsTest, OutputCountsWhatWasWritten)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QIODeviceOutStream stream(&buffer);
    stream.put('x');
    stream.printf("%d-%s", 42, "ok");
    const unsigned char tail[] = { 'e', 'n', 'd' };
    EXPECT_EQ(stream.write(tail), 3u);
    EXPECT_EQ(out, QByteArray("x42-okend"));
    // One byte from put, five from "42-ok" and three from the tail make 9.
    EXPECT_EQ(stream.getPos(), 9);
    EXPECT_FALSE(stream.hadWriteError());

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QIODeviceOutStream failing(&readOnly);
    // Writing to a read-only device reports zero bytes, and the position counts only what was
    // accepted, so it stays at 0.
    EXPECT_EQ(failing.write(tail), 0u);
    failing.put('a');
    EXPECT_TRUE(failing.hadWriteError());
    EXPECT_EQ(failing.getPos(), 0);
}
