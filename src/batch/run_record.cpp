// output/run.json: the record of what a batch run read and how, written last
// into the run's result set, and the settings it shares with the HDF5 table.
// Reads and writes no AppState field.
#include "batch/run_record.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "batch/band_report.h"
#include "batch/methods_run.h"
#include "batch/quality_report.h"
#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"
#include "core/utf8.h"
#include "input/pulse_cache.h"

namespace {

// The window's data folder and record channel, as load_session_pulses reads them.
constexpr char WINDOW_DATA_FOLDER[] = "data";
constexpr int WINDOW_CHANNEL = 1;

// "2026-12-12T10:00:00.123Z" and its terminating zero.
constexpr std::size_t TIME_TEXT_SIZE = 32;
// Splits a millisecond count into whole seconds and the three-digit fraction; for example, 1234 ms
// gives 1 second and ".234".
constexpr int MS_PER_SECOND = 1000;

// What the record notes as the run goes.
struct RunNotes {
    // The program's arguments as given, argv[0] included, copied by run_record_start.
    std::vector<std::string> command_line;
    std::chrono::system_clock::time_point start;
    RunInput input;
    bool quality_noted;
    QualityCounts quality;
    // Starts at -1 from run_record_start; note_run_following sets it to 1 or 0, and
    // write_run_record writes a "following" key only when it is 0 or more.
    int following;  // -1: not a followed measurement; else 1 while following, 0 for its final set
};
// One record per process: run_record_start resets it, the note_* calls fill it as the run goes,
// and write_run_record reads it at the end. quality is only written when quality_noted says it was
// set.
RunNotes notes;

// Truncates to whole milliseconds and formats them in UTC as date, time, three-digit fraction and
// "Z". For example, 1234 ms after the epoch gives "1970-01-01T00:00:01.234Z".
void time_text(std::chrono::system_clock::time_point when, char (&text)[TIME_TEXT_SIZE])
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / MS_PER_SECOND);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[TIME_TEXT_SIZE];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    format_text(text, sizeof text, "%s.%03dZ", date, static_cast<int>(ms % MS_PER_SECOND));
}

// A JSON number: the shortest text that reads back as the same double;
// null for a value JSON cannot hold.
std::string json_number(double value)
{
    // JSON has no literal for NaN or infinity, so these become null.
    if (!std::isfinite(value))
        return "null";
    char text[NUMBER_TEXT_MAX];
    // std::to_chars without a format gives the shortest text that reads back exactly, so 0.1 gives
    // "0.1", not a 17-digit expansion.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Collects the integers, then the reals, then the texts. A setting not marked as a list with
// exactly one value gives that bare value; anything else gives an array. For example, scan 10 and
// 40 as a list gives "[10, 40]", and no values gives "[]".
std::string json_value(const RunSetting& s)
{
    std::vector<std::string> values;
    for (const std::int64_t v : s.integers)
        values.push_back(std::to_string(v));
    for (const double v : s.reals)
        values.push_back(json_number(v));
    for (const std::string& t : s.texts)
        values.push_back(json_string(t));
    if (!s.list && values.size() == 1)
        return values[0];
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); i++)
        list += (i > 0 ? ", " : "") + values[i];
    return list + "]";
}

// "key": value lines of one JSON object, indented by `indent` spaces.
struct JsonObject {
    // Empty until the first add, which opens the brace; close relies on this to tell an empty
    // object.
    std::string text;
    // The closing brace sits at this many spaces and each key at two more, so nested objects pass
    // their own deeper indent.
    int indent;

    void add(const char* key, const std::string& value)
    {
        text += text.empty() ? "{\n" : ",\n";
        text.append(static_cast<std::size_t>(indent) + 2, ' ');
        text += json_string(key) + ": " + value;
    }
    void add_count(const char* key, std::int64_t value)
    {
        // A negative value leaves the key out entirely.
        if (value >= 0)
            add(key, std::to_string(value));
    }
    std::string close() const
    {
        // An object with no keys closes as "{}". Otherwise the last line ends, then the brace
        // follows at the object's indent. With indent 2 and one key: "{\n    \"a\": 1\n  }".
        return (text.empty() ? "{" : text + "\n" + std::string(static_cast<std::size_t>(indent), ' ')) + "}";
    }
};

