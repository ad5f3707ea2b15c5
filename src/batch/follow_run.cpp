// tremola-batch --all-records --follow: the follower's files (record files
// whole, the digitizers' binary files as whole hits of each growth) through
// the measurement's pass, the sums kept across passes, the result set at each
// refresh and the live page. Reads and writes no AppState field.
#include "batch/follow_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/accumulator.h"
#include "analysis/result_files.h"
#include "batch/band_report.h"
#include "batch/interrupt.h"
#include "batch/live_server.h"
#include "batch/format_input.h"
#include "batch/measurement.h"
#include "batch/measurement_input.h"
#include "batch/measurement_pass.h"
#include "batch/measurement_run.h"
#include "batch/methods_run.h"
#include "batch/quality_report.h"
#include "batch/run_end.h"
#include "batch/run_record.h"
#include "core/app_state.h"
#include "core/command_line.h"
#include "core/format.h"
#include "core/text_file.h"
#include "input/folder_watch.h"
#include "input/formats/formats.h"
#include "input/record_folder.h"
#include "offscreen/figure_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// Between refreshes the page gets the counts of the files added at most
// this often: they show at once, and the rates' samples still span their
// window (LIVE_RATE_SAMPLES of them).
constexpr auto PAGE_COUNTS_INTERVAL = std::chrono::milliseconds(250);

// Blocks from this size on are taken from the system (run_follow says why).
constexpr int FOLLOW_MMAP_THRESHOLD = 256 * 1024;

// The page's pictures with their names, as the figures of --png name them.
struct PagePicture {
    const char* name;
    const char* title;
};
constexpr PagePicture PAGE_PICTURES[] = {
    {"psd", "PSD heat map with the separation line"},
    {"bands", "Figure of merit and line by amplitude band"},
    {"hist", "PSD values of each band with their fits"},
};
constexpr PagePicture PAGE_SPECTRUM{"spectrum", "Amplitude spectrum of the good pulses"};

// A digitizer's file followed as it grows.
struct GrowingInput {
    std::string path;
    std::string header;          // the bytes of its file header, put before each later part
    bool header_known = false;
    bool read = false;           // some of it was read
    bool refused = false;        // its pulses are not of the measurement's shape: not read
    QualityCounts quality{};     // its pulses by flag, over its parts
};

// The follower takes the files whose extension is the format's (in any case),
// as --all-records lists them.
bool accept_format_file(const char* name, void* context)
{
    const auto& formats = *static_cast<const FormatInput*>(context);
    const std::string extension = format_info(formats.format).extension;
    const std::size_t length = std::strlen(name);
    if (extension.empty() || length <= extension.size())
        return false;
    return strcasecmp(name + length - extension.size(), extension.c_str()) == 0;
}

// True for a digitizer's binary format asked for by --format and a folder
// that holds none of its files yet.
bool waits_for_first_file(const char* dir, FormatId asked)
{
    if (asked != FORMAT_COMPASS_BIN && asked != FORMAT_WAVEDUMP && asked != FORMAT_ABCD_ADW)
        return false;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return false;
    FormatInput formats;
    formats.format = asked;
    for (const std::filesystem::directory_entry& entry : it)
        if (accept_format_file(entry.path().filename().c_str(), &formats))
            return false;
    return true;
}

// A part of a growing file: its header and whole hits, in memory.
struct FilePart {
    const std::string* bytes;
    const FormatInput* formats;
};

bool open_part(FormatReader* reader, int /*file*/, const void* context)
{
    const FilePart& part = *static_cast<const FilePart*>(context);
    return format_open_memory(reader, part.bytes->data(), part.bytes->size(), part.formats->paths.front().c_str(),
                              part.formats->format, part.formats->settings);
}

// A growing file's bytes are read in parts of at most this many: memory
// stays bounded when a long file is present at the start.
constexpr std::uint64_t PART_BYTES_MAX = 64ull << 20;
// Damage where a growth starts is passed over this many bytes at a time.
constexpr std::size_t RESYNC_BYTES_MAX = 1 << 20;
// The block the reader fills while it finds where the whole hits end.
constexpr int SCAN_BLOCK_PULSES = 256;

