// A whole measurement read on worker threads and summed in file order.
// Reads and writes no AppState field.
//
// Workers take the files in number order from a shared counter, read each
// with an unknown carry (what a file hands the next: the repeated sample
// value and the stamp numbers), measure it and add it to their own totals.
// The calling thread walks the files in order behind them: it reports each
// file, keeps the true carry, and reads again, with that carry, the rare file
// whose reading used it; only such a file's pulses are left to it. Every sum
// is of integers, so the totals do not depend on which thread read a file.
#include "batch/measurement.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "analysis/analysis.h"
#include "analysis/map_files.h"
#include "analysis/result_files.h"
#include "core/format.h"

namespace {

// The digitizer's file names: "DC440 Ch" channel "_" number ".awd".
constexpr char NAME_PREFIX[] = "DC440 Ch";
constexpr char NAME_SUFFIX[] = ".awd";
constexpr std::size_t MAX_RECORD_NUMBER_DIGITS = 9;

// Files read ahead of the in-order walk at most: the memory of the walk's
// bookkeeping stays fixed however long the measurement.
constexpr int RING_SLOTS = 1024;

// The window program's 100 slots per pulse, of which 83 hold samples.
constexpr int WINDOW_SLOTS = SAMPLES_PER_PULSE;

// Cells of the summed map: the rows and columns the map files cover.
constexpr std::size_t MAP_CELLS = static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS;

// The progress line is rewritten at most this often.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

constexpr double BYTES_PER_MB = 1e6;
constexpr double MS_PER_SECOND = 1000.0;

// Set by Ctrl-C; workers and the walk stop at the next file.
std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

extern "C" void on_interrupt(int)
{
    interrupt_requested.store(true);
}

}  // namespace

RecordLayout measurement_layout(const MeasurementOptions& o)
{
    RecordLayout layout;
    layout.samples_per_segment = o.samples;
    layout.segments_per_file = o.segments;
    layout.slots_per_pulse = o.samples <= WINDOW_SLOTS ? WINDOW_SLOTS : o.samples;
    return layout;
}

// The number of a file name of the channel, or 0 for any other name.
static int record_number_of(const std::string& name, const std::string& prefix)
{
    const std::size_t suffix_length = sizeof NAME_SUFFIX - 1;
    if (name.size() <= prefix.size() + suffix_length || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix_length, suffix_length, NAME_SUFFIX) != 0)
        return 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - suffix_length;
    // "%d" writes no sign and no leading zero: "_07" is some other file.
    if (*first == '0' || static_cast<std::size_t>(last - first) > MAX_RECORD_NUMBER_DIGITS)
        return 0;
    for (const char* p = first; p < last; p++)
        if (*p < '0' || *p > '9')
            return 0;
    int number = 0;
    std::from_chars(first, last, number);
    return number;
}

bool list_record_numbers(const char* dir, int channel, std::vector<int>* numbers)
{
    numbers->clear();
    const std::string prefix = NAME_PREFIX + std::to_string(channel) + "_";
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const int number = record_number_of(it->path().filename().string(), prefix);
        if (number > 0)
            numbers->push_back(number);
    }
    std::sort(numbers->begin(), numbers->end());
    return true;
}

void allocate_file_pulses(const RecordLayout& layout, FilePulses* file)
{
    file->layout = layout;
    const std::size_t n = static_cast<std::size_t>(layout.segments_per_file);
    file->samples.assign(n * static_cast<std::size_t>(layout.slots_per_pulse), 0.0f);
    file->max.assign(n, 0.0f);
    file->min.assign(n, 0.0f);
    file->ratio.assign(n, 0.0f);
    file->max_index.assign(n, 0);
    file->stamps.assign(RECORD_STAMPS, 0);
    file->pulses = 0;
}

