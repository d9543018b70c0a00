/*
 * Turns a JPEG 2000 source, boxed or bare, into rows of packed samples. reset() walks the boxes,
 * keeps what the headers say, then reads the codestream into memory and has it decoded in full.
 * getChars() afterwards serves bytes from one row buffer, which fillRow() refills from lines
 * gathered per component by fillComponentLine(). All box readers advance the same source, so each
 * must consume exactly its box's data, or the next header is read from the wrong place.
 * getImageParams() is a separate, lighter pass that rewinds and closes the source itself and
 * decodes no samples.
 */
#include "filters/JPXStream.h"

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "filters/JPXCodestream.h"

namespace {

// Packs the four characters big-endian, the order in which readULong() assembles a type from the
// source, so the two compare directly: "jp2h" gives 0x6a703268. The array size of 5 counts the
// closing zero and makes a name of another length fail to compile.
constexpr uint32_t boxType(const char (&name)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) << 24 | static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 16
           | static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 8 | static_cast<unsigned char>(name[3]);
}

constexpr uint32_t boxJP2H = boxType("jp2h");
constexpr uint32_t boxIHDR = boxType("ihdr");
constexpr uint32_t boxBPCC = boxType("bpcc");
constexpr uint32_t boxCOLR = boxType("colr");
constexpr uint32_t boxPCLR = boxType("pclr");
constexpr uint32_t boxCMAP = boxType("cmap");
constexpr uint32_t boxCDEF = boxType("cdef");
constexpr uint32_t boxJP2C = boxType("jp2c");

// Enumerated colour space numbers that need no further parameters. 14 is absent because
// readColorSpecBox() handles it first, by the length of its box; with another length it ends up
// here and is refused.
bool isAcceptedColorSpace(uint32_t cs)
{
    switch (cs) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 9:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
        return true;
    default:
        return false;
    }
}

// Packs sample bits most significant first.
class BitPacker
{
public:
    // The caller provides room for all the bits it will put, rounded up to whole bytes; no limit
    // is kept here.
    explicit BitPacker(unsigned char *outA) : out(outA) { }
    void put(uint32_t value, int bits)
    {
        // The mask cuts a negative sample to its low bits, so it cannot disturb bits already
        // queued. Fewer than 8 bits wait between calls. Two 12-bit values 0xABC and 0xDEF come out
        // as AB, then CD and EF, with 4 bits held over after the first call.
        buffer = buffer << bits | (value & ((uint64_t(1) << bits) - 1));
        count += bits;
        while (count >= 8) {
            count -= 8;
            *out++ = static_cast<unsigned char>(buffer >> count);
        }
    }
    // Left-aligns the leftover bits and pads with zeros, so 101 becomes 10100000. Call it once at
    // the end of a row, so that the next row starts on a byte boundary.
    void flush()
    {
        if (count > 0) {
            *out++ = static_cast<unsigned char>(buffer << (8 - count));
            count = 0;
        }
    }

private:
    unsigned char *out;
    uint64_t buffer = 0;
    int count = 0;
};

} // namespace

JPXStream::JPXStream(Stream *sourceA) : FilterStream(sourceA) { }

// close() still uses the source, so the delete has to come after it.
JPXStream::~JPXStream()
{
    close();
    delete source;
}

// Forgets everything learned from the previous pass without touching the source. The box readers
// rely on this clean state: a leftover codestream or colour spec would make them treat the new one
// as a duplicate. With no codestream and no rows left, getChars() returns 0.
void JPXStream::release()
{
    nComps = 0;
    bpc.clear();
    width = height = 0;
    haveImgHdr = false;
    palette.reset();
    componentMapping.reset();
    channelDefinition.reset();
    colorSpec.reset();
    codestream.reset();
    row.clear();
    rowPos = 0;
    nextRow = rowCount = 0;
}

void JPXStream::close()
{
    release();
    source->close();
}