struct FollowState {
    const BatchOptions* o;
    FomScan* scan;
    BandRun* bands;
    int offset;
    int threads;
    Accumulator totals;
    bool summed = false;  // totals set up by a first pass
    MeasurementReport report{};
    RecordCarry carry;  // after the highest-numbered file read
    // The carry that came into each run of missing numbers (keyed by its
    // first number; by a late file's number + 1 after that file): a late
    // file is read with what the file before it in number order handed on,
    // as --all-records reads it, and leaves `carry` as it was.
    std::map<int, RecordCarry> carry_into_gap;
    std::vector<FileQuality> qualities;  // each file's row of output/quality.csv
    int last_number = 0;                 // the highest number read
    std::string last_file;
    bool changed = false;                // files added since the last set
    std::uint64_t refreshes = 0;
    // The page: updated at each refresh with the set's FoM and pictures,
    // and between refreshes with the counts of the files added.
    bool serving = false;
    std::uint64_t page_updates = 0;
    Clock::time_point last_update;
    bool counts_pending = false;              // files added since the page's last update
    std::vector<LiveBand> page_bands;         // of the last set written
    std::vector<LivePicture> page_pictures;
    LiveServer server;
    LiveRateMeter meter;
    Clock::time_point start;
    std::string picture_dir;  // where the page's pictures are drawn, removed at the end
    // The digitizers' files that grow (growing true): their format and
    // shape, each file by the follower's index, the reader that finds
    // where a growth's whole hits end, and the bytes of a part.
    bool growing = false;
    FormatInput formats;
    std::vector<GrowingInput> files;
    std::unique_ptr<FormatReader> scan_reader;
    PulseBlock scan_block;
    std::string part;
};

// Reads the files `numbers` (in number order, without gaps between them)
// through one pass, starting with *carry (null: the run's carry), and adds
// them to the sums. False when a second signal interrupted it.
bool add_files(FollowState* f, const std::vector<int>& numbers, RecordCarry* carry = nullptr)
{
    const BatchOptions& o = *f->o;
    // With the progress line on a terminal: the files present at the start
    // may be a long measurement already.
    MeasurementPass pass = make_pass(o, f->offset, 1, true);
    pass.bands = o.bands.count > 0 ? &o.bands : nullptr;
    const PassMethods methods = map_pass_methods(false);
    pass.methods = &methods;
    pass.carry = carry != nullptr ? carry : &f->carry;
    pass.gaps_said = true;
    pass.file_quality = &f->qualities;
    Accumulator part;
    MeasurementReport part_report;
    if (!run_measurement_pass(pass, numbers, &part, &part_report))
        return false;
    if (!f->summed)
        f->totals = std::move(part);
    else
        accumulator_merge(&f->totals, part);
    f->summed = true;
    f->report.files_listed += part_report.files_listed;
    f->report.files_read += part_report.files_read;
    f->report.bytes += part_report.bytes;
    add_quality_counts(part_report.quality, &f->report.quality);
    for (const int n : numbers)
        f->last_number = std::max(f->last_number, n);
    f->changed = true;
    f->counts_pending = true;
    return true;
}

// The events' files, read in runs of consecutive numbers (a pass says a
// gap inside its list as missing; the follower has said it already).
bool add_events(FollowState* f, const std::vector<FollowEvent>& events)
{
    const MeasurementOptions& m = f->o->measurement;
    std::vector<int> run;
    const auto flush = [&] {
        const bool done = run.empty() || add_files(f, run);
        run.clear();
        return done;
    };
    for (const FollowEvent& e : events) {
        if (e.kind == FOLLOW_MISSING) {
            if (!flush())
                return false;
            f->carry_into_gap[e.number] = f->carry;
            f->report.files_missing += e.last_number - e.number + 1;
            report_missing_records(m.data_dir, m.channel, RecordGap{e.number, e.last_number});
            continue;
        }
        if (e.kind != FOLLOW_COMPLETE && e.kind != FOLLOW_LATE && e.kind != FOLLOW_AT_END)
            continue;
        if (e.kind == FOLLOW_AT_END)
            console_error("Following ended before \"%s\" was complete: read as it stands.\n", e.path.c_str());
        if (e.kind == FOLLOW_LATE) {
            // Read alone, with the carry of the files before it.
            if (!flush())
                return false;
            f->report.files_missing--;
            auto before = f->carry_into_gap.upper_bound(e.number);
            RecordCarry carry = before != f->carry_into_gap.begin() ? std::prev(before)->second : RecordCarry{};
            if (!add_files(f, {e.number}, &carry))
                return false;
            f->carry_into_gap[e.number + 1] = carry;
            f->last_file = e.path;
            continue;
        }
        if (!run.empty() && e.number != run.back() + 1 && !flush())
            return false;
        run.push_back(e.number);
        f->last_file = e.path;
    }
    return flush();
}

// The pulses' shape from the first file read (an open reader), when no file
// was there at the start; false, after saying why, for pulses that cannot
// be measured.
bool settle_growing_shape(FollowState* f, const FormatReader& reader, const std::string& path)
{
    if (reader.content != PULSE_WAVEFORMS) {
        console_error("%s holds charges without waveforms (%s): following measures waveforms only (measure them "
                      "with --all-records alone); not read.\n", path.c_str(), format_info(f->formats.format).name);
        return false;
    }
    if (!allocate_pulse_block(&f->scan_block, SCAN_BLOCK_PULSES, format_slots(reader))) {
        console_error("No memory for the reader's buffers: %s is not read.\n", path.c_str());
        return false;
    }
    f->formats.shape_file = path;
    f->formats.samples = reader.samples;
    f->formats.slots = format_slots(reader);
    return true;
}

