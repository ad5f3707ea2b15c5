// A long following: a writer thread puts record files into a data folder at
// the digitizer's pace (by default 1,000 files a minute for 10 minutes, each
// in two writes, copies of the 200 sample files under rising numbers).
//
// By default the whole run follows it: tremola-batch --all-records --follow
// --refresh 2 --serve 0 --bands ... --png, which adds each file to the
// measurement's sums and writes the result set (map files, spectrum,
// tables, pictures, run.json) and the page at every refresh. Ended by
// SIGINT, its result files are checked identical to those of --all-records
// over the finished folder; then come the program's resident memory each
// minute (goal: at the end within 1.1 times the first minute's), its
// refreshes, and the largest delay between a file's last write and the
// first refresh that counts it (goal: 3 s).
//
// With --follower-only the follower alone: each reported file is read and
// measured in this process and the page gets a snapshot every 2 s; every
// file is checked reported once, in order, none early, and this process's
// memory is printed each minute.
//
//   follow_soak_bench [--minutes M] [--files-per-minute F] [--follower-only]
//
// Needs the sample maker (TREMOLA_SAMPLE_MAKER, or tools/ beside bench/),
// tremola-batch (TREMOLA_BATCH_BIN, or beside bench/) and the live page's
// module beside it (tremola_live.so in the build folder). The data folder is
// removed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/live_server.h"
#include "analysis/analysis.h"
#include "input/record_source.h"
#include "bench_support.h"
#include "input/folder_watch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int SAMPLE_FILES = 200;
constexpr int REFRESH_MS = 2000;
constexpr double DELAY_GOAL_S = 3.0;
constexpr double MEMORY_GOAL = 1.1;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string record_name(int number)
{
    return "DC440 Ch1_" + std::to_string(number) + ".awd";
}

// The bytes of a file, "" when it cannot be read.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Resident memory of process `pid` in KiB, -1 when unknown.
long process_resident_kib(pid_t pid)
{
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

// Starts `args` with stdout into a pipe (returned in *out) and stderr to
// `err_path`; -1 when it cannot.
pid_t spawn(const std::vector<std::string>& args, int* out, const char* err_path)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    *out = pipe_fds[0];
    return pid;
}

