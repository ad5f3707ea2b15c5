// The command line of tremola-batch: options with their bounds, the usage.
// Reads and writes no AppState field.
#include "batch/batch_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "batch/figure_options.h"
#include "batch/measurement_run.h"
#include "core/format.h"
#include "app/start_notes.h"
#include "core/command_line.h"

namespace {

// Room for one number of a scan range: far more digits than any start has.
constexpr int SCAN_NUMBER_SIZE = 16;

const char USAGE[] =
    "usage: tremola-batch [RANGE] [--offset N] [--multiplier M] [--min-volts V] [--max-volts V]\n"
    "                     [--scan FROM:TO] [--png FILE] [--bands EDGES] [--kev-per-volt K]\n"
    "                     [--kev-offset E] [--separate] [--figures LIST] [--figure-size WxH]\n"
    "                     [--all-records [--data DIR] [--channel N] [--out DIR] [--threads N]\n"
    "                      [--samples N] [--segments N] [--pulses FILE]]\n"
    "       tremola-batch --help | --version\n"
    "  RANGE            measurement range in volts, one digit 1 to 9 (default 2), as for tremola\n"
    "  --offset N       tail start: N samples after the maximum, or sample N-1000 for N of 1000\n"
    "                   and more (0 to 1999, default 16)\n"
    "  --multiplier M   ratio multiplier, 1 to 16 (default 2)\n"
    "  --min-volts V    figure of merit from pulses whose maximum is above V (0 or more, default 0.1)\n"
    "  --max-volts V    ... and at most V (up to 1.8, the amplitude limit, which is the default)\n"
    "  --scan FROM:TO   figure of merit for every tail start FROM..TO after the maximum (0 to 999);\n"
    "                   table on the console and in output/fom_scan.csv, then the analysis at the best\n"
    "  --png FILE       save the window's picture as a PNG; with --scan also FILE_fom.png, the FoM plot\n"
    "                   (FoM against the tail start)\n"
    "  --bands EDGES    FoM, separation line and counts per amplitude band, EDGES in volts (keVee with\n"
    "                   --kev-per-volt), 2 to 17 increasing numbers such as 0.05,0.1,0.2,0.4,0.8,1.8;\n"
    "                   tables in output/fom_bands.csv and output/separation.csv; with --png also\n"
    "                   FILE_psd.png, FILE_bands.png and FILE_hist.png; with --all-records over the whole\n"
    "                   measurement, tables below --out, and with --pulses a class column\n"
    "  --kev-per-volt K amplitudes in keVee: K keVee per volt (above 0)\n"
    "  --kev-offset E   ... plus E keVee (default 0)\n"
    "  --separate       with --bands: the pulses the line calls gammas and neutrons to\n"
    "                   output/gammas_by_line.awd and output/neutrons_by_line.awd; with --all-records\n"
    "                   every file's, below --out\n"
    "  --figures LIST   with --png, the kinds of the figures FILE_fom, FILE_psd, FILE_bands and\n"
    "                   FILE_hist: png (300 dpi), pdf, svg, or several such as png,pdf (default png)\n"
    "  --figure-size WxH  with --png, the figures' size in cm, each 3 to 50 (default 8.6 wide and\n"
    "                   a height of each figure's own), such as 17.8x8\n";
// After the measurement's options.
const char USAGE_END[] =
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "Run it in a folder that holds data/, output/ and output_full/, as for tremola; see man tremola-batch.\n"
    "Exit status: 0 done, 1 no two peaks in the ratio distribution, 2 bad command line,\n"
    "3 a result file could not be written; with --all-records 2 also for a data folder without\n"
    "record files, 130 for Ctrl-C.\n";

void print_usage(void (*print)(const char*, ...))
{
    print("%s%s%s", USAGE, MEASUREMENT_USAGE, USAGE_END);
}

bool parse_int(const char* text, int* value)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && p == end && p != text;
}

bool parse_volts(const char* text, double* value)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && p == end && p != text && std::isfinite(*value);
}

BatchParse refuse(const char* format, const char* argument)
{
    console_error(format, argument);
    print_usage(console_error);
    return BATCH_PARSE_ERROR;
}

// A picture's name with `suffix` (such as "_psd") before a ".png" ending, or
// with suffix and ".png" added to a name without one.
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

// Band edges: 2 to MAX_BANDS + 1 finite numbers, comma-separated, increasing.
bool parse_band_edges(const char* text, BandEdges* edges)
{
    const char* p = text;
    const char* end = text + std::strlen(text);
    int n = 0;
    while (true) {
        if (n > MAX_BANDS)
            return false;
        double value;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == p || !std::isfinite(value) || (n > 0 && !(value > edges->volts[n - 1])))
            return false;
        edges->volts[n++] = value;
        if (next == end)
            break;
        if (*next != ',')
            return false;
        p = next + 1;
    }
    edges->count = n - 1;
    return n >= 2;
}

