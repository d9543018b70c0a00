/*
 * Decodes the zlib streams found in the corpus PDFs with FlateStream and compares the results with
 * zlib's own. Candidates come from a plain text search and must pass a check of their two header
 * bytes, so other filters and stray words drop out. Where zlib finishes below the output cap the
 * results must be identical; otherwise only their common beginning is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "filters/FlateStream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/support/Corpus.h"
#include "tests/support/ToolRunner.h"

namespace {

using test::Bytes;

// 8 MiB, applied to both decoders so that one huge stream cannot dominate memory and time.
constexpr size_t outputCap = 8 << 20;

Bytes ourInflate(std::string_view data)
{
    FlateStream flate(test::memoryStream(Bytes(data.begin(), data.end())));
    Bytes out;
    if (!flate.reset()) {
        return out;
    }
    Bytes block(65536);
    for (int n; out.size() < outputCap && (n = flate.getChars(static_cast<int>(block.size()), block.data())) > 0;) {
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    // The loop tests the cap before each block, so the last one may overshoot it.
    out.resize(std::min(out.size(), outputCap));
    return out;
}

// Every zlib stream stored in the corpus, found by its stream keyword (no
// parsing needed), decodes as zlib decodes it.
TEST(FlateCorpusTest, EveryStoredZlibStreamDecodesLikeZlib)
{
    const std::vector<std::filesystem::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "corpus missing at " << VELDRIN_CORPUS_DIR;
    int compared = 0;
    for (const std::filesystem::path &path : files) {
        const std::string file = readFileBytes(path.string());
        for (size_t pos = file.find("stream"); pos != std::string::npos; pos = file.find("stream", pos + 6)) {
            // The search also hits the tail of "endstream", recognised by the three characters
            // before it.
            if (pos >= 3 && file.compare(pos - 3, 3, "end") == 0) {
                continue;
            }
            size_t start = pos + 6;
            if (file.compare(start, 2, "\r\n") == 0) {
                start += 2;
            } else if (start < file.size() && file[start] == '\n') {
                start += 1;
            } else {
                continue;
            }
            // Any line break before the keyword stays in data; it lies after the end of the zlib
            // stream, where decoding has already stopped.
            const size_t end = file.find("endstream", start);
            if (end == std::string::npos || end - start < 2) {
                continue;
            }
            const std::string_view data(file.data() + start, end - start);
            const unsigned cmf = static_cast<unsigned char>(data[0]);
            const unsigned flg = static_cast<unsigned char>(data[1]);
            // The low four bits must name deflate (8), the two bytes read as one number must be a
            // multiple of 31, and the preset dictionary bit must be clear. For 0x78 0x9c that
            // number is 30876 = 31 * 996.
            if ((cmf & 0x0f) != 8 || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20)) {
                continue;
            }
            const test::ZlibResult reference = test::zlibInflate(reinterpret_cast<const unsigned char *>(data.data()), data.size(), outputCap);
            const Bytes ours = ourInflate(data);
            ++compared;
            if (reference.complete && reference.output.size() < outputCap) {
                EXPECT_EQ(ours.size(), reference.output.size()) << path << " at " << start;
                EXPECT_TRUE(ours == reference.output) << path << " at " << start;
            } else {
                // Damaged data: zlib stops at the first fault it sees; up to
                // there both must agree.
                const size_t common = std::min(ours.size(), reference.output.size());
                EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + common, reference.output.begin())) << path << " at " << start;
            }
        }
    }
    // Keeps the test from passing when the search finds next to nothing.
    EXPECT_GT(compared, 1000);
}

}
