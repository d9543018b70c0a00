/*
 * Tells what kind of font program a file or stream holds from its leading bytes and, for CFF data,
 * from the start of its Top DICT. Both entry points wrap their source in a reader and hand it to
 * the same classifier, which tries the signatures in turn and follows the CFF structure to tell
 * 8-bit from CID-keyed fonts. The readers share one decoding layer over a sliding window and
 * differ in how they fill it. A stream cannot go back, so probes have to ask for positions in
 * roughly ascending order.
 */
#include "fonts/FoFiIdentifier.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/GooFile.h"


namespace {

constexpr int windowSize = 1024;

// A random-access byte source over a window of at most 1024 bytes.
class Reader
{
public:
    virtual ~Reader() = default;

    // The byte at pos, or -1 when it cannot be read.
    virtual int getByte(int pos) = 0;
    // The multi-byte readers return false when the bytes cannot be had, and then leave *value
    // untouched.
    virtual bool getU16BE(int pos, int *value) = 0;
    virtual bool getU32BE(int pos, unsigned int *value) = 0;
    virtual bool getU32LE(int pos, unsigned int *value) = 0;
    virtual bool getUVarBE(int pos, int size, unsigned int *value) = 0;
    virtual bool matches(int pos, const char *text) = 0;
};

// Shared decoding over a window that a subclass fills for (pos, count).
class WindowReader : public Reader
{
public:
    int getByte(int pos) override
    {
        if (!fillWindow(pos, 1)) {
            return -1;
        }
        return window[pos - windowStart];
    }

    bool getU16BE(int pos, int *value) override
    {
        if (!fillWindow(pos, 2)) {
            return false;
        }
        // Taken after fillWindow, which may move the window; the pointer holds only until the next
        // fill.
        const unsigned char *p = window + (pos - windowStart);
        *value = (p[0] << 8) | p[1];
        return true;
    }

    bool getU32BE(int pos, unsigned int *value) override { return getUVarBE(pos, 4, value); }

    bool getU32LE(int pos, unsigned int *value) override
    {
        if (!fillWindow(pos, 4)) {
            return false;
        }
        const unsigned char *p = window + (pos - windowStart);
        *value = (static_cast<unsigned int>(p[3]) << 24) | (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[1]) << 8) | p[0];
        return true;
    }

    bool getUVarBE(int pos, int size, unsigned int *value) override
    {
        if (size < 1 || size > 4 || !fillWindow(pos, size)) {
            return false;
        }
        const unsigned char *p = window + (pos - windowStart);
        unsigned int v = 0;
        for (int i = 0; i < size; ++i) {
            v = (v << 8) | p[i];
        }
        *value = v;
        return true;
    }

    bool matches(int pos, const char *text) override
    {
        const size_t n = std::strlen(text);
        // The length is tested before the cast to int, and a text longer than the window could
        // never be held in it.
        if (n > static_cast<size_t>(windowSize) || !fillWindow(pos, static_cast<int>(n))) {
            return false;
        }
        return std::memcmp(window + (pos - windowStart), text, n) == 0;
    }

protected:
    // Makes [pos, pos + count) available in the window.
    virtual bool fillWindow(int pos, int count) = 0;

    // The first windowLength bytes here are the source's bytes from position windowStart on.
    unsigned char window[windowSize];
    int windowStart = 0;
    int windowLength = 0;
};

class FileReader : public WindowReader
{
public:
    explicit FileReader(FILE *fileA) : file(fileA) { }
    // The reader owns the file handle from construction on.
    ~FileReader() override { fclose(file); }

protected:
    bool fillWindow(int pos, int count) override
    {
        // The limit on pos keeps pos + count, and the window's end, within int.
        if (pos < 0 || pos > INT_MAX - windowSize || count < 0 || count > windowSize) {
            return false;
        }
        // The new window begins at pos itself, so it has room for any permitted count, and a step
        // backwards is just another refill.
        if (pos < windowStart || pos + count > windowStart + windowLength) {
            if (fseek(file, pos, SEEK_SET) != 0) {
                return false;
            }
            windowStart = pos;
            windowLength = static_cast<int>(fread(window, 1, windowSize, file));
        }
        // Near the end of the file fread delivers less. In a 10-byte file, 4 bytes at position 8
        // load only 2, and 12 <= 10 fails.
        return pos + count <= windowStart + windowLength;
    }

private:
    FILE *file;
};

