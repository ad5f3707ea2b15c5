// Pulse-shape discrimination by the digitizer's own gates: pulses given as
// two charges (a short gate's and a long gate's, in the digitizer's ADC
// charge units) and no waveform, as firmware PSD writes them. A pulse's
// PSD value is (qlong - qshort) / qlong, on the scale of the waveforms'
// tail / total ratio (multiplier * RATIO_SCALE per unit), and its amplitude
// is qlong.
//
// The amplitude axis: the sums, the map, the spectrum and the bands count
// amplitudes on the waveforms' volts scale, so a charge is laid on it by the
// charge range R: qlong * AMPLITUDE_LIMIT / R. R stands where the amplitude
// limit stands for waveforms: a qlong at or above R is a bad pulse; the
// map's 4096 columns span 0..R * measurement range / AMPLITUDE_LIMIT.
// Whatever shows amplitudes converts back (charge_units_per_volt).
//
// Reads and writes no AppState field; any thread may call these.
#pragma once

#include <cstdint>

// The default charge range: every value of the 16-bit charges the formats
// carry (CoMPASS's energy and energy short, ABCD's qlong and qshort) lies
// below it.
constexpr double DEFAULT_CHARGE_RANGE = 65536.0;
// The charge ranges --charge-range takes.
constexpr double MIN_CHARGE_RANGE = 1.0;
constexpr double MAX_CHARGE_RANGE = 100000.0;

// Charge units per volt of the amplitude scale for a charge range.
double charge_units_per_volt(double charge_range);

// Why a pulse's charges give a PSD value or not.
enum ChargeVerdict : std::uint8_t {
    CHARGE_MEASURED,        // a value and an amplitude
    CHARGE_LONG_NOT_ABOVE_0,  // qlong is 0 or below: nothing to divide by
    CHARGE_SHORT_BELOW_0,     // a negative short gate's charge
    CHARGE_SHORT_ABOVE_LONG,  // the short gate holds more than the long one
    CHARGE_NOT_A_NUMBER,      // a charge that is NaN or infinite
};
constexpr int CHARGE_VERDICTS = 5;

// One pulse. A measured pulse gets its amplitude on the volts scale
// (qlong / charge_units_per_volt) in *max and its PSD value in *ratio
// (scale = multiplier * RATIO_SCALE); its amplitude may still lie at or
// above the amplitude limit (a bad pulse, as for waveforms). A pulse that
// cannot be measured gets NaN in both, which every sum counts as a bad
// pulse and no class, histogram or map cell takes.
ChargeVerdict measure_charges(float qshort, float qlong, double units_per_volt, double scale, float* max,
                              float* ratio);

// Pulses that could not be measured, by verdict (index CHARGE_MEASURED unused).
struct ChargeCounts {
    std::uint64_t by_verdict[CHARGE_VERDICTS] = {};
};

// Measures `count` pulses (arrays of at least count elements) with the
// ratio scale ratio_multiplier * RATIO_SCALE and the charge range, as
// measure_charges does one; counts the pulses that cannot be measured into
// *counts (null: not counted).
void measure_charge_block(const float* qshort, const float* qlong, int count, double charge_range,
                          int ratio_multiplier, float* max, float* ratio, ChargeCounts* counts);