// Reads [from, to) of a file into *out after `prefix`; false when it cannot.
bool read_span(const std::string& path, const std::string& prefix, std::uint64_t from, std::uint64_t to,
               std::string* out)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    out->assign(prefix);
    bool read = fseeko(file, static_cast<off_t>(from), SEEK_SET) == 0;
    const std::size_t want = static_cast<std::size_t>(to - from);
    if (read) {
        out->resize(prefix.size() + want);
        const std::size_t got = std::fread(out->data() + prefix.size(), 1, want, file);
        out->resize(prefix.size() + got);
        read = std::ferror(file) == 0;
    }
    std::fclose(file);
    return read;
}

// The pulses of a part (f->part, its header and whole hits) through the
// pass of --all-records over the digitizers' files, added to the sums.
// False when a second signal interrupted it.
bool add_part(FollowState* f, GrowingInput* g)
{
    const BatchOptions& o = *f->o;
    FormatInput input = f->formats;
    input.paths.assign(1, g->path);
    const FilePart part{&f->part, &input};
    const FormatOpener opener{open_part, &part};
    MeasurementPass pass = make_pass(o, f->offset, 1, true);
    pass.progress = false;
    // A file's notes (how it is read) are said at its first part; add_growth
    // says the damage of the later ones.
    pass.quiet = g->read;
    pass.formats = &input;
    pass.opener = &opener;
    pass.layout.slots_per_pulse = input.slots;
    pass.layout.samples_per_segment = std::min(input.samples, input.slots);
    pass.bands = o.bands.count > 0 ? &o.bands : nullptr;
    const PassMethods methods = map_pass_methods(false);
    pass.methods = &methods;
    std::vector<FileQuality> quality;
    pass.file_quality = &quality;
    Accumulator sums;
    MeasurementReport report;
    if (!run_format_pass(pass, &sums, &report))
        return false;
    if (!f->summed)
        f->totals = std::move(sums);
    else
        accumulator_merge(&f->totals, sums);
    f->summed = true;
    f->report.bytes += report.bytes;
    add_quality_counts(report.quality, &f->report.quality);
    for (const FileQuality& q : quality)
        add_quality_counts(q.counts, &g->quality);
    for (const auto& [channel, pulses] : report.channels) {
        auto it = std::find_if(f->report.channels.begin(), f->report.channels.end(),
                               [wanted = channel](const auto& c) { return c.first == wanted; });
        if (it == f->report.channels.end())
            f->report.channels.emplace_back(channel, pulses);
        else
            it->second += pulses;
    }
    std::sort(f->report.channels.begin(), f->report.channels.end());
    if (report.files_read > 0 && !g->read) {
        g->read = true;
        f->report.files_read++;
    }
    f->changed = true;
    f->counts_pending = true;
    return true;
}