// Succeeds only if both the source's reset and the decoding do, though decoding is tried in either
// case.
bool JPXStream::reset()
{
    release();
    const bool sourceOk = source->reset();
    const bool ok = readBoxStructure();
    if (ok) {
        const JPXImageGeometry &g = codestream->getGeometry();
        // The codestream's own grid overrides the size from the image header box. The image is the
        // grid less its offset: a width of 110 with an offset of 10 gives 100 columns.
        width = g.width - g.xOffset;
        height = g.height - g.yOffset;
        rowCount = height;
    } else {
        // A box after the codestream can still fail, with the image already decoded; dropping it
        // here keeps fillRow() from serving rows after a failed reset.
        codestream.reset();
        rowCount = 0;
    }
    return sourceOk && ok;
}

// Big-endian. On end of data the target is left unchanged.
bool JPXStream::readULong(uint32_t *x)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = source->getChar();
        if (c == EOF) {
            return false;
        }
        v = v << 8 | static_cast<uint32_t>(c);
    }
    *x = v;
    return true;
}

bool JPXStream::readUWord(uint32_t *x)
{
    // Two separate statements fix the order of the reads, which a single expression would leave
    // open.
    const int c0 = source->getChar();
    const int c1 = source->getChar();
    if (c0 == EOF || c1 == EOF) {
        return false;
    }
    *x = static_cast<uint32_t>(c0 << 8 | c1);
    return true;
}

bool JPXStream::readUByte(uint32_t *x)
{
    const int c = source->getChar();
    if (c == EOF) {
        return false;
    }
    *x = static_cast<uint32_t>(c);
    return true;
}

bool JPXStream::skipBytes(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (source->getChar() == EOF) {
            return false;
        }
    }
    return true;
}

// Returns 0 for a header, 1 when the source ends cleanly between boxes, 2 when it ends inside a
// header, and 3 for an oversized box, which has already been reported. dataLength excludes the
// header: a box length of 22 leaves 14 bytes of data.
int JPXStream::readBoxHeader(uint32_t *type, uint32_t *boxLength, uint32_t *dataLength)
{
    if (source->lookChar() == EOF) {
        return 1;
    }
    uint32_t length;
    if (!readULong(&length) || !readULong(type)) {
        return 2;
    }
    *boxLength = length;
    // A length of 1 announces a 64-bit length after the type, making the header 16 bytes instead
    // of 8. A length of 0 means the box runs to the end of the source; dataLength is then 0 too,
    // so callers must test boxLength to tell it from an empty box.
    if (length == 1) {
        uint32_t high, low;
        if (!readULong(&high) || !readULong(&low)) {
            return 2;
        }
        if (high != 0) {
            error(syntaxError, getPos(), "JPX stream contains a box larger than 2^32 bytes");
            return 3;
        }
        *dataLength = low - 16;
    } else if (length == 0) {
        *dataLength = 0;
    } else {
        *dataLength = length - 8;
    }
    return 0;
}

// The fixed fields take 14 bytes, with height before width; anything beyond them is skipped.
bool JPXStream::readImageHeader(uint32_t dataLength)
{
    uint32_t h, w, n, depth, compression, unknownColorSpace, ipr;
    if (!readULong(&h) || !readULong(&w) || !readUWord(&n) || !readUByte(&depth) || !readUByte(&compression) || !readUByte(&unknownColorSpace)
        || !readUByte(&ipr)) {
        error(syntaxError, getPos(), "Unexpected EOF in JPX stream");
        return false;
    }
    if (compression != 7) {
        error(syntaxError, getPos(), "Unknown compression type in JPX stream");
        return false;
    }
    if (n == 0) {
        error(syntaxError, getPos(), "JPX image header box gives no components");
        return false;
    }
    height = h;
    width = w;
    nComps = n;
    // Each component starts with the header's raw depth byte; a later bits per component box
    // overwrites them one by one.
    bpc.assign(n, depth);
    haveImgHdr = true;
    if (dataLength > 14 && !skipBytes(dataLength - 14)) {
        error(syntaxError, getPos(), "Unexpected EOF in JPX stream");
        return false;
    }
    return true;
}

