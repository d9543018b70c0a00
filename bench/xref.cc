// Opening the cross-reference table of every corpus file and fetching every
// object it lists, against qpdf --check over the same files in the same run.
// qpdf runs as one process per file, so its total includes process start-up;
// the last line also shows the ratio with that start-up (qpdf --version per
// file) taken out.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/GooFile.h"
#include "syntax/Lexer.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> files;
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    for (const char *dir : { "qpdf", "pdfjs", "sample-files" }) {
        if (!fs::is_directory(corpus / dir)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(corpus / dir)) {
            if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
                files.push_back(entry.path().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

const std::vector<std::string> &files()
{
    static const std::vector<std::string> list = corpusFiles();
    return list;
}

// The document opener's view: header offset and the last startxref value in
// the file's tail.
void locate(GooFile &file, long long size, long long *headerOffset, long long *startxref)
{
    std::string head(1024, '\0');
    head.resize(static_cast<size_t>(std::max(0, file.read(head.data(), static_cast<int>(head.size()), 0))));
    const size_t header = head.find("%PDF-");
    *headerOffset = header == std::string::npos ? 0 : static_cast<long long>(header);

    const long long tailStart = std::max(0LL, size - 24576);
    std::string tail(static_cast<size_t>(size - tailStart), '\0');
    tail.resize(static_cast<size_t>(std::max(0, file.read(tail.data(), static_cast<int>(tail.size()), tailStart))));
    *startxref = 0;
    const size_t at = tail.rfind("startxref");
    if (at != std::string::npos) {
        size_t p = at + 9;
        while (p < tail.size() && Lexer::isSpace(tail[p] & 0xff)) {
            ++p;
        }
        while (p < tail.size() && tail[p] >= '0' && tail[p] <= '9' && *startxref < (1LL << 40)) {
            *startxref = *startxref * 10 + (tail[p++] - '0');
        }
    }
}

size_t openAndFetchAll(const std::string &path)
{
    std::unique_ptr<GooFile> file = GooFile::open(path);
    if (!file) {
        return 0;
    }
    const long long size = file->size();
    long long headerOffset;
    long long startxref;
    locate(*file, size, &headerOffset, &startxref);
    FileStream stream(file.get(), 0, false, size, Object::null());
    stream.moveStart(headerOffset);
    XRef xref(&stream, startxref);
    size_t fetched = 0;
    if (xref.isOk()) {
        for (int i = 0; i < xref.getNumObjects(); ++i) {
            const XRefEntry *e = xref.getEntry(i, false);
            if (e->type == xrefEntryUncompressed || e->type == xrefEntryCompressed) {
                const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
                fetched += !xref.fetch(i, gen).isNull();
            }
        }
    }
    return fetched;
}

int runQuietly(std::vector<std::string> args)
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
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

void quietErrors(ErrorCategory, long long, const char *) { }

void BM_VeldrinOpenFetchAll(benchmark::State &state)
{
    setErrorCallback(&quietErrors);
    size_t objects = 0;
    for (auto _ : state) {
        for (const std::string &path : files()) {
            objects += openAndFetchAll(path);
        }
    }
    state.counters["files"] = static_cast<double>(files().size());
    state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
    setErrorCallback(nullptr);
}

void BM_QpdfCheck(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &path : files()) {
            runQuietly({ "qpdf", "--check", path });
        }
    }
    state.counters["files"] = static_cast<double>(files().size());
}

void BM_QpdfStartup(benchmark::State &state)
{
    for (auto _ : state) {
        for (size_t i = 0; i < files().size(); ++i) {
            runQuietly({ "qpdf", "--version" });
        }
    }
}

BENCHMARK(BM_VeldrinOpenFetchAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QpdfStartup)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints the ratios once all runs are in.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double ours = times["BM_VeldrinOpenFetchAll/iterations:3"];
        const double qpdf = times["BM_QpdfCheck/iterations:1"];
        const double startup = times["BM_QpdfStartup/iterations:1"];
        if (ours > 0 && qpdf > 0) {
            std::printf("veldrin open+fetch-all %.0f ms, qpdf --check %.0f ms: ratio %.3f\n", ours, qpdf, ours / qpdf);
            if (qpdf > startup) {
                std::printf("without qpdf's process start-up (%.0f ms): ratio %.3f\n", startup, ours / (qpdf - startup));
            }
        }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
