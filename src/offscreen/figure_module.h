// The figure module: the figures' drawing and files (display/figure_*,
// offscreen/figure_files.cpp) with cairo, fontconfig and libpng, built as
// tremola-figures.so and loaded by tremola-batch only when a figure is
// written, so that a run without figures never loads those libraries. The
// module takes the core functions it calls (console, text files) from the
// program that loads it, so its files join the program's own.
// Reads and writes no AppState field.
#pragma once

#include "display/figure_calibration.h"
#include "display/figure_file.h"
#include "display/figure_fom.h"
#include "display/figure_spectrum.h"
#include "display/fom_plot.h"
#include "display/separation_plots.h"

// The module's file name, and where tremola-batch looks for it: beside
// itself (the build tree), then in TREMOLA_FIGURE_MODULE_DIR from the
// installation's root (the folder above its bin/).
constexpr char FIGURE_MODULE_NAME[] = "tremola-figures.so";

// A stamp of the version and of the plain data the module takes, so that a
// module of another build is refused rather than handed data of another
// layout.
constexpr unsigned long figure_module_stamp()
{
    unsigned long stamp = sizeof(FomPlotData);
    for (unsigned long size : {sizeof(SeparationPlotData), sizeof(MethodPlotData), sizeof(CalibrationPlotData),
                               sizeof(SpectrumPlotData),
                               sizeof(FigureChoice), sizeof(FigureSize)})
        stamp = stamp * 1000003ul + size;
    for (const char* c = TREMOLA_VERSION; *c != '\0'; c++)
        stamp = stamp * 31ul + static_cast<unsigned char>(*c);
    return stamp;
}

// What the module offers: the functions of offscreen/figure_output.h.
struct FigureFunctions {
    unsigned long stamp;  // figure_module_stamp() of the module's build
    bool (*save_scan)(const FomPlotData& plot, const char* png_path, const FigureChoice& choice);
    bool (*save_separation)(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                            const char* hist_path, const FigureChoice& choice);
    bool (*save_methods)(const MethodPlotData& data, const char* png_path, const FigureChoice& choice);
    bool (*save_calibration)(const CalibrationPlotData& data, const char* png_path, const FigureChoice& choice);
    bool (*save_spectrum)(const SpectrumPlotData& data, const char* png_path, const FigureChoice& choice);
};

// The module's one entry point (C linkage, found with dlsym).
extern "C" const FigureFunctions* tremola_figure_functions();
constexpr char FIGURE_FUNCTIONS_SYMBOL[] = "tremola_figure_functions";