// Fills a local palette and stores it only once all the values are read, so a box cut short among
// them leaves no half-filled palette behind.
bool JPXStream::readPalette(uint32_t dataLength)
{
    Palette p;
    uint32_t entries, columns;
    if (!readUWord(&entries) || !readUByte(&columns)) {
        return false;
    }
    p.entries = static_cast<int>(entries);
    p.components = static_cast<int>(columns);
    // Counts the 3 bytes already read, then for each column its depth byte and its values, each
    // rounded up to whole bytes. 256 entries in 3 columns of depth byte 7 need 3 + 3 * (1 + 256) =
    // 774 bytes.
    uint64_t bytes = 3;
    for (uint32_t i = 0; i < columns; ++i) {
        uint32_t d;
        if (!readUByte(&d)) {
            return false;
        }
        p.depths.push_back(static_cast<int>(d + 1));
        bytes += 1 + uint64_t(entries) * ((((d + 1) & 0x7f) + 7) / 8);
    }
    // The box must hold the values it declares before room is made for them.
    if (bytes > dataLength) {
        return false;
    }
    p.values.resize(static_cast<size_t>(entries) * columns);
    for (uint32_t e = 0; e < entries; ++e) {
        for (uint32_t c = 0; c < columns; ++c) {
            const int depth = p.depths[c];
            const int nBytes = ((depth & 0x7f) + 7) / 8;
            uint32_t v = 0;
            for (int b = 0; b < nBytes; ++b) {
                uint32_t byte;
                if (!readUByte(&byte)) {
                    return false;
                }
                v = v << 8 | byte;
            }
            int32_t value = static_cast<int32_t>(v);
            const int bits = 8 * nBytes;
            // Bit 0x80 of the depth marks a signed column, whose values are widened from their
            // stored byte width: a single byte 0xf0 becomes -16. At 32 bits there is nothing left
            // to extend, and the shift would be undefined.
            if ((depth & 0x80) && bits < 32 && (v & (uint32_t(1) << (bits - 1)))) {
                value = static_cast<int32_t>(v | ~((uint32_t(1) << bits) - 1));
            }
            p.values[static_cast<size_t>(e) * columns + c] = value;
        }
    }
    palette = std::move(p);
    return skipBytes(static_cast<uint32_t>(dataLength - bytes));
}

// Entries are 4 bytes each and their number follows from the box length alone: 14 bytes give 3
// entries and 2 bytes to skip.
bool JPXStream::readComponentMapping(uint32_t dataLength)
{
    ComponentMapping m;
    for (uint32_t i = 0; i < dataLength / 4; ++i) {
        uint32_t component, type, column;
        if (!readUWord(&component) || !readUByte(&type) || !readUByte(&column)) {
            return false;
        }
        m.component.push_back(static_cast<int>(component));
        m.type.push_back(static_cast<int>(type));
        m.column.push_back(static_cast<int>(column));
    }
    componentMapping = std::move(m);
    return skipBytes(dataLength % 4);
}

bool JPXStream::readChannelDefinition(uint32_t dataLength)
{
    ChannelDefinition d;
    uint32_t count;
    // Checking the count against the box first, 26 bytes for 4 channels, also keeps the
    // subtraction in the final skip from wrapping.
    if (!readUWord(&count) || uint64_t(count) * 6 + 2 > dataLength) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t channel, type, association;
        if (!readUWord(&channel) || !readUWord(&type) || !readUWord(&association)) {
            return false;
        }
        d.channel.push_back(static_cast<int>(channel));
        d.type.push_back(static_cast<int>(type));
        d.association.push_back(static_cast<int>(association));
    }
    channelDefinition = std::move(d);
    return skipBytes(dataLength - count * 6 - 2);
}

