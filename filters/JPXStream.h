#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Export.h"
#include "syntax/Stream.h"

class JPXCodestream;

// The colour specification of a colr box.
struct JPXColorSpec
{
    int method = 0;
    int precedence = 0;
    uint32_t enumerated = 0;
    // CIELab parameters RL, OL, RA, OA, RB, OB and the illuminant.
    uint32_t lab[7] = {};
};

// The JPXDecode filter: a JPEG 2000 image, in the JP2/JPX box structure or
// as a bare codestream, decoded whole at reset and delivered as PDF image
// samples: rows of pixels with the components of a pixel interleaved, each
// sample in its component's precision, every row padded to a whole byte.
class VELDRIN_EXPORT JPXStream : public FilterStream
{
public:
    explicit JPXStream(Stream *sourceA);
    ~JPXStream() override;

    StreamType getStreamType() const override { return StreamType::jpx; }
    bool reset() override;
    void close() override;
    int getChar() override { return (rowPos < row.size() || fillRow()) ? row[rowPos++] : EOF; }
    int lookChar() override { return (rowPos < row.size() || fillRow()) ? row[rowPos] : EOF; }
    std::optional<std::string> getPSFilter(int psLevel, const char *indent) override;
    bool holdsBinaryData(bool last = true) override;
    // From the headers alone, without decoding.
    void getImageParams(int *bitsPerComponent, ImageColorKind *colorKind, bool *hasAlpha) override;
    bool supportsGetChars() override { return true; }
    int getChars(int nChars, unsigned char *buffer) override;

private:
    struct Palette
    {
        int entries = 0;
        int components = 0;
        std::vector<int> depths;
        std::vector<int32_t> values;
    };
    struct ComponentMapping
    {
        std::vector<int> component;
        std::vector<int> type;
        std::vector<int> column;
    };
    struct ChannelDefinition
    {
        std::vector<int> channel;
        std::vector<int> type;
        std::vector<int> association;
    };

    bool readBoxStructure();
    // 0 a header, 1 the clean end of the data, 2 a header cut short, 3 a
    // header refused for its size (reported).
    int readBoxHeader(uint32_t *boxType, uint32_t *boxLength, uint32_t *dataLength);
    bool readColorSpecBox(uint32_t dataLength);
    bool readImageHeader(uint32_t dataLength);
    bool readPalette(uint32_t dataLength);
    bool readComponentMapping(uint32_t dataLength);
    bool readChannelDefinition(uint32_t dataLength);
    bool readCodestream(bool limited, uint32_t length);
    bool readULong(uint32_t *x);
    bool readUWord(uint32_t *x);
    bool readUByte(uint32_t *x);
    bool skipBytes(uint32_t n);
    void readSizForParams(int *bitsPerComponent, ImageColorKind *colorKind);
    bool fillRow();
    void fillComponentLine(size_t c, uint32_t y);
    void release();

    unsigned int nComps = 0;
    std::vector<unsigned int> bpc;
    unsigned int width = 0;
    unsigned int height = 0;
    bool haveImgHdr = false;
    std::optional<Palette> palette;
    std::optional<ComponentMapping> componentMapping;
    std::optional<ChannelDefinition> channelDefinition;
    std::optional<JPXColorSpec> colorSpec;
    std::unique_ptr<JPXCodestream> codestream;

    // Output: the row being handed out and the next row to make.
    std::vector<unsigned char> row;
    std::vector<std::vector<int32_t>> componentLines;
    size_t rowPos = 0;
    uint32_t nextRow = 0;
    uint32_t rowCount = 0;
};
