// The command line of tremola-batch as one table: each option is one row
// (name, value, what it accepts, start value, help) kept by CLI11, which
// hands the arguments to the rows; the help and every refusal come from the
// rows. Reads and writes no AppState field.
#include "batch/batch_options.h"

#include "analysis/charge_psd.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "analysis/charge_psd.h"
#include "analysis/psd_methods.h"
#include "app/start_notes.h"
#include "batch/figure_options.h"
#include "batch/pulse_table.h"
#include "core/command_line.h"
#include "core/format.h"
#include "input/awd_reader.h"

const char* const INPUT_FORMAT_NAMES[INPUT_FORMAT_COUNT] = {
    "auto", "awd", "compass-bin", "compass-csv", "wavedump", "wavedump-ascii", "abcd-adw", "abcd-ade",
};
const char* const POLARITY_NAMES[INPUT_POLARITY_COUNT] = {"negative", "positive"};
const char* const METHOD_CHOICE_NAMES[METHOD_CHOICE_COUNT] = {"cc", "pga", "gatti", "all"};

namespace {

// After a refusal's line: where the options are told.
const char SHORT_USAGE[] = "usage: tremola-batch [RANGE] [OPTION]... (tremola-batch --help lists the options)\n";

const char HELP_HEAD[] =
    "usage: tremola-batch [RANGE] [OPTION]...\n"
    "       tremola-batch --help | --version\n"
    "The figure of merit of the neutron/gamma separation, without a window: one analysis of the pulses\n"
    "tremola loads, a tail-start scan, amplitude bands with a separation line, or a whole measurement.\n";
const char HELP_FOOT[] =
    "Run it in a folder that holds data/, output/ and output_full/, as for tremola (man tremola-batch).\n"
    "Exit status: 0 done, 1 no figure of merit (too few pulses in the band, or no two peaks) or no\n"
    "calibration (too few pulses, an edge beyond the amplitudes, a fit that fails), 2 bad command line,\n"
    "3 a result file could not be written; with --all-records or --calibrate 2 also for a folder that\n"
    "cannot be read or holds no record files, or digitizers' files none of which can be read (or charges\n"
    "with an option that needs waveforms), and for an unusable --calibration file, with --follow for a\n"
    "folder that cannot be followed or a --serve port that cannot be had, 130 for Ctrl-C (with --follow\n"
    "for the second Ctrl-C or SIGTERM).\n";
// The help's lines are wrapped at this width.
constexpr std::size_t HELP_COLUMNS = 100;

// The groups of the help, in their order; a row in no group is hidden.
const char GROUP_ANALYSIS[] = "The analysis:";
const char GROUP_BANDS[] = "Amplitude bands and the separation line:";
const char GROUP_MEASUREMENT[] = "A whole measurement:";
const char GROUP_INPUT[] = "The digitizers' files (with --all-records or --calibrate):";
const char GROUP_CALIBRATION[] = "Energy calibration:";
const char GROUP_METHODS[] = "Discrimination methods and the fit:";
const char GROUP_LIVE[] = "Following a measurement live:";
const char GROUP_HELP[] = "Help:";
const char HIDDEN[] = "";

// Room for one number of a scan range: far more digits than any start has.
constexpr int SCAN_NUMBER_SIZE = 16;

// A refused command line: the one line that says why (empty when the
// refusal was said already).
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parsers below write their result only when they accept the text: a
// refused value leaves the field as it was.
bool parse_int(const char* text, int* value)
{
    const char* end = text + std::strlen(text);
    int n;
    auto [p, ec] = std::from_chars(text, end, n);
    if (ec != std::errc() || p != end || p == text)
        return false;
    *value = n;
    return true;
}

bool parse_number(const char* text, double* value)
{
    const char* end = text + std::strlen(text);
    double x;
    auto [p, ec] = std::from_chars(text, end, x);
    if (ec != std::errc() || p != end || p == text || !std::isfinite(x))
        return false;
    *value = x;
    return true;
}

std::string shown(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Band edges: 2 to MAX_BANDS + 1 finite numbers, comma-separated, increasing.
bool parse_band_edges(const char* text, BandEdges* edges)
{
    BandEdges read{};
    const char* p = text;
    const char* end = text + std::strlen(text);
    int n = 0;
    while (true) {
        if (n > MAX_BANDS)
            return false;
        double value;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == p || !std::isfinite(value) || (n > 0 && !(value > read.volts[n - 1])))
            return false;
        read.volts[n++] = value;
        if (next == end)
            break;
        if (*next != ',')
            return false;
        p = next + 1;
    }
    if (n < 2)
        return false;
    read.count = n - 1;
    *edges = read;
    return true;
}

// FROM:TO, two relative tail starts, FROM not above TO.
bool parse_scan(const char* text, int* from, int* to)
{
    const char* colon = std::strchr(text, ':');
    char first[SCAN_NUMBER_SIZE], second[SCAN_NUMBER_SIZE];
    if (colon == nullptr || colon - text >= static_cast<long>(sizeof first) ||
        std::strlen(colon + 1) >= sizeof second)
        return false;
    std::memcpy(first, text, static_cast<std::size_t>(colon - text));
    first[colon - text] = '\0';
    std::strcpy(second, colon + 1);
    int a = 0, b = 0;
    if (!parse_int(first, &a) || !parse_int(second, &b) || a < 0 || b > MAX_SCAN_OFFSET || a > b)
        return false;
    *from = a;
    *to = b;
    return true;
}

bool copy_path(const char* text, char (&to)[MEASUREMENT_PATH_SIZE])
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length >= sizeof to)
        return false;
    std::memcpy(to, text, length + 1);
    return true;
}

// The index of `text` among `names`, or -1.
int name_index(const char* text, const char* const* names, int count)
{
    for (int i = 0; i < count; i++)
        if (std::strcmp(text, names[i]) == 0)
            return i;
    return -1;
}

