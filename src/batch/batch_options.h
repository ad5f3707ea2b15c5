// The command line of tremola-batch:
//   tremola-batch [RANGE] [OPTION]...
//   tremola-batch --help | -h | --version
// Every option is one row of the table in batch_options.cpp: its name, its
// value, what it accepts, its start value and its help. The help, the
// refusals and their one-line messages come from those rows.
// Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/calibration.h"
#include "analysis/figure_of_merit.h"
#include "analysis/separation.h"
#include "batch/measurement_options.h"
#include "core/app_state.h"
#include "display/figure_file.h"

// Bounds of the settings, as the keys of the window program keep them: the
// multiplier 1..16; the tail start from 0 up to the absolute starts
// 1000..1999 (a start beyond the last sample leaves the tail empty).
constexpr int MIN_BATCH_MULTIPLIER = MIN_RATIO_MULTIPLIER;
constexpr int MAX_BATCH_MULTIPLIER = MAX_RATIO_MULTIPLIER;
constexpr int MAX_BATCH_OFFSET = 2 * ABSOLUTE_OFFSET_BASE - 1;
// A scan runs over relative tail starts only: 0..999.
constexpr int MAX_SCAN_OFFSET = ABSOLUTE_OFFSET_BASE - 1;
// Room for the picture file names, the terminating zero included.
// A picture's name may have MAX_PICTURE_NAME characters, so that the plot's
// name, four longer, fits as well.
constexpr int PICTURE_PATH_SIZE = 1024;
constexpr std::size_t MAX_PICTURE_NAME = 1000;

// The digitizer's file formats (--format); auto picks one by the name's
// ending and the content.
enum InputFormat {
    INPUT_FORMAT_AUTO,
    INPUT_FORMAT_AWD,             // the DC440 text records
    INPUT_FORMAT_COMPASS_BIN,     // CAEN CoMPASS binary
    INPUT_FORMAT_COMPASS_CSV,     // CAEN CoMPASS CSV
    INPUT_FORMAT_WAVEDUMP,        // CAEN wavedump binary
    INPUT_FORMAT_WAVEDUMP_ASCII,  // CAEN wavedump text
    INPUT_FORMAT_ABCD_ADW,        // ABCD waveforms
    INPUT_FORMAT_ABCD_ADE,        // ABCD events (charges only)
    INPUT_FORMAT_COUNT
};
extern const char* const INPUT_FORMAT_NAMES[INPUT_FORMAT_COUNT];

enum InputPolarity { INPUT_POLARITY_NEGATIVE, INPUT_POLARITY_POSITIVE, INPUT_POLARITY_COUNT };
extern const char* const POLARITY_NAMES[INPUT_POLARITY_COUNT];

enum BaselineMode {
    BASELINE_FORMAT_DEFAULT,  // no --baseline: the format's own rule
    BASELINE_AUTO,            // the mean of the first baseline_samples samples of each pulse
    BASELINE_FIXED,           // baseline_value
};

// The pulse-shape discrimination methods a run uses (--method): one of
// them (analysis/psd_methods.h), or all side by side.
enum MethodChoice { METHOD_CHOICE_CC, METHOD_CHOICE_PGA, METHOD_CHOICE_GATTI, METHOD_CHOICE_ALL, METHOD_CHOICE_COUNT };
extern const char* const METHOD_CHOICE_NAMES[METHOD_CHOICE_COUNT];


// A gamma source's measurement to calibrate from (--calibrate SOURCE=PATH).
struct CalibrationInput {
    CalibrationSource source;  // its lines (analysis/calibration.h)
    std::string path;          // the measurement, read as --all-records reads --data
};
// The most sources one calibration takes: a panel of its figure each
// (display/figure_calibration.h draws up to PLOT_MAX_SOURCES).
constexpr int MAX_CALIBRATION_SOURCES = 8;

// Bounds and start values of the digitizers' files' options and of those of
// the next steps.
constexpr int MIN_ADC_BITS = 8, MAX_ADC_BITS = 16, DEFAULT_ADC_BITS = 14;
constexpr double DEFAULT_VPP_VOLTS = 2.0;
constexpr int MAX_BASELINE_SAMPLES = 1024, DEFAULT_BASELINE_SAMPLES = 16;
constexpr double DEFAULT_REFRESH_SECONDS = 2.0, MAX_REFRESH_SECONDS = 3600.0;
constexpr int MAX_PORT = 65535;

// How the digitizer's files are read and their samples made volts.
struct InputOptions {
    InputFormat format;        // --format, start value auto
    int adc_bits;              // --adc-bits
    double vpp_volts;          // --vpp: the input range, peak to peak
    InputPolarity polarity;    // --polarity
    BaselineMode baseline;     // --baseline auto|VALUE
    double baseline_value;     // BASELINE_FIXED: ADC counts for raw formats, volts for the text records
    int baseline_samples;      // --baseline-samples
    int smooth;                // 0: --no-smooth, the three-point smoothing skipped
    int channel_given;         // 1: --channel was given (the digitizers' files: that channel alone, else every one)
    int samples_given;         // 1: --samples was given (wavedump binary files: written without headers)
    double charge_range;       // --charge-range: charges without waveforms, the qlong at the amplitude limit
    int charge_range_given;    // 1: --charge-range was given
    // The first option given that needs waveforms or volts (--scan,
    // --offset, --method other than cc, ...), refused for charges; empty
    // for none.
    std::string needs_waveforms;
};

