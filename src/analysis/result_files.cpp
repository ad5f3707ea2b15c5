// The spectrum, separated-pulse and click files that the keys and the mouse ask for.
// Reads: pulse_max, pulse_ratio, PulseStore, measurement_range (the windows
// come as an argument). Writes no AppState field.
#include "analysis/result_files.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/convert.h"
#include "core/format.h"
#include "core/text_file.h"

// The separation amplitude divides the measurement range into this many
// channels: a quarter of the map's column resolution.
constexpr double SEPARATION_CHANNELS_PER_RANGE = 1024.0;

// The click file name: 28 fixed characters and four ints of up to 11
// characters each ("-2147483648"), with the terminating zero. Sized so that
// the name is never cut: from about the eleventh click the name no longer
// fits the 40 bytes of format_short_name, and a cut name would lose the file.
constexpr int CLICK_NAME_TEXT = 28;
constexpr int CLICK_NAME_BUFFER = CLICK_NAME_TEXT + 4 * INT_TEXT_MAX + 1;

// A pulse record: its samples, one "%f\n" line each.
constexpr std::size_t RECORD_TEXT_MAX = SAMPLES_PER_PULSE * (NUMBER_TEXT_MAX + 1);
static_assert(RECORD_TEXT_MAX <= TEXT_FILE_BUFFER, "a pulse record must fit the write buffer");

int spectrum_channel(float max)
{
    if (!(max < AMPLITUDE_LIMIT))  // bad pulses, NaN included
        return -1;
    int channel;
    if (truncate_to_int(static_cast<double>(max) * SPECTRUM_CHANNELS_PER_VOLT, &channel) && channel >= 0 &&
        channel < SPECTRUM_CHANNELS)
        return channel;
    return -1;
}

void write_spectrum_file()
{
    console_print("Ukladani amplitudoveho spektra.\n");
    TextFile out;
    if (!text_file_open(&out, "spektrum.csv")) {
        console_error("Can't open output file!\n");
        return;
    }
    // A table of its own, cleared at every call: the plot's amplitude_spectrum
    // is neither read nor changed.
    int counts[SPECTRUM_CHANNELS] = {};
    for (int k = 0; k < PULSE_COUNT; k++) {
        const int channel = spectrum_channel(app.pulse_max[k]);
        if (channel >= 0)
            counts[channel]++;
    }
    for (int n = 0; n < SPECTRUM_CHANNELS; n++)
        text_file_put_int(&out, counts[n], "\n");
    text_file_close(&out);
}

// True when (row, amplitude) lies inside the window: strict on all four sides.
static bool inside(const SelectionWindow& w, int row, int amplitude)
{
    return w.x0 < row && row < w.x1 && w.y0 < amplitude && amplitude < w.y1;
}

void put_pulse_samples(TextFile* out, const float* s, int count)
{
    for (int from = 0; from < count; from += SAMPLES_PER_PULSE) {
        const int to = std::min(count, from + SAMPLES_PER_PULSE);
        char* p = text_file_reserve(out, RECORD_TEXT_MAX);
        for (int j = from; j < to; j++) {
            p = put_fixed6(p, static_cast<double>(s[j]));
            *p++ = '\n';
        }
        text_file_commit(out, p);
    }
}

static void put_pulse(TextFile* out, int pulse)
{
    put_pulse_samples(out, &app.PulseStore[pulse * SAMPLES_PER_PULSE], SAMPLES_PER_PULSE);
}

void write_separated_pulses(const SelectionWindows& windows)
{
    console_print("Ukladani separovanych impulsu.\n");
    // Both files are opened before either is checked, so that a call
    // replaces every file it can with this selection's and names each one
    // it cannot.
    TextFile photons;
    TextFile neutrons;
    const bool photons_open = text_file_open(&photons, "fotony.awd");
    const bool neutrons_open = text_file_open(&neutrons, "neutrony.awd");
    if (!photons_open)
        console_error("Can't open output file!\n");
    if (!neutrons_open)
        console_error("Can't open output file!\n");

    const double scale = SEPARATION_CHANNELS_PER_RANGE / static_cast<double>(app.measurement_range);
    for (int k = 0; k < PULSE_COUNT; k++) {
        int amplitude, row;
        // An amplitude or row that is not finite, or beyond the int range,
        // lies inside no window.
        if (!truncate_to_int(static_cast<double>(app.pulse_max[k]) * scale, &amplitude) ||
            !truncate_to_int(app.pulse_ratio[k], &row))
            continue;
        if (photons_open && inside(windows.a, row, amplitude))
            put_pulse(&photons, k);
        if (neutrons_open && inside(windows.b, row, amplitude))
            put_pulse(&neutrons, k);
    }
    if (photons_open)
        text_file_close(&photons);
    if (neutrons_open)
        text_file_close(&neutrons);
}

void write_click_file(int save_number, int row, int channel, int count)
{
    char name[CLICK_NAME_BUFFER];
    format_text(name, sizeof name, "output/vystup_%d_x%d_y%d_count%d.csv", save_number, row, channel, count);
    TextFile out;
    // Reported like the other writers: the console has already said
    // "Tl0 - SAVE", and the user must learn that no file came of it.
    if (!text_file_open(&out, name)) {
        console_error("Can't open output file!\n");
        return;
    }
    text_file_puts(&out, "XRANGE=4000\r\n");
    text_file_close(&out);
}

void pulses_by_line_open(PulsesByLine* p, const char* gamma_path, const char* neutron_path)
{
    p->gammas = 0;
    p->neutrons = 0;
    p->gammas_open = text_file_open(&p->gamma_file, gamma_path);
    p->neutrons_open = text_file_open(&p->neutron_file, neutron_path);
    if (!p->gammas_open)
        console_error("Can't open output file %s!\n", gamma_path);
    if (!p->neutrons_open)
        console_error("Can't open output file %s!\n", neutron_path);
}

void pulses_by_line_add(PulsesByLine* p, PulseClass c, const float* samples, int count)
{
    switch (c) {
    case PULSE_GAMMA:
        ++p->gammas;
        if (p->gammas_open)
            put_pulse_samples(&p->gamma_file, samples, count);
        break;
    case PULSE_NEUTRON:
        ++p->neutrons;
        if (p->neutrons_open)
            put_pulse_samples(&p->neutron_file, samples, count);
        break;
    case PULSE_UNCLASSIFIED:
        break;
    }
}

bool pulses_by_line_close(PulsesByLine* p, bool keep)
{
    if (!keep) {
        if (p->gammas_open)
            text_file_discard(&p->gamma_file);
        if (p->neutrons_open)
            text_file_discard(&p->neutron_file);
        return false;
    }
    // Both are closed, whatever happened to the other.
    const bool gammas_written = text_file_close(&p->gamma_file);
    const bool neutrons_written = text_file_close(&p->neutron_file);
    return p->gammas_open && p->neutrons_open && gammas_written && neutrons_written;
}

bool write_pulses_by_line(const SeparationLine& line, int* gammas, int* neutrons)
{
    static PulsesByLine files;
    pulses_by_line_open(&files, GAMMAS_BY_LINE_FILE, NEUTRONS_BY_LINE_FILE);
    for (int k = 0; k < PULSE_COUNT; k++)
        pulses_by_line_add(&files, classify_pulse(app.pulse_max[k], app.pulse_ratio[k], line),
                           &app.PulseStore[k * SAMPLES_PER_PULSE], SAMPLES_PER_PULSE);
    *gammas = static_cast<int>(files.gammas);
    *neutrons = static_cast<int>(files.neutrons);
    return pulses_by_line_close(&files, true);
}
