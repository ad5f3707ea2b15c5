// The command line of tremola-batch: options with their bounds, the usage.
// Reads and writes no AppState field.
#include "batch/batch_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "batch/measurement_run.h"
#include "core/format.h"
#include "core/startup.h"

namespace {

// Room for one number of a scan range: far more digits than any start has.
constexpr int SCAN_NUMBER_SIZE = 16;

const char USAGE[] =
    "usage: tremola-batch [RANGE] [--offset N] [--multiplier M] [--min-volts V] [--max-volts V]\n"
    "                     [--scan FROM:TO] [--png FILE]\n"
    "                     [--all-records [--data DIR] [--channel N] [--out DIR] [--threads N]\n"
    "                      [--samples N] [--segments N] [--pulses FILE]]\n"
    "  RANGE            measurement range in volts, one digit 1 to 9 (default 2), as for tremola\n"
    "  --offset N       tail start: N samples after the maximum, or sample N-1000 for N of 1000\n"
    "                   and more (0 to 1999, default 16)\n"
    "  --multiplier M   ratio multiplier, 1 to 16 (default 2)\n"
    "  --min-volts V    figure of merit from pulses whose maximum is above V (default 0.1)\n"
    "  --max-volts V    ... and at most V (default 1.8, the amplitude limit)\n"
    "  --scan FROM:TO   figure of merit for every tail start FROM..TO after the maximum (0 to 999);\n"
    "                   table on the console and in output/fom_scan.csv, then the analysis at the best\n"
    "  --png FILE       save the window's picture as a PNG; with --scan also FILE_fom.png, the FoM plot\n";
// After the measurement's options.
const char USAGE_EXIT[] =
    "Exit status: 0 done, 1 no two peaks in the ratio distribution, 2 bad command line,\n"
    "3 a result file could not be written; with --all-records 2 also for a data folder without\n"
    "record files, 130 for Ctrl-C.\n";

void print_usage(void (*print)(const char*, ...))
{
    print("%s%s%s", USAGE, MEASUREMENT_USAGE, USAGE_EXIT);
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

// The plot's name: the picture's name with "_fom" before a ".png" ending, or
// "_fom.png" added to a name without one.
bool make_plot_path(const char* picture, char (&plot)[PICTURE_PATH_SIZE])
{
    const std::size_t length = std::strlen(picture);
    const char ending[] = ".png";
    const std::size_t ending_length = sizeof ending - 1;
    if (length >= ending_length && std::strcmp(picture + length - ending_length, ending) == 0)
        return format_text(plot, sizeof plot, "%.*s_fom.png", static_cast<int>(length - ending_length), picture);
    return format_text(plot, sizeof plot, "%s_fom.png", picture);
}

}  // namespace

BatchParse parse_batch_options(int argc, char** argv, BatchOptions* o)
{
    *o = BatchOptions{};
    o->measurement_range = DEFAULT_MEASUREMENT_RANGE;
    o->integration_offset = START_INTEGRATION_OFFSET;
    o->ratio_multiplier = START_RATIO_MULTIPLIER;
    o->band = AmplitudeBand{DEFAULT_BAND_MIN_VOLTS, DEFAULT_BAND_MAX_VOLTS};
    set_measurement_defaults(&o->measurement);
    bool range_given = false;
    bool offset_given = false;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            print_usage(console_print);
            return BATCH_PARSE_HELP;
        }
        const bool takes_value = std::strcmp(a, "--offset") == 0 || std::strcmp(a, "--multiplier") == 0 ||
                                 std::strcmp(a, "--min-volts") == 0 || std::strcmp(a, "--max-volts") == 0 ||
                                 std::strcmp(a, "--scan") == 0 || std::strcmp(a, "--png") == 0;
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
            if (!parse_volts(v, &o->band.min_volts))
                return refuse("Invalid amplitude \"%s\" for --min-volts: give a number of volts.\n", v);
        } else if (std::strcmp(a, "--max-volts") == 0) {
            const char* v = argv[++i];
            if (!parse_volts(v, &o->band.max_volts))
                return refuse("Invalid amplitude \"%s\" for --max-volts: give a number of volts.\n", v);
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
                !make_plot_path(v, o->fom_plot_path))
                return refuse("Invalid picture file name \"%s\": give a name of 1 to 1000 characters.\n", v);
            o->png = 1;
        } else if (const int taken = parse_measurement_option(argc, argv, i, &o->measurement); taken != 0) {
            if (taken < 0) {
                print_usage(console_error);
                return BATCH_PARSE_ERROR;
            }
            i += taken - 1;
        } else if (a[0] == '-' && a[1] == '-') {
            return refuse("Unknown option %s.\n", a);
        } else {
            if (range_given)
                return refuse("Unexpected argument \"%s\": give the measurement range once.\n", a);
            // The same rule and message as the window program's argument.
            char* single[] = {argv[0], argv[i], nullptr};
            if (!parse_measurement_range(2, single, &o->measurement_range)) {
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
    if (o->scan && offset_given) {
        console_error("--offset and --scan exclude each other: the scan chooses the tail start.\n");
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    if (!measurement_options_fit(*o)) {
        print_usage(console_error);
        return BATCH_PARSE_ERROR;
    }
    return BATCH_PARSE_RUN;
}
