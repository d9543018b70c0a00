/*
 * Decodes a JBIG2 page in one go and serves it as a plain byte stream. A reset reads the globals
 * and the source into memory, hands both to the decoder and points outStart, outPos and outEnd at
 * the rows of the page bitmap. Those pointers borrow the decoder's memory, so they are set to null
 * whenever the decoder is cleared. Until a reset has produced a page the stream reads as empty.
 */
#include "filters/JBIG2Stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Memory.h"
#include "filters/JBIG2Decoder.h"
#include "syntax/Dict.h"

namespace {

struct StreamBytes
{
    struct Free
    {
        void operator()(unsigned char *p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char[], Free> data;
    size_t length = 0;
    long long pos = 0;
};

// Everything the stream delivers after its reset, in a block from the checked
// allocator; data that do not fit in memory end early.
StreamBytes readAll(Stream *str)
{
    StreamBytes out;
    out.pos = str->getPos();
    int capacity = 0;
    const bool blocks = str->supportsGetChars();
    for (;;) {
        if (out.length == static_cast<size_t>(capacity)) {
            if (capacity == INT_MAX) {
                break;
            }
            // Doubles from 16384 bytes and stops at INT_MAX, because the room passed to getChars
            // is an int.
            const int newCapacity = capacity == 0 ? 16384 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
            auto *grown = static_cast<unsigned char *>(greallocnChecked(out.data.get(), newCapacity, 1, true, false));
            if (!grown) {
                break;
            }
            // The old block now belongs to the reallocation, so it is released without being
            // freed. When growing fails, out.data still owns the old block and the bytes read so
            // far are returned.
            out.data.release();
            out.data.reset(grown);
            capacity = newCapacity;
        }
        const int room = capacity - static_cast<int>(out.length);
        int n;
        if (blocks) {
            n = str->getChars(room, out.data.get() + out.length);
        } else {
            n = 0;
            for (int c; n < room && (c = str->getChar()) != EOF; ++n) {
                out.data[out.length + static_cast<size_t>(n)] = static_cast<unsigned char>(c);
            }
        }
        if (n <= 0) {
            break;
        }
        out.length += static_cast<size_t>(n);
    }
    return out;
}

// The bytes an image of the stream's dictionary reads: rows of its own width
// at one bit per pixel, as many as its height; 0 when the dictionary does
// not say.
unsigned long long imageBytes(const Dict *dict)
{
    int width = 0;
    int height = 0;
    if (!dict || !dict->lookupInt("Width", "W", &width) || !dict->lookupInt("Height", "H", &height) || width <= 0 || height <= 0) {
        return 0;
    }
    // Rows are rounded up to whole bytes: width 10 and height 3 give 2 * 3 = 6 bytes. The product
    // is taken in 64 bits.
    return (static_cast<unsigned long long>(width) + 7) / 8 * static_cast<unsigned long long>(height);
}

} // namespace

JBIG2Stream::JBIG2Stream(Stream *strA, Object &&globalsStreamA, Object *globalsStreamRefA)
    : FilterStream(strA), globalsStreamRef(Ref::INVALID()), decoder(std::make_unique<JBIG2Decoder>())
{
    if (globalsStreamA.isStream()) {
        globalsStream = std::move(globalsStreamA);
        if (globalsStreamRefA && globalsStreamRefA->isRef()) {
            globalsStreamRef = globalsStreamRefA->getRef();
        }
    }
}

JBIG2Stream::~JBIG2Stream()
{
    delete source;
}

bool JBIG2Stream::reset()
{
    decoder->clear();
    outStart = outPos = outEnd = nullptr;
    bool ok = true;
    StreamBytes globals;
    if (globalsStream.isStream()) {
        Stream *str = globalsStream.getStream();
        ok = str->reset();
        globals = readAll(str);
        str->close();
    }
    // The source is reset first in the expression so that this happens even when the globals
    // failed.
    ok = source->reset() && ok;
    const StreamBytes data = readAll(source);
    const Object *dict = source->getDictObject();
    // The limit must be in place before decode runs. Without usable dimensions it is 0.
    decoder->setOutputLimit(dict && dict->isDict() ? imageBytes(dict->getDict()) : 0);
    decoder->decode(globalsStream.isStream() ? globals.data.get() : nullptr, globals.length, globals.pos, data.data.get(), data.length,
                    data.pos);
    // The input blocks die when this method returns; only the page bitmap, which the decoder owns,
    // outlives it.
    if (const JBIG2Bitmap *page = decoder->getPageBitmap()) {
        outStart = outPos = page->getDataPtr();
        outEnd = outStart + page->getDataSize();
    }
    return ok;
}

void JBIG2Stream::close()
{
    decoder->clear();
    outStart = outPos = outEnd = nullptr;
    FilterStream::close();
}

long long JBIG2Stream::getPos()
{
    return outStart ? outPos - outStart : 0;
}

std::optional<std::string> JBIG2Stream::getPSFilter(int /*psLevel*/, const char * /*indent*/)
{
    return std::nullopt;
}

bool JBIG2Stream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}

int JBIG2Stream::getChars(int nChars, unsigned char *buffer)
{
    if (nChars <= 0 || outPos >= outEnd) {
        return 0;
    }
    const int n = static_cast<int>(std::min<long long>(nChars, outEnd - outPos));
    for (int i = 0; i < n; ++i) {
        // JBIG2 has black as 1 and the filter's output has it as 0, so each byte is inverted,
        // padding bits included.
        buffer[i] = outPos[i] ^ 0xff;
    }
    outPos += n;
    return n;
}
