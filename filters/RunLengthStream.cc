/*
 * Decodes run-length data one run at a time into a 128-byte buffer. Reads take what lies between
 * runPos and runEnd and call fillRun only when the two meet, so byte reads and block reads can be
 * mixed freely. Once finished is set, the source is left alone until reset.
 */
#include "filters/RunLengthStream.h"

#include <algorithm>
#include <cstring>

#include "filters/PSFilter.h"

RunLengthStream::RunLengthStream(Stream *strA) : FilterStream(strA) { }

RunLengthStream::~RunLengthStream()
{
    delete source;
}

bool RunLengthStream::reset()
{
    runPos = runEnd = 0;
    finished = false;
    return source->reset();
}

bool RunLengthStream::fillRun()
{
    runPos = runEnd = 0;
    if (finished) {
        return false;
    }
    const int length = source->getChar();
    // EOF is negative and would pass the literal test below, so it has to be caught here.
    if (length == 0x80 || length == EOF) {
        finished = true;
        return false;
    }
    if (length < 0x80) {
        // A literal run cut short by the end of the data gives only the bytes
        // that are there.
        const int wanted = length + 1;
        if (source->supportsGetChars()) {
            runEnd = source->getChars(wanted, run);
        } else {
            for (int c; runEnd < wanted && (c = source->getChar()) != EOF;) {
                run[runEnd++] = static_cast<unsigned char>(c);
            }
        }
        // A short literal is still handed out; the next call then stops without reading.
        finished = runEnd < wanted;
    } else {
        const int c = source->getChar();
        if (c == EOF) {
            finished = true;
            return false;
        }
        // 129 gives 128 copies and 255 gives 2, so a repeat fits the buffer.
        runEnd = 257 - length;
        std::memset(run, c, runEnd);
    }
    return runEnd > 0;
}

int RunLengthStream::getChars(int nChars, unsigned char *buffer)
{
    int copied = 0;
    while (copied < nChars && (runPos < runEnd || fillRun())) {
        const int count = std::min(nChars - copied, runEnd - runPos);
        std::memcpy(buffer + copied, run + runPos, count);
        runPos += count;
        copied += count;
    }
    return copied;
}

std::optional<std::string> RunLengthStream::getPSFilter(int psLevel, const char *indent)
{
    if (psLevel < 2) {
        return std::nullopt;
    }
    return appendPSFilter(source, psLevel, indent, "/RunLengthDecode filter\n");
}

bool RunLengthStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}