std::string name_list(const char* const* names, int count, const char* last_separator)
{
    std::string list;
    for (int i = 0; i < count; i++)
        list += std::string(i == 0 ? "" : i + 1 == count ? last_separator : ", ") + names[i];
    return list;
}

// Where a number may lie. The amplitude limit is compared as the float it
// is, as every pulse's maximum is.
struct Limits {
    enum Low { ANY, AT_LEAST, ABOVE } low_kind;
    double low;
    bool has_high;
    double high;
    bool high_as_float;

    bool fit(double v) const
    {
        if ((low_kind == AT_LEAST && !(v >= low)) || (low_kind == ABOVE && !(v > low)))
            return false;
        if (!has_high)
            return true;
        if (!high_as_float)
            return v <= high;
        // A double beyond the float range has no float to become: all below
        // it lie under the limit, all above it over.
        if (v > std::numeric_limits<float>::max() || v < -std::numeric_limits<float>::max())
            return v < 0.0;
        return static_cast<float>(v) <= static_cast<float>(high);
    }
    // "0 or more", "above 0", "up to 1.8", "from 2 to 40", "above 0, up to 3600"; empty for any.
    std::string text() const
    {
        const std::string up_to = has_high ? "up to " + shown(high) : "";
        switch (low_kind) {
        case AT_LEAST:
            return has_high ? "from " + shown(low) + " to " + shown(high) : shown(low) + " or more";
        case ABOVE:
            return "above " + shown(low) + (has_high ? ", " + up_to : "");
        case ANY:
            break;
        }
        return up_to;
    }
};
constexpr Limits at_least(double low) { return {Limits::AT_LEAST, low, false, 0.0, false}; }
constexpr Limits above(double low) { return {Limits::ABOVE, low, false, 0.0, false}; }

// A row's help with its bounds in brackets: where "{}" stands, or at the end.
std::string with_bounds(const std::string& help, const std::string& bounds)
{
    if (bounds.empty())
        return help;
    const std::size_t at = help.find("{}");
    if (at == std::string::npos)
        return help + " (" + bounds + ")";
    return help.substr(0, at) + "(" + bounds + ")" + help.substr(at + 2);
}

// An option's name as the command line gives it: "--offset".
std::string long_name(const CLI::Option& option)
{
    return "--" + option.get_lnames().front();
}

// CLI11's App, whose clear() keeps the order in which options were met: with
// one table reading command line after command line, it would grow with
// every one.
class TableApp : public CLI::App {
public:
    using CLI::App::App;
    void clear_all()
    {
        clear();
        parse_order_.clear();
    }
};

// The table: every row on a CLI11 App, bound to options of its own whose
// start values it keeps. It is made once: making the rows costs a hundred
// times more than reading a command line (which matters to the fuzzing).
class OptionTable {
public:
    OptionTable();
    // Reads a command line into *options; one at a time.
    BatchParse parse(int argc, char** argv, BatchOptions* options);
    const BatchOptions& start_values() const { return *start_; }

private:
    // One row taking a value; `take` reads it into its field and returns
    // false when the value is not one it accepts (`accepts` says what is).
    // `bounds` joins the help in brackets, where "{}" stands or at its end.
    void row(const char* name, const char* value, const std::string& accepts, const std::string& help,
                     const std::string& bounds, std::function<bool(const char*)> take);
    CLI::Option* flag(const char* name, int* field, int value, const char* help);
    void whole(const char* name, const char* value, int* field, int low, int high, int start, const char* help,
               const char* shown_start = nullptr);
    // `shown_start` "" shows no start value.
    void number(const char* name, const char* value, double* field, Limits limits, double start,
                const char* noun, const char* help, const char* shown_start = nullptr);
    template <typename Choice>
    void choice(const char* name, const char* value, Choice* field, const char* const* names, int count,
                Choice start, const char* help);
    void path(const char* name, const char* value, char (&field)[MEASUREMENT_PATH_SIZE], const char* start,
              const char* help);
    void file(const char* name, const char* value, std::string* field, const char* help);
    void add_rows();

    BatchParse read(int argc, char** argv);
    // The checks of options that go together, once all are read; false
    // after a refusal.
    bool fits_together();

    TableApp app_{"", "tremola-batch"};
    const std::unique_ptr<BatchOptions> o_ = std::make_unique<BatchOptions>();  // what the rows write
    std::unique_ptr<BatchOptions> start_;
    const char* group_ = GROUP_ANALYSIS;  // the group rows added now go into
    CLI::Option* all_records_ = nullptr;
    CLI::Option* help_ = nullptr;
    CLI::Option* version_ = nullptr;
};

OptionTable::OptionTable()
{
    app_.set_help_flag();  // the help row comes last, and the walk in read() acts on it
    add_rows();
    start_ = std::make_unique<BatchOptions>(*o_);
}

BatchParse OptionTable::parse(int argc, char** argv, BatchOptions* options)
{
    *o_ = *start_;
    app_.clear_all();
    const BatchParse result = read(argc, argv);
    *options = *o_;
    return result;
}

void OptionTable::row(const char* name, const char* value, const std::string& accepts,
                              const std::string& help, const std::string& bounds,
                              std::function<bool(const char*)> take)
{
    const std::string refusal = std::string("\" for ") + name + ": give " + accepts + ".";
    CLI::Option* option = app_.add_option_function<std::string>(
        name,
        [refusal, take](const std::string& v) {
            if (!take(v.c_str()))
                throw Refusal("Invalid value \"" + v + refusal);
        },
        with_bounds(help, bounds));
    option->type_name(value)->group(group_)->trigger_on_parse();
}

