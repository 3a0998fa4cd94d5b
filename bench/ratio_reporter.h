// How the benchmark programs run: without arguments, the medians of 20 short
// repetitions, interleaved so that a change in the machine's load falls on a
// figure and its floor alike; the reporter keeps each benchmark's median (or
// its one run) for the ratio table a program prints after the runs. Colours
// only on a terminal, as --benchmark_color=auto means (the library applies
// that flag to its own reporter only).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace zeb_bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void set_color(bool on) { output_options_ = on ? OO_ColorTabular : OO_Tabular; }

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

// --benchmark_color=true|false|auto (auto: when standard output is a
// terminal that is not "dumb").
inline bool wants_color(int argc, char** argv) {
    const char* value = "auto";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0)
            value = argv[i] + 18;
    for (const char* yes : {"true", "yes", "1"})
        if (std::strcmp(value, yes) == 0)
            return true;
    for (const char* no : {"false", "no", "0"})
        if (std::strcmp(value, no) == 0)
            return false;
    const char* term = std::getenv("TERM");
    return isatty(fileno(stdout)) && !(term && std::strcmp(term, "dumb") == 0);
}

// Runs the program's benchmarks into the reporter; false when the arguments
// were not understood.
inline bool run(int argc, char** argv, RatioReporter* reporter) {
    reporter->set_color(wants_color(argc, argv));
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