// A growing file's bytes from e.offset to e.size: its whole hits are read
// (the reader says where the last one ends), and the follower is told how
// far, so that a hit the writer cut is read whole at a later growth. At the
// end of following (at_end) what is left is said. False when a second
// signal interrupted it.
bool add_growth(FollowState* f, Follower* follower, const FollowEvent& e, bool at_end)
{
    if (e.file < 0)
        return true;
    const std::size_t index = static_cast<std::size_t>(e.file);
    if (f->files.size() <= index)
        f->files.resize(index + 1);
    GrowingInput& g = f->files[index];
    g.path = e.path;
    if (g.refused)
        return true;
    if (f->report.files_listed < static_cast<int>(f->files.size()))
        f->report.files_listed = static_cast<int>(f->files.size());
    std::uint64_t offset = e.offset;
    while (offset < e.size) {
        const std::uint64_t end = std::min(e.size, offset + PART_BYTES_MAX);
        if (offset > 0 && !g.header_known)
            break;  // cannot be: the header is learnt at offset 0
        if (!read_span(g.path, offset == 0 ? std::string() : g.header, offset, end, &f->part)) {
            console_error("Can't read \"%s\" (%s): its new bytes wait for the next look.\n", g.path.c_str(),
                          std::strerror(errno));
            break;
        }
        // Where its whole hits end, by the reader of the pass.
        FormatReader* reader = f->scan_reader.get();
        bool opened = format_open_memory(reader, f->part.data(), f->part.size(), g.path.c_str(), f->formats.format,
                                         f->formats.settings);
        if (!opened && offset > 0) {
            // Damage where the part starts: a reader opening a part settles
            // its layout on the first hits, so the bytes are passed over, as
            // --all-records passes over them, up to where hits fit again
            // (the header put just before that byte).
            const std::size_t header_size = g.header.size();
            const std::size_t limit = std::min(f->part.size(), header_size + RESYNC_BYTES_MAX);
            std::size_t skip = 0;
            for (std::size_t at = header_size + 1; at < limit && !opened; at++) {
                std::memcpy(f->part.data() + at - header_size, g.header.data(), header_size);
                opened = format_open_memory(reader, f->part.data() + at - header_size,
                                            f->part.size() - (at - header_size), g.path.c_str(), f->formats.format,
                                            f->formats.settings);
                if (opened && format_report(*reader).bytes >= f->part.size() - (at - header_size))
                    opened = false;  // the header alone: no hit there yet
                if (opened)
                    skip = at - header_size;
            }
            if (!opened && f->part.size() >= limit && limit == header_size + RESYNC_BYTES_MAX)
                skip = RESYNC_BYTES_MAX;  // no hit fits in all of them: passed over, and on from there
            if (skip > 0) {
                format_close(reader);
                console_error("Warning: %s holds %zu bytes at byte %" PRIu64 " where no hit starts; they were "
                              "passed over.\n", g.path.c_str(), skip, offset);
                offset += skip;
                follower_consumed(follower, e.file, offset);
                continue;
            }
        }
        if (!opened) {
            format_close(reader);
            if (at_end)
                for (const std::string& line : format_report_lines(format_report(*reader), g.path.c_str()))
                    console_error("%s\n", line.c_str());
            break;  // a header not yet whole
        }
        const std::uint64_t header = offset == 0 ? format_report(*reader).bytes : g.header.size();
        if (offset == 0) {
            g.header.assign(f->part, 0, static_cast<std::size_t>(header));
            g.header_known = true;
        }
        if (format_report(*reader).bytes >= f->part.size()) {
            // The header alone: its shape waits for a hit.
            format_close(reader);
            if (offset == 0 && header > 0) {
                follower_consumed(follower, e.file, header);
                offset = header;
            }
            break;
        }
        if (f->formats.slots == 0 && !settle_growing_shape(f, *reader, g.path)) {
            g.refused = true;
            format_close(reader);
            follower_consumed(follower, e.file, e.size);
            return true;
        }
        if (format_slots(*reader) != f->formats.slots || reader->samples != f->formats.samples ||
            reader->content != PULSE_WAVEFORMS) {
            if (!g.refused)
                console_error("%s: its pulses are not those of %s (%d samples where that file's have %d); not "
                              "read.\n", g.path.c_str(), f->formats.shape_file.c_str(), reader->samples,
                              f->formats.samples);
            g.refused = true;
            format_close(reader);
            follower_consumed(follower, e.file, e.size);
            return true;
        }
        while (format_read(reader, &f->scan_block) > 0) {
        }
        FormatReport scan = format_report(*reader);
        const std::uint64_t whole = scan.bytes >= scan.cut_bytes ? scan.bytes - scan.cut_bytes : 0;
        format_close(reader);
        if (g.read && whole > header) {
            // The pass over a later part is quiet (the notes on how the file
            // is read were said at its first); its damage is said here, at
            // the file's own offsets. The hit the writer cut is no damage.
            scan.reading.clear();
            scan.time_note.clear();
            scan.cut_bytes = 0;
            const std::uint64_t shift = offset - header;
            if (scan.skipped_regions > 0)
                scan.first_skip_offset += shift;
            if (scan.bad_records > 0)
                scan.first_bad_record += shift;
            for (const std::string& line : format_report_lines(scan, g.path.c_str()))
                console_error("%s\n", line.c_str());
        }
        if (whole <= header) {
            if (offset == 0 && header > 0) {
                follower_consumed(follower, e.file, header);
                offset = header;
            }
            break;  // no whole hit yet
        }
        f->part.resize(static_cast<std::size_t>(whole));
        if (!add_part(f, &g))
            return false;
        offset += whole - (offset == 0 ? 0 : header);
        follower_consumed(follower, e.file, offset);
        f->last_file = g.path;
    }
    if (at_end && offset < e.size)
        console_error("Following ended with \"%s\" inside a hit: its last %" PRIu64 " bytes are not read.\n",
                      g.path.c_str(), e.size - offset);
    return true;
}

// The events of the digitizers' growing files.
bool add_growing_events(FollowState* f, Follower* follower, const std::vector<FollowEvent>& events)
{
    for (const FollowEvent& e : events) {
        if (e.kind == FOLLOW_SHRANK) {
            console_error("\"%s\" became shorter or was replaced while it was followed: what was read of it "
                          "stays counted, and it is no longer read.\n", e.path.c_str());
            continue;
        }
        if ((e.kind == FOLLOW_GREW || e.kind == FOLLOW_AT_END) && !add_growth(f, follower, e, e.kind == FOLLOW_AT_END))
            return false;
    }
    return true;
}