// The quality object: the pulses, each flag with its bit, name, meaning and
// the pulses that have it, the pulses flagged and those kept in the sums.
std::string quality_json(const QualityCounts& q, bool keep_flagged)
{
    const long long counts[] = {q.pileup, q.saturated, q.baseline, q.unreadable};
    // This only checks that the two arrays have the same length. counts must also follow
    // QUALITY_FLAG_NAMES' order, or a flag gets another flag's count.
    static_assert(std::size(counts) == std::size(QUALITY_FLAG_NAMES), "a count per flag");
    JsonObject o{"", 2};
    o.add("pulses", std::to_string(q.pulses));
    std::string flags = "[";
    for (std::size_t i = 0; i < std::size(QUALITY_FLAG_NAMES); i++) {
        const QualityFlagName& f = QUALITY_FLAG_NAMES[i];
        // Indent 6 puts each flag's keys at 8 spaces and its closing brace at 6, matching the "\n
        // " written before each flag.
        JsonObject flag{"", 6};
        flag.add("bit", std::to_string(f.bit));
        flag.add("name", json_string(f.name));
        flag.add("meaning", json_string(f.meaning));
        flag.add("pulses", std::to_string(counts[i]));
        flags += std::string(i > 0 ? "," : "") + "\n      " + flag.close();
    }
    // The closing bracket lines up with the quality object's keys, at 4 spaces.
    o.add("flags", flags + "\n    ]");
    o.add("flagged", std::to_string(q.flagged));
    o.add("kept", std::to_string(quality_kept(q, keep_flagged)));
    return o.close();
}

std::string input_json(const RunInput& in)
{
    JsonObject o{"", 2};
    if (!in.folder.empty())  // a calibration alone: its sources' folders are its settings
        o.add("folder", json_string(in.folder));
    o.add("format", json_string(in.format));
    // Only window_run_input sets a file, and only when it reads the cache.
    if (!in.file.empty())
        o.add("file", json_string(in.file));
    o.add_count("channel", in.channel);
    o.add_count("first", in.first);
    o.add_count("last", in.last);
    o.add_count("files_present", in.files_present);
    o.add_count("files_read", in.files_read);
    o.add_count("files_missing", in.files_missing);
    o.add_count("pulses", in.pulses);
    return o.close();
}

// The folder the record and the files it names are below.
std::string output_folder(const BatchOptions& o)
{
    // A run with a measurement or with calibration sources writes below out_dir; any other run
    // writes in the current folder.
    return o.measurement.enabled || !o.calibration.sources.empty() ? o.measurement.out_dir : ".";
}

}  // namespace

std::string run_record_path(const BatchOptions& o)
{
    const std::string folder = output_folder(o);
    // In the current folder this is the bare record name rather than one joined onto ".".
    return folder == "." ? RUN_RECORD_NAME : (std::filesystem::path(folder) / RUN_RECORD_NAME).string();
}

void run_record_start(int argc, char** argv)
{
    // It also resets every note, so it must come before any note_run_* call.
    notes.command_line.assign(argv, argv + argc);
    notes.start = std::chrono::system_clock::now();
    notes.input = RunInput{};
    notes.quality_noted = false;
    notes.following = -1;
}

void note_run_following(bool still_following)
{
    // 1 makes write_run_record put null as the exit status. 0 marks the followed measurement's
    // final set.
    notes.following = still_following ? 1 : 0;
}

void note_run_input(const RunInput& input)
{
    notes.input = input;
}

void note_run_quality(const QualityCounts& counts)
{
    notes.quality = counts;
    notes.quality_noted = true;
}

// Describes what the window would load: the pulse cache when a readable file of that name exists,
// otherwise the records of WINDOW_DATA_FOLDER on WINDOW_CHANNEL, numbered 1 to FILE_COUNT.
RunInput window_run_input()
{
    RunInput in;
    in.folder = WINDOW_DATA_FOLDER;
    char cache[SHORT_NAME_BUFFER_SIZE];
    pulse_cache_name(cache);
    // load_pulse_cache uses the cache whenever it opens, whatever it holds.
    std::error_code ec;
    // A folder with the cache's name is not opened, so it never counts as a cache.
    std::FILE* file = std::filesystem::is_directory(cache, ec) ? nullptr : std::fopen(cache, "rb");
    in.pulses = PULSE_COUNT;
    if (file != nullptr) {
        std::fclose(file);
        in.format = RUN_INPUT_CACHE;
        in.file = cache;
        return in;
    }
    in.format = RUN_INPUT_RECORDS;
    in.channel = WINDOW_CHANNEL;
    in.first = 1;
    in.last = FILE_COUNT;
    std::vector<int> numbers;
    // Only numbers up to FILE_COUNT count as present. For example, with FILE_COUNT 100 and records
    // 1 to 98 plus 150, 98 are present and 2 missing. If the listing fails, both counts keep
    // RunInput's values.
    if (list_record_numbers(WINDOW_DATA_FOLDER, WINDOW_CHANNEL, &numbers)) {
        in.files_present = 0;
        for (const int n : numbers)
            in.files_present += n <= FILE_COUNT;
        in.files_missing = FILE_COUNT - in.files_present;
    }
    return in;
}

