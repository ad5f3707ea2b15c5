// The figure module's side of offscreen/figure_output.h: writes each figure
// in the kinds a run asks for, under the names of its kinds, through
// display/figure_file.h, and offers these functions to the program.
// Reads and writes no AppState field.
#include "core/format.h"
#include "core/text_file.h"
#include "display/figure_separation.h"
#include "offscreen/figure_module.h"

namespace {

// A figure's drawing for save_figure, from its typed drawing function.
template <typename Data, void (*draw)(Figure*, const Data&)>
void draw_data(Figure* figure, const void* data)
{
    draw(figure, *static_cast<const Data*>(data));
}

// Saves one figure in every kind of the choice; `what` names it on the
// console and in the files' metadata.
bool save_kinds(const char* png_path, const FigureChoice& choice, FigureSize own_size, const char* what,
                FigureDrawing draw, const void* data)
{
    const FigureSize size = choice.size_given ? choice.size : own_size;
    bool all = true;
    for (int k = 0; k < FIGURE_KIND_COUNT; k++) {
        const auto kind = static_cast<FigureKind>(k);
        if ((choice.kinds & figure_kind_bit(kind)) == 0)
            continue;
        char path[TEXT_FILE_NAME_MAX];
        if (!figure_path_for_kind(png_path, kind, path, sizeof path)) {
            console_error("Can't write picture %s as %s: the name is too long.\n", png_path, FIGURE_KIND_NAMES[k]);
            all = false;
            continue;
        }
        if (save_figure(path, kind, size, what, draw, data))
            console_print("%s written to %s\n", what, path);
        else
            all = false;
    }
    return all;
}

bool save_scan_figures(const FomPlotData& plot, const char* png_path, const FigureChoice& choice)
{
    return save_kinds(png_path, choice, scan_figure_size(), "FoM plot", draw_data<FomPlotData, draw_scan_figure>,
                      &plot);
}

bool save_separation_figures(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                             const char* hist_path, const FigureChoice& choice)
{
    bool all = save_kinds(psd_path, choice, psd_figure_size(), "PSD heat map",
                          draw_data<SeparationPlotData, draw_psd_figure>, &data);
    all = save_kinds(bands_path, choice, bands_figure_size(), "Band plot",
                     draw_data<SeparationPlotData, draw_bands_figure>, &data) && all;
    all = save_kinds(hist_path, choice, hist_figure_size(data.band_count), "Band histograms",
                     draw_data<SeparationPlotData, draw_hist_figure>, &data) && all;
    return all;
}

bool save_methods_figures(const MethodPlotData& data, const char* png_path, const FigureChoice& choice)
{
    return save_kinds(png_path, choice, methods_figure_size(), "Method comparison",
                      draw_data<MethodPlotData, draw_methods_figure>, &data);
}

bool save_calibration_figures(const CalibrationPlotData& data, const char* png_path, const FigureChoice& choice)
{
    return save_kinds(png_path, choice, calibration_figure_size(data.source_count), "Calibration",
                      draw_data<CalibrationPlotData, draw_calibration_figure>, &data);
}

bool save_spectrum_figures(const SpectrumPlotData& data, const char* png_path, const FigureChoice& choice)
{
    return save_kinds(png_path, choice, spectrum_figure_size(), "Spectrum plot",
                      draw_data<SpectrumPlotData, draw_spectrum_figure>, &data);
}

constexpr FigureFunctions FUNCTIONS{figure_module_stamp(), save_scan_figures, save_separation_figures,
                                    save_methods_figures, save_calibration_figures, save_spectrum_figures};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FigureFunctions* tremola_figure_functions()
{
    return &FUNCTIONS;
}
