// A run over charges without waveforms. No AppState field.
#include "batch/charge_run.h"

#include "analysis/charge_psd.h"
#include "batch/band_report.h"
#include "batch/batch_options.h"
#include "batch/fom_scan.h"
#include "batch/format_input.h"
#include "batch/measurement_input.h"
#include "core/format.h"

// Prints the charge range with %.17g, enough digits for the double to read back unchanged.
void print_charges_note(double charge_range)
{
    console_print("Charges without waveforms: PSD value (qlong - qshort) / qlong, amplitude qlong in ADC charge "
                  "units (charge range %.17g); bad pulses are those with qlong at or above it or with charges "
                  "that give no value (qlong 0 or below, qshort below 0 or above qlong)\n",
                  charge_range);
}

bool settle_charge_axis(BatchOptions* o)
{
    // Only an enabled measurement that is not followed gets its axis settled; anything else passes
    // with the options untouched.
    if (!o->measurement.enabled || o->live.follow)
        return true;
    FormatInput input;
    std::string problem;
    const InputKind kind = find_measurement_input(o->measurement.data_dir, static_cast<FormatId>(o->input.format),
                                                  o->measurement.channel, input_format_settings(*o), &input,
                                                  &problem);
    // Unreadable input is not refused here: returning true leaves the error message to the run
    // itself.
    if (kind == INPUT_REFUSED)
        return true;  // the run says why
    // Only format files whose content is PULSE_CHARGES count as charges; record files and waveform
    // formats take the other branch.
    const bool charges = kind == INPUT_FORMAT_FILES && input.content == PULSE_CHARGES;
    if (!charges) {
        if (o->input.charge_range_given) {
            console_error("--charge-range: the files of --data hold waveforms; it sets the amplitude axis of "
                          "charges without waveforms.\n");
            return false;
        }
        return true;
    }
    // needs_waveforms names the options given that need waveforms or volts; any of them stops a
    // charge run.
    if (!o->input.needs_waveforms.empty()) {
        console_error("%s needs waveforms or volts: %s holds charges without waveforms (%s), measured as "
                      "(qlong - qshort) / qlong against qlong in ADC charge units.\n",
                      o->input.needs_waveforms.c_str(), input.shape_file.c_str(), format_info(input.format).name);
        return false;
    }
    o->energy = AMPLITUDE_CHARGE;
    o->kev_per_volt = charge_units_per_volt(o->input.charge_range);
    o->kev_offset = 0.0;
    // Edges number count + 1, hence the <=; each edge given in charge units becomes volts, so with
    // 1000 units per volt an edge of 500 becomes 0.5.
    for (int e = 0; e <= o->bands.count; e++)
        o->bands.volts[e] /= o->kev_per_volt;
    // The FoM's band: R/18 to R, the volts band 0.1-1.8 V laid on charges.
    return true;
}

void print_charge_fom_result(const FomResult& r, int ratio_multiplier, const AmplitudeBand& band,
                             double units_per_volt)
{
    console_print("Figure of merit, charges: (qlong - qshort) / qlong, multiplier %d\n", ratio_multiplier);
    // The band is kept in volts, so its edges are multiplied back by units_per_volt to print in
    // ADC charge units.
    console_print("Ratio distribution of %d pulses with qlong above %.6g up to %.6g ADC charge units (ratio scale "
                  "%d per unit, as the map rows)\n",
                  r.pulses, band.min_volts * units_per_volt, band.max_volts * units_per_volt,
                  ratio_multiplier * RATIO_SCALE);
    print_fom_peaks(r);
}