CLI::Option* OptionTable::flag(const char* name, int* field, int value, const char* help)
{
    CLI::Option* option = app_.add_flag_callback(name, [field, value] { *field = value; }, help);
    option->group(group_)->trigger_on_parse();
    return option;
}

void OptionTable::whole(const char* name, const char* value, int* field, int low, int high, int start,
                        const char* help, const char* shown_start)
{
    *field = start;
    const std::string bounds = std::to_string(low) + " to " + std::to_string(high);
    row(name, value, "a whole number from " + bounds, help,
        bounds + ", default " + (shown_start != nullptr ? shown_start : std::to_string(start)),
        [field, low, high](const char* v) {
            int n;
            if (!parse_int(v, &n) || n < low || n > high)
                return false;
            *field = n;
            return true;
        });
}

void OptionTable::number(const char* name, const char* value, double* field, Limits limits, double start,
                         const char* noun, const char* help, const char* shown_start)
{
    *field = start;
    const std::string where = limits.text();
    const bool comma = limits.low_kind == Limits::AT_LEAST && !limits.has_high;
    std::string bounds = where;
    const std::string start_text = shown_start != nullptr ? shown_start : "default " + shown(start);
    if (!start_text.empty())
        bounds += (bounds.empty() ? "" : ", ") + start_text;
    row(name, value, std::string(noun) + (where.empty() ? "" : comma ? ", " : " ") + where, help, bounds,
        [field, limits](const char* v) {
            double x;
            if (!parse_number(v, &x) || !limits.fit(x))
                return false;
            *field = x;
            return true;
        });
}

template <typename Choice>
void OptionTable::choice(const char* name, const char* value, Choice* field, const char* const* names, int count,
                         Choice start, const char* help)
{
    *field = start;
    row(name, value, "one of " + name_list(names, count, ", "), help,
        name_list(names, count, " or ") + ", default " + names[start], [field, names, count](const char* v) {
            const int i = name_index(v, names, count);
            if (i < 0)
                return false;
            *field = static_cast<Choice>(i);
            return true;
        });
}

void OptionTable::path(const char* name, const char* value, char (&field)[MEASUREMENT_PATH_SIZE], const char* start,
                       const char* help)
{
    copy_path(start, field);
    char(*to)[MEASUREMENT_PATH_SIZE] = &field;
    row(name, value, "a name of 1 to " + std::to_string(MEASUREMENT_PATH_SIZE - 1) + " characters", help,
        std::string("default ") + start, [to](const char* v) { return copy_path(v, *to); });
}

void OptionTable::file(const char* name, const char* value, std::string* field, const char* help)
{
    row(name, value, "a file name", help, "", [field](const char* v) {
        if (v[0] == '\0')
            return false;
        *field = v;
        return true;
    });
}

