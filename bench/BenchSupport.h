#pragma once

// Helpers shared by the benchmark programs: the corpus file list and quiet
// runs of reference tools (the report is bench/BenchReporter.h).

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <vector>

extern char **environ;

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