// A method other than 1 is skipped and still returns true, leaving colorSpec as it was. False,
// which ends the whole decoding, means the data ran out or the enumerated space is not supported.
bool JPXStream::readColorSpecBox(uint32_t dataLength)
{
    JPXColorSpec spec;
    uint32_t method, precedence, approximation;
    bool accepted = false;
    uint32_t used = 3;
    if (!readUByte(&method) || !readUByte(&precedence) || !readUByte(&approximation)) {
        error(syntaxError, getPos(), "Error in JPX color spec");
        return false;
    }
    spec.method = static_cast<int>(method);
    spec.precedence = static_cast<int8_t>(precedence);
    if (method == 1) {
        if (!readULong(&spec.enumerated)) {
            error(syntaxError, getPos(), "Error in JPX color spec");
            return false;
        }
        // Tracks the bytes consumed, so that the skip below ends exactly at the end of the box.
        used = 7;
        // Space 14 carries either no parameters, and gets the default ones, or seven 32-bit
        // values: 7 + 7 * 4 = 35 bytes.
        if (spec.enumerated == 14 && dataLength == 7) {
            const uint32_t defaults[7] = { 100, 0, 255, 128, 255, 96, 0x00443530 };
            std::copy(defaults, defaults + 7, spec.lab);
        } else if (spec.enumerated == 14 && dataLength == 35) {
            for (uint32_t &value : spec.lab) {
                if (!readULong(&value)) {
                    error(syntaxError, getPos(), "Error in JPX color spec");
                    return false;
                }
            }
            used = 35;
        } else if (!isAcceptedColorSpace(spec.enumerated)) {
            error(syntaxError, getPos(), "Error in JPX color spec");
            return false;
        }
        accepted = true;
    }
    if (dataLength > used && !skipBytes(dataLength - used)) {
        error(syntaxError, getPos(), "Error in JPX color spec");
        return false;
    }
    // The highest precedence wins and a tie keeps the earlier box. Precedence is signed, so a byte
    // of 0xff counts as -1 and loses to 0.
    if (accepted && (!colorSpec || spec.precedence > colorSpec->precedence)) {
        colorSpec = spec;
    }
    return true;
}

// Without a limit it reads to the end of the source. Data that ends early is not an error here;
// the decoder gets what arrived and decides.
bool JPXStream::readCodestream(bool limited, uint32_t length)
{
    // Taken before any byte is read, because the decoder reports its positions relative to the
    // start of the codestream.
    const long long start = getPos();
    // Read in blocks: the codestream is most of the data.
    constexpr uint32_t blockSize = 65536;
    const bool blocks = source->supportsGetChars();
    std::vector<unsigned char> data;
    // The buffer grows as data arrives instead of being sized from the declared length, which may
    // be far more than the source holds. A length of 150000 is read as 65536, 65536 and 18928
    // bytes.
    for (uint64_t remaining = limited ? length : UINT64_MAX; remaining > 0;) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(remaining, blockSize));
        const size_t filled = data.size();
        data.resize(filled + want);
        uint32_t got = 0;
        if (blocks) {
            const int n = source->getChars(static_cast<int>(want), data.data() + filled);
            got = n > 0 ? static_cast<uint32_t>(n) : 0;
        } else {
            for (int c; got < want && (c = source->getChar()) != EOF; ++got) {
                data[filled + got] = static_cast<unsigned char>(c);
            }
        }
        data.resize(filled + got);
        remaining -= got;
        // A short block is taken as the end of the source.
        if (got < want) {
            break;
        }
    }
    codestream = std::make_unique<JPXCodestream>(haveImgHdr ? static_cast<int>(nComps) : -1);
    // The bytes live only until this method returns. Tile records keep raw pointers to their part
    // bodies, so after this only decoded samples and header values may be used.
    if (!codestream->decode(data.data(), data.size(), start)) {
        codestream.reset();
        return false;
    }
    return true;
}

