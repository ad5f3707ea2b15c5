// A run of tremola-batch --all-records over charges without waveforms (the
// digitizer's firmware PSD): the amplitude axis in ADC charge units, the
// options that need waveforms or volts refused, and the summary's line.
// Reads and writes no AppState field.
#pragma once

struct AmplitudeBand;
struct BatchOptions;
struct FomResult;

// The summary's line on how charges were measured: the PSD value, the
// amplitude and what counts as a bad pulse.
void print_charges_note(double charge_range);

// Before a run of --all-records (not followed): looks at what --data holds.
// For charges without waveforms the amplitude axis becomes ADC charge units
// (options->energy = AMPLITUDE_CHARGE, kev_per_volt the charge units per
// volt of the charge range, the band edges, given in charge units, turned
// into volts as keVee edges are), after refusing, with one line on stderr,
// an option that needs waveforms or volts (options->input.needs_waveforms).
// --charge-range with anything but charges is refused too. Input that
// cannot be read is left to the run to report. Returns false when refused.
bool settle_charge_axis(BatchOptions* options);

// The figure of merit of the FoM's band, as print_fom_result says it for
// waveforms, with the band in ADC charge units (units_per_volt of them per
// volt of the amplitude scale) and no tail start.
void print_charge_fom_result(const FomResult& result, int ratio_multiplier, const AmplitudeBand& band,
                             double units_per_volt);