RecordFileResult read_measured_file(const char* path, FilePulses* file, RecordCarry* carry)
{
    const RecordLayout& layout = file->layout;
    const RecordFileResult result =
        read_record_path_stamped(path, layout, file->samples.data(), file->samples.size(), carry, file->stamps.data());
    const int per = layout.samples_per_segment;
    const std::size_t slots = static_cast<std::size_t>(layout.slots_per_pulse);
    file->pulses = result.opened ? (result.samples_placed + per - 1) / per : 0;  // as pulses_reached below
    // The window's pulse store starts zeroed: the slots of a pulse that no
    // line reached hold 0, not what the file before left there. Only the
    // pulses the file reached are measured.
    for (int p = 0; p < file->pulses; p++) {
        float* pulse = &file->samples[static_cast<std::size_t>(p) * slots];
        const int filled = p == file->pulses - 1 && result.samples_placed % per != 0 ? result.samples_placed % per : per;
        std::fill(pulse + filled, pulse + slots, 0.0f);
    }
    smooth_pulses(file->samples.data(), file->pulses, layout.slots_per_pulse);
    return result;
}

void measure_file(FilePulses* file, int integration_offset, int ratio_multiplier)
{
    measure_pulse_block(file->samples.data(), file->pulses, file->layout.slots_per_pulse, integration_offset,
                        ratio_multiplier,
                        PulseMeasures{file->max.data(), file->min.data(), file->max_index.data(), file->ratio.data()});
}

static void size_totals(const MeasurementPass& pass, MeasurementTotals* t)
{
    t->map.reset();
    t->map_used.assign(pass.map ? (MAP_CELLS + MAP_CHUNK - 1) / MAP_CHUNK : 0, 0);
    if (pass.map) {
        t->map.reset(static_cast<std::uint64_t*>(std::calloc(MAP_CELLS, sizeof(std::uint64_t))));
        if (t->map == nullptr)
            throw std::bad_alloc();
    }
    t->spectrum.assign(SPECTRUM_CHANNELS, 0);
    t->histograms.assign(static_cast<std::size_t>(pass.offset_count) * RATIO_HISTOGRAM_BINS, 0);
    t->pulses = 0;
    t->bad = 0;
    t->largest = -100.0f;
    t->separation.reset();
    if (pass.bands != nullptr) {
        t->separation = std::make_unique<SeparationHistograms>();
        clear_separation_histograms(*pass.bands, pass.ratio_multiplier, t->separation.get());
    }
}

// Measures a read file at every tail start of the pass and adds it to *t;
// `rows` (null, or room for the file's pulses) gets the table's rows of the
// first tail start.
static void add_file(const MeasurementPass& pass, int number, FilePulses* file, MeasurementTotals* t,
                     PulseRow* rows)
{
    const double channels_per_volt = map_channels_per_volt(pass.measurement_range);
    const double full_scale = static_cast<double>(pass.ratio_multiplier) * RATIO_SCALE;
    for (int s = 0; s < pass.offset_count; s++) {
        measure_file(file, pass.first_offset + s, pass.ratio_multiplier);
        std::uint64_t* histogram = &t->histograms[static_cast<std::size_t>(s) * RATIO_HISTOGRAM_BINS];
        for (int k = 0; k < file->pulses; k++) {
            const int bin = band_ratio_bin(pass.band, full_scale, file->max[k], file->ratio[k]);
            if (bin >= 0)
                histogram[bin]++;
        }
        if (s != 0)
            continue;
        // The maxima do not depend on the tail start: count them once.
        for (int k = 0; k < file->pulses; k++) {
            const float max = file->max[k];
            if (max > t->largest)
                t->largest = max;
            int row, column;
            const MapPlace c = place_in_map(max, file->ratio[k], channels_per_volt, &row, &column);
            if (rows != nullptr) {
                const bool in_map = c == PULSE_IN_MAP;
                rows[k] = PulseRow{0, number, k + 1, k < RECORD_STAMPS ? file->stamps[static_cast<std::size_t>(k)] : 0,
                                   max, file->ratio[k], in_map ? row : -1, in_map ? column : -1,
                                   static_cast<std::uint8_t>(c != PULSE_BAD),
                                   static_cast<std::uint8_t>(pass.line != nullptr
                                                                 ? classify_pulse(max, file->ratio[k], *pass.line)
                                                                 : PULSE_UNCLASSIFIED)};
            }
            if (t->separation != nullptr)
                add_pulse_to_histograms(max, file->ratio[k], t->separation.get());
            if (c == PULSE_BAD) {
                t->bad++;
                continue;
            }
            const int channel = spectrum_channel(max);
            if (channel >= 0)
                t->spectrum[static_cast<std::size_t>(channel)]++;
            // Cell [0][0] is neither shown nor stored, as in every analysis run.
            if (pass.map && c == PULSE_IN_MAP && row < TRIPLE_ROWS && column < TRIPLE_COLUMNS &&
                (row != 0 || column != 0)) {
                const std::size_t cell = static_cast<std::size_t>(row) * TRIPLE_COLUMNS + static_cast<std::size_t>(column);
                t->map[cell]++;
                t->map_used[cell / MAP_CHUNK] = 1;
            }
        }
        t->pulses += static_cast<std::uint64_t>(file->pulses);
    }
}