// Handles nested and top-level boxes in one flat loop, and goes on past the codestream, so later
// boxes are still read.
bool JPXStream::readBoxStructure()
{
    // A codestream starts with the marker prefix 0xff. As the top byte of a box length it would
    // mean a box of nearly 4 GB, so it is taken as a bare codestream.
    if (source->lookChar() == 0xff) {
        error(syntaxWarning, getPos(), "Naked JPEG 2000 codestream, missing JP2/JPX wrapper");
        if (!readCodestream(false, 0)) {
            return false;
        }
        const JPXImageGeometry &g = codestream->getGeometry();
        nComps = g.numComponents;
        bpc.clear();
        for (unsigned int c = 0; c < nComps; ++c) {
            bpc.push_back(static_cast<unsigned int>(codestream->getComponent(static_cast<int>(c)).precision));
        }
        return true;
    }

    for (;;) {
        uint32_t type, boxLength, dataLength;
        const int header = readBoxHeader(&type, &boxLength, &dataLength);
        if (header != 0) {
            // Once the image is decoded, a missing or broken header merely ends the loop, so
            // trailing bytes after the last box do no harm.
            if (codestream) {
                return true;
            }
            if (header != 3) {
                error(syntaxError, getPos(), header == 1 ? "JPX stream has no codestream" : "Unexpected EOF in JPX stream");
            }
            return false;
        }
        bool ok = true;
        switch (type) {
        // This box only contains others. Not skipping its data makes the next pass read its first
        // child as an ordinary box.
        case boxJP2H:
            break;
        case boxIHDR:
            if (!readImageHeader(dataLength)) {
                return false;
            }
            break;
        case boxBPCC:
            if (!haveImgHdr) {
                error(syntaxError, getPos(), "Found bits per component box before image header box in JPX stream");
                return false;
            }
            // The box holds one depth byte for each component and nothing else.
            if (dataLength != nComps) {
                error(syntaxError, getPos(), "Invalid bits per component box in JPX stream");
                return false;
            }
            for (unsigned int &depth : bpc) {
                ok = ok && readUByte(&depth);
            }
            break;
        case boxCOLR:
            if (!readColorSpecBox(dataLength)) {
                return false;
            }
            break;
        case boxPCLR:
            ok = readPalette(dataLength);
            break;
        case boxCMAP:
            ok = readComponentMapping(dataLength);
            break;
        case boxCDEF:
            ok = readChannelDefinition(dataLength);
            break;
        case boxJP2C:
            if (codestream) {
                // Only the first codestream is the image.
                ok = boxLength == 0 || skipBytes(dataLength);
                // A box that runs to the end has no successor, so there is no need to read through
                // it.
                if (boxLength == 0) {
                    return true;
                }
                break;
            }
            // This and the next message do not stop the decoding: the codestream describes its own
            // components.
            if (bpc.empty()) {
                error(syntaxError, getPos(), "JPX stream is missing the image header box");
            }
            if (!colorSpec) {
                error(syntaxError, getPos(), "JPX stream has no supported color spec");
            }
            if (!readCodestream(boxLength != 0, dataLength)) {
                return false;
            }
            break;
        default:
            ok = skipBytes(dataLength);
            break;
        }
        if (!ok) {
            error(syntaxError, getPos(), "Unexpected EOF in JPX stream");
            return false;
        }
    }
}

// The component row that covers a row of the reference grid: samples lie at
// multiples of the component's subsampling, tile after tile.
void JPXStream::fillComponentLine(size_t c, uint32_t y)
{
    // Both c and the tile-component bounds are in component coordinates, while y and the tile grid
    // are in reference grid coordinates; the steps below convert between the two.
    const JPXImageGeometry &g = codestream->getGeometry();
    const JPXComponentInfo &info = codestream->getComponent(static_cast<int>(c));
    const uint32_t dx = static_cast<uint32_t>(info.dx);
    const uint32_t dy = static_cast<uint32_t>(info.dy);
    // Rounds up to the first sample at or after the image edge: an offset of 5 with a step of 2
    // gives sample 3, at grid column 6.
    const uint32_t first = (g.xOffset + dx - 1) / dx;
    const uint32_t rowFirst = (g.yOffset + dy - 1) / dy;
    const uint32_t rowLast = (g.height + dy - 1) / dy - 1;
    // Grid rows between samples take the row above. Before the first sample there is none, so the
    // clamp picks the first: with offset 5 and step 2, row 5 gives 2 and is raised to 3.
    const uint32_t cy = std::clamp(y / dy, rowFirst, rowLast);
    // Goes back to the grid to find the tile row: sample row 70 with a step of 2 is grid row 140,
    // in tile row 1 when tiles are 128 high and start at 0.
    const uint32_t ty = static_cast<uint32_t>((uint64_t(cy) * dy - g.tileYOffset) / g.tileHeight);
    std::vector<int32_t> &line = componentLines[c];
    // Columns that no tile fills stay zero.
    line.assign((g.width + dx - 1) / dx - first, 0);
    for (uint32_t tx = 0; tx < g.tilesAcross; ++tx) {
        // Tiles are stored row by row: with 4 across, column 2 of tile row 1 is tile 6.
        const JPXTileComponent &tc = codestream->getTile(static_cast<int>(ty * g.tilesAcross + tx)).components[c];
        const int row = static_cast<int>(cy) - tc.y0;
        if (tc.width() <= 0 || row < 0 || row >= tc.height()) {
            continue;
        }
        const int32_t *samples = tc.samples.data() + static_cast<size_t>(row) * static_cast<size_t>(tc.width());
        std::copy(samples, samples + tc.width(), line.begin() + (static_cast<uint32_t>(tc.x0) - first));
    }
}

