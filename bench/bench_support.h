// Shared set-up of the benchmark programs: the realistic sample set made by
// make_sample_data in a fresh temporary folder (the working folder for the
// run), and a reporter that prints each fast path's speed-up over its plain
// baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/app_state.h"
#include "input/pulse_cache.h"

constexpr int BENCH_REPETITIONS = 5;

// Finds the maker (TREMOLA_SAMPLE_MAKER, or tools/ beside bench/ in the build
// folder), makes the sample set (the cache, and the 200 record files when
// `records` is set) in a temporary folder and changes into it. Returns false
// with a message when it cannot.
inline std::string sample_maker(const char* argv0)
{
    if (const char* env = std::getenv("TREMOLA_SAMPLE_MAKER"))
        return env;
    return (std::filesystem::absolute(argv0).parent_path() / ".." / "tools" / "make_sample_data").string();
}

inline bool enter_sample_set(const char* argv0, bool records = false)
{
    const std::string maker = sample_maker(argv0);
    if (!std::filesystem::exists(maker)) {
        std::fprintf(stderr, "make_sample_data not found (%s); set TREMOLA_SAMPLE_MAKER\n", maker.c_str());
        return false;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("tremola-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string command = "\"" + maker + "\" --files 200 --cache" + (records ? "" : " --no-records") + " --out \"" + dir.string() + "\" >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "make_sample_data failed\n");
        return false;
    }
    std::filesystem::current_path(dir);
    return true;
}

// A memory figure of this process in KiB from /proc/self/status, by its
// scanf pattern (e.g. "VmRSS: %ld"), or -1 where unknown.
inline long status_kib(const char* pattern)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, pattern, &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Resident memory of this process in KiB (VmRSS), or -1 where unknown.
inline long resident_kib()
{
    return status_kib("VmRSS: %ld");
}

inline void leave_sample_set()
{
    const auto dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.parent_path());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The program's own console lines would mix with the report: they go to
// /dev/null, and the report to stderr.
inline void silence_console()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::fprintf(stderr, "could not silence stdout\n");
}

// Records the time of every benchmark (the median of its repetitions), then
// prints the ratio of each (baseline, fast, goal) triple given to it. The
// machines the benchmarks run on are shared, so a median of several
// repetitions is steadier than one mean.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A goal that needs both cores is judged on real time: the CPU time of
    // two threads is the sum of both.
    struct Goal {
        std::string baseline, fast;
        double goal;
        // The goal holds for real time: work spread over threads shows
        // there, while CPU time adds up every thread's.
        bool on_real_time = false;
    };
    explicit RatioReporter(std::vector<Goal> goals) : goals_(std::move(goals))
    {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median of them; otherwise the one run.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && run.iterations > 0) {
                real_[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }
    // Prints the ratios in real time and in CPU time; returns false when the
    // CPU-time ratio misses a goal. CPU time (user and kernel) is the
    // program's own work, file writing included; real time adds the waits for
    // the disk and for other processes on a shared machine. Rewriting the
    // same files dozens of times a second, as a benchmark loop does, makes
    // ext4 wait for the previous write-back at every truncation, a wait that
    // grows with the rate of rewrites rather than with the work done.
    bool print_ratios() const
    {
        bool all_met = true;
        for (const Goal& g : goals_) {
            if (!real_.count(g.baseline) || !real_.count(g.fast) || real_.at(g.fast) <= 0 || cpu_.at(g.fast) <= 0)
                continue;
            const double real_ratio = real_.at(g.baseline) / real_.at(g.fast);
            const double cpu_ratio = cpu_.at(g.baseline) / cpu_.at(g.fast);
            const bool met = (g.on_real_time ? real_ratio : cpu_ratio) >= g.goal;
            all_met = all_met && met;
            std::fprintf(stderr, "%-22s vs %-22s real %6.2fx  cpu %6.2fx  (goal %.1fx%s: %s)\n", g.fast.c_str(),
                         g.baseline.c_str(), real_ratio, cpu_ratio, g.goal, g.on_real_time ? " in real time" : "",
                         met ? "met" : "MISSED");
        }
        return all_met;
    }

private:
    std::vector<Goal> goals_;
    std::map<std::string, double> real_;
    std::map<std::string, double> cpu_;
};

// The start of every benchmark program: Google Benchmark's own arguments,
// the sample set as the working folder, and the console silenced.
inline bool start_benchmarks(int* argc, char** argv, bool records = false)
{
    benchmark::Initialize(argc, argv);
    if (!enter_sample_set(argv[0], records))
        return false;
    silence_console();
    return true;
}

// The end of every benchmark program: runs the benchmarks, prints the ratios
// and removes the sample set. The exit status says whether every goal was met.
inline int run_and_report(RatioReporter& reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.print_ratios();
    benchmark::Shutdown();
    leave_sample_set();
    return met ? 0 : 2;
}
