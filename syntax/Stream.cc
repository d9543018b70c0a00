/*
 * Supplies the default behaviour of the stream classes: bulk and line reading built on getChar,
 * lookChar and getChars, forwarding for filters and for raw access, and output to a C FILE. The
 * bulk readers ask supportsGetChars first and fall back to single bytes when it answers false.
 * Reads start at the current position, except that toUnsignedChars resets the stream first. A
 * filter passes work down to its source, while BaseStreamStream skips the decoders and goes
 * straight to the base stream.
 */
#include "syntax/Stream.h"

#include <climits>
#include <cstdarg>

#include "base/Error.h"
#include "base/GooFile.h"

Stream::Stream() : refCnt(1) { }

Stream::~Stream() = default;

void Stream::close() { }

int Stream::getRawChar()
{
    error(internalError, -1, "Internal: called getRawChar() on non-predictor stream");
    return EOF;
}

void Stream::getRawChars(int /*nChars*/, int * /*buffer*/)
{
    error(internalError, -1, "Internal: called getRawChars() on non-predictor stream");
}

char *Stream::getLine(char *buffer, int size)
{
    // Peeking first separates the end of the data, which gives null, from an empty line, which
    // gives an empty string.
    if (size < 1 || lookChar() == EOF) {
        return nullptr;
    }
    int i = 0;
    // One byte is kept for the terminator, so a line longer than size - 1 comes back in pieces
    // over successive calls. With size 1 nothing is consumed.
    while (i < size - 1) {
        const int c = getChar();
        if (c == EOF || c == '\n') {
            break;
        }
        if (c == '\r') {
            // CR LF counts as one line end; without this step the LF would show up as an extra
            // empty line on the next call.
            if (lookChar() == '\n') {
                getChar();
            }
            break;
        }
        buffer[i++] = static_cast<char>(c);
    }
    buffer[i] = '\0';
    return buffer;
}

unsigned int Stream::discardChars(unsigned int n)
{
    constexpr unsigned int blockSize = 4096;
    unsigned char scratch[blockSize];
    const bool blocks = supportsGetChars();
    unsigned int total = 0;
    while (total < n) {
        // Skipping 10000 bytes asks for 4096, 4096 and then 1808. The cap also keeps the cast to
        // int in range.
        const unsigned int want = std::min(n - total, blockSize);
        unsigned int got = 0;
        if (blocks) {
            const int r = getChars(static_cast<int>(want), scratch);
            got = r > 0 ? static_cast<unsigned int>(r) : 0;
        } else {
            while (got < want && getChar() != EOF) {
                ++got;
            }
        }
        total += got;
        // A short block is taken as the end of the data, so the result can be less than n.
        if (got < want) {
            break;
        }
    }
    return total;
}

std::optional<std::string> Stream::getPSFilter(int /*psLevel*/, const char * /*indent*/)
{
    return std::string();
}

bool Stream::isEncoder() const
{
    return false;
}

void Stream::getImageParams(int * /*bitsPerComponent*/, ImageColorKind * /*colorKind*/, bool * /*hasAlpha*/) { }

Stream *Stream::getSourceStream() const
{
    return nullptr;
}

bool Stream::supportsGetChars()
{
    return false;
}

int Stream::getChars(int /*nChars*/, unsigned char * /*buffer*/)
{
    error(internalError, -1, "Internal: called getChars() on non-predictor stream");
    return 0;
}

bool Stream::isEncrypted()
{
    // Walks from the outermost stream down; the default getSourceStream returns null, which ends
    // the loop at a base stream.
    for (Stream *s = this; s; s = s->getSourceStream()) {
        if (s->getStreamType() == StreamType::crypt) {
            return true;
        }
    }
    return false;
}

int Stream::readBlock(unsigned char *buffer, int n)
{
    int done = 0;
    if (supportsGetChars()) {
        // getChars may deliver less than asked before the end, so only a result of zero or less
        // stops the loop.
        while (done < n) {
            const int got = getChars(n - done, buffer + done);
            if (got <= 0) {
                break;
            }
            done += got;
        }
        return done;
    }
    // The count is tested before getChar, so no byte beyond n is consumed.
    for (int c; done < n && (c = getChar()) != EOF; ++done) {
        buffer[done] = static_cast<unsigned char>(c);
    }
    return done;
}