// Builds the next output row, with components interleaved by pixel, from samples already decoded.
// False means the rows have run out or the row would be empty.
bool JPXStream::fillRow()
{
    if (!codestream || nextRow >= rowCount) {
        return false;
    }
    const JPXImageGeometry &g = codestream->getGeometry();
    const uint32_t y = g.yOffset + nextRow++;
    const size_t numComponents = g.numComponents;
    componentLines.resize(numComponents);

    size_t bitsPerPixel = 0;
    bool direct = true;
    for (size_t c = 0; c < numComponents; ++c) {
        const JPXComponentInfo &info = codestream->getComponent(static_cast<int>(c));
        bitsPerPixel += static_cast<size_t>(info.precision);
        // Whole-byte samples with one per column can be copied without packing. Vertical
        // subsampling does not matter here, as fillComponentLine() already resolves it.
        direct = direct && info.precision == 8 && info.dx == 1;
        fillComponentLine(c, y);
    }
    // Rounded up to whole bytes, so rows are padded separately: 101 one-bit pixels take 13 bytes.
    row.assign((static_cast<size_t>(width) * bitsPerPixel + 7) / 8, 0);
    rowPos = 0;
    if (direct) {
        unsigned char *out = row.data();
        for (size_t c = 0; c < numComponents; ++c) {
            // With a horizontal step of 1 the line begins at the image offset, so x counts from 0
            // here, unlike in the packing loop below.
            const int32_t *line = componentLines[c].data();
            for (uint32_t x = 0; x < width; ++x) {
                out[static_cast<size_t>(x) * numComponents + c] = static_cast<unsigned char>(line[x]);
            }
        }
        return !row.empty();
    }
    BitPacker packer(row.data());
    for (uint32_t x = g.xOffset; x < g.width; ++x) {
        for (size_t c = 0; c < numComponents; ++c) {
            const JPXComponentInfo &info = codestream->getComponent(static_cast<int>(c));
            const std::vector<int32_t> &line = componentLines[c];
            const uint32_t dx = static_cast<uint32_t>(info.dx);
            const uint32_t first = (g.xOffset + dx - 1) / dx;
            // Repeats a sample across its step and clamps before the first one. With offset 5 and
            // step 2 the line starts at sample 3, so columns 5, 6 and 7 use index 0 and column 8
            // uses index 1.
            const uint32_t cx = std::clamp(x / dx, first, first + static_cast<uint32_t>(line.size()) - 1) - first;
            packer.put(static_cast<uint32_t>(line[cx]), info.precision);
        }
    }
    packer.flush();
    return !row.empty();
}

// Copies across row boundaries, so fewer bytes than asked for means the image has ended.
int JPXStream::getChars(int nChars, unsigned char *buffer)
{
    int copied = 0;
    // fillRow() runs only once the current row is used up, since it overwrites the row and sets
    // rowPos back to 0.
    while (copied < nChars && (rowPos < row.size() || fillRow())) {
        const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(nChars - copied), row.size() - rowPos));
        std::memcpy(buffer + copied, row.data() + rowPos, static_cast<size_t>(count));
        rowPos += static_cast<size_t>(count);
        copied += count;
    }
    return copied;
}

std::optional<std::string> JPXStream::getPSFilter(int /*psLevel*/, const char * /*indent*/)
{
    return std::nullopt;
}

bool JPXStream::holdsBinaryData(bool /*last*/)
{
    return source->holdsBinaryData(true);
}

