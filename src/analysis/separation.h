// The separation across amplitudes: a ratio histogram per amplitude band,
// a FoM per band, the separation line through the points where each band's
// two fitted class shapes are equal, and the gammas and neutrons the line
// counts, with the misclassified counts the fitted shapes predict beyond it.
// Everything is computed from accumulated histograms, so pulses can be added
// one at a time from any source; classify_pulse is the per-pulse rule.
// fill_separation_histograms reads pulse_max and pulse_ratio; the rest reads
// and writes no AppState field.
#pragma once

#include "analysis/figure_of_merit.h"

constexpr int MAX_BANDS = 16;
// Each band's histogram is kept in this many amplitude slices, so that the
// line, which changes with the amplitude inside a band, can count them.
constexpr int BAND_SLICES = 16;
// The heat map of ratio against amplitude: 5 mV columns from 0 up to the
// amplitude limit, the ratio bins of the FoM histogram.
constexpr int HEAT_MAP_COLUMNS = 360;
constexpr double HEAT_MAP_VOLTS_PER_COLUMN = AMPLITUDE_LIMIT / static_cast<double>(HEAT_MAP_COLUMNS);

// Band b holds the good pulses with volts[b] < pulse_max <= volts[b + 1].
struct BandEdges {
    int count;  // bands: 1..MAX_BANDS, edges one more
    double volts[MAX_BANDS + 1];
};

struct SeparationHistograms {
    BandEdges edges;
    double full_scale;  // ratio of the histograms' upper edge: multiplier * 128
    int slices[MAX_BANDS][BAND_SLICES][RATIO_HISTOGRAM_BINS];
    int heat_map[HEAT_MAP_COLUMNS][RATIO_HISTOGRAM_BINS];
};

// Empties the histograms for these bands and ratio scale.
void clear_separation_histograms(const BandEdges& edges, int ratio_multiplier, SeparationHistograms* h);
// Counts one pulse: into its band's slice when it is good (below the
// amplitude limit), lies in a band and has a ratio with a bin; into the heat
// map when it is good and has a ratio bin.
void add_pulse_to_histograms(float amplitude, float ratio, SeparationHistograms* h);
// Adds the counts of `from` (made with the same bands and scale) to *into:
// histograms filled from parts of the pulses, one per worker, add up to
// those of all pulses, whatever the split.
void add_separation_histograms(const SeparationHistograms& from, SeparationHistograms* into);
// Clears and counts the pulses of the last analysis (pulse_max, pulse_ratio).
void fill_separation_histograms(const BandEdges& edges, int ratio_multiplier, SeparationHistograms* h);
// Band b's ratio histogram: the sum of its slices.
void band_ratio_histogram(const SeparationHistograms& h, int band, RatioHistogram* histogram);

// The line: at each band centre with a fit the ratio where its two class
// shapes are equal, linear in amplitude between these points, flat beyond the outer
// ones. No points: no line, and no pulse is classified.
struct SeparationLine {
    int points;
    double volts[MAX_BANDS];  // increasing
    double ratio[MAX_BANDS];
};

// The line's ratio at an amplitude (0 without points).
double separation_line_at(const SeparationLine& line, double volts);

enum PulseClass {
    PULSE_UNCLASSIFIED,  // bad, without a ratio, or there is no line
    PULSE_GAMMA,         // ratio on or below the line
    PULSE_NEUTRON,       // ratio above the line
};

// The class of one pulse by the line. Good pulses are those below the
// amplitude limit with a finite, nonzero ratio.
PulseClass classify_pulse(float amplitude, float ratio, const SeparationLine& line);

// The ratio between the two means where the two fitted Gaussians (each with
// its height) are equal. False when they do not cross between the means.
bool gaussian_crossing(const FittedPeak& gamma, const FittedPeak& neutron, double* ratio);
// The same for the shapes of any fit: the ratio between the two modes where
// the fitted gamma and neutron shapes are equal (for a gauss fit exactly
// gaussian_crossing).
bool shape_crossing(const FomResult& fit, double* ratio);
// The pulses the fitted shapes put beyond a line at this ratio: gammas
// above it, neutrons on or below it (each shape's integral beyond the line).
void predicted_misclassification(const FomResult& fit, double line, double* gammas_as_neutrons,
                                 double* neutrons_as_gammas);

struct BandSeparation {
    AmplitudeBand band;
    FomResult fit;
    bool has_crossing;  // the fit's shapes cross between the modes: a point of the line
    double line;        // the line's ratio at the band centre
    long long gammas;   // pulses on or below the line
    long long neutrons; // pulses above it
    // Expected from the fitted shapes beyond the band's crossing (0 without
    // one): gammas the line calls neutrons, and the other way.
    double gammas_as_neutrons;
    double neutrons_as_gammas;
};

struct Separation {
    int count;
    BandSeparation bands[MAX_BANDS];
    SeparationLine line;
    long long gammas, neutrons;  // sums over the bands
    double gammas_as_neutrons, neutrons_as_gammas;
};

// Fits every band with the model, draws the line through the crossings and
// counts each band's pulses by it. The bin that holds the line goes by its
// centre.
void separate_bands(const SeparationHistograms& h, Separation* s, FitModel model = DEFAULT_FIT_MODEL);