// The rows, in the order of the help. A row in the HIDDEN group is parsed
// and bounded, but refused as not available and left out of the help and
// the man page until what it asks for is built: showing it is putting it in
// a group.
void OptionTable::add_rows()
{
    BatchOptions* o = o_.get();
    // ---- The analysis.
    o->measurement_range = DEFAULT_MEASUREMENT_RANGE;
    app_.add_option_function<std::string>(
            "RANGE",
            [o](const std::string& v) {
                // The window program's rule and message.
                if (!parse_range_argument(v.c_str(), &o->measurement_range))
                    throw Refusal("");
            },
            "measurement range in volts, one digit " + std::to_string(MIN_MEASUREMENT_RANGE) + " to " +
                std::to_string(MAX_MEASUREMENT_RANGE) + " (default " + shown(DEFAULT_MEASUREMENT_RANGE) +
                "), read as by tremola")
        ->type_name("")
        ->group(group_);
    whole("--offset", "N", &o->integration_offset, 0, MAX_BATCH_OFFSET, START_INTEGRATION_OFFSET,
          "tail start: N samples after the maximum, or sample N-1000 for N of 1000 and more");
    whole("--multiplier", "M", &o->ratio_multiplier, MIN_BATCH_MULTIPLIER, MAX_BATCH_MULTIPLIER,
          START_RATIO_MULTIPLIER, "ratio multiplier");
    number("--min-volts", "V", &o->band.min_volts, at_least(0.0), DEFAULT_BAND_MIN_VOLTS, "a number of volts",
           "the figure of merit from the pulses whose maximum is above V volts");
    // Pulses at the amplitude limit are bad and never counted: a higher
    // bound would silently mean the limit.
    number("--max-volts", "V", &o->band.max_volts, Limits{Limits::ANY, 0.0, true, AMPLITUDE_LIMIT, true},
           DEFAULT_BAND_MAX_VOLTS, "a number of volts",
           "... and at most V volts {}; pulses at the amplitude limit are bad and never counted");
    row("--scan", "FROM:TO",
        "FROM:TO, two tail starts from 0 to " + std::to_string(MAX_SCAN_OFFSET) + ", FROM not above TO",
        "figure of merit for every tail start FROM..TO samples after the maximum {}, a table on the console "
        "and in output/fom_scan.csv, then the analysis at the best; not with --offset; with --method pga the "
        "pulse gradient's gap FROM..TO (from 1) instead, in output/fom_scan_pga.csv, and with all both",
        "0 to " + std::to_string(MAX_SCAN_OFFSET), [o](const char* v) {
            if (!parse_scan(v, &o->scan_from, &o->scan_to))
                return false;
            o->scan = 1;
            return true;
        });
    row("--png", "FILE", "a name of 1 to " + std::to_string(MAX_PICTURE_NAME) + " characters",
        "save the window's picture as a PNG (not with --all-records or --calibrate); with --scan also "
        "FILE_fom.png, the FoM plot; with --bands also FILE_psd.png, FILE_bands.png and FILE_hist.png; with "
        "--calibrate FILE_calibration.png (the suffix goes before .png)",
        "", [o](const char* v) {
            const std::size_t length = std::strlen(v);
            char fom_plot[PICTURE_PATH_SIZE];
            if (length == 0 || length > MAX_PICTURE_NAME || !make_suffixed_path(v, "_fom", fom_plot))
                return false;
            std::memcpy(o->png_path, v, length + 1);
            std::memcpy(o->fom_plot_path, fom_plot, sizeof fom_plot);
            o->png = 1;
            return true;
        });

    // The figures' kinds and size (the figures take the names of --png).
    FigureChoice* figures = &o->figures;
    *figures = DEFAULT_FIGURE_CHOICE;
    row("--figures", "LIST", "png, pdf or svg, or several separated by commas such as png,pdf",
        "with --png: the kinds of the figures FILE_fom, FILE_psd, FILE_bands and FILE_hist, png (300 dpi), "
        "pdf or svg {}",
        "png", [figures](const char* v) { return parse_figure_kinds(v, &figures->kinds); });
    row("--figure-size", "WxH",
        "WxH in cm such as 17.8x8, each from " + shown(MIN_FIGURE_CM) + " to " + shown(MAX_FIGURE_CM),
        "with --png: the figures' width and height in cm {}", "8.6 wide and each figure's own height",
        [figures](const char* v) {
            if (!parse_figure_size(v, &figures->size))
                return false;
            figures->size_given = 1;
            return true;
        });

    // ---- Amplitude bands and the separation line.
    group_ = GROUP_BANDS;
    const std::string edges = "2 to " + std::to_string(MAX_BANDS + 1) + " increasing numbers";
    row("--bands", "EDGES", edges + " separated by commas",
        "FoM, separation line and counts per amplitude band, EDGES in volts (keVee with --kev-per-volt, ADC charge units for charges without waveforms), " +
            edges +
            " such as 0.05,0.1,0.2,0.4,0.8,1.8; tables in output/fom_bands.csv and output/separation.csv; with "
            "--all-records over the whole measurement, and with --pulses a class column",
        "", [o](const char* v) { return parse_band_edges(v, &o->bands); });
    number("--kev-per-volt", "K", &o->kev_per_volt, above(0.0), 0.0, "a number of keVee per volt",
           "amplitudes in keVee: K keVee per volt {}, in the band edges, the tables and the pictures", "");
    number("--kev-offset", "E", &o->kev_offset, Limits{Limits::ANY, 0.0, false, 0.0, false}, 0.0,
           "a number of keVee", "... plus E keVee at 0 V {}; needs --kev-per-volt");
    flag("--separate", &o->separate, 1,
         "with --bands: the pulses the line calls gammas and neutrons to output/gammas_by_line.awd and "
         "output/neutrons_by_line.awd; with --all-records every file's, below --out, and the flagged pulses "
         "left out to output/rejected.awd");

    // ---- A whole measurement. Every row of this group after --all-records
    // goes with it only (fits_together refuses it alone).
    group_ = GROUP_MEASUREMENT;
    MeasurementOptions* m = &o->measurement;
    all_records_ = flag("--all-records", &m->enabled, 1,
         "analyse a whole measurement: every record file DC440 Ch1_N.awd of the data folder, N = 1 to the "
         "highest present (or the digitizers' files of --data, see --format); the map files output_full/mereni__O_M.csv and output/mereni__O__M_c.csv, "
         "output/mereni_spektrum.csv, the summary and the FoM; goes with --scan, --bands and --separate, and "
         "--png then needs --bands and gives the band pictures and the FoM plot");
    path("--data", "DIR", m->data_dir, "data",
         "with --all-records: the folder of the record files, or a digitizer's file or folder (--format)");
    whole("--channel", "N", &m->channel, 0, MAX_MEASUREMENT_CHANNEL, 1,
          "... the channel N of the names DC440 ChN_...; of the digitizers' files the channel N alone, without "
          "it every channel");
    path("--out", "DIR", m->out_dir, ".", "... where output/ and output_full/ go, made when missing");
    whole("--threads", "N", &m->threads, 1, MAX_MEASUREMENT_THREADS, 0,
          "... worker threads {}; the results do not depend on it", "one per core");
    whole("--samples", "N", &m->samples, 1, RECORD_SLOTS_MAX, SAMPLES_PER_SEGMENT,
          "... sample lines per pulse in the files; wavedump binary files without event headers: the samples "
          "of each event");
    whole("--segments", "N", &m->segments, 1, MAX_MEASUREMENT_SEGMENTS, PULSES_PER_FILE, "... pulses per file");
    row("--pulses", "FILE",
        "a name of 1 to " + std::to_string(MEASUREMENT_PATH_SIZE - 1) + " characters ending in .csv or .h5",
        "... a row per pulse in file order: FILE.csv (CSV) or FILE.h5 (HDF5); with --bands each pulse's class "
        "by the separation line as a column; its quality flags last",
        "", [m](const char* v) {
            if (!pulse_table_name_valid(v) || !copy_path(v, m->pulses_path))
                return false;
            m->pulses = 1;
            return true;
        });
    flag("--keep-flagged", &o->keep_flagged, 1,
         "... count the pulses flagged as piled up, saturated, on a shifted baseline or unreadable in the map, "
         "spectrum, FoM, bands, separation and pulses by the line too; without it they are left out (their "
         "counts are in the summary and output/quality.csv, and with --separate their samples in "
         "output/rejected.awd)");

    // ---- Reading the digitizers' own files, and how raw ADC counts
    // become volts.
    group_ = GROUP_INPUT;
    InputOptions* in = &o->input;
    choice("--format", "NAME", &in->format, INPUT_FORMAT_NAMES, INPUT_FORMAT_COUNT, INPUT_FORMAT_AUTO,
           "the format of the files of --data, which may then be one file or a folder of such files, read in "
           "name order: awd the DC440 record files, compass-bin and compass-csv CAEN CoMPASS, wavedump and "
           "wavedump-ascii CAEN wavedump (its binary files without headers with --samples N), abcd-adw ABCD "
           "waveforms, abcd-ade ABCD charges; auto by the extension and the first bytes {}. Charges without "
           "waveforms (abcd-ade, CoMPASS files with energy and energy short but no waveforms) are measured as "
           "(qlong - qshort) / qlong against qlong, in ADC charge units, see --charge-range; not with --scan, "
           "--offset, --method pga, gatti or all, --min-volts, --max-volts, the keVee options or "
           "--calibrate, and with --separate no pulses by the line (no samples)");
    number("--charge-range", "Q", &in->charge_range,
           Limits{Limits::AT_LEAST, MIN_CHARGE_RANGE, true, MAX_CHARGE_RANGE, false}, DEFAULT_CHARGE_RANGE,
           "a number of ADC charge units",
           "charges without waveforms: the qlong laid on the amplitude limit {}, qlong at or above Q a bad "
           "pulse; the map's columns span 0 to Q x range / 1.8, the spectrum's channels Q / 3686.4 each; "
           "--bands' edges are then in ADC charge units");
    whole("--adc-bits", "B", &in->adc_bits, MIN_ADC_BITS, MAX_ADC_BITS, DEFAULT_ADC_BITS,
          "the digitizer's resolution in bits: a count becomes (baseline - count) x vpp / 2^B volts");
    number("--vpp", "V", &in->vpp_volts, above(0.0), DEFAULT_VPP_VOLTS, "a number of volts",
           "the digitizer's input range, peak to peak");
    choice("--polarity", "P", &in->polarity, POLARITY_NAMES, INPUT_POLARITY_COUNT, INPUT_POLARITY_NEGATIVE,
           "the pulses' polarity: negative go down from the baseline, positive up, (count - baseline) x vpp / "
           "2^B volts");
    in->baseline = BASELINE_FORMAT_DEFAULT;
    row("--baseline", "auto|VALUE", "auto or a number (ADC counts, or volts for the text records)",
        "the baseline: auto the mean of the first --baseline-samples samples of each pulse, or a fixed value "
        "in ADC counts (in volts for the DC440 record files) {}",
        "default auto; the record files as they are",
        [in](const char* v) {
            if (std::strcmp(v, "auto") == 0) {
                in->baseline = BASELINE_AUTO;
                return true;
            }
            if (!parse_number(v, &in->baseline_value))
                return false;
            in->baseline = BASELINE_FIXED;
            return true;
        });
    whole("--baseline-samples", "N", &in->baseline_samples, 1, MAX_BASELINE_SAMPLES, DEFAULT_BASELINE_SAMPLES,
          "samples of each pulse the automatic baseline is the mean of");
    in->smooth = 1;
    flag("--no-smooth", &in->smooth, 0, "skip the three-point smoothing of the samples");
    // ---- Discrimination methods side by side, and the fit's model.
    group_ = GROUP_METHODS;
    MethodOptions* method = &o->method;
    choice("--method", "NAME", &method->method, METHOD_CHOICE_NAMES, METHOD_CHOICE_COUNT, METHOD_CHOICE_CC,
           "the PSD value of each pulse: cc charge comparison, tail / total; pga pulse gradient, (x[max] - "
           "x[max+K]) / x[max]; gatti the Gatti filter, sum of w[i] x[max+i] / x[max]; or all three side by "
           "side with output/methods.csv (and with --png FILE_methods.png) {}; each is fitted, banded, "
           "separated and pictured as cc is, on the map rows' scale with neutrons above, and the tables and "
           "figures of pga and gatti take _pga or _gatti before their ending; the map files stay cc's");
    whole("--pga-gap", "K", &method->pga_gap, PGA_GAP_MIN, PGA_GAP_MAX, PGA_GAP_DEFAULT,
          "with --method pga or all: the pulse gradient's second sample, K samples after the maximum; not "
          "with --scan, which scans it");
    number("--train-above", "V", &method->train_above_volts, at_least(0.0), GATTI_TRAIN_ABOVE_DEFAULT,
           "a number of volts",
           "with --method gatti or all: the Gatti filter's weights from the mean gamma and neutron pulse of "
           "this run's pulses with maxima above V volts, split by charge comparison's line, written to "
           "output/gatti_weights.csv");
    file("--gatti-weights", "FILE", &method->gatti_weights,
         "with --method gatti or all: the Gatti filter's weights from FILE (as output/gatti_weights.csv holds "
         "them) instead of training; not with --train-above");
    method->fit = DEFAULT_FIT_MODEL;
    row("--fit", "NAME",
        std::string("one of ") + fit_model_name(FIT_SKEW_NORMAL) + " or " + fit_model_name(FIT_GAUSS),
        "the shapes fitted to the PSD values of each band and scan: skewnormal, a skew-normal shape per class "
        "by Poisson likelihood; gauss, two Gaussians by least squares over the cores, the fit of earlier "
        "versions {}",
        std::string(fit_model_name(FIT_SKEW_NORMAL)) + " or " + fit_model_name(FIT_GAUSS) + ", default " +
            fit_model_name(DEFAULT_FIT_MODEL),
        [method](const char* v) { return fit_model_from_name(v, &method->fit); });
    // The energy calibration from Compton edges: source runs, or a stored one.
    group_ = GROUP_CALIBRATION;
    CalibrationOptions* calibration = &o->calibration;
    row("--calibrate", "SOURCE=PATH",
        "SOURCE=PATH with SOURCE cs137, na22, co60 or line:E_KEV (E_KEV above 0, at most " +
            shown(LINE_ENERGY_MAX_KEV) + ") and PATH not empty",
        "keVee per volt and the offset, fitted to the Compton edges of gamma sources: SOURCE cs137, na22, "
        "co60 or line:E_KEV (a line of E_KEV keV), measured in the folder PATH of its record files (read as "
        "--all-records reads --data, with --channel, --threads, --samples and --segments); once per source, "
        "up to " + std::to_string(MAX_CALIBRATION_SOURCES) + "; the report, output/calibration.csv and the "
        "figure FILE_calibration.png with --png, else output/calibration.png. Alone a calibration run; with "
        "--all-records the measurement follows, in keVee by the new calibration",
        "", [calibration](const char* v) {
            CalibrationInput input;
            std::string error;
            if (!parse_calibrate_argument(v, &input.source, &input.path, &error))
                return false;
            calibration->sources.push_back(std::move(input));
            return true;
        });
    file("--calibration", "FILE", &calibration->file,
         "amplitudes in keVee by a calibration file such as output/calibration.csv, as --kev-per-volt and "
         "--kev-offset give them; not with them or --calibrate");
    // Following a measurement while it is written, with a page to watch it.
    group_ = GROUP_LIVE;
    LiveOptions* live = &o->live;
    flag("--follow", &live->follow, 1,
         "with --all-records: measure the DC440 record files in the data folder, then keep watching it and add "
         "each record file once it is complete (all its segments, or a later-numbered file there); a folder of a "
         "digitizer's binary files (compass-bin, wavedump, abcd-adw) is read whole hits at a time as its files "
         "grow; Ctrl-C or SIGTERM ends following and writes the final results; not with --scan, --pulses, "
         "--separate, --calibrate, a --method other than cc or a text --format");
    number("--refresh", "S", &live->refresh_seconds, Limits{Limits::ABOVE, 0.0, true, MAX_REFRESH_SECONDS, false},
           DEFAULT_REFRESH_SECONDS, "a number of seconds",
           "with --follow: every S seconds {}, when a file was added, write the results again as one set");
    whole("--serve", "PORT", &live->serve_port, 0, MAX_PORT, -1,
          "with --follow: serve a page of the run, /status.json, the spectrum and (with --bands) the "
          "separation's pictures on http://127.0.0.1:PORT/ only; 0 takes a free port; the address is printed",
          "none");

    // ---- Help.
    group_ = GROUP_HELP;
    help_ = app_.set_help_flag("-h,--help", "print this help and exit");
    help_->group(group_);
    version_ = app_.add_flag("--version")->description("print the version and exit");
    version_->group(group_);
}