// Scans the markers for the SIZ segment without decoding. It works from the start of a codestream,
// bare or boxed; if the segment is not found, both results keep the caller's values.
void JPXStream::readSizForParams(int *bitsPerComponent, ImageColorKind *colorKind)
{
    for (;;) {
        int c = source->getChar();
        while (c != EOF && c != 0xff) {
            c = source->getChar();
        }
        // A marker may be preceded by several 0xff bytes; the first other byte is its code.
        while (c == 0xff) {
            c = source->getChar();
        }
        if (c == EOF) {
            return;
        }
        if (c == 0x51) {
            uint32_t length, csiz, ssiz;
            // Skips the capabilities field and eight 32-bit grid values to reach the component
            // count and the first component's depth, which stands for all of them. The top bit of
            // the depth is the sign flag, so 0x87 means 8 bits. Counts other than 1, 3 and 4 leave
            // the colour kind unchanged.
            if (!readUWord(&length) || !skipBytes(2 + 8 * 4) || !readUWord(&csiz) || !readUByte(&ssiz)) {
                return;
            }
            *bitsPerComponent = static_cast<int>((ssiz & 0x7f) + 1);
            if (csiz == 1) {
                *colorKind = imageColorGray;
            } else if (csiz == 3) {
                *colorKind = imageColorRGB;
            } else if (csiz == 4) {
                *colorKind = imageColorCMYK;
            }
            return;
        }
        // These markers stand alone, with no length field to skip.
        if (c == 0x00 || (c >= 0x30 && c <= 0x3f) || c == 0x4f || c == 0x92 || c == 0x93 || c == 0xd9) {
            continue;
        }
        uint32_t length;
        // The length includes its own 2 bytes; a smaller value would wrap in the subtraction.
        if (!readUWord(&length) || length < 2 || !skipBytes(length - 2)) {
            return;
        }
    }
}

// Leaves a result as the caller set it when the source does not tell. Only the source is
// disturbed; rows already decoded are not.
void JPXStream::getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha)
{
    *hasAlpha = false;
    source->reset();
    if (source->lookChar() == 0xff) {
        readSizForParams(bitsPerComponent, colorKind);
        source->close();
        return;
    }
    bool haveBitsPerComponent = false;
    bool haveColorKind = false;
    int bestPrecedence = 0;
    for (;;) {
        uint32_t type, boxLength, dataLength;
        if (readBoxHeader(&type, &boxLength, &dataLength) != 0) {
            break;
        }
        // Steps inside, so that the header boxes it contains are seen by this loop.
        if (type == boxJP2H) {
            continue;
        }
        if (type == boxIHDR) {
            uint32_t skipped, depth;
            // The 10 bytes are height, width and component count; with the depth byte that makes
            // the 11 counted below.
            if (!skipBytes(10) || !readUByte(&depth)) {
                break;
            }
            // 255 announces depths that differ per component.
            if (depth != 0xff) {
                *bitsPerComponent = static_cast<int>((depth & 0x7f) + 1);
                haveBitsPerComponent = true;
            }
            skipped = 11;
            if (dataLength > skipped && !skipBytes(dataLength - skipped)) {
                error(syntaxError, getPos(), "Unexpected EOF in getImageParams in JPX stream");
                break;
            }
            continue;
        }
        if (type == boxCOLR) {
            uint32_t method, precedence, approximation;
            if (!readUByte(&method) || !readUByte(&precedence) || !readUByte(&approximation)) {
                break;
            }
            uint32_t used = 3;
            if (method == 1) {
                uint32_t cs;
                if (!readULong(&cs)) {
                    break;
                }
                used = 7;
                ImageColorKind kind = imageColorNone;
                if (cs == 0 || cs == 17) {
                    kind = imageColorGray;
                } else if (cs == 12) {
                    kind = imageColorCMYK;
                } else if (cs == 16 || cs == 20 || cs == 21) {
                    kind = imageColorRGB;
                }
                const int p = static_cast<int8_t>(precedence);
                // The flag lets a first box with negative precedence win over the initial 0. After
                // that only a strictly higher precedence replaces the kind, and spaces with no
                // matching kind are ignored.
                if (kind != imageColorNone && (!haveColorKind || p > bestPrecedence)) {
                    *colorKind = kind;
                    bestPrecedence = p;
                    haveColorKind = true;
                }
            }
            if (dataLength > used && !skipBytes(dataLength - used)) {
                error(syntaxError, getPos(), "Unexpected EOF in getImageParams in JPX stream");
                break;
            }
            continue;
        }
        if (type == boxJP2C) {
            // The codestream is consulted only if the boxes left something open. It can then also
            // replace the value they did give.
            if (!haveBitsPerComponent || !haveColorKind) {
                readSizForParams(bitsPerComponent, colorKind);
            }
            break;
        }
        if (!skipBytes(dataLength)) {
            error(syntaxError, getPos(), "Unexpected EOF in getImageParams in JPX stream");
            break;
        }
    }
    source->close();
}
