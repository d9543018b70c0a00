/*
 * Runs bufSize characters ahead of its source so they can be inspected before they are consumed.
 * reset fills the window; getChar then takes the front, shifts the rest down and reads one more.
 */
#include "filters/BufStream.h"

#include <algorithm>
#include <cstdlib>

#include "base/Memory.h"

BufStream::BufStream(Stream *sourceA, int bufSizeA) : FilterStream(sourceA), bufSize(bufSizeA)
{
    buf = static_cast<int *>(gmallocnChecked(bufSize, static_cast<int>(sizeof(int))));
    // Until reset fills the window, every slot reads as EOF.
    std::fill(buf, buf + std::max(bufSize, 0), EOF);
}

BufStream::~BufStream()
{
    std::free(buf);
    delete source;
}

bool BufStream::reset()
{
    const bool ok = source->reset();
    for (int i = 0; i < bufSize; ++i) {
        buf[i] = source->getChar();
    }
    return ok;
}

int BufStream::getChar()
{
    if (bufSize <= 0) {
        return source->getChar();
    }
    const int c = buf[0];
    std::copy(buf + 1, buf + bufSize, buf);
    buf[bufSize - 1] = source->getChar();
    return c;
}

int BufStream::lookChar()
{
    return bufSize > 0 ? buf[0] : source->lookChar();
}