int wait_status(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The whole run of tremola-batch --follow over a writer's folder: file n is
// due at (n - 1) / per_minute minutes, in two writes 5 ms apart.
int soak_program(const std::string& batch, const std::vector<std::string>& samples, double minutes, int per_minute)
{
    const int total = static_cast<int>(minutes * per_minute);
    const std::vector<std::string> settings = {"--bands", "0.05,0.1,0.2,0.4,0.8,1.8", "--threads", "2"};
    std::vector<std::string> args = {batch, "--all-records", "--follow", "--data", "follow", "--out", "live",
                                     "--refresh", "2", "--serve", "0", "--png", "live/live.png"};
    args.insert(args.end(), settings.begin(), settings.end());
    std::filesystem::create_directories("live");
    int out = -1;
    const pid_t pid = spawn(args, &out, "live.err");
    if (pid < 0) {
        std::fprintf(stderr, "can't start %s\n", batch.c_str());
        return 1;
    }
    const Clock::time_point start = Clock::now();
    std::vector<double> written_at(static_cast<std::size_t>(total) + 1, -1);
    std::mutex mutex;  // guards written_at and refreshes
    std::atomic<int> written{0};
    // The program's lines, read as they come: each refresh says its files.
    std::vector<std::pair<double, int>> refreshes;  // when, files
    std::thread reader([&] {
        std::FILE* in = fdopen(out, "r");
        char line[4096];
        while (in != nullptr && std::fgets(line, sizeof line, in)) {
            unsigned long long refresh = 0;
            int files = 0;
            if (std::sscanf(line, "Refresh %llu: %d files", &refresh, &files) == 2) {
                std::lock_guard<std::mutex> lock(mutex);
                refreshes.emplace_back(since(start), files);
            }
        }
        if (in != nullptr)
            std::fclose(in);
    });
    std::thread writer([&] {
        for (int n = 1; n <= total; n++) {
            const double due = 60.0 * (n - 1) / per_minute;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, due - since(start))));
            const std::string& bytes = samples[static_cast<std::size_t>((n - 1) % SAMPLE_FILES)];
            std::FILE* f = std::fopen(("follow/" + record_name(n)).c_str(), "wb");
            if (f == nullptr)
                continue;
            const std::size_t half = bytes.size() / 2;
            std::fwrite(bytes.data(), 1, half, f);
            std::fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard<std::mutex> lock(mutex);
                written_at[static_cast<std::size_t>(n)] = since(start);
            }
            std::fwrite(bytes.data() + half, 1, bytes.size() - half, f);
            std::fclose(f);
            written = n;
        }
    });
    std::printf("Following %d files at %d a minute for %.1f minutes with tremola-batch --follow\n", total, per_minute,
                minutes);
    std::fflush(stdout);
    long first_minute_kib = -1, last_kib = -1;
    for (int minute = 1; minute <= static_cast<int>(minutes); minute++) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, 60.0 * minute - since(start))));
        last_kib = process_resident_kib(pid);
        if (first_minute_kib < 0)
            first_minute_kib = last_kib;
        int counted = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            counted = refreshes.empty() ? 0 : refreshes.back().second;
        }
        std::printf("minute %d: %d files written, %d in the last refresh, resident %ld KiB\n", minute,
                    written.load(), counted, last_kib);
        std::fflush(stdout);
    }
    writer.join();
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the last files' refresh
    last_kib = process_resident_kib(pid);
    if (first_minute_kib < 0)
        first_minute_kib = last_kib;
    kill(pid, SIGINT);
    const int status = wait_status(pid);
    reader.join();
    // The delay of each file: to the first refresh that counts it.
    double largest_delay = 0;
    int never = 0;
    std::size_t r = 0;
    for (int n = 1; n <= total; n++) {
        while (r < refreshes.size() && refreshes[r].second < n)
            r++;
        if (r == refreshes.size()) {
            never++;
            continue;
        }
        largest_delay = std::max(largest_delay, refreshes[r].first - written_at[static_cast<std::size_t>(n)]);
    }
    // The same result files as --all-records over the finished folder.
    std::vector<std::string> whole = {batch, "--all-records", "--data", "follow", "--out", "whole"};
    whole.insert(whole.end(), settings.begin(), settings.end());
    int whole_out = -1;
    const pid_t whole_pid = spawn(whole, &whole_out, "whole.err");
    std::thread drain([&] {
        char block[4096];
        while (read(whole_out, block, sizeof block) > 0) {
        }
        close(whole_out);
    });
    const int whole_status = whole_pid < 0 ? -1 : wait_status(whole_pid);
    drain.join();
    bool identical = status == 0 && whole_status == 0;
    for (const char* name : {"output_full/mereni__16_2.csv", "output/mereni__16__2_c.csv", "output/mereni_spektrum.csv",
                             "output/quality.csv", "output/fom_bands.csv", "output/separation.csv"}) {
        const std::string a = file_bytes(std::string("live/") + name), b = file_bytes(std::string("whole/") + name);
        if (a.empty() || a != b) {
            identical = false;
            std::printf("%s differs from --all-records'\n", name);
        }
    }
    std::printf("Ended by SIGINT with status %d; result files identical to --all-records over the finished "
                "folder: %s (goal: yes)\n", status, identical ? "yes" : "NO");
    std::printf("Refreshes: %zu, the last counting %d of %d files; files never counted: %d\n", refreshes.size(),
                refreshes.empty() ? 0 : refreshes.back().second, total, never);
    std::printf("Largest delay after a file's last write began to the refresh that counts it: %.3f s (goal %.1f s)\n",
                largest_delay, DELAY_GOAL_S);
    std::printf("Resident memory of tremola-batch: %ld KiB after the first minute, %ld KiB at the end, %.3fx "
                "(goal %.1fx)\n", first_minute_kib, last_kib,
                static_cast<double>(last_kib) / static_cast<double>(first_minute_kib), MEMORY_GOAL);
    return identical && never == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    int per_minute = 1000;
    bool follower_only = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--follower-only") == 0)
            follower_only = true;
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--files-per-minute") == 0 && i + 1 < argc)
            per_minute = std::atoi(argv[++i]);
    }
    const int total = static_cast<int>(minutes * per_minute);
    if (total < 1 || per_minute < 1) {
        std::fprintf(stderr, "usage: follow_soak_bench [--minutes M] [--files-per-minute F] [--follower-only]\n");
        return 2;
    }
    const char* batch_env = std::getenv("TREMOLA_BATCH_BIN");
    const std::string batch = batch_env != nullptr ? std::filesystem::absolute(batch_env).string()
                                                   : (std::filesystem::absolute(argv[0]).parent_path() / ".." /
                                                      "tremola-batch").lexically_normal().string();
    const std::string module = find_live_module((std::filesystem::absolute(argv[0]).parent_path() / "..").string() +
                                                "/tremola-batch");
    if (!enter_sample_set(argv[0], true))
        return 1;
    std::vector<std::string> samples;
    for (int n = 1; n <= SAMPLE_FILES; n++) {
        std::FILE* f = std::fopen(("data/" + record_name(n)).c_str(), "rb");
        std::string bytes;
        char block[65536];
        for (std::size_t got; f != nullptr && (got = std::fread(block, 1, sizeof block, f)) > 0;)
            bytes.append(block, got);
        if (f != nullptr)
            std::fclose(f);
        samples.push_back(bytes);
    }
    std::filesystem::create_directory("follow");
    if (!follower_only) {
        const int result = soak_program(batch, samples, minutes, per_minute);
        leave_sample_set();
        return result;
    }

    LiveServer server;
    std::string error;
    if (!live_server_start(&server, 0, module.empty() ? nullptr : module.c_str(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Follower follower;
    FollowSetup setup;
    setup.dir = "follow";
    if (!follower_open(&follower, setup)) {
        std::fprintf(stderr, "%s\n", follower.error.c_str());
        return 1;
    }

    // The writer: file n is due at n / per_minute minutes; the time its last
    // write begins is kept: a report before it would be a report too early.
    const Clock::time_point start = Clock::now();
    std::vector<double> written_at(static_cast<std::size_t>(total) + 1, -1);
    std::mutex written_mutex;
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int n = 1; n <= total; n++) {
            const double due = 60.0 * (n - 1) / per_minute;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, due - since(start))));
            const std::string& bytes = samples[static_cast<std::size_t>((n - 1) % SAMPLE_FILES)];
            std::FILE* f = std::fopen(("follow/" + record_name(n)).c_str(), "wb");
            const std::size_t half = bytes.size() / 2;
            std::fwrite(bytes.data(), 1, half, f);
            std::fflush(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard<std::mutex> lock(written_mutex);
                written_at[static_cast<std::size_t>(n)] = since(start);
            }
            std::fwrite(bytes.data() + half, 1, bytes.size() - half, f);
            std::fclose(f);
            written = n;
        }
    });

    // Each file is read as a measurement reads it, into a block of pulses,
    // and measured at the start tail start and multiplier.
    const RecordSource source = awd_record_source(RecordLayout{}, 1);
    PulseBlock block;
    allocate_source_block(source, &block);
    std::vector<float> max(static_cast<std::size_t>(block.capacity)), min(max), ratio(max);
    std::vector<int> max_index(static_cast<std::size_t>(block.capacity));
    RecordReport file_report;
    RecordCarry carry;
    LiveSnapshot snapshot;
    snapshot.data_dir = setup.dir;
    LiveRateMeter meter;
    std::vector<FollowEvent> events;
    int reported = 0;
    bool in_order = true;
    int early = 0;
    double largest_delay = 0;
    long first_minute_kib = -1, last_kib = -1;
    int next_minute = 1;
    Clock::time_point next_refresh = Clock::now();
    std::printf("Following %d files at %d a minute for %.1f minutes\n", total, per_minute, minutes);
    while (reported < total && since(start) < 60.0 * minutes + 30.0) {
        events.clear();
        if (follower_wait(&follower, 100, nullptr, &events) == FOLLOW_ERROR) {
            std::fprintf(stderr, "%s\n", follower.error.c_str());
            break;
        }
        for (const FollowEvent& e : events) {
            in_order = in_order && e.kind == FOLLOW_COMPLETE && e.number == reported + 1;
            reported++;
            {
                std::lock_guard<std::mutex> lock(written_mutex);
                const double at = written_at[static_cast<std::size_t>(std::clamp(e.number, 1, total))];
                early += at < 0 ? 1 : 0;
                largest_delay = std::max(largest_delay, since(start) - at);
            }
            read_record_block(source, e.path.c_str(), &carry, &block, &file_report);
            measure_pulse_block(block.samples.data(), block.pulses, block.slots, START_INTEGRATION_OFFSET,
                                START_RATIO_MULTIPLIER,
                                PulseMeasures{max.data(), min.data(), max_index.data(), ratio.data()});
            snapshot.files++;
            snapshot.pulses += static_cast<std::uint64_t>(block.pulses);
            snapshot.last_file = e.path;
        }
        if (Clock::now() >= next_refresh) {
            snapshot.refresh++;
            snapshot.elapsed_s = since(start);
            live_rate_add(&meter, snapshot.elapsed_s, snapshot.pulses, snapshot.files);
            live_rates(meter, &snapshot.pulses_per_s, &snapshot.files_per_s);
            live_server_publish(&server, snapshot);
            next_refresh += std::chrono::milliseconds(REFRESH_MS);
        }
        if (since(start) >= 60.0 * next_minute) {
            last_kib = resident_kib();
            if (first_minute_kib < 0)
                first_minute_kib = last_kib;
            std::printf("minute %d: %d files written, %d reported, %.0f pulses/s, resident %ld KiB\n", next_minute,
                        written.load(), reported, snapshot.pulses_per_s, last_kib);
            std::fflush(stdout);
            next_minute++;
        }
    }
    writer.join();
    follower_close(&follower);
    live_server_stop(&server);
    last_kib = resident_kib();
    if (first_minute_kib < 0)
        first_minute_kib = last_kib;
    const bool right = reported == total && in_order && early == 0;
    std::printf("Files reported: %d of %d written, each once, in order and none early: %s (goal: yes)\n", reported,
                total, right ? "yes" : "NO");
    std::printf("Largest delay after a file's last write began: %.3f s (goal %.1f s)\n", largest_delay, DELAY_GOAL_S);
    std::printf("Resident memory: %ld KiB after the first minute, %ld KiB at the end, %.3fx (goal %.1fx)\n",
                first_minute_kib, last_kib, static_cast<double>(last_kib) / static_cast<double>(first_minute_kib),
                MEMORY_GOAL);
    leave_sample_set();
    return right ? 0 : 1;
}
