// The content interpreter on every corpus page onto a device that draws
// nothing, against `mutool draw -F bbox` on the same files in the same run
// (its start-up, measured on a one-page file, subtracted per file;
// bomb_giant.pdf aside). Prints the ratio (our time / reference time,
// fastest of N with the median beside it), the files above 1.5x, peak RSS
// against MuPDF's, and the cost of copying the cross-reference table per
// display pass on a 16,000-object file.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchSupport.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "interpreter/OutputDev.h"
#include "syntax/Stream.h"

namespace {

constexpr int runs = 3;

class NullDev : public OutputDev
{
public:
    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return true; }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Timing
{
    double fastest = 0;
    double median = 0;
};

Timing summarize(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return { t.front(), t[t.size() / 2] };
}

double displayAll(const std::string &path)
{
    const auto start = std::chrono::steady_clock::now();
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (doc->isOk()) {
        NullDev dev;
        const int n = doc->getNumPages();
        if (n > 0) {
            doc->displayPages(&dev, 1, n, 72, 72, 0, false, false, false);
        }
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

// Runs the command quietly; its wall time, and its peak RSS in kB.
double runMeasured(std::vector<std::string> args, long *maxRssKb)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        wait4(pid, &status, 0, &usage);
        *maxRssKb = std::max(*maxRssKb, usage.ru_maxrss);
    }
    posix_spawn_file_actions_destroy(&actions);
    return seconds(std::chrono::steady_clock::now() - start);
}

double mutoolBBox(const std::string &path, long *maxRssKb)
{
    return runMeasured({ "mutool", "draw", "-F", "bbox", "-o", "/dev/null", path }, maxRssKb);
}

// A one-page file with count further objects in its table.
std::string bigTableFile(int count)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<long long> offsets;
    auto add = [&](const std::string &body) {
        offsets.push_back(static_cast<long long>(pdf.size()));
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET 0 0 100 100 re f";
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    while (static_cast<int>(offsets.size()) < count) {
        add("<< /Filler " + std::to_string(offsets.size()) + " >>");
    }
    const long long xref = static_cast<long long>(pdf.size());
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (long long off : offsets) {
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void noErrors(ErrorCategory, long long, const char *) { }

} // namespace

int main()
{
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(noErrors);

    std::vector<std::string> files;
    for (const std::string &f : benchCorpusFiles()) {
        if (f.find("bomb_giant.pdf") == std::string::npos) {
            files.push_back(f);
        }
    }
    const std::string trivial = std::string(VELDRIN_CORPUS_DIR) + "/sample-files/001-trivial/minimal-document.pdf";

    long ignoredRss = 0;
    std::vector<double> startups;
    for (int r = 0; r < 10; ++r) {
        startups.push_back(mutoolBBox(trivial, &ignoredRss));
    }
    const double startup = summarize(startups).fastest;

    std::vector<double> oursTotal(runs, 0), refTotal(runs, 0);
    long mupdfRss = 0;
    struct Worst
    {
        double ratio;
        std::string file;
    };
    std::vector<Worst> slow;
    for (const std::string &f : files) {
        std::vector<double> ours, ref;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(displayAll(f));
            ref.push_back(std::max(0.0, mutoolBBox(f, &mupdfRss) - startup));
            oursTotal[r] += ours.back();
            refTotal[r] += ref.back();
        }
        const double o = summarize(ours).fastest, m = summarize(ref).fastest;
        // Files under a millisecond on both sides say more about timers than speed.
        if (m > 0.001 && o / m > 1.5) {
            slow.push_back({ o / m, f });
        }
    }
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) {
        ratios.push_back(refTotal[r] > 0 ? oursTotal[r] / refTotal[r] : 0);
    }
    const Timing ratio = summarize(ratios);
    rusage self {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("interpreter, %zu files: ratio %.3f (median %.3f); ours %.2f s, mutool %.2f s (start-up %.1f ms a file subtracted)\n", files.size(), ratio.fastest, ratio.median, *std::min_element(oursTotal.begin(), oursTotal.end()),
                *std::min_element(refTotal.begin(), refTotal.end()), startup * 1000);
    std::sort(slow.begin(), slow.end(), [](const Worst &a, const Worst &b) { return a.ratio > b.ratio; });
    std::printf("files above 1.5x: %zu\n", slow.size());
    for (size_t i = 0; i < slow.size() && i < 15; ++i) {
        std::printf("  %.2fx %s\n", slow[i].ratio, slow[i].file.c_str());
    }
    std::printf("peak RSS: ours %ld kB (whole run), MuPDF %ld kB (largest file)\n", self.ru_maxrss, mupdfRss);

    const std::string big = bigTableFile(16000);
    auto doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(big.begin(), big.end()), Object::null()));
    NullDev dev;
    std::vector<double> plain, copied;
    for (int r = 0; r < 21; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        doc->displayPage(&dev, 1, 72, 72, 0, false, false, false, nullptr, nullptr, nullptr, nullptr, false);
        auto t1 = std::chrono::steady_clock::now();
        doc->displayPage(&dev, 1, 72, 72, 0, false, false, false, nullptr, nullptr, nullptr, nullptr, true);
        auto t2 = std::chrono::steady_clock::now();
        plain.push_back(seconds(t1 - t0));
        copied.push_back(seconds(t2 - t1));
    }
    const Timing p = summarize(plain), c = summarize(copied);
    std::printf("copy-table cost per pass (16000 objects): %.3f ms (median %.3f ms); pass without copy %.3f ms\n", (c.fastest - p.fastest) * 1000, (c.median - p.median) * 1000, p.fastest * 1000);
    return 0;
}