// The help from the rows: each group's rows with their help, wrapped.
std::string help_text(const CLI::App& app)
{
    std::vector<std::pair<std::string, const CLI::Option*>> rows;
    std::size_t width = 0;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty())
            continue;
        std::string names;
        for (const std::string& s : option->get_snames())
            names += "-" + s + ", ";
        for (const std::string& l : option->get_lnames())
            names += "--" + l + ", ";
        names = names.empty() ? option->get_name() : names.substr(0, names.size() - 2);
        if (!option->get_type_name().empty())
            names += " " + option->get_type_name();
        width = std::max(width, names.size());
        rows.emplace_back(names, option);
    }
    const std::size_t column = 2 + width + 2;
    std::string text = HELP_HEAD;
    std::string group;
    for (const auto& [names, option] : rows) {
        if (option->get_group() != group) {
            group = option->get_group();
            text += group + "\n";
        }
        std::string line = "  " + names;
        const std::string& help = option->get_description();
        std::size_t start = 0;
        while (start < help.size()) {
            std::size_t end = help.find(' ', start);
            if (end == std::string::npos)
                end = help.size();
            const std::string word = help.substr(start, end - start);
            if (line.size() >= column && line.size() + 1 + word.size() > HELP_COLUMNS) {
                text += line + "\n";
                line.clear();
            }
            if (line.size() < column)
                line.resize(column, ' ');
            else
                line += ' ';
            line += word;
            start = end + 1;
        }
        text += line + "\n";
    }
    return text + HELP_FOOT;
}

