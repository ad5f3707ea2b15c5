// Energy calibration from Compton edges: the gamma sources and their lines,
// the Klein-Nishina recoil spectrum, a fit of measured amplitude spectra that
// gives keVee per volt and the offset, its report on the console and in a
// CSV file, and the reader of that file for later runs.
// Reads and writes no AppState field; every function works on the data it
// is given and may run on any thread.
//
// A scintillator shows no photopeak of these lines, only the continuum of
// electrons a single Compton scattering leaves and its smeared upper end,
// the Compton edge. The fit describes each source's spectrum near its edges
// by the recoil spectrum of its lines, light linear in electron energy
// (keVee = gain * V + offset) and a Gaussian resolution
// sigma/L = sqrt(alpha^2 + beta^2/L + gamma^2/L^2), and finds the gain,
// the offset, the resolution and one normalisation per source together,
// by a binned Poisson likelihood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The electron's rest energy m_e c^2.
constexpr double ELECTRON_REST_KEV = 510.99895;

// The most lines one source may have, and the longest source name
// ("line:" and a number).
constexpr int SOURCE_LINES_MAX = 4;
constexpr int SOURCE_NAME_MAX = 40;

// A gamma line: its energy and how many photons of it a decay gives.
struct GammaLine {
    double energy_kev;
    double per_decay;
};

// A calibration source: "cs137", "na22", "co60" or "line:E_KEV".
struct CalibrationSource {
    char name[SOURCE_NAME_MAX];  // as the tables and the CSV file name it
    int line_count;
    GammaLine lines[SOURCE_LINES_MAX];
};

// Reads a source name: one of the named sources, or "line:E_KEV" with E_KEV
// a number above 0 and at most LINE_ENERGY_MAX_KEV. Returns false with a
// message in *error (naming what it accepts) for any other text.
constexpr double LINE_ENERGY_MAX_KEV = 100000.0;
bool parse_calibration_source(const char* text, CalibrationSource* out, std::string* error);

// Reads a --calibrate argument "SOURCE=PATH": the source (as
// parse_calibration_source takes it) before the first "=", the
// measurement's path (not empty, and taken as it is: a path may hold "=")
// after it. Returns false with the reason in *error.
bool parse_calibrate_argument(const char* text, CalibrationSource* source, std::string* path, std::string* error);

// The Compton edge of a line: the largest energy a single scattering gives
// the electron, 2 E^2 / (m_e c^2 + 2 E).
double compton_edge_kev(double energy_kev);

// The Klein-Nishina spectrum of the electron's recoil energy t for photons
// of energy e: d(sigma)/dt in units of pi r_e^2 per keV, 0 outside 0..edge.
double klein_nishina_recoil(double energy_kev, double t_kev);

// The Klein-Nishina cross-section of the whole line (the recoil spectrum's
// integral) in units of pi r_e^2: a line's share of a source's scatterings
// goes with its photons per decay times this.
double klein_nishina_total(double energy_kev);

// The detector's resolution: sigma/L = sqrt(alpha^2 + beta^2/L + gamma^2/L^2)
// with L the light in keVee; alpha is the constant term (light transport),
// beta the photon statistics (keV^1/2), gamma the noise (keV).
struct Resolution {
    double alpha;
    double beta;
    double gamma;
};

// The resolution's sigma in keVee at light L (keVee): never below
// MIN_SIGMA_KEV, so that a pure constant term stays defined at L = 0.
constexpr double MIN_SIGMA_KEV = 0.01;
double resolution_sigma(const Resolution& r, double light_kev);

// The fitted spectrum of a source, or the expected one of a given
// calibration: expected counts in each spectrum channel (channel c holds
// maxima c/2048 .. (c+1)/2048 V) for `events` scatterings of the source's
// lines in total, with keVee = kev_per_volt * V + kev_offset. `counts` gets
// SPECTRUM_CHANNELS values. Used by the tests and the sample sets' checks.
void expected_source_spectrum(const CalibrationSource& source, double kev_per_volt, double kev_offset,
                              const Resolution& resolution, double events, std::vector<double>* counts);

// ---- The fit ----

// One source's measurement: what it is and the amplitude spectrum of its
// good pulses as a measurement sums it (SPECTRUM_CHANNELS channels at
// SPECTRUM_CHANNELS_PER_VOLT, 64-bit counts; see spectrum_channel).
struct CalibrationSpectrum {
    CalibrationSource source;
    std::vector<std::uint64_t> counts;
};

enum CalibrationStatus {
    CALIBRATION_OK,
    CALIBRATION_NO_SOURCE,          // no spectrum given, or one of the wrong size
    CALIBRATION_TOO_FEW_PULSES,     // a source, or the range of one of its edges, holds too few pulses
    CALIBRATION_EDGE_OUT_OF_RANGE,  // an edge lies beyond the spectrum's amplitudes (or too low in them)
    CALIBRATION_FIT_FAILED,         // the likelihood fit did not converge or does not fix the parameters
};

// Fewer good pulses than this in a source's spectrum, or in the fitted range
// of one of its edges, give no calibration.
constexpr std::uint64_t MIN_CALIBRATION_PULSES = 1000;
constexpr double MIN_EDGE_RANGE_PULSES = 200.0;
// An edge is fitted over its light from FIT_SIGMAS_BELOW standard
// deviations of the resolution below it to FIT_SIGMAS_ABOVE above; the range
// must reach EDGE_MARGIN_SIGMAS above the edge below the amplitude limit,
// and start above MIN_FIT_VOLTS, where the baseline noise no longer lifts
// the maxima of small pulses.
constexpr double FIT_SIGMAS_BELOW = 3.0;
constexpr double FIT_SIGMAS_ABOVE = 3.0;
constexpr double EDGE_MARGIN_SIGMAS = 2.0;
constexpr double MIN_FIT_VOLTS = 0.01;