// How pulses are told apart, and how their distribution is fitted.
struct MethodOptions {
    MethodChoice method;        // --method
    int pga_gap;                // --pga-gap: samples from the maximum (PGA_GAP_MIN..PGA_GAP_MAX)
    double train_above_volts;   // --train-above: the Gatti filter learns from pulses above it
    std::string gatti_weights;  // --gatti-weights FILE; empty: trained on the measurement
    FitModel fit;               // --fit: the model fitted to the PSD values' distribution
};

// The energy calibration from Compton edges.
struct CalibrationOptions {
    std::vector<CalibrationInput> sources;  // --calibrate, in the order given
    std::string file;                       // --calibration FILE; empty: none
    char figure_path[PICTURE_PATH_SIZE];    // with --png and --calibrate: png_path with "_calibration" before ".png"
};

// Following a measurement while it is written.
struct LiveOptions {
    int follow;              // --follow
    double refresh_seconds;  // --refresh
    int serve_port;          // --serve PORT; 0: a free port; -1: no page
};

struct BatchOptions {
    float measurement_range;  // volts, as the window program's argument gives it
    int integration_offset;   // the single run's tail start (start value 16)
    int ratio_multiplier;     // start value 2
    AmplitudeBand band;       // pulses whose maximum lies in it make the FoM
    int scan;                 // 1: scan the relative tail starts scan_from..scan_to
    int scan_from;
    int scan_to;
    int png;                                    // 1: save the window picture
    char png_path[PICTURE_PATH_SIZE];           // the window picture
    char fom_plot_path[PICTURE_PATH_SIZE];      // the FoM plot of a scan: png_path with "_fom" before ".png"
    // The separation across amplitudes: --bands, --kev-per-volt, --kev-offset
    // and --separate.
    BandEdges bands;                            // in volts; count 0 without --bands
    // How amplitudes are shown (band_report.h's AMPLITUDE_*): 0 volts; 1
    // keVee (--kev-per-volt, or the calibration of --calibration or
    // --calibrate: set_kev_axis); 2 ADC charge units, a measurement of
    // charges without waveforms (settle_charge_axis, batch/charge_pass.h).
    // Shown amplitudes are kev_per_volt * volts + kev_offset in both.
    int energy;
    double kev_per_volt;
    double kev_offset;                          // keVee at 0 V
    int separate;                               // 1: write the pulses by the line
    char psd_plot_path[PICTURE_PATH_SIZE];      // with --png and --bands: png_path with "_psd", "_bands",
    char bands_plot_path[PICTURE_PATH_SIZE];    // "_hist" before ".png"
    char hist_plot_path[PICTURE_PATH_SIZE];
    FigureChoice figures;                       // --figures, --figure-size: the kinds and size of the figures
    MeasurementOptions measurement;             // --all-records and its options
    // How the digitizers' files are read (--format and the ADC's options).
    InputOptions input;
    int keep_flagged;                           // --keep-flagged: flagged pulses counted as well
    MethodOptions method;                       // --method, --pga-gap, --train-above, --gatti-weights, --fit
    CalibrationOptions calibration;
    // The options of the next steps: parsed and bounded, but refused until
    // what they ask for is built.
    LiveOptions live;
};

enum BatchParse {
    BATCH_PARSE_RUN,    // options filled in: run
    BATCH_PARSE_HELP,   // --help or --version: the help or the version was printed on stdout
    BATCH_PARSE_ERROR,  // one line saying what was refused, and a line pointing to --help, on stderr
};

// A picture's name with `suffix` (such as "_psd") before a ".png" ending,
// or with suffix and ".png" added to a name without one; false when it
// does not fit.
bool make_suffixed_path(const char* picture, const char* suffix, char (&path)[PICTURE_PATH_SIZE]);

// Reads the command line into *options (start values for everything not
// given). Arguments are taken from left to right: --help or --version
// ends the reading where it stands, after the arguments before it were
// read. Refuses unknown options, missing or malformed values, values out of
// bounds and options that do not go together, with one line that names the
// option, the value and what it accepts. The table is made at the first
// call and kept: one thread at a time.
BatchParse parse_batch_options(int argc, char** argv, BatchOptions* options);

// Amplitudes in keVee = kev_per_volt * volts + kev_offset from here on:
// sets energy, kev_per_volt and kev_offset, and turns the band edges, given
// in keVee, into volts. The parser calls it for --kev-per-volt; a run with a
// calibration file or a fitted calibration calls it once that is known.
void set_kev_axis(BatchOptions* options, double kev_per_volt, double kev_offset);
