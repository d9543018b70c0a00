// CCITT fax decoding time of CCITTFaxStream against libtiff's fax decoder on
// the same coded rows in the same run: a synthetic text page coded by libtiff
// as G3 1-D, G3 2-D and G4, and the corpus's CCITT streams that libtiff
// decodes as we do. The table at the end (bench/BenchReporter.h) compares
// the two.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
#include "filters/CCITTFaxStream.h"
#include "tests/filters/FilterTestData.h"
#include "tests/filters/CorpusStreams.h"

namespace {

using test::Bytes;

// A TIFF file in memory, for libtiff's client I/O.
struct MemFile
{
    Bytes data;
    toff_t pos = 0;

    // Gives a short count at the end of the data: with 10 bytes, pos 8 and n 4 it copies 2. A
    // position past the end yields 0 instead of letting the unsigned subtraction wrap round.
    static tsize_t read(thandle_t h, tdata_t buf, tsize_t n)
    {
        auto *f = static_cast<MemFile *>(h);
        const toff_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
        const toff_t count = std::min<toff_t>(avail, static_cast<toff_t>(n));
        std::memcpy(buf, f->data.data() + f->pos, count);
        f->pos += count;
        return static_cast<tsize_t>(count);
    }
    // Grows the buffer only when the write passes its end. Writing over earlier bytes keeps the
    // size, which libtiff relies on when it goes back to fill in the header's directory offset.
    static tsize_t write(thandle_t h, tdata_t buf, tsize_t n)
    {
        auto *f = static_cast<MemFile *>(h);
        if (f->pos + static_cast<toff_t>(n) > f->data.size()) {
            f->data.resize(f->pos + static_cast<toff_t>(n));
        }
        std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
        f->pos += static_cast<toff_t>(n);
        return n;
    }
    // The position may land beyond the end; read then returns 0 and write extends the data.
    // Seeking by 0 from the end of 100 bytes returns 100.
    static toff_t seek(thandle_t h, toff_t off, int whence)
    {
        auto *f = static_cast<MemFile *>(h);
        f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
        return f->pos;
    }
    // Nothing is released, since the bytes belong to the MemFile: a file written through one
    // handle can be opened again for reading.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<MemFile *>(h)->data.size(); }
    // Returning 0 says the file cannot be mapped, so libtiff goes through read and seek.
    static int map(thandle_t, tdata_t *, toff_t *) { return 0; }
    static void unmap(thandle_t, tdata_t, toff_t) { }

    // The handle keeps the address of this object, so the MemFile must not be moved or destroyed
    // before TIFFClose.
    TIFF *open(const char *mode)
    {
        pos = 0;
        return TIFFClientOpen("mem", mode, this, read, write, seek, close, size, map, unmap);
    }
};

// Coded rows with the parameters a PDF would give for them.
struct FaxInput
{
    Bytes coded;
    // Negative for G4, 0 for G3 1-D, positive for G3 2-D.
    int k = 0;
    bool endOfLine = false;
    bool byteAlign = false;
    int columns = 0;
    // May be 0 for a corpus stream until its decoded rows have been counted.
    int rows = 0;
    bool blackIs1 = false;
    MemFile tiff; // the same rows as a one-strip TIFF for libtiff
};

// The handlers are global to libtiff; inputs() clears them before it prepares the first data.
void silence()
{
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// Wraps coded rows in a TIFF whose tags say how they are coded.
void wrapInTiff(FaxInput &in)
{
    TIFF *t = in.tiff.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, in.columns);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, in.rows);
    // As many rows per strip as the image has makes strip 0 the whole image. in.rows must
    // therefore hold the real height by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, in.rows);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // With this photometric 0 is white, so libtiff returns black as 1 bits, the form veldrinDecode
    // produces.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, in.k < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (in.k >= 0) {
        // Both flags may be set together. G4 skips this tag, which belongs to G3 alone.
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, (in.k > 0 ? GROUP3OPT_2DENCODING : 0) | (in.byteAlign ? GROUP3OPT_FILLBITS : 0));
    }
    // The raw call stores the coded bytes as they are; the encoding call would compress them a
    // second time.
    TIFFWriteRawStrip(t, 0, in.coded.data(), static_cast<tmsize_t>(in.coded.size()));
    TIFFClose(t);
}

