// How the benchmark programs run: without arguments, the medians of 20 short
// repetitions, interleaved so that a change in the machine's load falls on a
// figure and its floor alike; the reporter keeps each benchmark's median (or
// its one run) for the ratio table a program prints after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zeb_bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median")
                continue;
            // a median beats a single run of the same name
            const std::string name = run.run_name.str();
            if (!aggregate && medians_.count(name))
                continue;
            (aggregate ? medians_ : singles_)[name] = run.GetAdjustedRealTime();
        }
    }

    // The time of the benchmark of that name, 0 when it did not run.
    double time_of(const std::string& name) const {
        auto m = medians_.find(name);
        if (m != medians_.end())
            return m->second;
        auto s = singles_.find(name);
        return s != singles_.end() ? s->second : 0.0;
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> singles_;
};

// Runs the program's benchmarks into the reporter; false when the arguments
// were not understood.
inline bool run(int argc, char** argv, RatioReporter* reporter) {
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=20";
    static char min_time[] = "--benchmark_min_time=0.05";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (argc == 1) {
        args.push_back(repetitions);
        args.push_back(min_time);
        args.push_back(aggregates);
        args.push_back(interleave);
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    return true;
}

} // namespace zeb_bench
