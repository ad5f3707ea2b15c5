// The band and separation tables on the console and in their CSV files.
// Reads and writes no AppState field.
#include "batch/band_report.h"

#include "batch/fom_scan.h"
#include "core/format.h"
#include "core/text_file.h"

namespace {

// The status column's text in the bands CSV for a flagged fit; the console table marks the same
// band with POOR_FIT_MARK instead.
const char POOR_FIT_STATUS[] = "poor fit";

// On failure it prints the error naming the path, so callers can simply return false without
// writing anything.
bool open_table(TextFile* out, const char* path)
{
    if (text_file_open(out, path))
        return true;
    console_error("Can't open output file %s!\n", path);
    return false;
}

// Writes both edges in the shown unit, each followed by a comma, so the pulses column comes
// straight after. For example, with 500 keVee per volt, an offset of 10 and a lower edge of 0.1 V,
// the first column reads 60.000000.
void put_band_edges(TextFile* out, const BandSeparation& b, const AmplitudeUnit& unit)
{
    text_file_put_fixed6(out, shown_amplitude(unit, b.band.min_volts), ",");
    text_file_put_fixed6(out, shown_amplitude(unit, b.band.max_volts), ",");
}

// Counts are long long, so they go through %lld, with `after` as the separator.
void put_count(TextFile* out, long long count, const char* after)
{
    char text[NAME_BUFFER_SIZE];
    format_name(text, "%lld%s", count, after);
    text_file_puts(out, text);
}

}  // namespace

// Any nonzero kev, whether keVee or charge units, applies the linear map. For example, 400 per
// volt with offset 5 turns 0.25 V into 105. In volts the value is returned unchanged.
double shown_amplitude(const AmplitudeUnit& unit, double volts)
{
    return unit.kev ? unit.kev_per_volt * volts + unit.kev_offset : volts;
}

// AMPLITUDE_CHARGE is tested first because it is nonzero too and would otherwise fall into the
// keVee case. The same order holds in the next two functions.
const char* amplitude_unit_name(const AmplitudeUnit& unit)
{
    return unit.kev == AMPLITUDE_CHARGE ? CHARGE_UNIT_NAME : unit.kev ? "keVee" : "V";
}

const char* band_column_title(const AmplitudeUnit& unit)
{
    return unit.kev == AMPLITUDE_CHARGE ? "band (ADC charge units)" : unit.kev ? "band (keVee)" : "band (V)";
}

const char* band_edge_columns(const AmplitudeUnit& unit)
{
    return unit.kev == AMPLITUDE_CHARGE ? "min_charge,max_charge" : unit.kev ? "min_kevee,max_kevee"
                                                                             : "min_volts,max_volts";
}

// Shown units use %.5g of the converted edges, while volts use three decimals. Returning `text`
// lets the call sit directly in a print's arguments.
const char* band_text(const AmplitudeBand& band, const AmplitudeUnit& unit, char (&text)[NAME_BUFFER_SIZE])
{
    if (unit.kev)
        format_name(text, "%.5g-%.5g", shown_amplitude(unit, band.min_volts), shown_amplitude(unit, band.max_volts));
    else
        format_name(text, "%.3f-%.3f", band.min_volts, band.max_volts);
    return text;
}

// The ratio scale is the multiplier times 128 per unit, so multiplier 4 shows 512. A charge
// measurement names its charge formula in place of a tail start.
void print_band_table(const Separation& s, const AmplitudeUnit& unit, int integration_offset, int ratio_multiplier)
{
    char heading[NAME_BUFFER_SIZE * 2];
    if (unit.kev == AMPLITUDE_CHARGE)  // no tail start: the digitizer's gates
        format_text(heading, sizeof heading, "charges (qlong - qshort) / qlong, multiplier %d (ratio scale %d per unit)",
                    ratio_multiplier, ratio_multiplier * 128);
    else
        format_text(heading, sizeof heading, "tail start %d, multiplier %d (ratio scale %d per unit)",
                    integration_offset, ratio_multiplier, ratio_multiplier * 128);
    print_band_table_headed(s, unit, heading);
}