// Takes the input non-const because opening and reading move the MemFile's position. A read that
// fails returns -1 and gives an empty result, which compares unequal to any decoded rows.
Bytes libtiffDecode(FaxInput &in)
{
    TIFF *t = in.tiff.open("r");
    Bytes rows(static_cast<size_t>(TIFFStripSize(t)));
    const tmsize_t n = TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
    rows.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return rows;
}

// Our rows with black as 1 bits and 0 padding, as libtiff gives them.
Bytes veldrinDecode(const FaxInput &in)
{
    CCITTFaxStream str(new MemStream(reinterpret_cast<const char *>(in.coded.data()), 0, static_cast<long long>(in.coded.size()), Object()), in.k,
                       in.endOfLine, in.byteAlign, in.columns, in.rows, true, true, 0);
    Bytes rows = test::readByBlocks(str, 65536);
    if (in.columns % 8 != 0) {
        const size_t line = (static_cast<size_t>(in.columns) + 7) / 8;
        // For 1730 columns a row has 217 bytes and 2 pixels in the last one: 0xff << 6 cut to a
        // byte is 0xc0, which keeps the top two bits. Widths divisible by 8 must skip this, as a
        // shift by 8 would leave a mask of 0 and wipe the last byte of each row.
        const auto mask = static_cast<unsigned char>(0xff << (8 - in.columns % 8));
        for (size_t i = line - 1; i < rows.size(); i += line) {
            rows[i] &= mask;
        }
    }
    return rows;
}

// A 1728-pixel fax page of text: lines of words made of letter-sized blots.
Bytes textPage(int width, int height)
{
    // The fixed seed gives the same page in every run, so times stay comparable between runs.
    std::mt19937 random(3);
    const size_t line = static_cast<size_t>(width + 7) / 8;
    Bytes rows(line * static_cast<size_t>(height), 0);
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
    auto set = [&](int x, int y) { rows[static_cast<size_t>(y) * line + static_cast<size_t>(x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7)); };
    // At a height of 2200 the lines start at 80, 116 and so on up to 2060, 56 in all.
    for (int top = 80; top + 30 < height - 80; top += 36) {
        for (int x = 100; x < width - 120;) {
            const int letters = 2 + static_cast<int>(random() % 8);
            // A blot is 12 pixels wide and the step is 15, which leaves 3 white pixels between
            // letters. The bound keeps x + i inside the row.
            for (int l = 0; l < letters && x < width - 120; ++l, x += 15) {
                const unsigned int shape = random();
                for (int y = 0; y < 24; ++y) {
                    for (int i = 0; i < 12; ++i) {
                        // The low 18 bits of shape form a grid of 3 by 6 cells, each 4 pixels
                        // square; y = 9, i = 5 looks at bit 2 * 3 + 1 = 7. Each fourth column is
                        // left white except on rows divisible by 5, which breaks the strokes into
                        // short runs.
                        const bool stroke = ((shape >> ((y / 4) * 3 + i / 4)) & 1) && (i % 4 != 3 || y % 5 == 0);
                        if (stroke) {
                            set(x + i, top + y);
                        }
                    }
                }
            }
            x += 25;
        }
    }
    return rows;
}

// Lets libtiff encode the page, then reads the coded strip back undecoded, so both decoders get
// the same bytes. The first handle has to be closed before reopening, as closing writes out the
// directory that the reader needs.
FaxInput codedByLibtiff(int compression, uint32_t group3Options)
{
    const int width = 1728;
    const int height = 2200;
    const Bytes page = textPage(width, height);
    MemFile file;
    TIFF *t = file.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3Options);
    }
    TIFFWriteEncodedStrip(t, 0, const_cast<unsigned char *>(page.data()), static_cast<tmsize_t>(page.size()));
    TIFFClose(t);

    FaxInput in;
    t = file.open("r");
    uint64_t *sizes = nullptr;
    // The array belongs to libtiff and goes away with the handle, so its value is used before
    // TIFFClose.
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
    in.coded.resize(sizes[0]);
    TIFFReadRawStrip(t, 0, in.coded.data(), static_cast<tmsize_t>(in.coded.size()));
    TIFFClose(t);
    in.k = compression == COMPRESSION_CCITTFAX4 ? -1 : (group3Options & GROUP3OPT_2DENCODING) ? 1 : 0;
    // libtiff puts an end-of-line code before each G3 row and none in G4.
    in.endOfLine = in.k >= 0;
    in.byteAlign = group3Options & GROUP3OPT_FILLBITS;
    in.columns = width;
    in.rows = height;
    // Moved only now that no handle refers to the local file.
    in.tiff = std::move(file);
    return in;
}

