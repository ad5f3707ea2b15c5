// tremola-batch as a whole process, as a user runs it: start-up alone
// (--help), against the window program's own start (tremola --help), whose
// time it should stay within 2 times of; and a full run on the sample cache
// (load, analysis with its map files, figure of merit), the same run with
// the window's picture, which loads the GL driver, and that run with the
// bands and their three figures in every kind.
//
// Each case runs the program RUNS times; the median of the real time and of
// the children's CPU time (user and system) is reported. Needs the sample-data
// maker and the two programs beside bench/ (or TREMOLA_BIN,
// TREMOLA_BATCH_BIN, TREMOLA_SAMPLE_MAKER). No display is needed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

extern char** environ;

namespace {

constexpr int RUNS = 15;

struct Timing {
    double real_ms;
    double cpu_ms;
};

double child_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs the program with its output to /dev/null and no display; returns its
// exit status, or -1 when it could not run.
int run_once(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Without DISPLAY, as the batch program runs on a server.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; e++)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool measure(const char* label, const std::vector<std::string>& args, int expected_status, Timing* out)
{
    std::vector<double> real, cpu;
    for (int i = 0; i < RUNS; i++) {
        const double cpu_before = child_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        const int status = run_once(args);
        const auto end = std::chrono::steady_clock::now();
        if (status != expected_status) {
            std::fprintf(stderr, "%s: exit status %d, expected %d\n", label, status, expected_status);
            return false;
        }
        real.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        cpu.push_back(child_cpu_ms() - cpu_before);
    }
    *out = Timing{median(real), median(cpu)};
    std::fprintf(stderr, "%-34s real %7.1f ms  cpu %7.1f ms  (median of %d)\n", label, out->real_ms, out->cpu_ms,
                 RUNS);
    return true;
}

std::string beside_bench(const char* argv0, const char* env, const char* relative)
{
    if (const char* e = std::getenv(env))
        return std::filesystem::absolute(e).string();
    return (std::filesystem::absolute(argv0).parent_path() / ".." / relative).lexically_normal().string();
}

}  // namespace

int main(int, char** argv)
{
    const std::string window = beside_bench(argv[0], "TREMOLA_BIN", "tremola");
    const std::string batch = beside_bench(argv[0], "TREMOLA_BATCH_BIN", "tremola-batch");
    if (!std::filesystem::exists(window) || !std::filesystem::exists(batch)) {
        std::fprintf(stderr, "tremola or tremola-batch not found beside bench/; set TREMOLA_BIN and TREMOLA_BATCH_BIN\n");
        return 1;
    }
    if (!enter_sample_set(argv[0]))
        return 1;
    Timing window_start{}, batch_start{}, batch_run{}, batch_picture{}, batch_figures{};
    const bool ok = measure("tremola --help", {window, "--help"}, 0, &window_start) &&
                    measure("tremola-batch --help", {batch, "--help"}, 0, &batch_start) &&
                    measure("tremola-batch (sample cache)", {batch}, 0, &batch_run) &&
                    measure("tremola-batch --png (sample cache)", {batch, "--png", "bench.png"}, 0, &batch_picture) &&
                    measure("tremola-batch --bands, figures (all kinds)",
                            {batch, "--bands", "0.05,0.1,0.2,0.4,0.8,1.8", "--png", "bench.png", "--figures",
                             "png,pdf,svg"},
                            0, &batch_figures);
    leave_sample_set();
    if (!ok)
        return 1;
    const double start_ratio = batch_start.real_ms / window_start.real_ms;
    const double start_cpu_ratio = batch_start.cpu_ms / window_start.cpu_ms;
    const bool met = start_cpu_ratio <= 2.0;
    std::fprintf(stderr, "tremola-batch --help vs tremola --help: real %.2fx  cpu %.2fx  (goal at most 2x: %s)\n",
                 start_ratio, start_cpu_ratio, met ? "met" : "MISSED");
    std::fprintf(stderr, "tremola-batch on the sample cache: %.1f ms real, %.1f ms cpu; with the picture %.1f ms real\n",
                 batch_run.real_ms, batch_run.cpu_ms, batch_picture.real_ms);
    std::fprintf(stderr, "the same with --bands and its three figures as PNG, PDF and SVG: %.1f ms real, %.1f ms cpu\n",
                 batch_figures.real_ms, batch_figures.cpu_ms);
    return met ? 0 : 1;
}