// The checks of the method options: "" when they go together, else the
// refusal's line.
std::string methods_fit_together(const BatchOptions& o, const CLI::App& app)
{
    const MethodChoice m = o.method.method;
    const bool pga = m == METHOD_CHOICE_PGA || m == METHOD_CHOICE_ALL;
    const bool gatti = m == METHOD_CHOICE_GATTI || m == METHOD_CHOICE_ALL;
    const bool weights = app.count("--gatti-weights") > 0, train = app.count("--train-above") > 0;
    if (!gatti && (weights || train))
        return std::string(weights ? "--gatti-weights" : "--train-above") + " goes with --method gatti or all.";
    if (weights && train)
        return "--train-above and --gatti-weights exclude each other: weights from a file are not trained.";
    if (!pga && app.count("--pga-gap") > 0)
        return "--pga-gap goes with --method pga or all.";
    if (o.scan && pga && app.count("--pga-gap") > 0)
        return "--pga-gap and --scan exclude each other: the scan chooses the pulse gradient's gap.";
    if (o.scan && pga && o.scan_to < PGA_GAP_MIN)
        return "--scan " + std::to_string(o.scan_from) + ":" + std::to_string(o.scan_to) +
               " gives the pulse gradient no gap: its gaps start at " + std::to_string(PGA_GAP_MIN) + ".";
    if (o.scan && m == METHOD_CHOICE_GATTI)
        return "--scan with --method gatti: the Gatti filter has no setting to scan (its training takes charge "
               "comparison at --offset; --method all scans cc and pga beside it).";
    return "";
}