// The options of the separation across amplitudes. Returns 1 when argv[*i]
// is one of them (taken, with its value), 0 when it is not, -1 after a
// refusal.
int parse_separation_option(int argc, char** argv, int* i, BatchOptions* o)
{
    const char* a = argv[*i];
    if (std::strcmp(a, "--separate") == 0) {
        o->separate = 1;
        return 1;
    }
    const bool bands = std::strcmp(a, "--bands") == 0, scale = std::strcmp(a, "--kev-per-volt") == 0,
               offset = std::strcmp(a, "--kev-offset") == 0;
    if (!bands && !scale && !offset)
        return 0;
    if (*i + 1 >= argc) {
        refuse("Option %s needs a value.\n", a);
        return -1;
    }
    const char* v = argv[++*i];
    if (bands && !parse_band_edges(v, &o->bands)) {
        refuse("Invalid band edges \"%s\": give 2 to 17 increasing numbers separated by commas.\n", v);
        return -1;
    }
    if (scale) {
        if (!parse_volts(v, &o->kev_per_volt) || !(o->kev_per_volt > 0.0)) {
            refuse("Invalid calibration \"%s\" for --kev-per-volt: give a number of keVee per volt above 0.\n", v);
            return -1;
        }
        o->energy = 1;
    }
    if (offset && !parse_volts(v, &o->kev_offset)) {
        refuse("Invalid offset \"%s\" for --kev-offset: give a number of keVee.\n", v);
        return -1;
    }
    return 1;
}

// Checks the separation options against each other once all are read and
// turns keVee band edges into volts. Returns false after a message.
bool finish_separation_options(BatchOptions* o)
{
    const char* refusal = nullptr;
    if (o->separate && o->bands.count == 0)
        refusal = "--separate needs --bands: the line comes from the bands' fits.\n";
    else if (o->kev_offset != 0.0 && !o->energy)
        refusal = "--kev-offset needs --kev-per-volt.\n";
    if (refusal != nullptr) {
        console_error("%s", refusal);
        print_usage(console_error);
        return false;
    }
    if (o->energy)
        for (int e = 0; e <= o->bands.count; e++)
            o->bands.volts[e] = (o->bands.volts[e] - o->kev_offset) / o->kev_per_volt;
    if (o->png && o->bands.count > 0 &&
        !(make_suffixed_path(o->png_path, "_psd", o->psd_plot_path) &&
          make_suffixed_path(o->png_path, "_bands", o->bands_plot_path) &&
          make_suffixed_path(o->png_path, "_hist", o->hist_plot_path))) {
        console_error("Invalid picture file name \"%s\": give a name of 1 to 1000 characters.\n", o->png_path);
        print_usage(console_error);
        return false;
    }
    return true;
}

}  // namespace

