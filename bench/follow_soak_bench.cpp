// A long following: a writer thread puts record files into a data folder at
// the digitizer's pace (by default 1,000 files a minute for 10 minutes, each
// in two writes, copies of the 200 sample files under rising numbers), while
// the follower reports them, each reported file is read and measured as the
// measurement reads and measures it, and the live page gets a snapshot
// every 2 s. Checks that every file is reported once, in order, and prints
// the resident memory each minute: it should stay flat (goal: the last
// minute within 1.1 times the first), and the largest delay between a
// file's last write and its report (goal: 3 s).
//
//   follow_soak_bench [--minutes M] [--files-per-minute F]
//
// Needs the sample maker (TREMOLA_SAMPLE_MAKER, or tools/ beside bench/) and
// the live page's module beside the programs (tremola_live.so in the build
// folder). The data folder is removed at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    int per_minute = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--files-per-minute") == 0)
            per_minute = std::atoi(argv[i + 1]);
    }
    const int total = static_cast<int>(minutes * per_minute);
    if (total < 1 || per_minute < 1) {
        std::fprintf(stderr, "usage: follow_soak_bench [--minutes M] [--files-per-minute F]\n");
        return 2;
    }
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
