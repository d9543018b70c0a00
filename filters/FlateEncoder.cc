/*
 * Compresses a source stream with zlib, one output buffer at a time. The constructor and reset
 * each set up a fresh deflate state, and fill feeds it source bytes until output appears.
 * inputEnded switches deflate to finishing, outputEnded makes further fills return false at once,
 * and a failure sets both.
 */
#include <cstring>

#include "base/Error.h"
#include "filters/Encoders.h"

FlateEncoder::FlateEncoder(Stream *sourceA) : EncoderStream(sourceA)
{
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error(internalError, -1, "Internal: deflateInit() failed in FlateEncoder::FlateEncoder()");
        inputEnded = outputEnded = true;
        return;
    }
    zsInitialised = true;
    // The first fill reads input.
    zs.avail_out = 1;
}

FlateEncoder::~FlateEncoder()
{
    if (zsInitialised) {
        deflateEnd(&zs);
    }
}

void FlateEncoder::fail()
{
    inputEnded = outputEnded = true;
}

bool FlateEncoder::reset()
{
    const bool sourceOk = EncoderStream::reset();
    inputEnded = outputEnded = false;
    if (zsInitialised) {
        deflateEnd(&zs);
        zsInitialised = false;
    }
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error(internalError, -1, "Internal: deflateInit() failed in FlateEncoder::reset()");
        fail();
        return false;
    }
    zsInitialised = true;
    // The memset left avail_out at 0, and fill reads input only when it is nonzero, so without
    // this the first call would hand deflate nothing.
    zs.avail_out = 1;
    return sourceOk;
}

bool FlateEncoder::fill()
{
    if (outputEnded) {
        return false;
    }
    // deflate may take in input without emitting a byte, so the loop runs until there is output or
    // the input ends.
    do {
        // Space left by the previous call means it consumed all its input.
        if (zs.avail_out != 0 && !inputEnded) {
            const int n = readSource(input, sizeof input);
            if (n == 0) {
                inputEnded = true;
            }
            zs.next_in = input;
            zs.avail_in = static_cast<uInt>(n);
        }
        const uInt spaceBefore = static_cast<uInt>(outCapacity - outEnd);
        zs.next_out = out + outEnd;
        zs.avail_out = spaceBefore;
        const int status = deflate(&zs, inputEnded ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR || zs.avail_out > spaceBefore) {
            error(internalError, -1, "Internal: deflate() failed in FlateEncoder::fillBuf()");
            fail();
            outEnd = 0;
            return false;
        }
        outEnd += static_cast<int>(spaceBefore - zs.avail_out);
    } while (outEnd == 0 && !inputEnded);
    // A completely filled buffer may leave compressed bytes pending in zlib, so the end is
    // declared only when space remains; otherwise the next call goes on with Z_FINISH.
    if (inputEnded && outEnd < outCapacity) {
        outputEnded = true;
    }
    return outEnd > 0;
}
