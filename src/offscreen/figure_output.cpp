// The program's side of the figure module: loads tremola-figures.so when
// the first figure is written and hands each figure to it. A program that
// has the module's code linked in (the tests) uses that instead.
// Reads and writes no AppState field.
#include "offscreen/figure_output.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "core/format.h"
#include "offscreen/figure_module.h"

// Present when the module's code is linked into the program, absent (null)
// in tremola-batch, which loads the module.
#pragma weak tremola_figure_functions

namespace {

constexpr int REASON_SIZE = 512;

// Loads the module from `path`; null with the reason in `why` when it cannot.
const FigureFunctions* load_module(const char* path, char (&why)[REASON_SIZE])
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        format_text(why, sizeof why, "%s", dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<const FigureFunctions* (*)()>(dlsym(module, FIGURE_FUNCTIONS_SYMBOL));
    const FigureFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr || functions->stamp != figure_module_stamp()) {
        format_text(why, sizeof why, "%s is of another build of tremola", path);
        dlclose(module);
        return nullptr;
    }
    return functions;  // the module stays loaded for the rest of the run
}

// The module's functions, found once per run: linked in, beside the program
// or in the installation's module folder. Null, after a message naming the
// picture, when there is none.
const FigureFunctions* figure_functions(const char* picture)
{
    static const FigureFunctions* functions = nullptr;
    static char failure[REASON_SIZE] = "";
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (tremola_figure_functions != nullptr) {
            functions = tremola_figure_functions();
        } else {
            char program[PATH_MAX];
            const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
            if (length > 0) {
                program[length] = '\0';
                if (char* slash = std::strrchr(program, '/'))
                    slash[1] = '\0';
            } else {
                program[0] = '\0';
            }
            char beside[PATH_MAX + sizeof FIGURE_MODULE_NAME];
            char installed[PATH_MAX + sizeof FIGURE_MODULE_NAME + sizeof TREMOLA_FIGURE_MODULE_DIR + 4];
            format_text(beside, sizeof beside, "%s%s", program, FIGURE_MODULE_NAME);
            format_text(installed, sizeof installed, "%s../%s/%s", program, TREMOLA_FIGURE_MODULE_DIR,
                        FIGURE_MODULE_NAME);
            const char* path = access(beside, F_OK) == 0 ? beside : installed;
            functions = load_module(path, failure);
        }
    }
    if (functions == nullptr)
        console_error("Can't write picture %s: the figure module cannot be loaded (%s)\n", picture, failure);
    return functions;
}

bool nothing_asked(const FigureChoice& choice)
{
    return choice.kinds == 0;
}

}  // namespace

bool save_scan_figures(const FomPlotData& plot, const char* png_path, const FigureChoice& choice)
{
    if (nothing_asked(choice))
        return true;
    const FigureFunctions* f = figure_functions(png_path);
    return f != nullptr && f->save_scan(plot, png_path, choice);
}

bool save_separation_figures(const SeparationPlotData& data, const char* psd_path, const char* bands_path,
                             const char* hist_path, const FigureChoice& choice)
{
    if (nothing_asked(choice))
        return true;
    const FigureFunctions* f = figure_functions(psd_path);
    return f != nullptr && f->save_separation(data, psd_path, bands_path, hist_path, choice);
}

bool save_methods_figures(const MethodPlotData& data, const char* png_path, const FigureChoice& choice)
{
    if (nothing_asked(choice))
        return true;
    const FigureFunctions* f = figure_functions(png_path);
    return f != nullptr && f->save_methods(data, png_path, choice);
}

bool save_calibration_figures(const CalibrationPlotData& data, const char* png_path, const FigureChoice& choice)
{
    if (nothing_asked(choice))
        return true;
    const FigureFunctions* f = figure_functions(png_path);
    return f != nullptr && f->save_calibration(data, png_path, choice);
}

bool save_spectrum_figures(const SpectrumPlotData& data, const char* png_path, const FigureChoice& choice)
{
    if (nothing_asked(choice))
        return true;
    const FigureFunctions* f = figure_functions(png_path);
    return f != nullptr && f->save_spectrum(data, png_path, choice);
}