void print_band_table_headed(const Separation& s, const AmplitudeUnit& unit, const char* heading)
{
    console_print("FoM by amplitude band, %s\n", heading);
    console_print("%-15s  pulses  mu_gamma  FWHM_gamma  mu_neutron  FWHM_neutron     FoM    +/-     P/V  chi2/ndf\n",
                  band_column_title(unit));
    // `poor` and `model` record whether any band was flagged and the model of the last flagged
    // one. They feed the single footnote printed after the rows. The FIT_GAUSS start value is
    // shown only if some band sets it.
    bool poor = false;
    FitModel model = FIT_GAUSS;
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        const FomResult& r = band.fit;
        char edges[NAME_BUFFER_SIZE];
        band_text(band.band, unit, edges);
        // A band without a FoM gets only its edges, its pulse count and the reason.
        if (r.status != FOM_OK) {
            console_print("%-15s  %6d  %s\n", edges, r.pulses, fom_status_text(r.status));
            continue;
        }
        char pv[PEAK_TO_VALLEY_TEXT];
        console_print("%-15s  %6d  %8.3f  %10.3f  %10.3f  %12.3f  %6.3f  %5.3f  %6s  %8.2f%s\n", edges, r.pulses,
                      r.gamma.mean, r.gamma.fwhm, r.neutron.mean, r.neutron.fwhm, r.fom, r.fom_error,
                      peak_to_valley_text(r.peak_to_valley, pv), r.chi2_ndf, fom_fit_is_poor(r) ? POOR_FIT_MARK : "");
        if (fom_fit_is_poor(r)) {
            poor = true;
            model = r.model;
        }
    }
    // The footnote is printed once for the whole table, however many bands were flagged.
    if (poor)
        console_print("poor fit: chi2/ndf outside %.1f..%.1f, the two %s do not describe the histogram; "
                      "its FoM may be off by more than its uncertainty.\n",
                      MIN_GOOD_CHI2_NDF, MAX_GOOD_CHI2_NDF, fit_shapes_name(model));
}

// A band without a FoM writes its pulses, then eight empty fields (mu_gamma through chi2_ndf), so
// the reason lands in the status column.
bool write_fom_bands_csv(const Separation& s, const AmplitudeUnit& unit, const char* path)
{
    TextFile out;
    if (!open_table(&out, path))
        return false;
    text_file_puts(&out, band_edge_columns(unit));
    text_file_puts(&out, ",pulses,mu_gamma,fwhm_gamma,mu_neutron,fwhm_neutron,fom,fom_error,peak_to_valley,"
                         "chi2_ndf,status\n");
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        const FomResult& r = band.fit;
        put_band_edges(&out, band, unit);
        text_file_put_int(&out, r.pulses, ",");
        if (r.status != FOM_OK) {
            text_file_puts(&out, ",,,,,,,,");
            text_file_puts(&out, fom_status_text(r.status));
            text_file_puts(&out, "\n");
            continue;
        }
        text_file_put_fixed6(&out, r.gamma.mean, ",");
        text_file_put_fixed6(&out, r.gamma.fwhm, ",");
        text_file_put_fixed6(&out, r.neutron.mean, ",");
        text_file_put_fixed6(&out, r.neutron.fwhm, ",");
        put_fom_columns(&out, r, ",");
        // A good fit leaves status empty, and a flagged one writes "poor fit".
        text_file_puts(&out, fom_fit_is_poor(r) ? POOR_FIT_STATUS : "");
        text_file_puts(&out, "\n");
    }
    // The result is text_file_close's, so the table counts as written only if closing succeeds.
    return text_file_close(&out);
}