// One Compton edge of one source, as fitted.
struct EdgeResult {
    int source;             // index into CalibrationResult::sources
    double line_kev;        // the gamma line
    double edge_kevee;      // its Compton edge
    double volts;           // where the calibration puts the edge
    double volts_error;     // its standard uncertainty (from gain and offset)
    double resolution;      // sigma/L at the edge (a fraction)
    double resolution_error;
    // Where the fitted spectrum falls to 80 % and 50 % of its maximum below
    // the edge (the older rules of thumb), volts; NaN where it does not fall
    // that far before the next edge's continuum lifts it again.
    double point_80_volts;
    double point_50_volts;
    // The edge fitted on its own range alone (gain and normalisation free,
    // offset and resolution as fitted together), and how far the common
    // calibration misses it: (gain * alone + offset - edge) / edge.
    double alone_volts;
    double residual;
    double fit_from_volts;  // the range fitted for this edge
    double fit_to_volts;
};

struct SourceResult {
    CalibrationSource source;
    std::uint64_t pulses;  // good pulses in its spectrum
    double events;         // fitted normalisation: scatterings of all its lines
    int bins;              // bins fitted
    double bin_volts;      // their width
    double chi2;           // Poisson likelihood chi-square over its bins
    double ndf;            // its bins less its normalisation and its share of the common parameters
};

// What the picture of a source shows: its spectrum in the fit's bins from
// 0 V, the fitted model in the same bins (also outside the fitted ranges,
// where it was not fitted), the fitted ranges, and the edges.
struct CalibrationPlot {
    std::string source;                 // the source's name
    double bin_volts;                   // width of every bin; bin i covers i * bin_volts ..
    std::vector<double> counts;         // measured pulses per bin
    std::vector<double> model;          // fitted pulses per bin
    std::vector<double> fit_from_volts; // the fitted ranges (one per range, merged where edges' ranges overlap)
    std::vector<double> fit_to_volts;
    std::vector<double> edge_volts;     // the source's edges where the calibration puts them
    std::vector<double> edge_kevee;
};

struct CalibrationResult {
    CalibrationStatus status = CALIBRATION_NO_SOURCE;
    std::string message;  // for a failed fit: what went wrong, naming the source and edge

    double kev_per_volt = 0.0;
    double kev_per_volt_error = 0.0;
    double kev_offset = 0.0;
    double kev_offset_error = 0.0;
    double correlation = 0.0;   // of gain and offset
    bool offset_fixed = false;  // one edge alone: the offset is held at 0
    Resolution resolution = {0.0, 0.0, 0.0};
    int resolution_terms = 0;   // of alpha, beta, gamma, how many were free (the rest held at 0)

    std::vector<SourceResult> sources;
    std::vector<EdgeResult> edges;  // by source, then line
    std::vector<CalibrationPlot> plots;  // one per source
};

// Fits the sources together. Needs at least one source and
// MIN_CALIBRATION_PULSES pulses in each. Edges closer than a ratio of 1.25
// merge into one fall and count as one (Co-60's two): where the sources give
// fewer than two such separate edges the offset is held at 0
// (result.offset_fixed), and the resolution has as many free terms as there
// are separate edges (alpha; alpha and beta; all three), the others held at
// 0. Deterministic: the same spectra give the same result, bit for bit.
CalibrationResult fit_calibration(const std::vector<CalibrationSpectrum>& spectra);

// ---- The report ----

// The tables of a fitted calibration on stdout (console_print), or its
// message on stderr for a failed one.
void print_calibration(const CalibrationResult& result);

// The calibration file: one header line, then one line per edge, in source
// and line order, "\n" line ends. Every line starts with the calibration
// itself (the first CALIBRATION_FILE_VALUES columns, the same on every line):
extern const char CALIBRATION_FILE_HEADER[];
constexpr int CALIBRATION_FILE_VALUES = 4;
// Writes it (atomically) for a fitted result. Returns false, after a message
// on stderr, when it cannot be written or the result is not CALIBRATION_OK.
bool write_calibration_file(const char* path, const CalibrationResult& result);

// What a later run takes from a calibration file.
struct CalibrationValues {
    double kev_per_volt;
    double kev_per_volt_error;
    double kev_offset;
    double kev_offset_error;
};

// The largest calibration file the reader takes.
constexpr std::size_t CALIBRATION_FILE_MAX_BYTES = 1 << 20;
// Reads a calibration file: a header line whose first four columns are
// kev_per_volt, kev_per_volt_error, kev_offset, kev_offset_error (more may
// follow, as in the fit's file or the sample maker's truth), then at least
// one line with as many fields, the first four numbers that agree on every
// line: kev_per_volt finite and above 0, the offset finite, the errors
// finite and not negative. "\r\n" line ends are taken too. Returns false
// with one line in *error (the file, the line and what is wrong) otherwise.
bool read_calibration_file(const char* path, CalibrationValues* out, std::string* error);
// The same for the bytes of a file already read; `name` names it in the
// messages.
bool parse_calibration_text(const char* name, const char* data, std::size_t size, CalibrationValues* out,
                            std::string* error);
