// A pass over a whole measurement: worker threads read and measure the
// files, an in-order walk behind them reports and puts the carry right.
// Reads and writes no AppState field.
//
// Workers take the files in number order from a shared counter, read each
// through the record source with an unknown carry (what a file hands the
// next: the repeated sample value and the stamp numbers), measure it and add
// it to their own sums. The calling thread walks the files in order behind
// them: it reports each file, keeps the true carry, and reads again, with
// that carry, the rare file whose reading used it (the record source's
// carry rule); only such a file's pulses are left to it. Every sum is of
// integers, so the sums do not depend on which thread read a file.
#include "batch/measurement_pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

#include "analysis/analysis.h"
#include "analysis/result_files.h"
#include "batch/charge_pass.h"
#include "batch/format_input.h"
#include "batch/interrupt.h"
#include "batch/methods_pass.h"
#include "batch/quality_report.h"
#include "core/format.h"
#include "input/record_folder.h"

namespace {

// Files read ahead of the in-order walk at most: the memory of the walk's
// bookkeeping stays fixed however long the measurement.
constexpr int RING_SLOTS = 1024;

// With a pulse table each slot holds a file's rows: fewer slots for longer
// files, but at least this many per thread.
constexpr int TABLE_RING_ROWS = 1 << 16;
constexpr int TABLE_RING_SLOTS_PER_THREAD = 4;

// A thread's buffers: one file's pulses and their measures, sized once.
struct FileBuffers {
    PulseBlock block;
    std::vector<float> max, min, ratio;
    std::vector<float> values;  // one method's values (methods_pass.h)
    std::vector<int> max_index;
    std::vector<char> path;
};

void allocate_buffers(const RecordSource& source, const char* data_dir, FileBuffers* b)
{
    allocate_source_block(source, &b->block);
    const std::size_t n = static_cast<std::size_t>(b->block.capacity);
    b->max.assign(n, 0.0f);
    b->min.assign(n, 0.0f);
    b->ratio.assign(n, 0.0f);
    b->values.assign(n, 0.0f);
    b->max_index.assign(n, 0);
    b->path.assign(std::strlen(data_dir) + RECORD_NAME_ROOM, '\0');
}

const char* file_path(const MeasurementPass& pass, int number, FileBuffers* b)
{
    record_file_path(b->path.data(), b->path.size(), pass.data_dir, pass.channel, number);
    return b->path.data();
}

// Checks the quality of a read file's pulses (with check_quality, counting
// them by flag into *quality, else leaving it zero), measures the file at
// every tail start of the pass (charges without waveforms by their own
// gates, batch/charge_pass.h), then by its other methods, and adds it to
// *sums; `rows` (null, or room for the file's pulses) gets the table's rows
// of the first tail start, all but their index, which only the walk knows.
void count_file(const MeasurementPass& pass, const RecordSource& source, int number, FileBuffers* b,
                Accumulator* sums, PulseRow* rows, QualityCounts* quality)
{
    *quality = QualityCounts{};
    if (pass.check_quality)
        check_block_quality(source, &b->block, quality);
    const PulseBlock& block = b->block;
    // Flagged pulses stay out of the sums and get no class.
    const std::uint8_t* left_out = pass.check_quality && !pass.keep_flagged ? block.flags.data() : nullptr;
    const PulseMeasures out{b->max.data(), b->min.data(), b->max_index.data(), b->ratio.data()};
    const MeasuredPulses measured{block.pulses, b->max.data(), b->ratio.data(), left_out};
    for (int s = 0; s < pass.offset_count; s++) {
        if (block.content == PULSE_CHARGES)
            measure_block_charges(block, pass.formats->charge_range, pass.ratio_multiplier, out);
        else
            measure_pulse_block(block.samples.data(), block.pulses, block.slots, pass.first_offset + s,
                                pass.ratio_multiplier, out);
        accumulator_add(sums, s, measured);
        if (s != 0 || rows == nullptr)
            continue;
        const double channels_per_volt = map_channels_per_volt(pass.measurement_range);
        for (int k = 0; k < block.pulses; k++) {
            const std::size_t i = static_cast<std::size_t>(k);
            int row, column;
            const MapPlace c = place_in_map(b->max[i], b->ratio[i], channels_per_volt, &row, &column);
            const bool in_map = c == PULSE_IN_MAP;
            const PulseClass pulse_class = pass.line != nullptr && (left_out == nullptr || left_out[k] == 0)
                                               ? classify_pulse(b->max[i], b->ratio[i], *pass.line)
                                               : PULSE_UNCLASSIFIED;
            rows[k] = PulseRow{0, number, block.pulse_in_file[i], block.time_ps[i], b->max[i], b->ratio[i],
                               in_map ? row : -1, in_map ? column : -1, static_cast<std::uint8_t>(c != PULSE_BAD),
                               static_cast<std::uint8_t>(pulse_class), block.flags[i]};
        }
        if (block.content == PULSE_CHARGES)
            show_charges_in_rows(block, rows);
    }
    if (pass.methods != nullptr)
        count_methods(*pass.methods, pass.offset_count, block, left_out, b->max.data(), b->max_index.data(),
                      b->ratio.data(), b->values.data(), sums, rows);
}

// One file between a worker and the in-order walk.
struct RingSlot {
    RecordReport report;
    RecordCarry carry_out;       // the carry after the file, read with a zero carry
    bool counted;                // the worker's read stands whatever the true carry: it is in the worker's sums
    std::vector<PulseRow> rows;  // with a pulse table or the pulses by the line: the file's rows
    std::vector<float> samples;  // with the pulses by the line: the file's samples
    QualityCounts quality;       // counted: the file's pulses by quality flag
    bool ready;
};

// The pass's shared state. The mutex guards `ready` of the slots and `walked`.
struct PassShared {
    const MeasurementPass* pass;
    RecordSource source;
    const std::vector<int>* numbers;
    int threads;
    std::atomic<int> next{0};
    std::atomic<std::uint64_t> bytes{0};  // for the progress line: what the workers read
    std::atomic<int> files_done{0};
    std::atomic<std::uint64_t> pulses_done{0};
    std::mutex mutex;
    std::condition_variable file_done;  // a worker finished a file
    std::condition_variable slot_free;  // the walk passed a file
    int walked = 0;                     // files the walk has passed
    std::vector<RingSlot> ring;
    int ring_slots;
};

void worker(PassShared* shared, Accumulator* sums)
{
    const MeasurementPass& pass = *shared->pass;
    FileBuffers buffers;
    allocate_buffers(shared->source, pass.data_dir, &buffers);
    const PulseBlock& block = buffers.block;
    const int count = static_cast<int>(shared->numbers->size());
    const bool keep_samples = pass.by_line != nullptr || pass.rejected != nullptr || methods_write_by_line(pass.methods);
    for (;;) {
        const int i = shared->next.fetch_add(1);
        if (i >= count || interrupt_requested())
            return;
        {
            std::unique_lock lock(shared->mutex);
            if (i >= shared->walked + shared->ring_slots && !interrupt_requested()) {
                // The ring is full: wake the walk, which may sleep until its
                // next progress tick, and go on once half the ring is free,
                // not at the first free slot, which would switch threads for
                // every file from here on.
                shared->file_done.notify_one();
                shared->slot_free.wait(lock, [&] {
                    return i < shared->walked + shared->ring_slots / 2 || interrupt_requested();
                });
            }
        }
        if (interrupt_requested())
            return;
        const int number = (*shared->numbers)[static_cast<std::size_t>(i)];
        RecordCarry carry;
        RecordReport report;
        read_record_block(shared->source, file_path(pass, number, &buffers), &carry, &buffers.block, &report);
        // The slot is this worker's until the walk has passed file i.
        RingSlot& slot = shared->ring[static_cast<std::size_t>(i % shared->ring_slots)];
        const bool counted = !carry_used(report.file);
        if (counted) {
            count_file(pass, shared->source, number, &buffers, sums, slot.rows.empty() ? nullptr : slot.rows.data(),
                       &slot.quality);
            if (keep_samples)
                std::copy_n(block.samples.begin(),
                            static_cast<std::size_t>(block.pulses) * static_cast<std::size_t>(block.slots),
                            slot.samples.begin());
        }
        shared->bytes.fetch_add(report.file.bytes);
        shared->files_done.fetch_add(1);
        shared->pulses_done.fetch_add(static_cast<std::uint64_t>(report.pulses));
        {
            std::lock_guard lock(shared->mutex);
            slot.report = report;
            slot.carry_out = carry;
            slot.counted = counted;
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

}  // namespace

bool run_measurement_pass(const MeasurementPass& pass, const std::vector<int>& numbers, Accumulator* sums,
                          MeasurementReport* report)
{
    *report = MeasurementReport{};
    AccumulatorSettings settings{pass.measurement_range, pass.ratio_multiplier, pass.band, pass.offset_count,
                                 pass.map, pass.bands};
    if (pass.methods != nullptr)
        add_method_sets(*pass.methods, pass.layout.slots_per_pulse, &settings);
    accumulator_init(sums, settings);
    const int count = static_cast<int>(numbers.size());
    report->files_listed = count;
    const int threads = pass.threads < 1 ? 1 : pass.threads;

    PassShared shared;
    shared.pass = &pass;
    shared.source = awd_record_source(pass.layout, pass.channel);
    // The DC440 clips at its input range, the measurement range.
    shared.source.full_scale_volts = pass.measurement_range;
    shared.source.subtract_baseline = pass.subtract_baseline;
    shared.source.volts = pass.volts;
    shared.numbers = &numbers;
    shared.threads = threads;
    // The pulses by the line need the files' samples as well as their rows.
    const int segments = pass.layout.segments_per_file;
    const bool keep_samples = pass.by_line != nullptr || pass.rejected != nullptr || methods_write_by_line(pass.methods);
    const bool with_rows = pass.table != nullptr || keep_samples;
    shared.ring_slots = !with_rows ? RING_SLOTS
                                   : std::clamp(TABLE_RING_ROWS / segments, TABLE_RING_SLOTS_PER_THREAD * threads,
                                                RING_SLOTS);
    shared.ring.assign(static_cast<std::size_t>(shared.ring_slots), RingSlot{});
    for (RingSlot& slot : shared.ring) {
        if (with_rows)
            slot.rows.resize(static_cast<std::size_t>(segments));
        if (keep_samples)
            slot.samples.resize(static_cast<std::size_t>(segments) *
                                static_cast<std::size_t>(pass.layout.slots_per_pulse));
    }
    std::vector<Accumulator> worker_sums(static_cast<std::size_t>(threads));
    for (Accumulator& s : worker_sums)
        accumulator_init(&s, settings);

    std::vector<std::thread> pool;
    for (int w = 0; w < threads; w++)
        pool.emplace_back(worker, &shared, &worker_sums[static_cast<std::size_t>(w)]);

    // The in-order walk: reports, the true carry, the files read again.
    // The progress line counts what the workers finished, which runs ahead.
    ProgressLine progress;
    progress_start(&progress, pass.progress);
    const auto tick = [&] {
        progress_tick(&progress, shared.files_done.load(), count, shared.pulses_done.load(), shared.bytes.load());
    };
    FileBuffers again;
    allocate_buffers(shared.source, pass.data_dir, &again);
    RecordCarry carry = pass.carry != nullptr ? *pass.carry : RecordCarry{};
    std::uint64_t pulses_walked = 0;  // the table's index of the next pulse
    for (int i = 0; i < count; i++) {
        RingSlot& ring_slot = shared.ring[static_cast<std::size_t>(i % shared.ring_slots)];
        RecordReport file;
        RecordCarry carry_out;
        bool counted;
        QualityCounts quality;
        {
            std::unique_lock lock(shared.mutex);
            while (!ring_slot.ready && !interrupt_requested()) {
                shared.file_done.wait_for(lock, PROGRESS_INTERVAL);
                tick();
            }
            if (!ring_slot.ready)
                break;
            file = ring_slot.report;
            carry_out = ring_slot.carry_out;
            counted = ring_slot.counted;
            quality = ring_slot.quality;
            ring_slot.ready = false;
        }
        const int number = numbers[static_cast<std::size_t>(i)];
        const RecordGap gap = record_gap_before(numbers, static_cast<std::size_t>(i));
        const bool missing = gap.to >= gap.from && !pass.gaps_said;
        if (!pass.quiet && (missing || record_file_has_news(pass.layout, file.file)))
            progress_clear(&progress);
        if (missing) {
            report->files_missing += gap.to - gap.from + 1;
            if (!pass.quiet)
                report_missing_records(pass.data_dir, pass.channel, gap);
        }
        const char* path = file_path(pass, number, &again);
        PulseRow* rows = ring_slot.rows.empty() ? nullptr : ring_slot.rows.data();
        const float* samples = ring_slot.samples.data();
        // A worker's read that used its zero carry is not in its sums: read
        // it again with the true one, here, in file order.
        if (!counted || !settle_carry(file.file, RecordCarry{}, carry_out, &carry)) {
            read_record_block(shared.source, path, &carry, &again.block, &file);
            count_file(pass, shared.source, number, &again, sums, rows, &quality);
            samples = again.block.samples.data();
        }
        if (!pass.quiet)
            report_record_file(path, pass.layout, file.file, file.pulses);
        add_quality_counts(quality, &report->quality);
        if (pass.quality_table != nullptr)
            quality_table_add(pass.quality_table, number, path, quality);
        if (pass.file_quality != nullptr)
            pass.file_quality->push_back(FileQuality{number, quality});
        if (file.file.opened) {
            report->files_read++;
            report->bytes += file.file.bytes;
            sums->span_ms += file.span_ms;
        }
        if (rows != nullptr)
            for (int k = 0; k < file.pulses; k++)
                rows[k].index = pulses_walked + static_cast<std::uint64_t>(k);
        pulses_walked += static_cast<std::uint64_t>(file.pulses);
        if (pass.table != nullptr)
            pulse_table_add(pass.table, rows, file.pulses);
        const std::size_t slots = static_cast<std::size_t>(pass.layout.slots_per_pulse);
        for (int k = 0; k < file.pulses && (pass.by_line != nullptr || pass.rejected != nullptr); k++) {
            const float* pulse = &samples[static_cast<std::size_t>(k) * slots];
            if (pass.by_line != nullptr)
                pulses_by_line_add(pass.by_line, static_cast<PulseClass>(rows[k].pulse_class), pulse,
                                   pass.layout.slots_per_pulse);
            if (pass.rejected != nullptr && rows[k].flags != 0)
                rejected_pulses_add(pass.rejected, pulse, pass.layout.slots_per_pulse);
        }
        if (methods_write_by_line(pass.methods))
            methods_by_line_add(*pass.methods, rows, file.pulses, samples, pass.layout.slots_per_pulse);
        {
            std::lock_guard lock(shared.mutex);
            shared.walked = i + 1;
        }
        shared.slot_free.notify_all();
        tick();
    }
    if (interrupt_requested()) {
        std::lock_guard lock(shared.mutex);
        shared.slot_free.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    progress_clear(&progress);
    if (pass.carry != nullptr)
        *pass.carry = carry;
    report->interrupted = interrupt_requested();
    for (const Accumulator& s : worker_sums)
        accumulator_merge(sums, s);
    return !report->interrupted;
}

// ---- The digitizers' own files --------------------------------------------
//
// A file of these formats may hold any number of pulses, so the unit of work
// is a chunk: a block's worth of pulses. The readers stream a file from its
// start, so one reader reads for every worker, under a lock, one chunk at a
// time, and numbers the chunks in file order; the workers measure and sum
// their chunks in parallel. Each file ends with one more item, without
// pulses, that carries its report. The walk takes the items in their order.

namespace {

// Pulses per chunk: big enough that the lock is rarely contended, small
// enough that a thread's buffers stay a few MB.
constexpr int FORMAT_CHUNK_PULSES = 1024;

struct ChunkSlot {
    int file;                    // index into the input's paths
    int pulses;
    bool file_end;               // the file's last item: its report
    bool opened;
    FormatReport report;         // file_end: what reading the file found
    std::string refused;         // file_end: why the file was not read, beyond its report
    std::vector<PulseRow> rows;
    std::vector<float> samples;
    QualityCounts quality;
    bool ready;
};

// What a worker's chunks add up to beyond the sums.
struct ChunkTotals {
    std::map<int, std::uint64_t> channels;  // pulses read per channel
    std::uint64_t first_ps = UINT64_MAX;  // the earliest and latest stamps
    std::uint64_t last_ps = 0;
};

struct FormatShared {
    const MeasurementPass* pass;
    RecordSource source;
    int threads;
    // The reading, under read_mutex.
    std::mutex read_mutex;
    std::unique_ptr<FormatReader> reader;
    int file = 0;                // the file being read or to open next
    bool file_open = false;
    bool file_opened = false;    // the file being read opened (its end item says so)
    std::uint64_t next_item = 0;
    // The ring, under mutex (ready and walked).
    std::mutex mutex;
    std::condition_variable item_done;
    std::condition_variable slot_free;
    std::uint64_t walked = 0;
    std::vector<ChunkSlot> ring;
    int ring_slots;
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> files_done{0};
    std::atomic<std::uint64_t> pulses_done{0};
};

// Takes the next item: a chunk of the open file (its pulses in the block)
// or the end of a file. False when every file is read.
bool next_chunk(FormatShared* shared, PulseBlock* block, std::uint64_t* item, ChunkSlot* out)
{
    const FormatInput& input = *shared->pass->formats;
    const int count = static_cast<int>(input.paths.size());
    std::lock_guard lock(shared->read_mutex);
    FormatReader* reader = shared->reader.get();
    block->pulses = 0;
    out->pulses = 0;
    out->file_end = false;
    out->refused.clear();
    if (shared->file >= count)
        return false;
    out->file = shared->file;
    const char* path = input.paths[static_cast<std::size_t>(shared->file)].c_str();
    bool end = false;
    if (!shared->file_open) {
        const FormatOpener* opener = shared->pass->opener;
        shared->file_opened = opener != nullptr ? opener->open(reader, shared->file, opener->context)
                                                : format_open_path(reader, path, input.format, input.settings);
        end = !shared->file_opened;
        if (shared->file_opened && (format_slots(*reader) != input.slots || reader->content != input.content ||
                            reader->samples != input.samples)) {
            out->refused = std::string(path) + ": its pulses are not those of " + input.shape_file + " (" +
                           pulse_kind_text(reader->content, reader->samples) + " where that file's have " +
                           (input.content == PULSE_CHARGES ? pulse_kind_text(input.content, input.samples)
                                                           : std::to_string(input.samples)) +
                           "); not read.";
            end = true;
        }
        shared->file_open = !end;
    }
    if (!end) {
        out->pulses = format_read(reader, block);
        end = out->pulses == 0;
    }
    if (end) {
        out->file_end = true;
        out->opened = shared->file_opened;
        out->report = format_report(*reader);
        format_close(reader);
        shared->file_open = false;
        shared->file++;
    }
    *item = shared->next_item++;
    return true;
}

void format_worker(FormatShared* shared, Accumulator* sums, ChunkTotals* totals)
{
    const MeasurementPass& pass = *shared->pass;
    FileBuffers buffers;
    allocate_buffers(shared->source, "", &buffers);
    const PulseBlock& block = buffers.block;
    const bool keep_samples = pass.by_line != nullptr || pass.rejected != nullptr || methods_write_by_line(pass.methods);
    ChunkSlot item;
    std::uint64_t i = 0;
    while (!interrupt_requested() && next_chunk(shared, &buffers.block, &i, &item)) {
        {
            std::unique_lock lock(shared->mutex);
            if (i >= shared->walked + static_cast<std::uint64_t>(shared->ring_slots)) {
                shared->item_done.notify_one();
                shared->slot_free.wait(lock, [&] {
                    return i < shared->walked + static_cast<std::uint64_t>(shared->ring_slots) || interrupt_requested();
                });
            }
        }
        if (interrupt_requested())
            return;
        // The slot is this worker's until the walk has passed item i.
        ChunkSlot& slot = shared->ring[static_cast<std::size_t>(i % static_cast<std::uint64_t>(shared->ring_slots))];
        slot.quality = QualityCounts{};
        if (item.pulses > 0) {
            count_file(pass, shared->source, item.file + 1, &buffers, sums, slot.rows.empty() ? nullptr : slot.rows.data(),
                       &slot.quality);
            if (keep_samples)
                std::copy_n(block.samples.begin(),
                            static_cast<std::size_t>(block.pulses) * static_cast<std::size_t>(block.slots),
                            slot.samples.begin());
            // A chunk's pulses come in runs of one channel (often one run):
            // each run is counted at its end.
            int run_channel = block.channel[0];
            std::uint64_t run = 0;
            for (int k = 0; k < block.pulses; k++) {
                const int channel = block.channel[static_cast<std::size_t>(k)];
                if (channel != run_channel) {
                    totals->channels[run_channel] += run;
                    run_channel = channel;
                    run = 0;
                }
                run++;
                if (block.has_time) {
                    totals->first_ps = std::min(totals->first_ps, block.time_ps[static_cast<std::size_t>(k)]);
                    totals->last_ps = std::max(totals->last_ps, block.time_ps[static_cast<std::size_t>(k)]);
                }
            }
            totals->channels[run_channel] += run;
            shared->pulses_done.fetch_add(static_cast<std::uint64_t>(item.pulses));
        }
        if (item.file_end) {
            shared->bytes.fetch_add(item.report.bytes);
            shared->files_done.fetch_add(1);
        }
        bool wake;
        {
            std::lock_guard lock(shared->mutex);
            slot.file = item.file;
            slot.pulses = item.pulses;
            slot.file_end = item.file_end;
            slot.opened = item.opened;
            if (item.file_end) {
                slot.report = item.report;
                slot.refused = item.refused;
            }
            slot.ready = true;
            // The walk is woken once half the ring waits for it (or a worker
            // waits for a slot, or the workers end; it also looks at every
            // progress tick): a wake-up for each small file cost more than
            // the walk's work on it.
            wake = i + 1 >= shared->walked + static_cast<std::uint64_t>(shared->ring_slots / 2);
        }
        if (wake)
            shared->item_done.notify_one();
    }
    // Whatever the others wait for may be the last items: wake the walk.
    std::lock_guard lock(shared->mutex);
    shared->item_done.notify_one();
}

}  // namespace

bool run_format_pass(const MeasurementPass& pass, Accumulator* sums, MeasurementReport* report)
{
    *report = MeasurementReport{};
    const FormatInput& input = *pass.formats;
    AccumulatorSettings settings{pass.measurement_range, pass.ratio_multiplier, pass.band, pass.offset_count,
                                 pass.map, pass.bands};
    if (pass.methods != nullptr)
        add_method_sets(*pass.methods, pass.layout.slots_per_pulse, &settings);
    accumulator_init(sums, settings);
    const int count = static_cast<int>(input.paths.size());
    report->files_listed = count;
    const int threads = pass.threads < 1 ? 1 : pass.threads;

    FormatShared shared;
    shared.pass = &pass;
    RecordLayout layout = pass.layout;
    layout.segments_per_file = FORMAT_CHUNK_PULSES;
    shared.source = awd_record_source(layout, 0);
    // Every count the ADC gives becomes at most this many volts above the
    // baseline: a pulse reaching it is clipped.
    shared.source.full_scale_volts = pass.measurement_range;
    if (!input.settings.adc.baseline_auto) {
        const AdcSettings& adc = input.settings.adc;
        const std::uint16_t extreme =
            adc.polarity == POLARITY_NEGATIVE ? 0 : static_cast<std::uint16_t>(adc_full_scale(adc));
        const float volts = count_to_volts(extreme, adc.baseline_counts, adc);
        if (volts > 0.0f && volts < shared.source.full_scale_volts)
            shared.source.full_scale_volts = volts;
    }
    shared.threads = threads;
    shared.reader = std::make_unique<FormatReader>();
    if (!format_reader_init(shared.reader.get())) {
        console_error("No memory for the reader's buffers.\n");
        return false;
    }
    const bool keep_samples = pass.by_line != nullptr || pass.rejected != nullptr || methods_write_by_line(pass.methods);
    const bool with_rows = pass.table != nullptr || keep_samples;
    shared.ring_slots = !with_rows ? RING_SLOTS
                                   : std::clamp(TABLE_RING_ROWS / FORMAT_CHUNK_PULSES,
                                                TABLE_RING_SLOTS_PER_THREAD * threads, RING_SLOTS);
    shared.ring.resize(static_cast<std::size_t>(shared.ring_slots));
    for (ChunkSlot& slot : shared.ring) {
        slot.ready = false;
        if (with_rows)
            slot.rows.resize(FORMAT_CHUNK_PULSES);
        if (keep_samples)
            slot.samples.resize(static_cast<std::size_t>(FORMAT_CHUNK_PULSES) *
                                static_cast<std::size_t>(layout.slots_per_pulse));
    }
    // The first worker sums into *sums itself (the walk never touches them),
    // the others into sums of their own, added at the end: counts, so the
    // order they are added in changes nothing. One thread sets up and adds
    // no second map.
    std::vector<Accumulator> worker_sums(static_cast<std::size_t>(threads - 1));
    std::vector<ChunkTotals> worker_totals(static_cast<std::size_t>(threads));
    for (Accumulator& s : worker_sums)
        accumulator_init(&s, settings);
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; w++)
        pool.emplace_back(format_worker, &shared, w == 0 ? sums : &worker_sums[static_cast<std::size_t>(w - 1)],
                          &worker_totals[static_cast<std::size_t>(w)]);

    ProgressLine progress;
    progress_start(&progress, pass.progress);
    const auto tick = [&] {
        progress_tick(&progress, shared.files_done.load(), count, shared.pulses_done.load(), shared.bytes.load());
    };
    std::uint64_t pulses_walked = 0;
    QualityCounts file_quality{};
    const std::size_t slots = static_cast<std::size_t>(layout.slots_per_pulse);
    int files_walked = 0;
    for (std::uint64_t i = 0; files_walked < count; i++) {
        ChunkSlot& slot = shared.ring[static_cast<std::size_t>(i % static_cast<std::uint64_t>(shared.ring_slots))];
        {
            std::unique_lock lock(shared.mutex);
            while (!slot.ready && !interrupt_requested()) {
                shared.item_done.wait_for(lock, PROGRESS_INTERVAL);
                tick();
            }
            if (!slot.ready)
                break;
        }
        const std::string& path = input.paths[static_cast<std::size_t>(slot.file)];
        PulseRow* rows = slot.rows.empty() ? nullptr : slot.rows.data();
        add_quality_counts(slot.quality, &file_quality);
        if (rows != nullptr)
            for (int k = 0; k < slot.pulses; k++)
                rows[k].index = pulses_walked + static_cast<std::uint64_t>(k);
        pulses_walked += static_cast<std::uint64_t>(slot.pulses);
        if (pass.table != nullptr)
            pulse_table_add(pass.table, rows, slot.pulses);
        for (int k = 0; k < slot.pulses && (pass.by_line != nullptr || pass.rejected != nullptr); k++) {
            const float* pulse = &slot.samples[static_cast<std::size_t>(k) * slots];
            if (pass.by_line != nullptr)
                pulses_by_line_add(pass.by_line, static_cast<PulseClass>(rows[k].pulse_class), pulse,
                                   layout.slots_per_pulse);
            if (pass.rejected != nullptr && rows[k].flags != 0)
                rejected_pulses_add(pass.rejected, pulse, layout.slots_per_pulse);
        }
        if (methods_write_by_line(pass.methods) && slot.pulses > 0)
            methods_by_line_add(*pass.methods, rows, slot.pulses, slot.samples.data(), layout.slots_per_pulse);
        if (slot.file_end) {
            if (!pass.quiet) {
                const std::vector<std::string> lines = format_report_lines(slot.report, path.c_str());
                if (!lines.empty() || !slot.refused.empty())
                    progress_clear(&progress);
                for (const std::string& line : lines)
                    console_error("%s\n", line.c_str());
                if (!slot.refused.empty())
                    console_error("%s\n", slot.refused.c_str());
            }
            add_quality_counts(file_quality, &report->quality);
            if (pass.quality_table != nullptr)
                quality_table_add(pass.quality_table, slot.file + 1, path.c_str(), file_quality);
            if (pass.file_quality != nullptr)
                pass.file_quality->push_back(FileQuality{slot.file + 1, file_quality});
            file_quality = QualityCounts{};
            if (slot.opened && slot.refused.empty()) {
                report->files_read++;
                report->bytes += slot.report.bytes;
            }
            files_walked++;
        }
        {
            std::lock_guard lock(shared.mutex);
            slot.ready = false;
            shared.walked = i + 1;
        }
        shared.slot_free.notify_all();
        tick();
    }
    if (interrupt_requested()) {
        std::lock_guard lock(shared.mutex);
        shared.slot_free.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    progress_clear(&progress);
    report->interrupted = interrupt_requested();
    std::uint64_t first_ps = UINT64_MAX, last_ps = 0;
    std::map<int, std::uint64_t> channels;
    for (const Accumulator& s : worker_sums)
        accumulator_merge(sums, s);
    for (std::size_t w = 0; w < worker_totals.size(); w++) {
        first_ps = std::min(first_ps, worker_totals[w].first_ps);
        last_ps = std::max(last_ps, worker_totals[w].last_ps);
        for (const auto& [channel, pulses] : worker_totals[w].channels)
            channels[channel] += pulses;
    }
    report->channels.assign(channels.begin(), channels.end());
    // The measuring time: the first stamp to the last, in whole ms.
    sums->span_ms = first_ps <= last_ps ? (last_ps - first_ps) / 1000000000u : 0;
    return !report->interrupted;
}