// Writes output/quality.csv from the files' rows; false after a message.
bool write_quality_table(const FollowState& f)
{
    const MeasurementOptions& m = f.o->measurement;
    const std::string path = result_path(m, QUALITY_TABLE_FILE);
    const auto table = std::make_unique<QualityTable>();
    if (!quality_table_open(table.get(), path.c_str(), f.o->keep_flagged))
        return false;
    for (std::size_t i = 0; f.growing && i < f.files.size(); i++)
        if (f.files[i].read)
            quality_table_add(table.get(), static_cast<int>(i) + 1, f.files[i].path.c_str(), f.files[i].quality);
    // In number order, as --all-records lists them: a late file's row was
    // added after those of later numbers.
    std::vector<FileQuality> rows = f.qualities;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FileQuality& a, const FileQuality& b) { return a.number < b.number; });
    std::vector<char> name(std::strlen(m.data_dir) + RECORD_NAME_ROOM);
    for (const FileQuality& q : rows) {
        record_file_path(name.data(), name.size(), m.data_dir, m.channel, q.number);
        quality_table_add(table.get(), q.number, name.data(), q.counts);
    }
    const bool written = quality_table_close(table.get(), true);
    if (written)
        console_print("Quality table written: %s\n", path.c_str());
    return written;
}

void warn_histogram_held(int offset)
{
    console_error("Warning: more than 2147483647 pulses in the ratio distribution of tail start %d; the fit "
                  "sees the counts held at that number.\n", offset);
}

// The result set of the sums so far, as --all-records writes it, put in
// place whole; the final one says what --all-records says. Returns the
// status --all-records would end with.
int write_result_set(FollowState* f, bool final_set)
{
    const BatchOptions& o = *f->o;
    const MeasurementOptions& m = o.measurement;
    console_print_mute(!final_set);
    result_set_begin();
    RunInput run_input = measurement_run_input(m, f->report, f->last_number, f->totals.pulses, f->threads);
    if (f->growing) {
        // As --all-records records the digitizers' files.
        run_input.format = format_info(f->formats.format).name;
        run_input.channel = o.input.channel_given ? m.channel : -1;
        run_input.first = run_input.last = -1;
    }
    note_run_input(run_input);
    note_run_quality(f->report.quality);
    note_run_following(!final_set);
    if (final_set) {
        print_measurement_summary(f->totals, f->report);
        if (f->growing)
            print_channel_counts(f->report);
        print_quality_summary(f->report.quality, o.keep_flagged);
    }
    bool written = make_output_folders(m) && write_quality_table(*f);
    written = write_measurement_files(o, f->offset, f->totals) && written;
    MethodResult* cc = method_result(PSD_CC);
    if (cc != nullptr) {
        static RatioHistogram histogram;
        if (!accumulator_ratio_histogram(f->totals, 0, &histogram))
            warn_histogram_held(f->offset);
        cc->fom = fit_figure_of_merit(histogram, o.method.fit);
        print_fom_result(cc->fom, f->offset, o.ratio_multiplier, o.band);
    }
    const AmplitudeUnit unit{o.energy, o.kev_per_volt, o.kev_offset};
    if (cc != nullptr && f->totals.separation != nullptr) {
        f->bands->histograms = *f->totals.separation;
        const std::string fom_bands = result_path(m, FOM_BANDS_FILE);
        const std::string separation_file = result_path(m, SEPARATION_FILE);
        written = report_separation(f->bands->histograms, unit, f->offset, o.ratio_multiplier, fom_bands.c_str(),
                                    separation_file.c_str(), &f->bands->separation, f->bands->band_histograms,
                                    o.method.fit) &&
                  written;
    }
    written = measurement_method_results(o, f->totals, m.out_dir) && written;
    written = report_methods_side_by_side(o, m.out_dir) && written;
    if (o.png && o.bands.count > 0 && cc != nullptr) {
        static SeparationPlotData plot;
        make_separation_plot_data(f->bands->histograms, f->bands->separation, f->bands->band_histograms, unit,
                                  &plot);
        written = save_separation_figures(plot, o.psd_plot_path, o.bands_plot_path, o.hist_plot_path, o.figures) &&
                  written;
    }
    if (!written)
        result_set_fail();
    int status = methods_status();
    if (status == EXIT_BATCH_DONE && !written)
        status = EXIT_WRITE_FAILED;
    status = finish_run(o, *f->scan, status);
    console_print_mute(false);
    return status;
}

