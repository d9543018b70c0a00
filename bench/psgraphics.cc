// PostScript graphics speed: image-, shading- and text-heavy corpus files
// written at levels 2 and 3 against the two references in the same run,
// `mutool convert -F ps -O resolution=300` (every page rendered into an
// image) and `gs-ref -sDEVICE=ps2write` (vector output), each reference run
// once per level we write; then the scaling of the stencil-mask cover and of
// DeviceN recoding over 10^6..10^8 pixels.
//
//   bench_psgraphics [-runs N] [-no-scaling | -scaling]
//
// Reported per group: seconds of ours (both levels) and of each reference
// (twice), ours / the faster reference, and the bytes written.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSOutputDev.h"
#include "syntax/Stream.h"

namespace {

// Measures how fast PDF pages are written as PostScript, first over fixed groups of corpus files
// against two external tools, then over generated one-page documents of growing pixel count. Both
// parts use writeAll, which sends the output to a byte counter instead of a file, and fastest,
// which keeps the quickest of several passes. The external tools write to one temporary file,
// whose size gives their byte count. main sets the global parameters and the error callback before
// either part opens a document.
struct Group
{
    const char *name;
    std::vector<const char *> files;
};

// Chosen by what their pages hold: sampled images of every kind of filter
// and space; shadings of types 1 to 7 and shading patterns; page after page
// of text in embedded Type 1, TrueType, CID and Type 3 fonts.
const Group groups[] = {
    { "images",
      { "sample-files/003-pdflatex-image/pdflatex-image.pdf", "sample-files/007-imagemagick-images/imagemagick-images.pdf", "sample-files/007-imagemagick-images/imagemagick-lzw.pdf",
        "sample-files/007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf", "sample-files/007-imagemagick-images/imagemagick-ASCII85Decode.pdf",
        "sample-files/008-reportlab-inline-image/inline-image.pdf", "sample-files/018-base64-image/base64image.pdf", "sample-files/019-grayscale-image/grayscale-image.pdf",
        "sample-files/023-cmyk-image/cmyk-image.pdf", "pdfjs/images.pdf", "pdfjs/xobject-image.pdf", "pdfjs/image-rotated-black-white-ratio.pdf" } },
    { "shadings",
      { "pdfjs/shading_extend.pdf", "pdfjs/function_based_shading.pdf", "pdfjs/function_based_shading_cmyk.pdf", "pdfjs/ShowText-ShadingPattern.pdf", "pdfjs/tensor-allflags-withfunction.pdf",
        "pdfjs/issue6006.pdf", "pdfjs/issue8111.pdf", "pdfjs/issue9017_reduced.pdf", "pdfjs/issue17065.pdf", "pdfjs/postscript_type4_many_outputs.pdf", "pdfjs/issue12337.pdf",
        "pdfjs/issue13372.pdf" } },
    { "text",
      { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", "sample-files/011-google-doc-document/google-doc-document.pdf", "sample-files/026-latex-multicolumn/multicolumn.pdf",
        "sample-files/015-arabic/habibi.pdf", "pdfjs/complex_ttf_font.pdf", "pdfjs/simpletype3font.pdf", "pdfjs/text_rise_eol_bug.pdf", "pdfjs/arial_unicode_ab_cidfont.pdf",
        "pdfjs/tracemonkey_with_annotations.pdf" } },
};

// Drops the data and adds up its length. The stream pointer must point to a long long, as it does
// in writeAll.
void countBytes(void *stream, const char *, unsigned int length)
{
    *static_cast<long long *>(stream) += length;
}

// Every page of the document through the device at the level; the bytes
// written, or -1.
long long writeAll(PDFDoc &doc, PSLevel level)
{
    // -1 tells a document that could not be written from one that wrote nothing. corpusGroups
    // counts it as 0, while writeScaling passes it on to the table.
    if (!doc.isOk() || doc.getNumPages() < 1) {
        return -1;
    }
    std::vector<int> pages;
    for (int i = 1; i <= doc.getNumPages(); ++i) {
        pages.push_back(i);
    }
    // Declared before the device, which holds its address, so that it outlives the device.
    long long bytes = 0;
    PSOutputDev dev(countBytes, &bytes, nullptr, &doc, pages, psModePS, -1, -1, false, false, 0, 0, 0, 0, psRasterizeWhenNeeded, false, nullptr, nullptr, level);
    if (!dev.isOk()) {
        return -1;
    }
    for (const int pg : pages) {
        doc.displayPage(&dev, pg, 72, 72, 0, false, true, true);
    }
    // Must come before bytes is read, so that output made while finishing is counted. The return
    // value is copied before the device is destroyed.
    dev.finish();
    return bytes;
}

// A missing file and an empty one both give 0, which corpusGroups uses to skip corpus files and to
// record a tool that wrote nothing.
long long fileSize(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Holds the result of one measurement, and in corpusGroups also the running sums of a group.
struct Tally
{
    double seconds = 0;
    long long bytes = 0;
};

// The fastest of runs passes of f, which answers the bytes it wrote.
template<typename F>
Tally fastest(int runs, F f)
{
    Tally best;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const long long bytes = f();
        const double s = secondsSince(start);
        // The first pass is taken as it is, because best.seconds starts at 0 and no time would be
        // below that. Passes of 0.30, 0.25 and 0.27 s give 0.25 s, with the bytes of that same
        // pass.
        if (r == 0 || s < best.seconds) {
            best = { s, bytes };
        }
    }
    return best;
}

void corpusGroups(int runs)
{
    const std::string corpus = VELDRIN_CORPUS_DIR;
    const std::string gsRef = corpus + "/../tools/gs-ref";
    // The process number keeps two benchmarks running at once from writing to the same file.
    const std::string out = "/tmp/bench_psgraphics." + std::to_string(getpid()) + ".ps";
    std::printf("%-9s %5s | %9s %9s %9s | %6s %6s | %10s %10s %10s %10s\n", "group", "files", "ours s", "mutool s", "gs s", "/mutool", "/gs", "ours L2 B", "ours L3 B", "mutool B", "gs B");
    for (const Group &g : groups) {
        Tally ours, mutool, gs;
        long long oursL2 = 0, oursL3 = 0;
        int files = 0;
        for (const char *name : g.files) {
            const std::string path = corpus + "/" + name;
            // A file absent from the corpus is left out for all three writers, so the sums still
            // cover the same documents. The files column shows how many were used.
            if (fileSize(path) == 0) {
                continue;
            }
            ++files;
            long long l2 = 0, l3 = 0;
            const Tally t = fastest(runs, [&] {
                // Each level opens the document afresh, as each run of an external tool does. Both
                // documents are destroyed before the lambda returns, so opening and closing are
                // part of the time.
                PDFDoc doc2(std::make_unique<GooString>(path));
                l2 = writeAll(doc2, psLevel2);
                PDFDoc doc3(std::make_unique<GooString>(path));
                l3 = writeAll(doc3, psLevel3);
                // Clamping keeps a failure from lowering the sum: -1 and 5000 give 5000, not 4999.
                return std::max(0LL, l2) + std::max(0LL, l3);
            });
            ours.seconds += t.seconds;
            oursL2 += std::max(0LL, l2);
            oursL3 += std::max(0LL, l3);
            // Times two runs of the same command as one pass, to match the two levels written on
            // our side.
            const auto twice = [&](std::vector<std::string> args) {
                return fastest(runs, [&] {
                    // Without this, a tool that fails to write would be credited with the size of
                    // the output left by an earlier run.
                    std::remove(out.c_str());
                    runQuietly(args);
                    // Taken after the first run, so the byte columns show one output per document
                    // and not the sum of two.
                    long long bytes = fileSize(out);
                    runQuietly(args);
                    return bytes;
                });
            };
            const Tally m = twice({ "mutool", "convert", "-F", "ps", "-O", "resolution=300", "-o", out, path });
            mutool.seconds += m.seconds;
            mutool.bytes += m.bytes;
            const Tally r = twice({ gsRef, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ps2write", "-o", out, path });
            gs.seconds += r.seconds;
            gs.bytes += r.bytes;
        }
        // The ratios divide our seconds by the tool's, so 0.5 s against 2.0 s prints 0.25 and a
        // value below 1 means ours was faster.
        std::printf("%-9s %5d | %9.3f %9.3f %9.3f | %6.2f %6.2f | %10lld %10lld %10lld %10lld\n", g.name, files, ours.seconds, mutool.seconds, gs.seconds, ours.seconds / mutool.seconds,
                    ours.seconds / gs.seconds, oursL2, oursL3, mutool.bytes, gs.bytes);
        // Shows the finished row at once, as the next group may take long.
        std::fflush(stdout);
    }
    std::remove(out.c_str());
}

// The rows made by row(y, line), Flate-compressed.
std::string deflateRows(int rows, const std::function<void(int, std::string &)> &row)
{
    std::string data, line, chunk(1 << 16, '\0');
    z_stream z {};
    deflateInit(&z, 6);
    // The extra round at y == rows has an empty line and only passes Z_FINISH, which ends the
    // stream. Just one raw row is held at a time, so a large image never exists uncompressed as a
    // whole.
    for (int y = 0; y <= rows; ++y) {
        line.clear();
        if (y < rows) {
            row(y, line);
        }
        z.next_in = reinterpret_cast<Bytef *>(line.data());
        z.avail_in = static_cast<uInt>(line.size());
        // A full chunk may mean that more output is waiting, so deflate is called again until it
        // leaves room. 150000 waiting bytes come out as 65536, 65536 and 18928.
        do {
            z.next_out = reinterpret_cast<Bytef *>(chunk.data());
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, y < rows ? Z_NO_FLUSH : Z_FINISH);
            data.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return data;
}

std::string flateStream(const std::string &dict, const std::string &data)
{
    // Length counts the compressed bytes alone, without the line break before endstream.
    return "<< " + dict + " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document in memory whose page draws image object 4 over the
// page; the extra objects follow from 6 on.
std::string scalingPdf(const std::string &image, const std::vector<std::string> &extra)
{
    const std::string content = "q 600 0 0 600 0 0 cm /Im Do Q";
    // Position i becomes object i + 1, so the order is fixed by the references: the image must
    // stay fourth, and the first extra object becomes number 6.
    std::vector<std::string> objects = { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources << /XObject << /Im 4 0 R >> >> /Contents 5 0 R >>", image,
                                         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream" };
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, so it points at the object's number.
        // The first is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t off : offsets) {
        char entry[24];
        // A cross-reference entry must be exactly 20 bytes long, hence the space before the line
        // break. With the closing null it takes 21 of the 24 bytes.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

Tally writeScaling(const std::string &pdf, PSLevel level, int runs)
{
    return fastest(runs, [&] {
        // Each pass gives the document its own copy of the bytes, and that copy is within the
        // measured time.
        PDFDoc doc(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
        return writeAll(doc, level);
    });
}

void scaling(int runs)
{
    std::printf("\n%-28s %11s | %9s %9s %12s\n", "scaling (level 2)", "pixels", "seconds", "ns/pixel", "bytes");
    // The sides give 10^6, about 10^7 (3163 * 3163 = 10004569) and 10^8 pixels. If the cost grows
    // linearly, ns/pixel stays about the same from row to row.
    for (const int side : { 1000, 3163, 10000 }) {
        const long long pixels = static_cast<long long>(side) * side;
        // A stencil mask of 8 x 8-pixel cells, a checkerboard: one rectangle
        // per painted cell, past the cover's count into the path form.
        const int rowBytes = (side + 7) / 8;
        const std::string mask = deflateRows(side, [rowBytes](int y, std::string &line) {
            for (int b = 0; b < rowBytes; ++b) {
                // One byte covers eight pixels across, and y / 8 holds the pattern for eight rows.
                // At y = 8, byte 0 is 0xff and byte 1 is 0x00; in an image mask with the default
                // decoding, the zero bits are the painted ones.
                line.push_back(static_cast<char>(((y / 8) + b) % 2 ? 0xff : 0x00));
            }
        });
        // The base image has just 2 x 2 samples, given as four bytes in one call, so nearly all
        // the samples in the document belong to the mask.
        const std::string pdf = scalingPdf(flateStream("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 6 0 R", deflateRows(1, [](int, std::string &line) { line.assign("\x20\x60\xa0\xe0", 4); })),
                                           { flateStream("/Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side) + " /ImageMask true", mask) });
        const Tally cover = writeScaling(pdf, psLevel2, runs);
        std::printf("%-28s %11lld | %9.3f %9.2f %12lld\n", "stencil mask cover", pixels, cover.seconds, cover.seconds * 1e9 / double(pixels), cover.bytes);

        // A two-colorant DeviceN image, recoded into its CMYK alternate.
        const std::string program = "{ 0.5 mul exch 0.3 mul exch 0 0 }";
        // The program takes the two colorants and leaves four CMYK values: 0.3 times the first,
        // 0.5 times the second, 0 and 0. Inputs 1 and 0.4 give 0.3, 0.2, 0 and 0. Domain and Range
        // need one pair per input and output.
        const std::string tint = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length " + std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream";
        const std::string pixelsData = deflateRows(side, [side](int y, std::string &line) {
            for (int x = 0; x < side; ++x) {
                // Two bytes per pixel, one for each colorant. The first changes at each pixel and
                // the second every 16 pixels, both wrapping at 256: x = 20, y = 300 gives 64 and
                // 1.
                line.push_back(static_cast<char>((x + y) & 0xff));
                line.push_back(static_cast<char>((x / 16) & 0xff));
            }
        });
        const std::string devn = scalingPdf(flateStream("/Subtype /Image /Width " + std::to_string(side) + " /Height " + std::to_string(side)
                                                            + " /ColorSpace [/DeviceN [/Cyan /Gold] /DeviceCMYK 6 0 R] /BitsPerComponent 8",
                                                        pixelsData),
                                            { tint });
        const Tally recode = writeScaling(devn, psLevel2, runs);
        std::printf("%-28s %11lld | %9.3f %9.2f %12lld\n", "DeviceN recoding", pixels, recode.seconds, recode.seconds * 1e9 / double(pixels), recode.bytes);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(&quietErrors);
    int runs = 3;
    bool withScaling = true, withCorpus = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-runs") && i + 1 < argc) {
            // A count of 0, a negative one or text that is not a number becomes 1, since fastest
            // needs a pass to have a result. -runs as the last argument, with no value, ends in
            // the usage message.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "-no-scaling")) {
            withScaling = false;
        } else if (!std::strcmp(argv[i], "-scaling")) {
            // Each of the two switches turns off the other part, so giving both runs neither.
            withCorpus = false;
        } else {
            std::fprintf(stderr, "usage: bench_psgraphics [-runs N] [-no-scaling | -scaling]\n");
            return 2;
        }
    }
    if (withCorpus) {
        corpusGroups(runs);
    }
    if (withScaling) {
        // The largest scaling documents have 10^8 pixels, so half the passes are made: the default
        // 3 becomes 1, and 1 / 2 = 0 is raised to 1.
        scaling(std::max(1, runs / 2));
    }
    return 0;
}