RunInput measurement_run_input(const MeasurementOptions& m, const MeasurementReport& report, int last_number,
                               std::uint64_t pulses, int threads)
{
    RunInput in;
    in.folder = m.data_dir;
    in.format = RUN_INPUT_RECORDS;
    in.channel = m.channel;
    in.first = 1;
    in.last = last_number;
    in.files_present = report.files_listed;
    in.files_read = report.files_read;
    in.files_missing = report.files_missing;
    // The count is kept as a signed 64-bit integer, the type add_count takes.
    in.pulses = static_cast<std::int64_t>(pulses);
    in.threads = threads;
    return in;
}

// Without a scan, or with a scan of the pulse gradient alone, this is the offset given. With a
// scan, it is the best row's offset, or START_INTEGRATION_OFFSET when no row is best (best below
// 0).
int run_tail_start(const BatchOptions& o, const FomScan& scan)
{
    // A scan of the pulse gradient alone leaves the tail start as given.
    if (!o.scan || o.method.method == METHOD_CHOICE_PGA)
        return o.integration_offset;
    return scan.best >= 0 ? scan.rows[scan.best].integration_offset : START_INTEGRATION_OFFSET;
}

// The order pushed here is the order of the record's "settings" keys.
std::vector<RunSetting> run_settings(const BatchOptions& o, int tail_start)
{
    std::vector<RunSetting> s;
    s.push_back(real_setting("range_v", {static_cast<double>(o.measurement_range)}, false));
    s.push_back(integer_setting("tail_start", tail_start));
    s.push_back(integer_setting("ratio_multiplier", o.ratio_multiplier));
    // The product is formed in 64 bits, so a large multiplier cannot overflow int.
    s.push_back(integer_setting("ratio_per_unit", static_cast<std::int64_t>(o.ratio_multiplier) * RATIO_SCALE));
    // Charges: amplitudes back in ADC charge units, to 15 digits (what the
    // round trip through volts leaves of the edges given).
    const auto charge = [&o](double volts) {
        char text[32];
        // Printing to 15 significant digits and reading back drops binary noise: 0.1 * 3 is
        // 0.30000000000000004 in double, but it comes back as 0.3.
        std::snprintf(text, sizeof text, "%.15g", volts * o.kev_per_volt);
        return std::strtod(text, nullptr);
    };
    if (o.energy == AMPLITUDE_CHARGE)
        s.push_back(real_setting("fom_band_charge", {charge(o.band.min_volts), charge(o.band.max_volts)}, true));
    else
        s.push_back(real_setting("fom_band_v", {o.band.min_volts, o.band.max_volts}, true));
    add_method_settings(o, &s);
    if (o.scan) {
        // Always a two-integer list, from and to, even if they are equal.
        RunSetting scan = integer_setting("scan", o.scan_from);
        scan.integers.push_back(o.scan_to);
        scan.list = true;
        s.push_back(scan);
    }
    if (o.energy == AMPLITUDE_CHARGE) {
        // Charges without waveforms: amplitudes are qlong in ADC charge units.
        s.push_back(text_setting("amplitude", {"qlong, ADC charge units"}, false));
        s.push_back(real_setting("charge_range", {o.input.charge_range}, false));
        if (o.bands.count > 0) {
            std::vector<double> edges;
            // count bands have count + 1 edges, hence e <= count; the same holds for bands_v
            // below.
            for (int e = 0; e <= o.bands.count; e++)
                edges.push_back(charge(o.bands.volts[e]));
            s.push_back(real_setting("bands_charge", edges, true));
        }
    } else if (o.bands.count > 0) {
        s.push_back(real_setting("bands_v", std::vector<double>(o.bands.volts, o.bands.volts + o.bands.count + 1), true));
    }
    if (o.energy == AMPLITUDE_KEVEE) {
        s.push_back(real_setting("kev_per_volt", {o.kev_per_volt}, false));
        s.push_back(real_setting("kev_offset", {o.kev_offset}, false));
    }
    if (!o.calibration.sources.empty()) {
        std::vector<std::string> sources;
        for (const CalibrationInput& c : o.calibration.sources)
            sources.push_back(std::string(c.source.name) + "=" + c.path);
        s.push_back(text_setting("calibrate", sources, true));
    }
    if (!o.calibration.file.empty())
        s.push_back(text_setting("calibration_file", {o.calibration.file}, false));
    if (o.measurement.enabled) {
        s.push_back(integer_setting("samples_per_pulse", o.measurement.samples));
        s.push_back(integer_setting("pulses_per_file", o.measurement.segments));
        // Stored as 0 or 1 whatever nonzero value keep_flagged holds.
        s.push_back(integer_setting("keep_flagged", o.keep_flagged != 0));
    }
    return s;
}