// The bytes of a file, or null when it cannot be read.
std::shared_ptr<const std::string> read_picture(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    auto bytes = std::make_shared<std::string>();
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes->append(block, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read ? bytes : nullptr;
}

// The page's pictures of the set just written: the PNG figures of --png
// when the set has them, else drawn apart from the set; the separation's
// when the run has bands, and the amplitude spectrum always.
void add_page_pictures(FollowState* f, LiveSnapshot* snapshot)
{
    const BatchOptions& o = *f->o;
    const AmplitudeUnit unit{o.energy, o.kev_per_volt, o.kev_offset};
    if (o.bands.count > 0 && method_result(PSD_CC) != nullptr && f->totals.separation != nullptr) {
        std::string paths[3];
        const bool written = o.png && (o.figures.kinds & figure_kind_bit(FIGURE_PNG)) != 0;
        if (written) {
            paths[0] = o.psd_plot_path;
            paths[1] = o.bands_plot_path;
            paths[2] = o.hist_plot_path;
        } else if (!f->picture_dir.empty()) {
            for (int i = 0; i < 3; i++)
                paths[i] = f->picture_dir + "/" + PAGE_PICTURES[i].name + ".png";
            static SeparationPlotData plot;
            make_separation_plot_data(f->bands->histograms, f->bands->separation, f->bands->band_histograms, unit,
                                      &plot);
            console_print_mute(true);
            save_separation_figures(plot, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), DEFAULT_FIGURE_CHOICE);
            console_print_mute(false);
        }
        for (int i = 0; i < 3 && !paths[i].empty(); i++) {
            std::shared_ptr<const std::string> bytes = read_picture(paths[i]);
            if (!written)
                std::remove(paths[i].c_str());
            if (bytes != nullptr)
                snapshot->pictures.push_back(
                    LivePicture{PAGE_PICTURES[i].name, PAGE_PICTURES[i].title, std::move(bytes)});
        }
    }
    // The spectrum, of the sums' channels (those of the spectrum file).
    if (f->picture_dir.empty() || f->totals.spectrum.empty())
        return;
    SpectrumPlotData plot{};
    plot.per_volt = unit.kev != 0 ? unit.kev_per_volt : 1.0;
    plot.offset = unit.kev != 0 ? unit.kev_offset : 0.0;
    plot.unit_name = amplitude_unit_name(unit);
    plot.bins = static_cast<int>(f->totals.spectrum.size());
    plot.volts_per_bin = 1.0 / SPECTRUM_CHANNELS_PER_VOLT;
    plot.counts = f->totals.spectrum.data();
    const std::string path = f->picture_dir + "/" + PAGE_SPECTRUM.name + ".png";
    console_print_mute(true);
    save_spectrum_figures(plot, path.c_str(), DEFAULT_FIGURE_CHOICE);
    console_print_mute(false);
    std::shared_ptr<const std::string> bytes = read_picture(path);
    std::remove(path.c_str());
    if (bytes != nullptr)
        snapshot->pictures.push_back(LivePicture{PAGE_SPECTRUM.name, PAGE_SPECTRUM.title, std::move(bytes)});
}

// The page's update: the numbers of the sums, and the FoM and pictures of
// the set just written (set_written) or of the last one.
void publish(FollowState* f, bool following, bool set_written)
{
    if (!f->serving)
        return;
    const BatchOptions& o = *f->o;
    LiveSnapshot s;
    s.refresh = ++f->page_updates;
    f->last_update = Clock::now();
    f->counts_pending = false;
    s.following = following;
    s.elapsed_s = std::chrono::duration<double>(Clock::now() - f->start).count();
    s.data_dir = o.measurement.data_dir;
    s.files = static_cast<std::uint64_t>(f->report.files_read);
    s.pulses = f->totals.pulses;
    s.bad = f->totals.bad;
    const QualityCounts& q = f->report.quality;
    s.flagged = static_cast<std::uint64_t>(q.flagged);
    const long long by_flag[LIVE_FLAG_KINDS] = {q.pileup, q.saturated, q.baseline, q.unreadable};
    for (int i = 0; i < LIVE_FLAG_KINDS; i++)
        s.flag_counts[i] = static_cast<std::uint64_t>(by_flag[i]);
    live_rate_add(&f->meter, s.elapsed_s, s.pulses, s.files);
    live_rates(f->meter, &s.pulses_per_s, &s.files_per_s);
    s.last_file = f->last_file;
    s.tail_start = f->offset;
    s.ratio_multiplier = o.ratio_multiplier;
    const AmplitudeUnit unit{o.energy, o.kev_per_volt, o.kev_offset};
    s.amplitude_unit = amplitude_unit_name(unit);
    if (set_written && method_result(PSD_CC) != nullptr && f->totals.separation != nullptr) {
        f->page_bands.clear();
        const Separation& separation = f->bands->separation;
        for (int b = 0; b < separation.count; b++) {
            const BandSeparation& band = separation.bands[b];
            LiveBand live;
            live.low = shown_amplitude(unit, band.band.min_volts);
            live.high = shown_amplitude(unit, band.band.max_volts);
            live.pulses = static_cast<std::uint64_t>(band.fit.pulses < 0 ? 0 : band.fit.pulses);
            live.has_fom = band.fit.status == FOM_OK;
            live.fom = band.fit.fom;
            live.fom_uncertainty = band.fit.fom_error;
            if (!live.has_fom)
                live.status = fom_status_text(band.fit.status);
            f->page_bands.push_back(live);
        }
    }
    if (set_written) {
        s.pictures.clear();
        add_page_pictures(f, &s);
        f->page_pictures = s.pictures;
    }
    s.bands = f->page_bands;
    s.pictures = f->page_pictures;
    // The page reloads itself at the refresh, a second at the least.
    const double seconds = o.live.refresh_seconds;
    s.page_refresh_s = seconds < 1.5 ? 1 : seconds > 3600 ? 3600 : static_cast<int>(seconds + 0.5);
    live_server_publish(&f->server, s);
}