// The CCITT streams of the corpus with the parameters of their dictionaries;
// only those libtiff decodes as we do are kept.
std::vector<FaxInput> corpusInputs()
{
    std::vector<FaxInput> v;
    for (corpus::FaxStream &s : corpus::findFaxStreams(VELDRIN_CORPUS_DIR)) {
        // A positive width also keeps the row size used as a divisor below from being 0.
        if (!s.endOfBlock || s.columns <= 0) {
            continue;
        }
        FaxInput in;
        in.coded = std::move(s.coded);
        in.k = s.k;
        in.columns = s.columns;
        in.rows = s.rows;
        in.endOfLine = s.endOfLine;
        in.byteAlign = s.byteAlign;
        const Bytes ours = veldrinDecode(in);
        // The height comes from the decoded size: 475200 bytes at 216 bytes a row are 2200 rows.
        // It must equal the declared height unless that is 0, which stands for unknown.
        const int rows = static_cast<int>(ours.size() / ((static_cast<size_t>(in.columns) + 7) / 8));
        if (rows == 0 || (in.rows != 0 && rows != in.rows)) {
            continue;
        }
        in.rows = rows;
        wrapInTiff(in);
        if (libtiffDecode(in) == ours) {
            v.push_back(std::move(in));
        }
    }
    return v;
}

// Everything is prepared in the first call, which both benchmarks make before their timing loops.
// An unknown name adds an empty set, which they report as no input.
std::vector<FaxInput> &inputs(const std::string &name)
{
    static std::map<std::string, std::vector<FaxInput>> all = [] {
        silence();
        std::map<std::string, std::vector<FaxInput>> m;
        m["g3-1d"].push_back(codedByLibtiff(COMPRESSION_CCITTFAX3, 0));
        m["g3-2d"].push_back(codedByLibtiff(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING));
        m["g3-2d-fill"].push_back(codedByLibtiff(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS));
        m["g4"].push_back(codedByLibtiff(COMPRESSION_CCITTFAX4, 0));
        m["corpus"] = corpusInputs();
        return m;
    }();
    return all[name];
}

void veldrin(benchmark::State &state, const std::string &name)
{
    std::vector<FaxInput> &in = inputs(name);
    // Checked before timing, since a comparison of speed means little if the results differ. An
    // empty set passes this loop untouched and is caught by the next test.
    for (const FaxInput &f : in) {
        if (veldrinDecode(f) != libtiffDecode(const_cast<FaxInput &>(f))) {
            state.SkipWithError("the decoders disagree");
            return;
        }
    }
    if (in.empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (const FaxInput &f : in) {
            benchmark::DoNotOptimize(veldrinDecode(f));
        }
    }
}

void libtiff(benchmark::State &state, const std::string &name)
{
    std::vector<FaxInput> &in = inputs(name);
    if (in.empty()) {
        state.SkipWithError("no input");
        return;
    }
    for (auto _ : state) {
        for (FaxInput &f : in) {
            benchmark::DoNotOptimize(libtiffDecode(f));
        }
    }
}

// The macro turns its first two arguments into the name veldrin/g3-1d, while the string selects
// the input set. The part after the slash must be the same for both decoders to pair them.
BENCHMARK_CAPTURE(veldrin, g3-1d, std::string("g3-1d"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(libtiff, g3-1d, std::string("g3-1d"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, g3-2d, std::string("g3-2d"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(libtiff, g3-2d, std::string("g3-2d"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, g3-2d-fill, std::string("g3-2d-fill"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(libtiff, g3-2d-fill, std::string("g3-2d-fill"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, g4, std::string("g4"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(libtiff, g4, std::string("g4"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(veldrin, corpus, std::string("corpus"))->Apply(comparedRuns);
BENCHMARK_CAPTURE(libtiff, corpus, std::string("corpus"))->Apply(comparedRuns);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Damaged inputs would report through error() in every iteration.
    setErrorCallback([](ErrorCategory, long long, const char *) { });
    // These are the function names, which BENCHMARK_CAPTURE puts before the slash.
    BenchReporter reporter("veldrin", "libtiff");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
