/*
 * Writes a text header and then raw rows to the caller's stream. init must come first, since it
 * stores the stream and the width from which each row's length follows; close has no trailer to
 * write and leaves the stream open.
 */
#include "base/NetPBMWriter.h"

NetPBMWriter::NetPBMWriter(Format formatA) : format(formatA) { }

NetPBMWriter::~NetPBMWriter() = default;

bool NetPBMWriter::init(FILE *f, int widthA, int height, double /*hDPI*/, double /*vDPI*/)
{
    file = f;
    width = widthA;
    if (format == MONOCHROME) {
        fprintf(file, "P4\n");
        fprintf(file, "%d %d\n", width, height);
    } else {
        fprintf(file, "P6\n");
        fprintf(file, "%d %d\n", width, height);
        fprintf(file, "255\n");
    }
    return true;
}

bool NetPBMWriter::writePointers(unsigned char **rowPointers, int rowCount)
{
    for (int i = 0; i < rowCount; ++i) {
        writeRow(&rowPointers[i]);
    }
    return true;
}

bool NetPBMWriter::writeRow(unsigned char **row)
{
    const unsigned char *bytes = *row;
    if (format == MONOCHROME) {
        // The rows hold 1 for white; PBM wants 1 for black.
        for (int i = 0; i < (width + 7) / 8; ++i) {
            // A width of 10 takes (10 + 7) / 8 = 2 bytes; the padding bits are inverted too.
            fputc(bytes[i] ^ 0xff, file);
        }
    } else {
        fwrite(bytes, 1, static_cast<size_t>(width) * 3, file);
    }
    return true;
}

bool NetPBMWriter::close()
{
    return true;
}