// Reads a stream that can only move forward.
class StreamReader : public WindowReader
{
public:
    StreamReader(int (*getCharA)(void *), void *dataA) : getChar(getCharA), data(dataA) { }

protected:
    bool fillWindow(int pos, int count) override
    {
        // The constant equals INT_MAX - 1023, the same ceiling as in FileReader. Bytes before
        // windowStart have been dropped and cannot be read again.
        if (pos < 0 || pos >= 2147482624 || count < 0 || count > windowSize || pos < windowStart) {
            return false;
        }
        // The window moves only when the request would not fit behind its present start. Until
        // then earlier bytes stay readable, which lets the classifier test the beginning of the
        // data repeatedly.
        if (pos + count > windowStart + windowSize) {
            if (pos < windowStart + windowLength) {
                // With a full window from 0, a request for 4 bytes at 1022 keeps the last 2 and
                // reads 2 more.
                const int keep = windowStart + windowLength - pos;
                std::memmove(window, window + (pos - windowStart), keep);
                windowLength = keep;
                windowStart = pos;
            } else {
                // Nothing held is needed any more, so the bytes up to pos are read and dropped.
                // windowStart advances with each one and stays correct if the stream ends on the
                // way.
                windowStart += windowLength;
                windowLength = 0;
                while (windowStart < pos) {
                    if (getChar(data) < 0) {
                        return false;
                    }
                    ++windowStart;
                }
            }
        }
        // Takes no more from the stream than the request needs. If it ends early, the bytes
        // already stored still count, so a shorter request can succeed later.
        while (windowStart + windowLength < pos + count) {
            const int c = getChar(data);
            if (c < 0) {
                return false;
            }
            window[windowLength++] = static_cast<unsigned char>(c);
        }
        return true;
    }

private:
    int (*getChar)(void *);
    void *data;
};

// Walks from the header at start over the Name INDEX to the first Top DICT. Damage up to that
// point gives Unknown; once the dictionary is located, whatever does not begin with ROS, even an
// unreadable byte, counts as 8-bit.
FontFileKind probeBareCFF(Reader &reader, int start)
{
    if (reader.getByte(start) != 1 || reader.getByte(start + 1) != 0) {
        return FontFileKind::Unknown;
    }
    const int headerSize = reader.getByte(start + 2);
    const int offSize = reader.getByte(start + 3);
    if (headerSize < 0 || offSize < 1 || offSize > 4) {
        return FontFileKind::Unknown;
    }
    // Positions are kept in 64 bits, since sizes read from the font are added to them, and are
    // checked against INT_MAX before being narrowed.
    long long pos = static_cast<long long>(start) + headerSize;
    if (pos > INT_MAX) {
        return FontFileKind::Unknown;
    }

    // Skip the Name INDEX.
    int count;
    if (!reader.getU16BE(static_cast<int>(pos), &count)) {
        return FontFileKind::Unknown;
    }
    // An empty INDEX consists of its two-byte count alone, without an offset size.
    if (count == 0) {
        pos += 2;
    } else {
        const int indexOffSize = reader.getByte(static_cast<int>(pos) + 2);
        if (indexOffSize < 1 || indexOffSize > 4) {
            return FontFileKind::Unknown;
        }
        unsigned int lastOffset;
        const long long lastPos = pos + 3 + static_cast<long long>(count) * indexOffSize;
        if (lastPos > INT_MAX || !reader.getUVarBE(static_cast<int>(lastPos), indexOffSize, &lastOffset) || lastOffset > INT_MAX) {
            return FontFileKind::Unknown;
        }
        // Offsets count from the byte before the data, hence the - 1. With pos 4, count 1, offset
        // size 1 and last offset 11, the name fills bytes 9 to 18 and pos becomes 19.
        pos += 3 + static_cast<long long>(count + 1) * indexOffSize + lastOffset - 1;
    }
    if (pos < 0 || pos > INT_MAX) {
        return FontFileKind::Unknown;
    }

    // The first element of the Top DICT INDEX.
    if (!reader.getU16BE(static_cast<int>(pos), &count) || count < 1) {
        return FontFileKind::Unknown;
    }
    const int topOffSize = reader.getByte(static_cast<int>(pos) + 2);
    if (topOffSize < 1 || topOffSize > 4) {
        return FontFileKind::Unknown;
    }
    unsigned int offset0, offset1;
    if (pos + 3 + 2 * topOffSize > INT_MAX || !reader.getUVarBE(static_cast<int>(pos) + 3, topOffSize, &offset0) || !reader.getUVarBE(static_cast<int>(pos) + 3 + topOffSize, topOffSize, &offset1) || offset0 > INT_MAX || offset1 > INT_MAX || offset0 > offset1) {
        return FontFileKind::Unknown;
    }
    const long long dataStart = pos + 3 + static_cast<long long>(count + 1) * topOffSize - 1;
    const long long dictStart = dataStart + offset0;
    const long long dictEnd = dataStart + offset1;
    if (dictStart < 0 || dictEnd < 0 || dictEnd > INT_MAX) {
        return FontFileKind::Unknown;
    }

    // A CID-keyed font begins its Top DICT with ROS, after three operands.
    int p = static_cast<int>(dictStart);
    const int end = static_cast<int>(dictEnd);
    for (int i = 0; i < 3; ++i) {
        const int b = reader.getByte(p);
        // The first byte of an operand gives its length. Any other value, such as an operator,
        // means that three integers do not come first, so this is not ROS.
        if (b == 28) {
            p += 3;
        } else if (b == 29) {
            p += 5;
        } else if (b >= 247 && b <= 254) {
            p += 2;
        } else if (b >= 32 && b <= 246) {
            p += 1;
        } else {
            return FontFileKind::CFF8Bit;
        }
        if (p >= end) {
            return FontFileKind::CFF8Bit;
        }
    }
    if (p + 2 > end) {
        return FontFileKind::CFF8Bit;
    }
    // ROS is the two-byte operator 12 30.
    return reader.getByte(p) == 12 && reader.getByte(p + 1) == 30 ? FontFileKind::CFFCID : FontFileKind::CFF8Bit;
}