void print_separation_table(const Separation& s, const AmplitudeUnit& unit)
{
    if (s.line.points == 0) {
        // The bands' fits all have the run's model (a band without a fit keeps its default).
        console_error("No separation line: no band's fitted %s cross between their %s.\n",
                      fit_shapes_name(s.count > 0 ? s.bands[0].fit.model : DEFAULT_FIT_MODEL),
                      s.count > 0 && s.bands[0].fit.model == FIT_GAUSS ? "means" : "modes");
        return;
    }
    console_print("Separation line: a neutron above, a gamma on or below\n");
    console_print("%-15s    line    gammas  neutrons  gammas as n  neutrons as g\n",
                  band_column_title(unit));
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        char edges[NAME_BUFFER_SIZE];
        band_text(band.band, unit, edges);
        // Without a crossing, the band still shows its line and class counts. Only the expected
        // misclassifications are shown as "-".
        if (band.has_crossing)
            console_print("%-15s  %6.2f  %8lld  %8lld  %11.1f  %13.1f\n", edges, band.line, band.gammas,
                          band.neutrons, band.gammas_as_neutrons, band.neutrons_as_gammas);
        else
            console_print("%-15s  %6.2f  %8lld  %8lld  %11s  %13s\n", edges, band.line, band.gammas, band.neutrons,
                          "-", "-");
    }
    // The total row leaves the line column blank and takes its sums from `s`, not from the band
    // rows.
    console_print("%-15s  %6s  %8lld  %8lld  %11.1f  %13.1f\n", "total", "", s.gammas, s.neutrons,
                  s.gammas_as_neutrons, s.neutrons_as_gammas);
}

bool write_separation_csv(const Separation& s, const AmplitudeUnit& unit, const char* path)
{
    TextFile out;
    if (!open_table(&out, path))
        return false;
    text_file_puts(&out, band_edge_columns(unit));
    text_file_puts(&out, ",line,gammas,neutrons,gammas_as_neutrons,neutrons_as_gammas\n");
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        put_band_edges(&out, band, unit);
        // When there is no line at all, the line column stays empty for every band.
        if (s.line.points > 0)
            text_file_put_fixed6(&out, band.line, ",");
        else
            text_file_puts(&out, ",");
        put_count(&out, band.gammas, ",");
        put_count(&out, band.neutrons, ",");
        if (band.has_crossing) {
            text_file_put_fixed6(&out, band.gammas_as_neutrons, ",");
            text_file_put_fixed6(&out, band.neutrons_as_gammas, "\n");
        } else {
            // No crossing: the two expected-count fields stay empty, keeping seven columns per
            // row.
            text_file_puts(&out, ",\n");
        }
    }
    // "total" fills the min column, and the next two commas leave max and line empty, so the sums
    // line up under gammas.
    text_file_puts(&out, "total,,,");
    put_count(&out, s.gammas, ",");
    put_count(&out, s.neutrons, ",");
    text_file_put_fixed6(&out, s.gammas_as_neutrons, ",");
    text_file_put_fixed6(&out, s.neutrons_as_gammas, "\n");
    return text_file_close(&out);
}

// Builds the same heading as print_band_table, then delegates. The two headings must stay alike.
bool report_separation(const SeparationHistograms& h, const AmplitudeUnit& unit, int integration_offset,
                       int ratio_multiplier, const char* fom_bands_path, const char* separation_path,
                       Separation* s, RatioHistogram (&band_histograms)[MAX_BANDS], FitModel model)
{
    char heading[NAME_BUFFER_SIZE * 2];
    if (unit.kev == AMPLITUDE_CHARGE)  // no tail start: the digitizer's gates
        format_text(heading, sizeof heading, "charges (qlong - qshort) / qlong, multiplier %d (ratio scale %d per unit)",
                    ratio_multiplier, ratio_multiplier * 128);
    else
        format_text(heading, sizeof heading, "tail start %d, multiplier %d (ratio scale %d per unit)",
                    integration_offset, ratio_multiplier, ratio_multiplier * 128);
    return report_separation_headed(h, unit, heading, model, fom_bands_path, separation_path, s, band_histograms);
}

