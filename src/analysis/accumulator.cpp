// The sums of a run over measured pulses, their merge and the ratio
// histogram the figure of merit takes. Reads and writes no AppState field.
#include "analysis/accumulator.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

#include "analysis/analysis.h"
#include "analysis/map_files.h"
#include "analysis/result_files.h"

namespace {

// Cells of the summed map: the rows and columns the map files cover.
constexpr std::size_t MAP_CELLS = static_cast<std::size_t>(TRIPLE_ROWS) * TRIPLE_COLUMNS;

// A maximum below any a pulse has: the largest maximum before the first.
constexpr float NO_MAXIMUM = -100.0f;

}  // namespace

// Sets every sum back to empty, so an Accumulator can be set up again; the map, the separation
// histograms and the training are released first and rebuilt only when these settings ask for
// them.
void accumulator_init(Accumulator* a, const AccumulatorSettings& settings)
{
    a->settings = settings;
    // Only this clamped copy sizes the ratio histograms and limits the separated sets: ratio_sets
    // 0 still gives one block of RATIO_HISTOGRAM_BINS, which set 0's adds need.
    a->settings.ratio_sets = std::max(settings.ratio_sets, 1);
    a->map.reset();
    // One flag per MAP_CHUNK cells, rounded up: a 1,000-cell table would take (1000 + 511) / 512 =
    // 2 flags. Without the map it is empty, so a merge walks no chunks.
    a->map_used.assign(settings.map ? (MAP_CELLS + MAP_CHUNK - 1) / MAP_CHUNK : 0, 0);
    if (settings.map) {
        // The map was reset above, so a failed calloc leaves it null before the throw.
        a->map.reset(static_cast<std::uint64_t*>(std::calloc(MAP_CELLS, sizeof(std::uint64_t))));
        if (a->map == nullptr)
            throw std::bad_alloc();
    }
    a->spectrum.assign(SPECTRUM_CHANNELS, 0);
    a->histograms.assign(static_cast<std::size_t>(a->settings.ratio_sets) * RATIO_HISTOGRAM_BINS, 0);
    a->pulses = 0;
    a->bad = 0;
    a->flagged = 0;
    // Any pulse maximum above -100 raises this; a merge keeps the larger of two.
    a->largest = NO_MAXIMUM;
    a->span_ms = 0;
    a->separation.reset();
    if (settings.bands != nullptr) {
        a->separation = std::make_unique<SeparationHistograms>();
        clear_separation_histograms(*settings.bands, settings.ratio_multiplier, a->separation.get());
    }
    a->set_separations.clear();
    // Counted against the clamped ratio sets, and set 0 lives in `separation`, so this holds sets
    // 1 .. separated - 1: separated_sets 3 with ratio_sets 2 gives one entry, for set 1.
    const int separated = std::min(settings.separated_sets, a->settings.ratio_sets);
    for (int s = 1; settings.bands != nullptr && s < separated; s++) {
        a->set_separations.push_back(std::make_unique<SeparationHistograms>());
        clear_separation_histograms(*settings.bands, settings.ratio_multiplier, a->set_separations.back().get());
    }
    a->training.reset();
    if (settings.training_slots > 0) {
        a->training = std::make_unique<GattiTraining>();
        // A training whose init fails is dropped, so accumulator_train and accumulator_merge pass
        // it by.
        if (!gatti_training_init(a->training.get(), settings.training_slots, settings.train_above,
                                 settings.ratio_multiplier))
            a->training.reset();
    }
}

const SeparationHistograms* accumulator_separation(const Accumulator& a, int ratio_set)
{
    if (ratio_set == 0)
        return a.separation.get();
    const std::size_t i = static_cast<std::size_t>(ratio_set) - 1;
    // The ratio_set > 0 test comes first, so a negative set never uses the wrapped index and gets
    // null.
    return ratio_set > 0 && i < a.set_separations.size() ? a.set_separations[i].get() : nullptr;
}

void accumulator_train(Accumulator* a, const float* samples, const MeasuredPulses& p, const int* max_index)
{
    GattiTraining* t = a->training.get();
    if (t == nullptr || p.count <= 0)
        return;
    // Runs of pulses without a flag, each added in one call.
    const std::size_t slots = static_cast<std::size_t>(t->slots);
    // Flags 0, 0, 1, 0 give two calls: pulses 0 and 1 together, then pulse 3. Samples are read at
    // k * slots, so they must hold the block's pulses in order, t->slots each.
    int k = 0;
    while (k < p.count) {
        if (p.flags != nullptr && p.flags[k] != 0) {
            k++;
            continue;
        }
        int end = k + 1;
        while (end < p.count && (p.flags == nullptr || p.flags[end] == 0))
            end++;
        gatti_training_add(t, samples + static_cast<std::size_t>(k) * slots, end - k, p.max + k, max_index + k,
                           p.ratio + k);
        k = end;
    }
}