// The version and the command line come first, then the same settings run_settings gives, in the
// same order.
std::vector<RunSetting> run_description(const BatchOptions& o, int tail_start)
{
    std::vector<RunSetting> s;
    s.push_back(text_setting("version", {TREMOLA_VERSION}, false));
    s.push_back(text_setting("command_line", notes.command_line, true));
    for (RunSetting& setting : run_settings(o, tail_start))
        s.push_back(std::move(setting));
    return s;
}

std::string json_string(std::string_view bytes)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    const auto escape_byte = [&](unsigned char byte) {
        out += "\\u00";
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
    };
    while (!bytes.empty()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[0]);
        std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) {
            escape_byte(byte);  // not UTF-8: the byte's own number
            length = 1;
        } else if (length > 1) {
            out.append(bytes.substr(0, length));
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            escape_byte(byte);
        } else {
            out += static_cast<char>(byte);
        }
        // Advances by the whole sequence, or by one byte for ASCII and for an escaped invalid
        // byte, so the loop always makes progress.
        bytes.remove_prefix(length);
    }
    return out + "\"";
}

std::string name_relative_to(const std::string& name, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = fs::absolute(name, ec).lexically_normal();
    // "x/." and "x/" name the folder x: without the empty last part.
    const fs::path base = (fs::absolute(folder, ec) / "").lexically_normal().parent_path();
    const fs::path relative = file.lexically_relative(base);
    // lexically_relative gives an empty path when no relative path exists, for example with
    // different roots; the absolute name is kept then.
    return relative.empty() ? file.string() : relative.string();
}

bool write_run_record(const BatchOptions& o, const FomScan& scan, int exit_status)
{
    const std::string folder = output_folder(o);
    char start[TIME_TEXT_SIZE], end[TIME_TEXT_SIZE];
    time_text(notes.start, start);
    // The end time is taken when the record is written, which finish_run does just before putting
    // the result set in place.
    time_text(std::chrono::system_clock::now(), end);

    JsonObject record{"", 0};
    record.add("program", json_string("tremola-batch"));
    record.add("version", json_string(TREMOLA_VERSION));
    record.add("command_line", json_value(text_setting("command_line", notes.command_line, true)));
    record.add("output_folder", json_string(folder));
    record.add("input", input_json(notes.input));
    // Only measurement_run_input sets a thread count; a value of 0 or less leaves the key out.
    if (notes.input.threads > 0)
        record.add("threads", std::to_string(notes.input.threads));
    if (notes.quality_noted)
        record.add("quality", quality_json(notes.quality, o.keep_flagged != 0));
    JsonObject settings{"", 2};
    for (const RunSetting& s : run_settings(o, run_tail_start(o, scan)))
        settings.add(s.name.c_str(), json_value(s));
    record.add("settings", settings.close());
    record.add("start", json_string(start));
    record.add("end", json_string(end));
    if (notes.following >= 0)
        record.add("following", notes.following != 0 ? "true" : "false");
    // While still following, no exit status is final yet, so the record holds null.
    record.add("exit_status", notes.following == 1 ? std::string("null") : std::to_string(exit_status));
    std::string files = "[";
    // The names of the files in the run's result set, each written relative to the output folder.
    const std::vector<std::string> names = result_set_names();
    for (std::size_t i = 0; i < names.size(); i++)
        files += std::string(i > 0 ? "," : "") + "\n    " + json_string(name_relative_to(names[i], folder));
    // With no files this closes straight after the bracket, giving "[]".
    record.add("files", files + (names.empty() ? "]" : "\n  ]"));
    const std::string text = record.close() + "\n";

    const std::string path = run_record_path(o);
    TextFile out;
    // The record goes through the same temporary-file writer, so a failure here leaves no partial
    // record under its name.
    if (!text_file_open(&out, path.c_str())) {
        console_error("Can't open output file %s!\n", path.c_str());
        return false;
    }
    text_file_put(&out, text.data(), text.size());
    return text_file_close(&out);
}