// A refresh: the set, its console line and the page.
int refresh(FollowState* f, bool final_set)
{
    f->refreshes++;
    const int status = write_result_set(f, final_set);
    f->changed = false;
    if (!final_set) {
        if (status == EXIT_WRITE_FAILED)
            console_error("Refresh %" PRIu64 ": the results could not be written; following goes on.\n",
                          f->refreshes);
        else
            console_print("Refresh %" PRIu64 ": %d files, %" PRIu64 " pulses, results written.\n", f->refreshes,
                          f->report.files_read, f->totals.pulses);
    }
    publish(f, !final_set, true);
    return status;
}

void end_page(FollowState* f)
{
    if (f->serving)
        live_server_stop(&f->server);
    if (!f->picture_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(f->picture_dir, ec);
    }
}

}  // namespace

int run_follow(const BatchOptions& o, FomScan* scan, BandRun* bands)
{
    const MeasurementOptions& m = o.measurement;
    // Every pass sets up tables of megabytes (the map's, the bands') and
    // frees them at its end. The allocator would raise its threshold for
    // taking such blocks from the system at the first free and then keep
    // their pages, zeroed whole, in its heaps: memory would grow with the
    // passes' overlap. Taken from the system each time, their pages that
    // were never counted in are never resident, and all go back at the free.
    mallopt(M_MMAP_THRESHOLD, FOLLOW_MMAP_THRESHOLD);
    static FollowState f;
    f.o = &o;
    f.scan = scan;
    f.bands = bands;
    f.offset = o.integration_offset;
    f.threads = thread_count(m);
    if (!begin_methods_run(o, scan, bands))
        return EXIT_BAD_ARGUMENTS;
    set_methods_tail_start(f.offset);

    // The follower knows when a DC440 record file is complete, and where
    // the whole hits of a digitizer's binary file end as it grows; a text
    // file's last line may be cut where a whole one would end.
    std::string problem;
    const FormatId asked = static_cast<FormatId>(o.input.format);
    switch (find_measurement_input(m.data_dir, asked, m.channel, input_format_settings(o), &f.formats, &problem)) {
    case INPUT_RECORD_FILES:
        break;
    case INPUT_FORMAT_FILES:
        if (f.formats.format == FORMAT_COMPASS_CSV || f.formats.format == FORMAT_WAVEDUMP_ASCII) {
            console_error("Can't follow \"%s\": it holds %s files, whose last line, while the digitizer writes it, "
                          "cannot be told from a whole one; measure them with --all-records alone.\n",
                          m.data_dir, format_info(f.formats.format).name);
            return EXIT_BAD_ARGUMENTS;
        }
        if (f.formats.content == PULSE_CHARGES) {
            console_error("Can't follow \"%s\": it holds charges without waveforms (%s); following measures "
                          "waveforms only; measure them with --all-records alone.\n",
                          m.data_dir, format_info(f.formats.format).name);
            return EXIT_BAD_ARGUMENTS;
        }
        if (!std::filesystem::is_directory(m.data_dir)) {
            console_error("Can't follow \"%s\": it is a file; give the folder the digitizer writes into.\n",
                          m.data_dir);
            return EXIT_BAD_ARGUMENTS;
        }
        f.growing = true;
        break;
    case INPUT_REFUSED:
        // A folder the digitizer has not written into yet: the first file
        // read settles the pulses' shape.
        if (waits_for_first_file(m.data_dir, asked)) {
            f.formats = FormatInput{};
            f.formats.format = asked;
            f.formats.settings = input_format_settings(o);
            f.growing = true;
            break;
        }
        console_error("Can't follow \"%s\": %s\n", m.data_dir, problem.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    if (f.growing) {
        f.scan_reader = std::make_unique<FormatReader>();
        if (!format_reader_init(f.scan_reader.get()) ||
            (f.formats.slots > 0 && !allocate_pulse_block(&f.scan_block, SCAN_BLOCK_PULSES, f.formats.slots))) {
            console_error("No memory for the reader's buffers.\n");
            return EXIT_BAD_ARGUMENTS;
        }
    }

    Follower follower;
    FollowSetup setup;
    setup.dir = m.data_dir;
    setup.kind = f.growing ? FOLLOW_GROWING_FILES : FOLLOW_RECORD_FILES;
    setup.accept = f.growing ? accept_format_file : nullptr;
    setup.accept_context = &f.formats;
    setup.channel = m.channel;
    setup.layout = measurement_layout(m);
    if (!follower_open(&follower, setup)) {
        console_error("Can't follow the data folder \"%s\": %s\n", m.data_dir, follower.error.c_str());
        return EXIT_BAD_ARGUMENTS;
    }
    if (!follower.note.empty())
        console_error("%s\n", follower.note.c_str());
    if (!make_output_folders(m)) {
        follower_close(&follower);
        return EXIT_WRITE_FAILED;
    }
    f.start = Clock::now();
    if (o.live.serve_port >= 0) {
        std::string error;
        if (!live_server_start(&f.server, o.live.serve_port, nullptr, &error)) {
            console_error("%s\n", error.c_str());
            follower_close(&follower);
            return EXIT_BAD_ARGUMENTS;
        }
        f.serving = true;
        // The page's pictures that the set has no PNG figure of (the
        // spectrum always) are drawn in a folder of their own.
        {
            std::error_code ec;
            std::string pattern = (std::filesystem::temp_directory_path(ec) / "tremola-live-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr)
                f.picture_dir = pattern;
            else
                console_error("No pictures on the page: no folder to draw them in (%s).\n", std::strerror(errno));
        }
        console_print("Live page: http://%s:%d/\n", LIVE_HOST, f.server.port);
    }
    watch_for_end_of_following();
    char names[RECORD_NAME_ROOM];
    record_name_pattern(names, sizeof names, m.channel);
    const std::string followed = f.growing ? std::string(format_info(f.formats.format).name) + " files (" +
                                                 format_info(f.formats.format).extension + "), whole hits as they grow,"
                                           : std::string("record files ") + names;
    console_print("Following: %s in %s, %d thread%s, results every %g s; Ctrl-C ends following\n",
                  followed.c_str(), m.data_dir, f.threads, f.threads == 1 ? "" : "s", o.live.refresh_seconds);

    const auto refresh_every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(o.live.refresh_seconds));
    Clock::time_point next_refresh = Clock::now();
    std::vector<FollowEvent> events;
    bool interrupted = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        auto wait = f.changed ? std::chrono::duration_cast<std::chrono::milliseconds>(next_refresh - now)
                              : std::chrono::milliseconds(1000);
        if (f.serving && f.counts_pending)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      f.last_update + PAGE_COUNTS_INTERVAL - now));
        events.clear();
        const FollowWait result = follower_wait(&follower, static_cast<int>(std::max<long long>(0, wait.count())),
                                                following_end_flag(), &events);
        if (!(f.growing ? add_growing_events(&f, &follower, events) : add_events(&f, events))) {
            interrupted = true;
            break;
        }
        if (f.counts_pending && Clock::now() - f.last_update >= PAGE_COUNTS_INTERVAL)
            publish(&f, true, false);
        if (result == FOLLOW_ERROR) {
            console_error("Following ended: %s\n", follower.error.c_str());
            break;
        }
        if (result == FOLLOW_STOPPED || following_end_flag()->load())
            break;
        // Refreshes start every refresh_every (or as soon as one ends, when
        // writing takes longer), so a file waits at most that and one write.
        const Clock::time_point refresh_start = Clock::now();
        if (f.changed && refresh_start >= next_refresh) {
            refresh(&f, false);
            next_refresh = refresh_start + refresh_every;
        }
    }
    if (!interrupted) {
        // What is there now, complete or not, joins the final set.
        events.clear();
        if (!follower_finish(&follower, &events))
            console_error("Following ended: %s\n", follower.error.c_str());
        interrupted = !(f.growing ? add_growing_events(&f, &follower, events) : add_events(&f, events));
    }
    follower_close(&follower);
    if (interrupted || interrupt_requested()) {
        end_page(&f);
        console_error("Interrupted: the files read since the last refresh are not in the results; the set of "
                      "refresh %" PRIu64 " stays.\n", f.refreshes);
        return EXIT_INTERRUPTED;
    }
    if (!f.summed) {
        end_page(&f);
        if (f.growing)
            console_error("Following ended before a whole hit of a %s file in \"%s\" was read: no results "
                          "written.\n", format_info(f.formats.format).name, m.data_dir);
        else
            console_error("Following ended before any record file \"%s\" in \"%s\" was complete: no results "
                          "written.\n", names, m.data_dir);
        return EXIT_BATCH_DONE;
    }
    const int status = refresh(&f, true);
    end_page(&f);
    return status;
}