static void add_totals(const MeasurementTotals& from, MeasurementTotals* to)
{
    if (from.map != nullptr && to->map != nullptr)
        for (std::size_t chunk = 0; chunk < from.map_used.size(); chunk++) {
            if (!from.map_used[chunk])
                continue;
            to->map_used[chunk] = 1;
            const std::size_t end = std::min(MAP_CELLS, (chunk + 1) * MAP_CHUNK);
            for (std::size_t i = chunk * MAP_CHUNK; i < end; i++)
                to->map[i] += from.map[i];
        }
    for (std::size_t i = 0; i < from.spectrum.size(); i++)
        to->spectrum[i] += from.spectrum[i];
    if (from.separation != nullptr && to->separation != nullptr)
        add_separation_histograms(*from.separation, to->separation.get());
    for (std::size_t i = 0; i < from.histograms.size(); i++)
        to->histograms[i] += from.histograms[i];
    to->pulses += from.pulses;
    to->bad += from.bad;
    if (from.largest > to->largest)
        to->largest = from.largest;
}

namespace {

// One file between a worker and the in-order walk.
struct RingSlot {
    RecordFileResult result;
    RecordCarry carry_out;       // the carry after the file, read with a zero carry
    std::vector<PulseRow> rows;  // with a pulse table or the pulses by the line: the file's rows
    std::vector<float> samples;  // with the pulses by the line: the file's samples
    bool ready;
};

// The pass's shared state. The mutex guards `ready` of the slots and `walked`.
struct PassShared {
    const MeasurementPass* pass;
    const std::vector<int>* numbers;
    int threads;
    std::atomic<int> next{0};
    std::atomic<std::uint64_t> bytes{0};        // for the progress line: what the workers read
    std::atomic<int> files_done{0};
    std::atomic<std::uint64_t> pulses_done{0};
    std::mutex mutex;
    std::condition_variable file_done;    // a worker finished a file
    std::condition_variable slot_free;    // the walk passed a file
    int walked = 0;                       // files the walk has passed
    std::vector<RingSlot> ring;
    int ring_slots;
};

// The pulses a file reached: those that got at least one sample line.
int pulses_reached(const RecordLayout& layout, const RecordFileResult& r)
{
    return r.opened ? (r.samples_placed + layout.samples_per_segment - 1) / layout.samples_per_segment : 0;
}

// A file whose reading took something from the carry: its pulses or its
// stamps depend on the file before, so the walk reads it again.
bool used_carry(const RecordFileResult& r)
{
    return r.opened && (r.leading_repeats > 0 || r.stamps_used_carry);
}

void record_path(char* buffer, std::size_t size, const MeasurementPass& pass, int number)
{
    format_text(buffer, size, "%s/%s%d_%d%s", pass.data_dir, NAME_PREFIX, pass.channel, number, NAME_SUFFIX);
}

void worker(PassShared* shared, MeasurementTotals* totals)
{
    const MeasurementPass& pass = *shared->pass;
    FilePulses file;
    allocate_file_pulses(pass.layout, &file);
    char path[MEASUREMENT_PATH_SIZE + 64];
    const int count = static_cast<int>(shared->numbers->size());
    for (;;) {
        const int i = shared->next.fetch_add(1);
        if (i >= count || interrupt_requested.load())
            return;
        {
            std::unique_lock lock(shared->mutex);
            if (i >= shared->walked + shared->ring_slots && !interrupt_requested.load()) {
                // The ring is full: wake the walk, which may sleep until its
                // next progress tick, and go on once half the ring is free,
                // not at the first free slot, which would switch threads for
                // every file from here on.
                shared->file_done.notify_one();
                shared->slot_free.wait(lock, [&] {
                    return i < shared->walked + shared->ring_slots / 2 || interrupt_requested.load();
                });
            }
        }
        if (interrupt_requested.load())
            return;
        const int number = (*shared->numbers)[static_cast<std::size_t>(i)];
        record_path(path, sizeof path, pass, number);
        RecordCarry carry;
        const RecordFileResult result = read_measured_file(path, &file, &carry);
        // The slot is this worker's until the walk has passed file i.
        RingSlot& slot = shared->ring[static_cast<std::size_t>(i % shared->ring_slots)];
        if (result.opened && !used_carry(result)) {
            add_file(pass, number, &file, totals, slot.rows.empty() ? nullptr : slot.rows.data());
            if (pass.by_line != nullptr)
                std::copy(file.samples.begin(), file.samples.end(), slot.samples.begin());
        }
        shared->bytes.fetch_add(result.bytes);
        shared->files_done.fetch_add(1);
        shared->pulses_done.fetch_add(static_cast<std::uint64_t>(pulses_reached(pass.layout, result)));
        {
            std::lock_guard lock(shared->mutex);
            slot.result = result;
            slot.carry_out = carry;
            slot.ready = true;
        }
        // Only the walk waits for it. It walks every file that is ready each
        // time it wakes, so waking it for each file would cost a switch of
        // threads per file; it wakes at its progress ticks, when the ring
        // is full, and for the last files.
        if (i >= count - shared->threads)
            shared->file_done.notify_one();
    }
}

// The carry after a file read with a zero carry, made true: what the file
// did not set itself stays as it came in.
void advance_carry(const RecordFileResult& r, const RecordCarry& read_out, RecordCarry* carry)
{
    if (!r.opened)
        return;
    if (r.samples_placed > r.leading_repeats)  // a sample line gave a number
        carry->sample_value = read_out.sample_value;
    if (r.stamp_seen) {
        carry->stamp_high = read_out.stamp_high;
        carry->stamp_low = read_out.stamp_low;
        carry->last_stamp = read_out.last_stamp;
    }
}

// True when report_file has something to say about the file.
bool file_has_news(const MeasurementPass& pass, const RecordFileResult& r)
{
    const int room = pass.layout.samples_per_segment * pass.layout.segments_per_file;
    return !r.opened || r.read_error || r.dropped > 0 || r.bytes == 0 || r.binary_bytes > 0 ||
           r.samples_placed < room || r.truncated > 0 ||
           (r.samples_placed > 0 && r.numberless == static_cast<std::uint64_t>(r.samples_placed));
}

void report_file(const MeasurementPass& pass, const char* path, const RecordFileResult& r, int pulses)
{
    if (!r.opened) {
        console_error("%s: can't open the file (%s); skipped.\n", path,
                      r.directory ? "a folder" : std::strerror(r.open_errno));
        return;
    }
    if (r.read_error)
        console_error("Warning: reading %s failed; the rest of the file was skipped.\n", path);
    const int room = pass.layout.samples_per_segment * pass.layout.segments_per_file;
    if (r.dropped > 0)
        console_error("Warning: %s holds %" PRIu64 " sample lines beyond the %d that fill its %d pulses;"
                      " they were dropped.\n",
                      path, r.dropped, room, pass.layout.segments_per_file);
    if (r.bytes == 0)
        console_error("Warning: %s is empty; it holds no pulses.\n", path);
    else if (r.binary_bytes > 0)
        console_error("Warning: %s holds %" PRIu64 " bytes that are not text; read as far as it goes"
                      " (%d pulses).\n", path, r.binary_bytes, pulses);
    else if (r.samples_placed < room)
        console_error("Warning: %s holds only %d of %d sample lines; read as far as it goes (%d pulses).\n",
                      path, r.samples_placed, room, pulses);
    if (r.binary_bytes == 0)
        warn_about_sample_lines(path, r);
}

void report_missing(const MeasurementPass& pass, int from, int to)
{
    if (from == to)
        console_error("%s/%s%d_%d%s is missing; skipped.\n", pass.data_dir, NAME_PREFIX, pass.channel, from,
                      NAME_SUFFIX);
    else
        console_error("%s/%s%d_%d%s to _%d%s are missing (%d files); skipped.\n", pass.data_dir, NAME_PREFIX,
                      pass.channel, from, NAME_SUFFIX, to, NAME_SUFFIX, to - from + 1);
}

bool stderr_is_terminal()
{
#if defined(__unix__) || defined(__APPLE__)
    return isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

// "\r" and the line. The rate and the time left wait for half a second of
// reading: before that they mean little.
void show_progress(int done, int count, std::uint64_t pulses, std::uint64_t bytes, double seconds)
{
    constexpr double STEADY_SECONDS = 0.5;
    if (seconds < STEADY_SECONDS || done == 0) {
        std::fprintf(stderr, "\r%d of %d files, %" PRIu64 " pulses   ", done, count, pulses);
    } else {
        const double mb_per_s = static_cast<double>(bytes) / BYTES_PER_MB / seconds;
        const double left = seconds * (count - done) / done;
        std::fprintf(stderr, "\r%d of %d files, %" PRIu64 " pulses, %.1f MB/s, %.0f s left   ", done, count, pulses,
                     mb_per_s, left);
    }
    std::fflush(stderr);
}

void clear_progress()
{
    std::fprintf(stderr, "\r%*s\r", 72, "");
    std::fflush(stderr);
}

}  // namespace

bool run_measurement_pass(const MeasurementPass& pass, const std::vector<int>& numbers, MeasurementTotals* totals,
                          MeasurementReport* report)
{
    *report = MeasurementReport{};
    size_totals(pass, totals);
    const int count = static_cast<int>(numbers.size());
    report->files_listed = count;
    const int threads = pass.threads < 1 ? 1 : pass.threads;

    PassShared shared;
    shared.pass = &pass;
    shared.numbers = &numbers;
    shared.threads = threads;
    // With a pulse table each slot holds a file's rows: fewer slots for
    // longer files, enough for every thread to read ahead.
    // The pulses by the line need the files' samples as well.
    constexpr int TABLE_RING_ROWS = 1 << 16;
    const int segments = pass.layout.segments_per_file;
    const bool with_rows = pass.table != nullptr || pass.by_line != nullptr;
    shared.ring_slots = !with_rows ? RING_SLOTS : std::clamp(TABLE_RING_ROWS / segments, 4 * threads, RING_SLOTS);
    shared.ring.assign(static_cast<std::size_t>(shared.ring_slots), RingSlot{});
    for (RingSlot& slot : shared.ring) {
        if (with_rows)
            slot.rows.resize(static_cast<std::size_t>(segments));
        if (pass.by_line != nullptr)
            slot.samples.resize(static_cast<std::size_t>(segments) *
                                static_cast<std::size_t>(pass.layout.slots_per_pulse));
    }
    std::vector<MeasurementTotals> worker_totals(static_cast<std::size_t>(threads));
    for (MeasurementTotals& t : worker_totals)
        size_totals(pass, &t);

    interrupt_requested.store(false);
    const auto previous_handler = std::signal(SIGINT, on_interrupt);
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; w++)
        pool.emplace_back(worker, &shared, &worker_totals[static_cast<std::size_t>(w)]);

