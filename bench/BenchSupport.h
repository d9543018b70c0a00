#pragma once

// Helpers shared by the benchmark programs: the corpus file list, quiet
// runs of reference tools and the ratio report.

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

// Prints, once all runs are in, the ratio of our run to the reference tool's
// run, and the ratio with the tool's process start-up (a run that only
// starts the tool as often) taken out. The names are benchmark run names.
class StartupRatioReporter : public benchmark::ConsoleReporter
{
public:
    StartupRatioReporter(std::string oursA, std::string referenceA, std::string startupA, std::string descriptionA)
        : ours(std::move(oursA)), reference(std::move(referenceA)), startup(std::move(startupA)), description(std::move(descriptionA))
    {
    }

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
        const double ourTime = times[ours];
        const double referenceTime = times[reference];
        const double startupTime = times[startup];
        if (ourTime > 0 && referenceTime > 0) {
            std::printf("%s: %.0f ms against %.0f ms, ratio %.3f\n", description.c_str(), ourTime, referenceTime, ourTime / referenceTime);
            if (referenceTime > startupTime) {
                std::printf("without the tool's process start-up (%.0f ms): ratio %.3f\n", startupTime, ourTime / (referenceTime - startupTime));
            }
        }
    }

private:
    std::string ours;
    std::string reference;
    std::string startup;
    std::string description;
    std::map<std::string, double> times;
};