FontFileKind probeOpenTypeCFF(Reader &reader)
{
    int tableCount;
    if (!reader.getU16BE(4, &tableCount)) {
        return FontFileKind::Unknown;
    }
    for (int i = 0; i < tableCount; ++i) {
        // Table records of 16 bytes follow a 12-byte header, with the table's offset at byte 8 of
        // each: record 2 starts at 44 and its offset is at 52.
        const int record = 12 + 16 * i;
        if (reader.matches(record, "CFF ")) {
            unsigned int offset;
            if (!reader.getU32BE(record + 8, &offset) || offset >= INT_MAX) {
                return FontFileKind::Unknown;
            }
            switch (probeBareCFF(reader, static_cast<int>(offset))) {
            case FontFileKind::CFF8Bit:
                return FontFileKind::OpenTypeCFF8Bit;
            case FontFileKind::CFFCID:
                return FontFileKind::OpenTypeCFFCID;
            default:
                return FontFileKind::Unknown;
            }
        }
    }
    return FontFileKind::Unknown;
}

FontFileKind classifyFontBytes(Reader &reader)
{
    if (reader.matches(0, "%!PS-AdobeFont-1") || reader.matches(0, "%!FontType1")) {
        return FontFileKind::Type1PFA;
    }
    unsigned int segmentLength;
    if (reader.getByte(0) == 0x80 && reader.getByte(1) == 0x01 && reader.getU32LE(2, &segmentLength)) {
        // The signature must fit in the first segment, whose data follows a 6-byte header; 16 and
        // 11 are the lengths of the two texts.
        if ((segmentLength >= 16 && reader.matches(6, "%!PS-AdobeFont-1")) || (segmentLength >= 11 && reader.matches(6, "%!FontType1"))) {
            return FontFileKind::Type1PFB;
        }
    }
    unsigned int version;
    // This must come before the test for a CFF header at byte 1: a TrueType version, 00 01 00 00,
    // would match that test too.
    if (reader.getU32BE(0, &version)) {
        if (version == 0x00010000 || version == 0x74727565) { // 'true'
            return FontFileKind::TrueType;
        }
        if (version == 0x74746366) { // 'ttcf'
            return FontFileKind::TrueTypeCollection;
        }
        if (version == 0x4f54544f) { // 'OTTO'
            return probeOpenTypeCFF(reader);
        }
    }
    if (reader.getByte(0) == 0x01 && reader.getByte(1) == 0x00) {
        return probeBareCFF(reader, 0);
    }
    // Also accepts a CFF header preceded by one extra byte; passing 1 as start shifts the
    // positions derived from it.
    if (reader.getByte(1) == 0x01 && reader.getByte(2) == 0x00) {
        return probeBareCFF(reader, 1);
    }
    return FontFileKind::Unknown;
}

} // namespace

FontFileKind probeFontFile(const char *path)
{
    FILE *f = openFile(path, "rb");
    if (!f) {
        return FontFileKind::OpenFailed;
    }
    // The reader's destructor closes f on return.
    FileReader reader(f);
    return classifyFontBytes(reader);
}

FontFileKind probeFontStream(int (*getChar)(void *data), void *data)
{
    // Bytes taken from getChar are not given back, so a caller that goes on to parse the font must
    // restart its source.
    StreamReader reader(getChar, data);
    return classifyFontBytes(reader);
}