    // The in-order walk: reports, the true carry, the files read again.
    // The progress line counts what the workers finished, which runs ahead.
    const bool progress = pass.progress && stderr_is_terminal();
    const auto start = std::chrono::steady_clock::now();
    auto last_shown = start - PROGRESS_INTERVAL;
    bool shown = false;
    const auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!progress || now - last_shown < PROGRESS_INTERVAL)
            return;
        show_progress(shared.files_done.load(), count, shared.pulses_done.load(), shared.bytes.load(),
                      std::chrono::duration<double>(now - start).count());
        last_shown = now;
        shown = true;
    };
    FilePulses again;
    allocate_file_pulses(pass.layout, &again);
    RecordCarry carry;
    char path[MEASUREMENT_PATH_SIZE + 64];
    int previous_number = 0;
    std::uint64_t table_rows = 0;  // the rows given to the table: the next one's index
    for (int i = 0; i < count; i++) {
        RingSlot& ring_slot = shared.ring[static_cast<std::size_t>(i % shared.ring_slots)];
        RecordFileResult result;
        RecordCarry carry_out;
        {
            std::unique_lock lock(shared.mutex);
            while (!ring_slot.ready && !interrupt_requested.load()) {
                shared.file_done.wait_for(lock, PROGRESS_INTERVAL);
                tick();
            }
            if (!ring_slot.ready)
                break;
            result = ring_slot.result;
            carry_out = ring_slot.carry_out;
            ring_slot.ready = false;
        }
        const int number = numbers[static_cast<std::size_t>(i)];
        const bool missing = number > previous_number + 1;
        if (!pass.quiet && shown && (missing || file_has_news(pass, result))) {
            clear_progress();
            shown = false;
        }
        if (missing) {
            report->files_missing += number - previous_number - 1;
            if (!pass.quiet)
                report_missing(pass, previous_number + 1, number - 1);
        }
        previous_number = number;
        record_path(path, sizeof path, pass, number);
        PulseRow* rows = ring_slot.rows.empty() ? nullptr : ring_slot.rows.data();
        const float* samples = ring_slot.samples.data();
        if (used_carry(result)) {
            result = read_measured_file(path, &again, &carry);
            add_file(pass, number, &again, totals, rows);
            samples = again.samples.data();
        } else {
            advance_carry(result, carry_out, &carry);
        }
        const int pulses = pulses_reached(pass.layout, result);
        if (!pass.quiet)
            report_file(pass, path, result, pulses);
        if (result.opened) {
            report->files_read++;
            report->span_ms += record_span_ms(result);
            report->bytes += result.bytes;
        }
        if (pass.table != nullptr) {
            for (int k = 0; k < pulses; k++)
                rows[k].index = table_rows++;
            pulse_table_add(pass.table, rows, pulses);
        }
        if (pass.by_line != nullptr) {
            const int slots = pass.layout.slots_per_pulse;
            for (int k = 0; k < pulses; k++)
                pulses_by_line_add(pass.by_line, static_cast<PulseClass>(rows[k].pulse_class),
                                   &samples[static_cast<std::size_t>(k) * static_cast<std::size_t>(slots)], slots);
        }
        {
            std::lock_guard lock(shared.mutex);
            shared.walked = i + 1;
        }
        shared.slot_free.notify_all();
        tick();
    }
    if (interrupt_requested.load()) {
        std::lock_guard lock(shared.mutex);
        shared.slot_free.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    if (shown)
        clear_progress();
    std::signal(SIGINT, previous_handler == SIG_ERR ? SIG_DFL : previous_handler);
    report->interrupted = interrupt_requested.load();
    for (const MeasurementTotals& t : worker_totals)
        add_totals(t, totals);
    return !report->interrupted;
}

bool measurement_histogram(const MeasurementTotals& totals, int offset_index, int ratio_multiplier,
                           RatioHistogram* histogram)
{
    histogram->full_scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    std::uint64_t entries = 0;
    const std::uint64_t* counts = &totals.histograms[static_cast<std::size_t>(offset_index) * RATIO_HISTOGRAM_BINS];
    for (int b = 0; b < RATIO_HISTOGRAM_BINS; b++) {
        entries += counts[b];
        histogram->counts[b] = counts[b] > INT_MAX ? INT_MAX : static_cast<int>(counts[b]);
    }
    histogram->entries = entries > INT_MAX ? INT_MAX : static_cast<int>(entries);
    return entries <= INT_MAX;
}