// The checks of the following options: "" when they go together, else the
// refusal's line. A followed measurement reads each file once, as it comes:
// what needs the files read again is refused.
std::string live_fits_together(const BatchOptions& o, const CLI::App& app)
{
    const LiveOptions& live = o.live;
    if (!live.follow) {
        if (app.count("--refresh") > 0 || app.count("--serve") > 0)
            return std::string(app.count("--refresh") > 0 ? "--refresh" : "--serve") + " needs --follow.";
        return "";
    }
    if (!o.measurement.enabled)
        return "--follow needs --all-records: it follows a measurement's data folder.";
    // Each refused option with why: a followed measurement reads each file
    // once, as it comes, and writes its whole set at every refresh.
    const std::string method = std::string("--method ") + METHOD_CHOICE_NAMES[o.method.method];
    const std::pair<bool, std::string> refused[] = {
        {o.scan != 0, "--scan: the map's pass comes after a pass over every file at each tail start"},
        {o.measurement.pulses != 0, "--pulses: the table is written in one pass over every file"},
        {o.separate != 0, "--separate: the pulses are split by the line of every file's pulses"},
        {!o.calibration.sources.empty(), "--calibrate: a calibration reads its sources' folders, not a followed one"},
        {o.method.method != METHOD_CHOICE_CC, method + ": following measures by charge comparison only"},
        {o.input.format == INPUT_FORMAT_COMPASS_CSV || o.input.format == INPUT_FORMAT_WAVEDUMP_ASCII,
         std::string("--format ") + INPUT_FORMAT_NAMES[o.input.format] +
             ": a text line the digitizer is still writing cannot be told from a whole one; --all-records "
             "alone reads these files"},
    };
    for (const auto& [given, why] : refused)
        if (given) {
            const std::string name = why.substr(0, why.find(':'));
            return name + " and --follow exclude each other (" + why.substr(why.find(':') + 2) + ").";
        }
    return "";
}

BatchParse refuse(const std::string& line)
{
    if (!line.empty())
        console_error("%s\n", line.c_str());
    console_error("%s", SHORT_USAGE);
    return BATCH_PARSE_ERROR;
}

bool OptionTable::fits_together()
{
    const BatchOptions& o = *o_;
    // The first hidden option given, and the first that goes with
    // --all-records only: the rows of its group after it.
    const CLI::Option* not_built = nullptr;
    const CLI::Option* measurement_option = nullptr;
    // A calibration reads its sources' files as a measurement reads them, and
    // measures only their spectra: of the measurement's options it takes
    // those that say how files are read, and of the analysis' only the
    // range and the figures. The first given that it does not take:
    const bool calibrating = !o.calibration.sources.empty();
    const CLI::Option* not_for_calibration = nullptr;
    for (const CLI::Option* option : app_.get_options()) {
        if (option->count() == 0)
            continue;
        if (not_built == nullptr && option->get_group() == HIDDEN)
            not_built = option;
        // --data, --pulses and --keep-flagged say nothing about how files are
        // read (a calibration's spectra count every pulse, flagged or not).
        const bool reads_files = calibrating && !option->check_lname("data") && !option->check_lname("pulses") &&
                                 !option->check_lname("keep-flagged");
        if (measurement_option == nullptr &&
            (option->get_group() == GROUP_MEASUREMENT || option->get_group() == GROUP_INPUT) &&
            option != all_records_ && !reads_files)
            measurement_option = option;
        const bool figures_or_range = option->get_lnames().empty() || option->check_lname("png") ||
                                      option->check_lname("figures") || option->check_lname("figure-size");
        if (not_for_calibration == nullptr &&
            (option->get_group() == GROUP_ANALYSIS || option->get_group() == GROUP_BANDS) && !figures_or_range)
            not_for_calibration = option;
    }
    const char* kev_option = app_.count("--kev-per-volt") > 0 ? "--kev-per-volt"
                             : app_.count("--kev-offset") > 0 ? "--kev-offset"
                                                              : nullptr;
    const char* calibration_option = calibrating ? "--calibrate" : !o.calibration.file.empty() ? "--calibration" : nullptr;
    std::string line;
    if (not_built != nullptr)
        line = "Option " + long_name(*not_built) + " is not available in this version.";
    else if (calibrating && !o.calibration.file.empty())
        line = "--calibrate and --calibration exclude each other: the run fits a calibration of its own.";
    else if (calibration_option != nullptr && kev_option != nullptr)
        line = std::string(calibration_option) + " and " + kev_option +
               " exclude each other: the calibration gives keVee per volt and the offset.";
    else if (o.calibration.sources.size() > static_cast<std::size_t>(MAX_CALIBRATION_SOURCES))
        line = "--calibrate takes at most " + std::to_string(MAX_CALIBRATION_SOURCES) +
               " sources: a panel of its figure each.";
    else if (calibrating && !o.measurement.enabled && not_for_calibration != nullptr)
        line = long_name(*not_for_calibration) +
               " with --calibrate needs --all-records: a calibration alone measures only its sources' spectra.";
    else if (!(o.band.min_volts < o.band.max_volts))
        line = "Invalid amplitude band: --min-volts must lie below --max-volts.";
    else if (o.scan && app_.count("--offset") > 0 && o.method.method != METHOD_CHOICE_PGA)
        line = "--offset and --scan exclude each other: the scan chooses the tail start.";
    else if (measurement_option != nullptr && !o.measurement.enabled)
        line = long_name(*measurement_option) + " needs --all-records.";
    // The window's picture shows the 200 files the window holds; the band
    // pictures are drawn from the summed histograms alone.
    else if (o.measurement.enabled && o.png && o.bands.count == 0 && !calibrating)
        line = "--png with --all-records needs --bands: the window's picture shows 200 files only, the band "
               "pictures show the whole measurement.";
    else if (o.separate && o.bands.count == 0)
        line = "--separate needs --bands: the line comes from the bands' fits.";
    else if (!o.png && (app_.count("--figures") > 0 || app_.count("--figure-size") > 0))
        line = "--figures and --figure-size need --png FILE, whose name the figures take.";
    else if (o.kev_offset != 0.0 && !o.energy)
        line = "--kev-offset needs --kev-per-volt.";
    else
        line = methods_fit_together(o, app_);
    if (line.empty())
        line = live_fits_together(o, app_);
    if (line.empty())
        return true;
    refuse(line);
    return false;
}

