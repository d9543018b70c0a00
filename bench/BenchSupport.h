#pragma once

// Helpers shared by the benchmark programs: the corpus file list, quiet
// runs of reference tools and the common document walks (the report is
// bench/BenchReporter.h).

#include <benchmark/benchmark.h>

#include "bench/BenchReporter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <vector>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/FontInfo.h"

extern char **environ;

// An error callback that drops every diagnostic (corpus files are full of
// recoverable faults, and printing them would be timed too).
inline void quietErrors(ErrorCategory, long long, const char *) { }

// Opens the document and reads every page's boxes and rotation; with
// fontInventory also the fonts of every page's resources (the part of
// `mutool info`'s work that reaches into the pages). A sum of what was read,
// so that the work is not optimised away.
inline double openAndWalkPages(const std::string &path, bool fontInventory = false)
{
    PDFDoc doc(std::make_unique<GooString>(path));
    double sum = 0;
    if (doc.isOk()) {
        const int count = doc.getNumPages();
        for (int i = 1; i <= count; ++i) {
            if (Page *page = doc.getPage(i)) {
                sum += page->getMediaWidth() + page->getCropHeight() + page->getRotate();
            }
        }
        if (fontInventory) {
            FontInfoScanner scanner(&doc, 0);
            for (FontInfo *info : scanner.scan(count)) {
                sum += info->getEmbedded();
                delete info;
            }
        }
    }
    return sum;
}

// Every .pdf of the corpus folders, sorted; read once per process.
inline const std::vector<std::string> &benchCorpusFiles()
{
    static const std::vector<std::string> files = [] {
        namespace fs = std::filesystem;
        std::vector<std::string> list;
        const fs::path corpus = VELDRIN_CORPUS_DIR;
        for (const char *dir : { "qpdf", "pdfjs", "sample-files" }) {
            if (!fs::is_directory(corpus / dir)) {
                continue;
            }
            for (const auto &entry : fs::recursive_directory_iterator(corpus / dir)) {
                if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
                    list.push_back(entry.path().string());
                }
            }
        }
        std::sort(list.begin(), list.end());
        return list;
    }();
    return files;
}

// Runs the command with its output discarded; the wait status, or -1.
inline int runQuietly(std::vector<std::string> args)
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

// Resource use of a child process running f.
template<typename F>
inline rusage childUsage(F f)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    return usage;
}

// Resource use of the command, its output discarded.
inline rusage commandUsage(const std::vector<std::string> &args)
{
    return childUsage([&] {
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    });
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pass of ours over every file as "veldrin/corpus" against the reference
// command on each file ("mutool/corpus", one process a file) and on the
// one-page file trivial as often ("mutool-startup/corpus", for the row with
// MuPDF's start-up taken out), reported by BenchReporter; then the files
// above 1.5x, each side's fastest pass with the start-up taken out.
inline void runCorpusAgainstMutool(const std::vector<std::string> &files, const std::string &trivial, const std::function<void(const std::string &)> &ours,
                                   const std::function<std::vector<std::string>(const std::string &)> &mutoolArgs)
{
    std::map<std::string, double> oursByFile, mutoolByFile;
    double startupFastest = 0;
    const auto keepFastest = [](std::map<std::string, double> &byFile, const std::string &file, double seconds) {
        auto [it, added] = byFile.emplace(file, seconds);
        if (!added) {
            it->second = std::min(it->second, seconds);
        }
    };
    benchmark::RegisterBenchmark("veldrin/corpus", [&](benchmark::State &state) {
        for (auto _ : state) {
            for (const std::string &f : files) {
                const auto start = std::chrono::steady_clock::now();
                ours(f);
                keepFastest(oursByFile, f, secondsSince(start));
            }
        }
    })->Apply(comparedCorpusRuns);
    benchmark::RegisterBenchmark("mutool/corpus", [&](benchmark::State &state) {
        for (auto _ : state) {
            for (const std::string &f : files) {
                const auto start = std::chrono::steady_clock::now();
                commandUsage(mutoolArgs(f));
                keepFastest(mutoolByFile, f, secondsSince(start));
            }
        }
    })->Apply(comparedCorpusRuns);
    benchmark::RegisterBenchmark("mutool-startup/corpus", [&](benchmark::State &state) {
        for (auto _ : state) {
            for (size_t i = 0; i < files.size(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                commandUsage(mutoolArgs(trivial));
                const double seconds = secondsSince(start);
                startupFastest = startupFastest == 0 ? seconds : std::min(startupFastest, seconds);
            }
        }
    })->Apply(comparedCorpusRuns);
    BenchReporter reporter("veldrin", "mutool", "mutool-startup");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Slow
    {
        double ratio;
        std::string file;
    };
    std::vector<Slow> slow;
    for (const auto &[file, oursSeconds] : oursByFile) {
        const auto it = mutoolByFile.find(file);
        const double reference = it == mutoolByFile.end() ? 0 : it->second - startupFastest;
        // Files under a millisecond on both sides say more about timers than speed.
        if (reference > 0.001 && oursSeconds / reference > 1.5) {
            slow.push_back({ oursSeconds / reference, file });
        }
    }
    std::sort(slow.begin(), slow.end(), [](const Slow &a, const Slow &b) { return a.ratio > b.ratio; });
    std::printf("\nfiles above 1.5x (of %zu, mutool start-up %.1f ms a file taken out): %zu\n", files.size(), startupFastest * 1000, slow.size());
    for (size_t i = 0; i < slow.size() && i < 15; ++i) {
        std::printf("  %.2fx %s\n", slow[i].ratio, slow[i].file.c_str());
    }
}