BatchParse parse_batch_options(int argc, char** argv, BatchOptions* o)
{
    *o = BatchOptions{};
    o->measurement_range = DEFAULT_MEASUREMENT_RANGE;
    o->integration_offset = START_INTEGRATION_OFFSET;
    o->ratio_multiplier = START_RATIO_MULTIPLIER;
    o->band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    o->figures = DEFAULT_FIGURE_CHOICE;
    set_measurement_defaults(&o->measurement);
    bool range_given = false;
    bool offset_given = false;
    bool figures_given = false;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            print_usage(console_print);
            return BATCH_PARSE_HELP;
        }
        if (std::strcmp(a, "--version") == 0) {
            print_version("tremola-batch");
            return BATCH_PARSE_HELP;
        }
        const bool takes_value = std::strcmp(a, "--offset") == 0 || std::strcmp(a, "--multiplier") == 0 ||
                                 std::strcmp(a, "--min-volts") == 0 || std::strcmp(a, "--max-volts") == 0 ||
                                 std::strcmp(a, "--scan") == 0 || std::strcmp(a, "--png") == 0 ||
                                 std::strcmp(a, "--figures") == 0 || std::strcmp(a, "--figure-size") == 0;
        if (takes_value && i + 1 >= argc)
            return refuse("Option %s needs a value.\n", a);
        if (std::strcmp(a, "--offset") == 0) {
            const char* v = argv[++i];
            if (!parse_int(v, &o->integration_offset) || o->integration_offset < 0 ||
                o->integration_offset > MAX_BATCH_OFFSET)
                return refuse("Invalid tail start \"%s\": give a whole number from 0 to 1999.\n", v);
            offset_given = true;
        } else if (std::strcmp(a, "--multiplier") == 0) {
            const char* v = argv[++i];
            if (!parse_int(v, &o->ratio_multiplier) || o->ratio_multiplier < MIN_BATCH_MULTIPLIER ||
                o->ratio_multiplier > MAX_BATCH_MULTIPLIER)
                return refuse("Invalid ratio multiplier \"%s\": give a whole number from 1 to 16.\n", v);
        } else if (std::strcmp(a, "--min-volts") == 0) {
            const char* v = argv[++i];
            if (!parse_volts(v, &o->band.min_volts) || o->band.min_volts < 0.0)
                return refuse("Invalid amplitude \"%s\" for --min-volts: give a number of volts, 0 or more.\n", v);
        } else if (std::strcmp(a, "--max-volts") == 0) {
            const char* v = argv[++i];
            // Pulses at the amplitude limit are bad and never counted: a
            // higher bound would silently mean the limit.
            if (!parse_volts(v, &o->band.max_volts) || static_cast<float>(o->band.max_volts) > AMPLITUDE_LIMIT)
                return refuse("Invalid amplitude \"%s\" for --max-volts: give a number of volts up to 1.8, "
                              "the amplitude limit.\n", v);
        } else if (std::strcmp(a, "--scan") == 0) {
            const char* v = argv[++i];
            const char* colon = std::strchr(v, ':');
            char from[SCAN_NUMBER_SIZE], to[SCAN_NUMBER_SIZE];
            if (colon == nullptr || colon - v >= static_cast<long>(sizeof from) ||
                std::strlen(colon + 1) >= sizeof to)
                return refuse("Invalid scan \"%s\": give FROM:TO, two tail starts from 0 to 999.\n", v);
            std::memcpy(from, v, static_cast<std::size_t>(colon - v));
            from[colon - v] = '\0';
            std::strcpy(to, colon + 1);
            if (!parse_int(from, &o->scan_from) || !parse_int(to, &o->scan_to) || o->scan_from < 0 ||
                o->scan_to > MAX_SCAN_OFFSET || o->scan_from > o->scan_to)
                return refuse("Invalid scan \"%s\": give FROM:TO, two tail starts from 0 to 999, FROM not "
                              "above TO.\n", v);
            o->scan = 1;
        } else if (std::strcmp(a, "--png") == 0) {
            const char* v = argv[++i];
            if (v[0] == '\0' || std::strlen(v) > MAX_PICTURE_NAME || !format_text(o->png_path, sizeof o->png_path, "%s", v) ||
                !make_suffixed_path(v, "_fom", o->fom_plot_path))
                return refuse("Invalid picture file name \"%s\": give a name of 1 to 1000 characters.\n", v);
            o->png = 1;
        } else if (std::strcmp(a, "--figures") == 0) {
            const char* v = argv[++i];
            if (!parse_figure_kinds(v, &o->figures.kinds))
                return refuse("Invalid figure kinds \"%s\" for --figures: give png, pdf or svg, or several "
                              "separated by commas.\n", v);
            figures_given = true;
        } else if (std::strcmp(a, "--figure-size") == 0) {
            const char* v = argv[++i];
            if (!parse_figure_size(v, &o->figures.size))
                return refuse("Invalid figure size \"%s\" for --figure-size: give WIDTHxHEIGHT in cm, each from 3 "
                              "to 50, such as 8.6x6.\n", v);
            o->figures.size_given = 1;
            figures_given = true;
        } else if (const int taken = parse_separation_option(argc, argv, &i, o); taken != 0) {
            if (taken < 0)
                return BATCH_PARSE_ERROR;
        } else if (const int taken_m = parse_measurement_option(argc, argv, i, &o->measurement); taken_m != 0) {
            if (taken_m < 0) {
                print_usage(console_error);
                return BATCH_PARSE_ERROR;
            }
            i += taken_m - 1;
        } else if (a[0] == '-' && a[1] != '\0' && (a[1] < '0' || a[1] > '9')) {
            // "-o" is an option mistyped, not a range; "-5" stays a refused range.
            return refuse("Unknown option %s.\n", a);
        } else {
            if (range_given)
                return refuse("Unexpected argument \"%s\": give the measurement range once.\n", a);
            // The same rule and message as the window program's argument.
            if (!parse_range_argument(a, &o->measurement_range)) {
                print_usage(console_error);
                return BATCH_PARSE_ERROR;
            }
            range_given = true;
        }
    }
    if (!(o->band.min_volts < o->band.max_volts)) {
        console_error("Invalid amplitude band: --min-volts must lie below --max-volts.\n");
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    if (figures_given && !o->png) {
        console_error("--figures and --figure-size need --png FILE, whose name the figures take.\n");
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    if (o->scan && offset_given) {
        console_error("--offset and --scan exclude each other: the scan chooses the tail start.\n");
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    if (!measurement_options_fit(*o)) {
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    if (!finish_separation_options(o))
        return BATCH_PARSE_ERROR;
    return BATCH_PARSE_RUN;
}
