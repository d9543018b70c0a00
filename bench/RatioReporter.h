#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The fastest of a benchmark's repetitions.
inline double fastestRun(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Console output plus, at the end, one line per input comparing the time of
// our decoder with the reference decoder's on the same input. Benchmarks are
// named "<ours>/<input>" and "<reference>/<input>". With repetitions the
// fastest run stands for a benchmark (other load on the machine only ever
// slows runs down), else the median, else the single run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter(std::string oursA, std::string referenceA) : ours(std::move(oursA)), reference(std::move(referenceA)) { }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            int rank = 0;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                rank = 1;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                rank = 2;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                rank = 3;
            }
            const std::string name = run.run_name.function_name;
            const size_t slash = name.find('/');
            if (run.error_occurred || rank == 0 || slash == std::string::npos) {
                continue;
            }
            const std::string input = name.substr(slash + 1);
            const std::string decoder = name.substr(0, slash);
            auto &entry = times[input][decoder];
            if (rank >= entry.first) {
                entry = { rank, run.GetAdjustedRealTime() };
            }
            if (std::find(inputs.begin(), inputs.end(), input) == inputs.end()) {
                inputs.push_back(input);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-14s %12s %12s %8s\n", "input", ours.c_str(), reference.c_str(), "ratio");
        for (const std::string &input : inputs) {
            auto &t = times[input];
            if (t.count(ours) && t.count(reference) && t[reference].second > 0) {
                const double a = t[ours].second;
                const double b = t[reference].second;
                std::printf("%-14s %10.3f ms %9.3f ms %8.2f\n", input.c_str(), a, b, a / b);
            }
        }
        std::printf("(ratio: our time over the reference's; below 1 is faster)\n");
    }

private:
    std::string ours;
    std::string reference;
    std::vector<std::string> inputs;
    // input -> decoder -> (rank of the run kind, time)
    std::map<std::string, std::map<std::string, std::pair<int, double>>> times;
};
