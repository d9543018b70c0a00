/*
 * Turns a bitmap into a byte stream while holding one converted row at a time. Both read methods
 * go through fillBuf, which loads a row once bufPos reaches rowBytes; nextRow counts down and -1
 * marks the end of the data. A bitmap without pixels gets rowBytes and height 0, so the same tests
 * report the end at once.
 */
#include "raster/SplashBitmapCMYKEncoder.h"

#include "raster/SplashBitmap.h"

SplashBitmapCMYKEncoder::SplashBitmapCMYKEncoder(SplashBitmap *bitmapA)
    : bitmap(bitmapA), rowBytes(bitmapA->getDataPtr() && bitmapA->getWidth() > 0 ? 4LL * bitmapA->getWidth() : 0),
      height(rowBytes > 0 ? bitmapA->getHeight() : 0), buf(static_cast<size_t>(rowBytes)), bufPos(rowBytes), nextRow(height - 1)
{
}

SplashBitmapCMYKEncoder::~SplashBitmapCMYKEncoder() = default;

bool SplashBitmapCMYKEncoder::reset()
{
    bufPos = rowBytes;
    nextRow = height - 1;
    pos = 0;
    return true;
}

void SplashBitmapCMYKEncoder::fetchRow(int row)
{
    bitmap->getCMYKLine(row, buf.data());
    nextRow = row - 1;
    bufPos = 0;
}

bool SplashBitmapCMYKEncoder::fillBuf()
{
    if (bufPos < rowBytes) {
        return true;
    }
    if (nextRow < 0 || rowBytes == 0) {
        return false;
    }
    fetchRow(nextRow);
    return true;
}

int SplashBitmapCMYKEncoder::getChar()
{
    if (!fillBuf()) {
        return EOF;
    }
    ++pos;
    return buf[static_cast<size_t>(bufPos++)];
}

int SplashBitmapCMYKEncoder::lookChar()
{
    if (!fillBuf()) {
        return EOF;
    }
    return buf[static_cast<size_t>(bufPos)];
}

// With dir >= 0 position counts from the first byte, otherwise backwards from the last, which is
// position 0. At width 2 and height 3 a row has 8 bytes: setPos(10) loads row 1 with bufPos 2, and
// setPos(3, -1) loads row 0 with bufPos 4.
void SplashBitmapCMYKEncoder::setPos(long long position, int dir)
{
    pos = position;
    const auto toEnd = [this] {
        nextRow = -1;
        bufPos = rowBytes;
    };
    if (rowBytes == 0 || position < 0) {
        toEnd();
        return;
    }
    const long long rowIndex = position / rowBytes;
    if (rowIndex >= height) {
        toEnd();
        return;
    }
    if (dir >= 0) {
        fetchRow(static_cast<int>(height - 1 - rowIndex));
        bufPos = position % rowBytes;
    } else {
        fetchRow(static_cast<int>(rowIndex));
        bufPos = rowBytes - 1 - position % rowBytes;
    }
}

std::optional<std::string> SplashBitmapCMYKEncoder::getPSFilter(int, const char *)
{
    return std::nullopt;
}

bool SplashBitmapCMYKEncoder::holdsBinaryData(bool)
{
    return true;
}
