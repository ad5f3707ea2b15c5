// The sample maker's damaged pulses: a second pulse in the window, clipped
// tops and an earlier pulse's tail under the baseline, each drawn from a
// generator of its own, and the truth table's columns for them.
#include "sample_quality.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A second pulse's peak lies this many samples after the first's.
constexpr double PILEUP_DELAY_MIN = 8.0;
constexpr double PILEUP_DELAY_MAX = 45.0;
// Its height: at least this share of the first's amplitude and this many
// volts, plus an exponential of this mean (the set's spectrum falls by e
// every 0.22 V for neutrons and 0.32 V for gammas).
constexpr double PILEUP_MIN_SHARE = 0.10;
constexpr double PILEUP_MIN_VOLTS = 0.030;
constexpr double PILEUP_SPECTRUM_VOLTS = 0.3;
// A clipped pulse's three highest samples lie this many noise widths above
// the clip level before the noise, so that the noise never pulls one below
// it; its amplitude is that least amplitude times 1 plus up to this much.
constexpr int CLIPPED_SAMPLES = 3;
constexpr double CLIP_MARGIN_NOISE = 10.0;
constexpr double CLIP_EXTRA = 1.0;
// The spread of the earlier pulse's tail height: a quarter of it.
constexpr double BASELINE_SHIFT_SPREAD = 0.25;
constexpr double MILLIVOLTS_PER_VOLT = 1000.0;
constexpr double MAX_BASELINE_SHIFT_MV = 1000.0;

// Seeds of the three generators: the set's seed with a tag of each.
std::mt19937_64 generator(std::uint64_t seed, std::uint32_t tag)
{
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), tag};
    return std::mt19937_64(sequence);
}

bool parse_double(const char* text, double* value)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && p == end && p != text && std::isfinite(*value);
}

const char* const COLUMNS[8] = {",0,0,0", ",1,0,0", ",0,1,0", ",1,1,0", ",0,0,1", ",1,0,1", ",0,1,1", ",1,1,1"};

}  // namespace

bool is_damage_option(const std::string& name)
{
    return name == "--pileup" || name == "--saturation" || name == "--baseline-shift";
}

bool set_damage_option(const std::string& name, const char* value, DamageOptions* options, std::string* error)
{
    double v = 0.0;
    const bool number = parse_double(value, &v);
    if (name == "--baseline-shift") {
        if (!number || std::fabs(v) > MAX_BASELINE_SHIFT_MV) {
            *error = std::string("invalid baseline shift \"") + value + "\": give millivolts from -1000 to 1000.";
            return false;
        }
        options->baseline_shift_mv = v;
    } else {
        if (!number || v < 0.0 || v > 1.0) {
            *error = "invalid fraction \"" + std::string(value) + "\" for " + name + ": give a number from 0 to 1.";
            return false;
        }
        (name == "--pileup" ? options->pileup : options->saturation) = v;
    }
    options->given = true;
    return true;
}

void start_damage(Damage* damage, const DamageOptions& options, const SampleModel& model, std::uint64_t seed,
                  std::size_t pulses)
{
    damage->options = options;
    damage->model = model;
    damage->pileup_rng = generator(seed, 1);
    damage->saturation_rng = generator(seed, 2);
    damage->baseline_rng = generator(seed, 3);
    damage->current = 0;
    damage->truth.clear();
    if (options.given)
        damage->truth.reserve(pulses);
}

void damage_pulse(Damage* damage, bool may_damage, double start, const double* shape, double peak,
                  double* amplitude, double* extra)
{
    const SampleModel& m = damage->model;
    const DamageOptions& o = damage->options;
    damage->current = 0;
    for (int j = 0; j < m.samples; j++)
        extra[j] = 0.0;
    if (!may_damage || !o.given || m.samples > DAMAGE_SAMPLES_MAX)
        return;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);

    // The earlier pulse's tail first: a clipped top must clear it too.
    if (o.baseline_shift_mv != 0.0 && uniform(damage->baseline_rng) < BASELINE_SHIFT_SHARE) {
        const double mean = o.baseline_shift_mv / MILLIVOLTS_PER_VOLT;
        std::normal_distribution<double> height(mean, std::fabs(mean) * BASELINE_SHIFT_SPREAD);
        const double at_start = height(damage->baseline_rng);
        for (int j = 0; j < m.samples; j++)
            extra[j] += at_start * std::exp(-j / m.slow_decay_samples);
        damage->current |= DAMAGE_BASELINE;
    }

    if (o.saturation > 0.0 && uniform(damage->saturation_rng) < o.saturation) {
        // The three highest samples of the shape, each lifted to the clip
        // level plus the margin: the largest amplitude that takes.
        int top[CLIPPED_SAMPLES] = {-1, -1, -1};
        for (int j = 0; j < m.samples; j++)
            for (int t = 0; t < CLIPPED_SAMPLES; t++)
                if (top[t] < 0 || shape[j] > shape[top[t]]) {
                    for (int u = CLIPPED_SAMPLES - 1; u > t; u--)
                        top[u] = top[u - 1];
                    top[t] = j;
                    break;
                }
        double needed = 0.0;
        for (const int j : top)
            if (j >= 0 && shape[j] > 0.0)
                needed = std::fmax(needed,
                                   (m.clip_volts + CLIP_MARGIN_NOISE * m.noise_volts - extra[j]) * peak / shape[j]);
        *amplitude = needed * (1.0 + CLIP_EXTRA * uniform(damage->saturation_rng));
    }

    if (o.pileup > 0.0 && uniform(damage->pileup_rng) < o.pileup) {
        const bool neutron = uniform(damage->pileup_rng) < m.neutron_share;
        double slow = neutron ? m.slow_neutron : m.slow_gamma;
        slow *= 1.0 + m.slow_spread * (uniform(damage->pileup_rng) - 0.5);
        const double delay = PILEUP_DELAY_MIN + (PILEUP_DELAY_MAX - PILEUP_DELAY_MIN) * uniform(damage->pileup_rng);
        std::exponential_distribution<double> spectrum(1.0 / PILEUP_SPECTRUM_VOLTS);
        const double height =
            std::fmax(PILEUP_MIN_SHARE * *amplitude, PILEUP_MIN_VOLTS) + spectrum(damage->pileup_rng);
        if (m.counted_slow != nullptr)
            slow = m.counted_slow(damage->pileup_rng, slow, height);
        double second[DAMAGE_SAMPLES_MAX];
        const double second_peak = m.shape(start + delay, slow, second);
        if (second_peak > 0.0)
            for (int j = 0; j < m.samples; j++)
                extra[j] += height * second[j] / second_peak;
        damage->current |= DAMAGE_PILEUP;
    }
}

void record_damage(Damage* damage, const double* v)
{
    if (!damage->options.given)
        return;
    std::uint8_t truth = damage->current;
    for (int j = 0; j < damage->model.samples; j++)
        if (v[j] >= damage->model.clip_volts)
            truth |= DAMAGE_SATURATED;
    damage->truth.push_back(truth);
    damage->current = 0;
}

const char* damage_truth_header(const Damage& damage)
{
    return damage.options.given ? ",pileup,saturated,baseline" : "";
}

const char* damage_truth_columns(const Damage& damage, std::size_t pulse)
{
    if (!damage.options.given || pulse >= damage.truth.size())
        return "";
    return COLUMNS[damage.truth[pulse] & 7];
}
