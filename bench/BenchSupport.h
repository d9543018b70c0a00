#pragma once

// Helpers shared by the benchmark programs: the corpus file list, quiet
// runs of reference tools and the common document walks (the report is
// bench/BenchReporter.h).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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
