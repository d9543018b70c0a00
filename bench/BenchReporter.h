#pragma once

// The one report of every benchmark program: for each input, our time over
// the reference tool's time on the same input in the same run.
//
// Benchmarks are named "<implementation>/<input>" ("veldrin/text",
// "zlib/text") and made comparable with ->Apply(comparedRuns): each runs
// benchRepetitions times, and the fastest repetition (other load on the
// machine only ever slows a run down) stands for it, with the median beside
// it. At the end one table is printed:
//
//   input      veldrin fastest    median  zlib fastest    median   ratio  (median)
//   text            250.111 ms   266.275    241.663 ms   285.764    1.03    (0.93)
//
// ratio = our fastest time / the reference's fastest time; below 1 we are
// faster. A benchmark with manual time (->UseManualTime()) reports that time.
// When the reference runs as one process per file, a third implementation
// timing only the process start-up over the same files may be named: a
// second row per input then shows the ratio with that start-up taken out of
// the reference's time. Any part of the reference's work can be taken out
// that way; the row is labelled with the third name less the reference's
// ("mutool-bbox" gives "<input> -bbox"). Inputs may hold slashes
// ("veldrin/fetch/a.pdf" is input "fetch/a.pdf"); the input column is as
// wide as the longest input.
//
// Peak memory, where a program measures it (in a child process, as the
// benchmark's own process keeps every earlier run's pages), is printed after
// the run by printPeakMemory() in the same style:
//
//   input      veldrin peak kB  mutool peak kB   ratio

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr int benchRepetitions = 5;

inline double fastestRun(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Repetitions, the fastest of them, milliseconds; only the summaries shown.
inline void comparedRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(benchRepetitions)->ComputeStatistics("min", fastestRun)->DisplayAggregatesOnly(true);
}

// The same for a pass over the whole corpus that runs a tool once per file:
// one pass per repetition and fewer repetitions, as a pass takes seconds.
inline void comparedCorpusRuns(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", fastestRun)->DisplayAggregatesOnly(true);
}

class BenchReporter : public benchmark::ConsoleReporter
{
public:
    BenchReporter(std::string oursA, std::string referenceA, std::string startupA = {})
        : ours(std::move(oursA)), reference(std::move(referenceA)), startup(std::move(startupA))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            const size_t slash = name.find('/');
            if (run.error_occurred || run.run_type != Run::RT_Aggregate || slash == std::string::npos) {
                continue;
            }
            const std::string implementation = name.substr(0, slash);
            const std::string input = name.substr(slash + 1);
            Times &t = times[input][implementation];
            if (run.aggregate_name == "min") {
                t.fastest = run.GetAdjustedRealTime();
            } else if (run.aggregate_name == "median") {
                t.median = run.GetAdjustedRealTime();
            } else {
                continue;
            }
            if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) {
                inputs.push_back(input);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string oursTitle = ours + " fastest";
        const std::string referenceTitle = reference + " fastest";
        const int oursWidth = std::max(13, static_cast<int>(oursTitle.size()));
        const int referenceWidth = std::max(13, static_cast<int>(referenceTitle.size()));
        const std::string lessLabel = " -" + (startup.rfind(reference + "-", 0) == 0 ? startup.substr(reference.size() + 1) : startup);
        int inputWidth = 24;
        for (const std::string &input : inputs) {
            inputWidth = std::max(inputWidth, static_cast<int>((input + (startup.empty() ? "" : lessLabel)).size()));
        }
        std::printf("\n%-*s %*s %9s %*s %9s %8s %9s\n", inputWidth, "input", oursWidth, oursTitle.c_str(), "median", referenceWidth, referenceTitle.c_str(), "median",
                    "ratio", "(median)");
        for (const std::string &input : inputs) {
            auto &byImplementation = times[input];
            if (!byImplementation.count(ours) || !byImplementation.count(reference)) {
                continue;
            }
            const Times a = byImplementation[ours];
            const Times b = byImplementation[reference];
            printRow(input, a, b, inputWidth, oursWidth, referenceWidth);
            if (!startup.empty() && byImplementation.count(startup)) {
                const Times s = byImplementation[startup];
                printRow(input + lessLabel, a, Times { b.fastest - s.fastest, b.median - s.median }, inputWidth, oursWidth, referenceWidth);
            }
        }
        std::printf("(ratio: our fastest time over the reference's on the same input; below 1 is faster)\n");
    }

    struct PeakMemory
    {
        std::string input;
        long oursKB = 0;
        long referenceKB = 0;
    };

    // The peak-memory table, in kilobytes; ratio = ours / the reference's.
    static void printPeakMemory(const std::string &ours, const std::string &reference, const std::vector<PeakMemory> &rows)
    {
        const std::string oursTitle = ours + " peak kB";
        const std::string referenceTitle = reference + " peak kB";
        int inputWidth = 24;
        for (const PeakMemory &row : rows) {
            inputWidth = std::max(inputWidth, static_cast<int>(row.input.size()));
        }
        const int oursWidth = std::max(13, static_cast<int>(oursTitle.size()));
        const int referenceWidth = std::max(13, static_cast<int>(referenceTitle.size()));
        std::printf("\n%-*s %*s %*s %8s\n", inputWidth, "input", oursWidth, oursTitle.c_str(), referenceWidth, referenceTitle.c_str(), "ratio");
        for (const PeakMemory &row : rows) {
            std::printf("%-*s %*ld %*ld %8.2f\n", inputWidth, row.input.c_str(), oursWidth, row.oursKB, referenceWidth, row.referenceKB,
                        row.referenceKB > 0 ? static_cast<double>(row.oursKB) / static_cast<double>(row.referenceKB) : 0.0);
        }
        std::printf("(ratio: our peak resident memory over the reference's on the same input; below 1 is smaller)\n");
    }

private:
    struct Times
    {
        double fastest = 0;
        double median = 0;
    };

    // Times in milliseconds (every benchmark runs with that unit).
    static void printRow(const std::string &input, const Times &a, const Times &b, int inputWidth, int oursWidth, int referenceWidth)
    {
        const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
        std::printf("%-*s %*.3f ms %9.3f %*.3f ms %9.3f %8.2f %9s\n", inputWidth, input.c_str(), oursWidth - 3, a.fastest, a.median, referenceWidth - 3, b.fastest,
                    b.median, ratio(a.fastest, b.fastest), parenthesized(ratio(a.median, b.median)).c_str());
    }

    static std::string parenthesized(double value)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(%.2f)", value);
        return buf;
    }

    std::string ours;
    std::string reference;
    std::string startup;
    std::vector<std::string> inputs;
    // input -> implementation -> times
    std::map<std::string, std::map<std::string, Times>> times;
};