void accumulator_add(Accumulator* a, int ratio_set, const MeasuredPulses& p)
{
    // A set the accumulator does not hold, or an empty block, changes nothing.
    if (ratio_set < 0 || ratio_set >= a->settings.ratio_sets || p.count <= 0)
        return;
    // The same scale measure_pulse_block gives its ratios, so the bins line up with them.
    const double full_scale = static_cast<double>(a->settings.ratio_multiplier) * RATIO_SCALE;
    std::uint64_t* histogram = &a->histograms[static_cast<std::size_t>(ratio_set) * RATIO_HISTOGRAM_BINS];
    for (int k = 0; k < p.count; k++) {
        if (p.flags != nullptr && p.flags[k] != 0)
            continue;
        const int bin = band_ratio_bin(a->settings.band, full_scale, p.max[k], p.ratio[k]);
        // A negative bin, for a pulse outside the band or the histogram, is not counted.
        if (bin >= 0)
            histogram[bin]++;
    }
    // Sets other than 0 touch only their own histograms and return, so pulses, flags, the map and
    // the spectrum are counted once per pulse.
    if (ratio_set != 0) {
        // Another set's band histograms count the same pulses as set 0's:
        // those without a flag.
        const std::size_t i = static_cast<std::size_t>(ratio_set) - 1;
        if (i < a->set_separations.size())
            for (int k = 0; k < p.count; k++)
                if (p.flags == nullptr || p.flags[k] == 0)
                    add_pulse_to_histograms(p.max[k], p.ratio[k], a->set_separations[i].get());
        return;
    }
    // Flagged pulses are included here, and counted again in `flagged`.
    a->pulses += static_cast<std::uint64_t>(p.count);
    if (p.flags != nullptr)
        for (int k = 0; k < p.count; k++)
            a->flagged += p.flags[k] != 0;
    SeparationHistograms* separation = a->separation.get();
    // walk_map_places is handed the flags and the running maximum; the callback adds each pulse it
    // reports to the separation, and to the bad count or the spectrum and map.
    walk_map_places(p.max, p.ratio, p.flags, p.count, map_channels_per_volt(a->settings.measurement_range),
                    &a->largest, [&](int k, MapPlace place, int row, int column) {
                        if (separation != nullptr)
                            add_pulse_to_histograms(p.max[k], p.ratio[k], separation);
                        // A bad pulse still counts in the separation histograms, added just above,
                        // but not in the spectrum or map.
                        if (place == PULSE_BAD) {
                            a->bad++;
                            return;
                        }
                        const int channel = spectrum_channel(p.max[k]);
                        if (channel >= 0)
                            a->spectrum[static_cast<std::size_t>(channel)]++;
                        // Cell [0][0] is neither shown nor stored, as in every analysis run.
                        if (a->map != nullptr && place == PULSE_IN_MAP && row < TRIPLE_ROWS &&
                            column < TRIPLE_COLUMNS && (row != 0 || column != 0)) {
                            // Row by row: row 2, column 5 is cell 2 * TRIPLE_COLUMNS + 5, and its
                            // chunk's flag is cell / MAP_CHUNK.
                            const std::size_t cell = static_cast<std::size_t>(row) * TRIPLE_COLUMNS +
                                                     static_cast<std::size_t>(column);
                            a->map[cell]++;
                            a->map_used[cell / MAP_CHUNK] = 1;
                        }
                    });
}

// Every sum but the maximum is an integer count, so merging in any order gives the same totals.
// Each loop stops at the shorter of the two tables.
void accumulator_merge(Accumulator* into, const Accumulator& from)
{
    if (from.map != nullptr && into->map != nullptr)
        for (std::size_t chunk = 0; chunk < from.map_used.size(); chunk++) {
            if (!from.map_used[chunk])
                continue;
            // Marked in `into` too, so a later merge of `into` into another carries these cells
            // on.
            into->map_used[chunk] = 1;
            // The last chunk may be short; its end is held at MAP_CELLS.
            const std::size_t end = std::min(MAP_CELLS, (chunk + 1) * MAP_CHUNK);
            for (std::size_t i = chunk * MAP_CHUNK; i < end; i++)
                into->map[i] += from.map[i];
        }
    for (std::size_t i = 0; i < from.spectrum.size() && i < into->spectrum.size(); i++)
        into->spectrum[i] += from.spectrum[i];
    if (from.separation != nullptr && into->separation != nullptr)
        add_separation_histograms(*from.separation, into->separation.get());
    for (std::size_t i = 0; i < from.set_separations.size() && i < into->set_separations.size(); i++)
        add_separation_histograms(*from.set_separations[i], into->set_separations[i].get());
    if (from.training != nullptr && into->training != nullptr)
        gatti_training_merge(*from.training, into->training.get());
    for (std::size_t i = 0; i < from.histograms.size() && i < into->histograms.size(); i++)
        into->histograms[i] += from.histograms[i];
    into->pulses += from.pulses;
    into->bad += from.bad;
    into->flagged += from.flagged;
    // A strict test: a NaN maximum in `from` never replaces the one in `into`.
    if (from.largest > into->largest)
        into->largest = from.largest;
    into->span_ms += from.span_ms;
}

bool accumulator_ratio_histogram(const Accumulator& a, int ratio_set, RatioHistogram* histogram)
{
    // Set even for a set it does not hold, whose histogram is then emptied.
    histogram->full_scale = static_cast<double>(a.settings.ratio_multiplier) * RATIO_SCALE;
    if (ratio_set < 0 || ratio_set >= a.settings.ratio_sets) {
        histogram->entries = 0;
        std::fill(std::begin(histogram->counts), std::end(histogram->counts), 0);
        return false;
    }
    std::uint64_t entries = 0;
    const std::uint64_t* counts = &a.histograms[static_cast<std::size_t>(ratio_set) * RATIO_HISTOGRAM_BINS];
    for (int b = 0; b < RATIO_HISTOGRAM_BINS; b++) {
        // Summed in 64 bits before any clamping, so bins each below INT_MAX whose total exceeds it
        // still make the function return false.
        entries += counts[b];
        histogram->counts[b] = counts[b] > INT_MAX ? INT_MAX : static_cast<int>(counts[b]);
    }
    histogram->entries = entries > INT_MAX ? INT_MAX : static_cast<int>(entries);
    return entries <= INT_MAX;
}