BatchParse OptionTable::read(int argc, char** argv)
{
    // CLI11 takes more than this command line does: "--name=value", short
    // options run together and "--" before arguments. This walk keeps the
    // command line's own rules: an option is its whole name; any other
    // argument that starts with "-" and a non-digit is an unknown option
    // ("-5" is a range, and refused as one); one range only; and --help or
    // --version act where they stand. CLI11 then reads the arguments before
    // that point, every one of them a whole name, a value or the range.
    enum { ALL_READ, HELP, VERSION, UNKNOWN, NO_VALUE, SECOND_RANGE } stop = ALL_READ;
    int end = argc;
    int ranges = 0;
    for (int i = 1; i < argc && stop == ALL_READ; i++) {
        const char* a = argv[i];
        const bool option_like = a[0] == '-' && a[1] != '\0' && (a[1] < '0' || a[1] > '9');
        if (!option_like) {
            if (++ranges > 1) {
                stop = SECOND_RANGE;
                end = i;
            }
            continue;
        }
        const CLI::Option* option = app_.get_option_no_throw(a);
        const bool takes_value = option != nullptr && option->get_expected_max() > 0;
        if (option == nullptr)
            stop = UNKNOWN;
        else if (option == help_ || option == version_)
            stop = option == help_ ? HELP : VERSION;
        else if (takes_value && i + 1 >= argc)
            stop = NO_VALUE;
        else if (takes_value)
            i++;
        if (stop != ALL_READ)
            end = i;
    }
    try {
        std::vector<std::string> before;
        for (int i = end - 1; i >= 1; i--)
            before.emplace_back(argv[i]);
        app_.parse(before);
    } catch (const Refusal& r) {
        return refuse(r.what());
    } catch (const CLI::ParseError& e) {
        return refuse(e.what());
    }
    const char* at = end < argc ? argv[end] : "";
    switch (stop) {
    case HELP:
        console_print("%s", help_text(app_).c_str());
        return BATCH_PARSE_HELP;
    case VERSION:
        print_version("tremola-batch");
        return BATCH_PARSE_HELP;
    case UNKNOWN:
        return refuse(std::string("Unknown option ") + at + ".");
    case NO_VALUE:
        return refuse(std::string("Option ") + at + " needs a value.");
    case SECOND_RANGE:
        return refuse(std::string("Unexpected argument \"") + at + "\": give the measurement range once.");
    case ALL_READ:
        break;
    }
    o_->energy = app_.count("--kev-per-volt") > 0;
    o_->input.channel_given = app_.count("--channel") > 0;
    o_->input.samples_given = app_.count("--samples") > 0;
    o_->input.charge_range_given = app_.count("--charge-range") > 0;
    // What a measurement of charges without waveforms cannot do: tail
    // starts and the other methods need samples, volts bands and energy
    // axes need volts (batch/charge_pass.h refuses them).
    o_->input.needs_waveforms.clear();
    for (const char* name : {"--scan", "--offset", "--method", "--pga-gap", "--train-above", "--gatti-weights",
                             "--min-volts", "--max-volts", "--kev-per-volt", "--kev-offset", "--calibration",
                             "--calibrate"})
        if (app_.count(name) > 0 && (std::strcmp(name, "--method") != 0 || o_->method.method != METHOD_CHOICE_CC)) {
            o_->input.needs_waveforms = name;
            break;
        }
    if (!fits_together())
        return BATCH_PARSE_ERROR;
    // keVee band edges become volts, once every option is read.
    if (o_->energy)
        set_kev_axis(o_.get(), o_->kev_per_volt, o_->kev_offset);
    if (o_->png && !o_->calibration.sources.empty() &&
        !make_suffixed_path(o_->png_path, "_calibration", o_->calibration.figure_path))
        return refuse(std::string("Invalid value \"") + o_->png_path + "\" for --png: give a shorter name.");
    if (o_->png && o_->bands.count > 0 &&
        !(make_suffixed_path(o_->png_path, "_psd", o_->psd_plot_path) &&
          make_suffixed_path(o_->png_path, "_bands", o_->bands_plot_path) &&
          make_suffixed_path(o_->png_path, "_hist", o_->hist_plot_path)))
        return refuse(std::string("Invalid value \"") + o_->png_path + "\" for --png: give a shorter name.");
    return BATCH_PARSE_RUN;
}

OptionTable& option_table()
{
    static OptionTable table;
    return table;
}

}  // namespace

bool make_suffixed_path(const char* picture, const char* suffix, char (&path)[PICTURE_PATH_SIZE])
{
    const std::size_t length = std::strlen(picture);
    const char ending[] = ".png";
    const std::size_t ending_length = sizeof ending - 1;
    if (length >= ending_length && std::strcmp(picture + length - ending_length, ending) == 0)
        return format_text(path, sizeof path, "%.*s%s.png", static_cast<int>(length - ending_length), picture,
                           suffix);
    return format_text(path, sizeof path, "%s%s.png", picture, suffix);
}

BatchParse parse_batch_options(int argc, char** argv, BatchOptions* options)
{
    return option_table().parse(argc, argv, options);
}

void set_kev_axis(BatchOptions* o, double kev_per_volt, double kev_offset)
{
    o->energy = 1;
    o->kev_per_volt = kev_per_volt;
    o->kev_offset = kev_offset;
    for (int e = 0; e <= o->bands.count; e++)
        o->bands.volts[e] = (o->bands.volts[e] - kev_offset) / kev_per_volt;
}

void set_measurement_defaults(MeasurementOptions* options)
{
    *options = option_table().start_values().measurement;
}