bool report_separation_headed(const SeparationHistograms& h, const AmplitudeUnit& unit, const char* heading,
                              FitModel model, const char* fom_bands_path, const char* separation_path,
                              Separation* s, RatioHistogram (&band_histograms)[MAX_BANDS])
{
    // separate_bands has to fill *s before anything else reads it. Both tables and the band
    // histograms depend on its fits and line.
    separate_bands(h, s, model);
    // The band histograms follow the histogram's own edge count.
    for (int b = 0; b < h.edges.count; b++)
        band_ratio_histogram(h, b, &band_histograms[b]);
    print_band_table_headed(*s, unit, heading);
    // Both CSVs are attempted even when the first fails. The result is false if either one could
    // not be written.
    bool written = write_fom_bands_csv(*s, unit, fom_bands_path);
    if (written)
        console_print("Band table written to %s\n", fom_bands_path);
    print_separation_table(*s, unit);
    if (write_separation_csv(*s, unit, separation_path))
        console_print("Separation table written to %s\n", separation_path);
    else
        written = false;
    return written;
}

void make_separation_plot_data(const SeparationHistograms& h, const Separation& s,
                               const RatioHistogram* band_histograms, const AmplitudeUnit& unit,
                               SeparationPlotData* plot)
{
    static_assert(PLOT_MAX_BANDS >= MAX_BANDS);
    *plot = SeparationPlotData{};
    // Volts get per_volt 1 and offset 0, so the plots can apply one linear map in every unit.
    plot->per_volt = unit.kev ? unit.kev_per_volt : 1.0;
    plot->offset = unit.kev ? unit.kev_offset : 0.0;
    plot->unit_name = amplitude_unit_name(unit);
    plot->psd_title = unit.kev == AMPLITUDE_CHARGE ? CHARGE_PSD_TITLE : "tail / total charge";
    // These put the ratio bins on the PSD axis. For example, a full scale of 512 over 256 bins
    // gives bins 2 wide, and ratio 512 reads as 1.
    plot->psd_per_ratio = 1.0 / h.full_scale;
    plot->bins = RATIO_HISTOGRAM_BINS;
    plot->bin_width = h.full_scale / RATIO_HISTOGRAM_BINS;
    plot->band_count = s.count;
    for (int b = 0; b < s.count; b++) {
        const BandSeparation& band = s.bands[b];
        const FomResult& r = band.fit;
        PlotBand& p = plot->bands[b];
        p.min_volts = band.band.min_volts;
        p.max_volts = band.band.max_volts;
        p.pulses = r.pulses;
        // has_fom lets the plots skip the fit curves of bands whose status is not FOM_OK. The peak
        // parameters below are still copied.
        p.has_fom = r.status == FOM_OK;
        p.status = fom_status_text(r.status);
        p.fom = r.fom;
        p.fom_error = r.fom_error;
        p.peak_to_valley = r.peak_to_valley;
        p.chi2_ndf = r.chi2_ndf;
        p.poor_fit = fom_fit_is_poor(r);
        p.gamma = PlotPeak{r.gamma.amplitude, r.gamma.location, r.gamma.scale, r.gamma.skew};
        p.neutron = PlotPeak{r.neutron.amplitude, r.neutron.location, r.neutron.scale, r.neutron.skew};
        p.line = band.line;
        p.counts = band_histograms[b].counts;
    }
    plot->line_points = s.line.points;
    // Only the line's points up to `points` are copied. The arrays are zero beyond it after the
    // reset.
    for (int i = 0; i < s.line.points; i++) {
        plot->line_volts[i] = s.line.volts[i];
        plot->line_ratio[i] = s.line.ratio[i];
    }
    // The heat map is handed over as a flat pointer to its first element, read as rows of
    // HEAT_MAP_COLUMNS columns.
    plot->heat_map = &h.heat_map[0][0];
    plot->heat_columns = HEAT_MAP_COLUMNS;
    plot->heat_volts_per_column = HEAT_MAP_VOLTS_PER_COLUMN;
}