std::vector<unsigned char> Stream::toUnsignedChars(int initialSize, int sizeIncrement)
{
    std::vector<unsigned char> data;
    // The reset comes first, so the stream is repositioned even when a size argument is rejected.
    if (!reset() || initialSize <= 0 || sizeIncrement <= 0) {
        return data;
    }
    const bool blocks = supportsGetChars();
    size_t filled = 0;
    data.resize(static_cast<size_t>(initialSize));
    for (;;) {
        const size_t want = data.size() - filled;
        size_t got = 0;
        if (blocks) {
            const int r = getChars(static_cast<int>(want), data.data() + filled);
            got = r > 0 ? static_cast<size_t>(r) : 0;
        } else {
            int c;
            while (got < want && (c = getChar()) != EOF) {
                data[filled + got++] = static_cast<unsigned char>(c);
            }
        }
        filled += got;
        // The peek avoids growing for nothing: with the defaults, a stream of exactly 4096 bytes
        // ends here after one pass.
        if (got < want || lookChar() == EOF) {
            break;
        }
        // Keeps the buffer size within int, the type getChars takes for its count. Going over the
        // limit discards what was read and returns an empty vector, not a partial one.
        if (data.size() > static_cast<size_t>(INT_MAX - sizeIncrement)) {
            error(internalError, -1, "toUnsignedChars size grew too much");
            return {};
        }
        data.resize(data.size() + static_cast<size_t>(sizeIncrement));
    }
    // Cuts off the part of the last increment that was never filled.
    data.resize(filled);
    return data;
}

BaseStream::BaseStream(Object &&dictA, long long lengthA) : dict(std::move(dictA)), length(lengthA) { }

BaseStream::~BaseStream() = default;

FilterStream::FilterStream(Stream *sourceA) : source(sourceA) { }

FilterStream::~FilterStream() = default;

void FilterStream::close()
{
    source->close();
}

void FilterStream::setPos(long long /*pos*/, int /*dir*/)
{
    // A filter cannot seek in its decoded data; the call is reported and the position stays as it
    // was.
    error(internalError, -1, "Internal: called setPos() on FilterStream");
}

BaseStreamStream::BaseStreamStream(Stream *wrappedA) : wrapped(wrappedA) { }

BaseStreamStream::~BaseStreamStream()
{
    // Deletes the outermost stream, whose destructor takes the chain below it along.
    delete wrapped;
}

StreamType BaseStreamStream::getStreamType() const
{
    return wrapped->getBaseStream()->getStreamType();
}

bool BaseStreamStream::reset()
{
    return wrapped->getBaseStream()->reset();
}

int BaseStreamStream::getChar()
{
    return wrapped->getBaseStream()->getChar();
}

int BaseStreamStream::lookChar()
{
    return wrapped->getBaseStream()->lookChar();
}

int BaseStreamStream::getEncodedChar()
{
    return wrapped->getBaseStream()->getEncodedChar();
}

bool BaseStreamStream::resetEncoded()
{
    return wrapped->getBaseStream()->resetEncoded();
}

long long BaseStreamStream::getPos()
{
    return wrapped->getBaseStream()->getPos();
}

void BaseStreamStream::setPos(long long pos, int dir)
{
    wrapped->getBaseStream()->setPos(pos, dir);
}

bool BaseStreamStream::holdsBinaryData(bool /*last*/)
{
    // The argument is ignored: the base stream is always asked as the last of its chain, since no
    // decoder is applied above it here.
    return wrapped->getBaseStream()->holdsBinaryData(true);
}

BaseStream *BaseStreamStream::getBaseStream()
{
    return wrapped->getBaseStream();
}

Stream *BaseStreamStream::getEncodedStream()
{
    return wrapped->getBaseStream()->getEncodedStream();
}

Dict *BaseStreamStream::getDict()
{
    return wrapped->getBaseStream()->getDict();
}

Object *BaseStreamStream::getDictObject()
{
    return wrapped->getBaseStream()->getDictObject();
}

OutStream::OutStream() = default;

OutStream::~OutStream() = default;

FileOutStream::FileOutStream(FILE *fa, long long startA) : f(fa), start(startA) { }

FileOutStream::~FileOutStream() = default;

void FileOutStream::close() { }

long long FileOutStream::getPos()
{
    return Gftell(f);
}

void FileOutStream::put(char c)
{
    fputc(c, f);
}

size_t FileOutStream::write(std::span<const unsigned char> data)
{
    // An empty span may carry a null pointer, so fwrite is not called for it.
    return data.empty() ? 0 : fwrite(data.data(), 1, data.size(), f);
}

void FileOutStream::printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
}
