// make_sample_data: writes a realistic data set of scintillator pulses for
// Tremola to work on, the way the digitizer leaves it.
//
//   make_sample_data [--out DIR] [--seed N] [--files N] [--cache] [--no-records]
//                    [--truth] [--photostatistics]
//                    [--pileup FRACTION] [--saturation FRACTION] [--baseline-shift MV]
//                    [--source S [--kev-per-volt K] [--kev-offset E] [--resolution A,B,C]]
//
// Installed as tremola-sample-data, the name its usage and messages give.
// In DIR it makes data/, output/ and output_full/ and writes
//   data/DC440 Ch1_1.awd .. data/DC440 Ch1_200.awd  the digitizer's record files
//                                                  (--files N: 1..N, up to 100000)
//   data/_data_200.awd (with --cache)                the pulse cache
//   data/truth.csv (with --truth)                    every pulse's true class
//   data/truth_calibration.csv (with --source)       the source set's true calibration
// Each record file holds a few free header lines, a section line, 100 time
// stamp lines (a picosecond counter as "high,low" 32-bit halves) and 100
// segments of 83 samples, one number per line, in the digitizer's negative
// polarity, with CR LF line ends. The cache holds the pulses exactly as the
// import makes them from these files (sign made positive, three-point mean
// over samples 2..97), in the cache's scale of -100000 per volt.
//
// The pulses: 2.5 ns per sample, a rise of about three samples, then a fast
// plus a slow exponential decay (4 ns and 50 ns). Gamma-like pulses carry a
// slow fraction of 0.10, neutron-like ones 0.30, so the tail-to-total ratio
// separates them. Amplitudes spread from 30 mV to 2 V (the digitizer clips
// there), so a few percent reach the 1.8 V limit; baseline noise of 1.5 mV.
// The same seed always gives the same files, and the first 200 files are the
// same whatever the number of files: the pulses and stamps of the later ones
// continue the same random sequence. The cache holds the first 200 files.
//
// The truth table has a header line "pulse,class", then a line per pulse in
// file order (the order of the cache and of the analysis): its number from 0
// and "gamma" or "neutron".
//
// With --photostatistics the light follows photoelectron statistics, as in a
// real scintillator: a pulse of A volts carries on average
// PHOTOELECTRONS_PER_VOLT * A photoelectrons, split at random between the
// fast and the slow component (each a Poisson count), and its slow fraction
// is the share the slow one got. Small pulses then separate worse. Without
// it the data set is exactly that of earlier versions.
//
// --pileup, --saturation and --baseline-shift damage some pulses (a second
// pulse in the window, a clipped top, an earlier pulse's tail under the
// baseline; see sample_quality.h) with random draws of their own, and the
// truth table gets the columns pileup, saturated and baseline (0 or 1).
//
// With --source the set holds the gammas of a calibration source only (see
// sample_sources.h): each pulse is scaled so that its noise-free samples,
// smoothed as the import smooths them, peak at the amplitude its light gives
// by the chosen calibration. The true calibration is then the one a
// measurement of the set's maxima sees, up to the baseline noise.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sample_quality.h"
#include "sample_sources.h"
#include "sample_formats.h"

namespace {

constexpr int FILES = 200;       // files the window program reads, and the cache holds
constexpr int MAX_FILES = 100000;
constexpr int PULSES_PER_FILE = 100;
constexpr int SEGMENT = 83;
constexpr int SLOTS = 100;
constexpr int STAMPS = 100;

constexpr double NS_PER_SAMPLE = 2.5;
constexpr double TAU_FAST_NS = 4.0;
constexpr double TAU_SLOW_NS = 50.0;
constexpr double TAU_RISE_NS = 2.5;
constexpr double SLOW_FRACTION_GAMMA = 0.10;
constexpr double SLOW_FRACTION_NEUTRON = 0.30;
constexpr double SLOW_FRACTION_SPREAD = 0.05;  // each pulse's is scaled by 1 + SPREAD (u - 0.5)
constexpr double NEUTRON_SHARE = 0.35;
constexpr double NOISE_V = 0.0015;
constexpr double CLIP_V = 2.0;
constexpr double START_SAMPLE = 18.0;
constexpr double PHOTOELECTRONS_PER_VOLT = 1000.0;

struct Options {
    std::string out = ".";
    uint64_t seed = 1;
    int files = FILES;
    bool cache = false;
    bool records = true;
    bool truth = false;
    bool photostatistics = false;
    DamageOptions damage;
    SampleSource source;  // --source and its calibration
    // Digitizer formats (sample_formats.h).
    SampleFormatOptions formats;
};

const char USAGE[] =
    "usage: tremola-sample-data [--out DIR] [--seed N] [--files N] [--cache] [--no-records]\n"
    "                           [--truth] [--photostatistics]\n"
    "                           [--pileup FRACTION] [--saturation FRACTION] [--baseline-shift MV]\n"
    "                           [--source S [--kev-per-volt K] [--kev-offset E] [--resolution A,B,C]]\n"
    "                           [--format NAME] [--adc-bits B] [--vpp V] [--baseline COUNTS] [--no-waveforms]\n"
    "       tremola-sample-data --help | --version\n"
    "  --out DIR     make data/, output/ and output_full/ in DIR and write the set there (default .)\n"
    "  --seed N      seed of the pulses, a whole number from 0 to 18446744073709551615 (default 1)\n"
    "  --files N     make the first N record files, 0 to 100000 (default 200)\n"
    "  --cache       write the pulse cache data/_data_200.awd as well\n"
    "  --no-records  write no record files (with --cache: the cache alone)\n"
    "  --truth       write data/truth.csv, the true class of every pulse, as well\n"
    "  --photostatistics  light in photoelectrons, so that small pulses separate worse\n"
    "  --pileup FRACTION  that share of pulses (0 to 1) gets a second pulse 8 to 45 samples after its peak\n"
    "  --saturation FRACTION  that share of pulses (0 to 1) is clipped, flat for 3 samples or more\n"
    "  --baseline-shift MV  5 % of the pulses sit on an earlier pulse's tail of about MV millivolts (-1000 to 1000)\n"
    "  --source S    gamma pulses of a calibration source only: cs137, na22 or co60 (Compton\n"
    "                recoils of its lines); writes data/truth_calibration.csv as well\n"
    "  --kev-per-volt K    with --source: keVee per volt of measured amplitude, above 0 (default 1000)\n"
    "  --kev-offset E      with --source: keVee at 0 V (default 0)\n"
    "  --resolution A,B,C  with --source: sigma/L = sqrt(A^2 + B^2/L + C^2/L^2), L in keVee\n"
    "                      (default 0.09,2,5: 13 % at the Cs-137 edge)\n"
    SAMPLE_FORMAT_USAGE_LINES
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "tremola and tremola-batch run in DIR; see man tremola-sample-data.\n";

// A refused command line: the reason and the usage on stderr, status 2.
[[noreturn]] void refuse(const std::string& reason)
{
    std::fprintf(stderr, "tremola-sample-data: %s\n%s", reason.c_str(), USAGE);
    std::exit(2);
}

// A whole decimal number and nothing else: no "+", no spaces, no overflow.
template <typename Number>
bool parse_number(const char* text, Number* value)
{
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && p == end && p != text;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                refuse("option " + a + " needs a value.");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("tremola-sample-data %s\n", TREMOLA_VERSION);
            std::exit(0);
        } else if (a == "--out") {
            o.out = value();
            if (o.out.empty())
                refuse("invalid folder \"\" for --out: give a folder name.");
        } else if (a == "--seed") {
            const char* v = value();
            if (!parse_number(v, &o.seed))
                refuse(std::string("invalid seed \"") + v + "\": give a whole number from 0 to 18446744073709551615.");
        } else if (a == "--files") {
            const char* v = value();
            if (!parse_number(v, &o.files) || o.files < 0 || o.files > MAX_FILES)
                refuse(std::string("invalid file count \"") + v + "\": give a whole number from 0 to " +
                       std::to_string(MAX_FILES) + ".");
        } else if (a == "--cache") {
            o.cache = true;
        } else if (a == "--no-records") {
            o.records = false;
        } else if (a == "--truth") {
            o.truth = true;
        } else if (a == "--photostatistics") {
            o.photostatistics = true;
        } else if (is_damage_option(a)) {
            std::string error;
            if (!set_damage_option(a, value(), &o.damage, &error))
                refuse(error);
        } else if (is_sample_source_option(a)) {
            std::string error;
            if (!parse_sample_source_option(a, value(), &o.source, &error))
                refuse(error);
        } else if (a == "--no-waveforms") {
            o.formats.waveforms = false;
        } else if (is_sample_format_option(a)) {
            const char* v = value();
            std::string why;
            if (!set_sample_format_option(a, v, &o.formats, &why))
                refuse(why);
        } else {
            refuse("unknown option \"" + a + "\".");
        }
    }
    if (std::string error; !check_sample_source(o.source, &error))
        refuse(error);
    if (std::string why; !sample_format_options_fit(o.formats, &why))
        refuse(why);
    return o;
}

// The slow fraction a pulse of `amplitude` volts shows when its light comes
// as photoelectrons: the slow component's share of a Poisson split.
double counted_slow_fraction(std::mt19937_64& rng, double slow, double amplitude)
{
    const double photoelectrons = PHOTOELECTRONS_PER_VOLT * std::fmax(amplitude, 0.0);
    std::poisson_distribution<long long> fast_count((1.0 - slow) * photoelectrons + 1e-12);
    std::poisson_distribution<long long> slow_count(slow * photoelectrons + 1e-12);
    const long long fast = fast_count(rng), slow_part = slow_count(rng);
    return fast + slow_part > 0 ? static_cast<double>(slow_part) / static_cast<double>(fast + slow_part) : slow;
}

// The shape of a pulse starting at `start` (in samples) with this slow
// fraction: SEGMENT values; returns the largest.
double pulse_shape(double start, double slow, double* shape)
{
    double peak = 0.0;
    for (int j = 0; j < SEGMENT; j++) {
        double t = (j - start) * NS_PER_SAMPLE;
        double s = 0.0;
        if (t > 0.0) {
            double decay = (1.0 - slow) * std::exp(-t / TAU_FAST_NS) + slow * std::exp(-t / TAU_SLOW_NS);
            s = (1.0 - std::exp(-t / TAU_RISE_NS)) * decay;
        }
        shape[j] = s;
        if (s > peak)
            peak = s;
    }
    return peak;
}

// One pulse of SEGMENT samples, positive polarity, volts. A positive
// `fixed_amplitude` sets the amplitude (the first pulse of the set, which the
// window shows first, is a clear one, never damaged). Returns true for a
// neutron. With a `source` (--source) a gamma of that source instead: its
// light drawn from the source's lines, and the pulse scaled so that the
// import's three-point mean peaks at the amplitude the calibration gives
// that light.
bool make_pulse(std::mt19937_64& rng, double* v, double fixed_amplitude, bool photostatistics,
                const SampleSource* source, Damage* damage)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, NOISE_V);
    bool neutron = source == nullptr && uniform(rng) < NEUTRON_SHARE;
    double slow = neutron ? SLOW_FRACTION_NEUTRON : SLOW_FRACTION_GAMMA;
    slow *= 1.0 + SLOW_FRACTION_SPREAD * (uniform(rng) - 0.5);

    // Amplitudes: a falling spectrum from 30 mV, and a few pulses that
    // saturate the digitizer.
    double amplitude;
    if (source != nullptr)
        amplitude = std::fmax(draw_source_volts(rng, *source), 0.0);
    else if (uniform(rng) < 0.04)
        amplitude = 1.7 + 0.5 * uniform(rng);
    else
        amplitude = 0.03 + (neutron ? 0.22 : 0.32) * -std::log(1.0 - uniform(rng));
    if (fixed_amplitude > 0.0)
        amplitude = fixed_amplitude;
    if (photostatistics)
        slow = counted_slow_fraction(rng, slow, amplitude);

    double start = START_SAMPLE + uniform(rng);
    double shape[SEGMENT];
    double peak = pulse_shape(start, slow, shape);
    if (source != nullptr)
        peak = smoothed_peak(shape, SEGMENT);
    // What lies under the pulse: zeros unless it is damaged (adding +0.0
    // leaves every sample as it was).
    double extra[SEGMENT];
    damage_pulse(damage, fixed_amplitude <= 0.0, start, shape, peak, &amplitude, extra);
    for (int j = 0; j < SEGMENT; j++) {
        double x = amplitude * shape[j] / peak + extra[j] + noise(rng);
        v[j] = x > CLIP_V ? CLIP_V : x;
    }
    record_damage(damage, v);
    return neutron;
}

bool write_records(const Options& o, std::vector<float>& store, std::vector<char>& neutron, Damage* damage)
{
    std::mt19937_64 rng(o.seed);
    std::uniform_int_distribution<uint64_t> gap(20'000'000, 80'000'000);  // 20..80 us in ps
    uint64_t clock = 1'234'567'890'123ULL;
    char line[64];
    // Quantized pulses go to the files of their format through sample_formats.
    const bool own_text = o.records && !o.formats.quantize;
    auto quantized = std::make_unique<SampleFile>();
    static_assert(STAMPS == SAMPLE_FILE_PULSES && PULSES_PER_FILE == SAMPLE_FILE_PULSES && SEGMENT == SAMPLE_FILE_SAMPLES,
                  "a record file's pulses and stamps, as sample_formats takes them");
    for (int n = 1; n <= o.files; n++) {
        std::string name = o.out + "/data/DC440 Ch1_" + std::to_string(n) + ".awd";
        std::FILE* f = own_text ? std::fopen(name.c_str(), "wb") : nullptr;
        if (own_text && f == nullptr) {
            std::fprintf(stderr, "tremola-sample-data: cannot write %s\n", name.c_str());
            return false;
        }
        auto put = [&](const char* text) {
            if (f)
                std::fputs(text, f);
        };
        put(RECORD_HEADER_LINES);
        for (int s = 0; s < STAMPS; s++) {
            clock += gap(rng);
            quantized->stamps[s] = clock;
            std::snprintf(line, sizeof line, "# %u,%u\r\n", static_cast<unsigned>(clock >> 32),
                          static_cast<unsigned>(clock & 0xFFFFFFFFu));
            put(line);
        }
        for (int p = 0; p < PULSES_PER_FILE; p++) {
            double v[SEGMENT];
            neutron[static_cast<size_t>(n - 1) * PULSES_PER_FILE + p] =
                make_pulse(rng, v, n == 1 && p == 0 && !o.source.on ? 0.9 : 0.0, o.photostatistics,
                           o.source.on ? &o.source : nullptr, damage);
            float* pulse = n <= FILES ? &store[((n - 1) * PULSES_PER_FILE + p) * SLOTS] : nullptr;
            for (int j = 0; j < SEGMENT; j++) {
                // The digitizer's polarity; the import negates what it reads.
                std::snprintf(line, sizeof line, "%.6f\r\n", -v[j]);
                put(line);
                if (pulse != nullptr)
                    pulse[j] = -std::strtof(line, nullptr);
            }
            std::copy(v, v + SEGMENT, quantized->volts[p]);
        }
        quantized->number = n;
        if (o.formats.quantize && !put_sample_file(o.formats, o.out + "/data", *quantized, o.records,
                                                   n <= FILES ? &store[(n - 1) * PULSES_PER_FILE * SLOTS] : nullptr))
            return false;
        if (f && std::fclose(f) != 0) {
            std::fprintf(stderr, "tremola-sample-data: cannot write %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

// The import's smoothing: slots 2..97 become the mean of the unsmoothed
// neighbours, summed in double and rounded to float once.
void smooth(std::vector<float>& store)
{
    for (int p = 0; p < FILES * PULSES_PER_FILE; p++) {
        float* P = &store[p * SLOTS];
        float t[SLOTS];
        for (int j = 2; j <= 97; j++)
            t[j] = static_cast<float>(((double)P[j - 1] + P[j] + P[j + 1]) / 3.0);
        for (int j = 2; j <= 97; j++)
            P[j] = t[j];
    }
}

bool write_cache(const Options& o, const std::vector<float>& store)
{
    std::string name = o.out + "/data/_data_200.awd";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "tremola-sample-data: cannot write %s\n", name.c_str());
        return false;
    }
    for (float s : store)
        std::fprintf(f, "%f\n", static_cast<double>(s) * -100000.0);
    return std::fclose(f) == 0;
}

bool write_truth(const Options& o, const std::vector<char>& neutron, const Damage& damage)
{
    std::string name = o.out + "/data/truth.csv";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "make_sample_data: cannot write %s\n", name.c_str());
        return false;
    }
    std::fprintf(f, "pulse,class%s\n", damage_truth_header(damage));
    for (int p = 0; p < o.files * PULSES_PER_FILE; p++)
        std::fprintf(f, "%d,%s%s\n", p, neutron[p] ? "neutron" : "gamma", damage_truth_columns(damage, p));
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "make_sample_data: cannot write %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    if (o.source.on)
        prepare_sample_source(&o.source);
    std::error_code ec;
    for (const char* dir : {"data", "output", "output_full"})
        std::filesystem::create_directories(std::filesystem::path(o.out) / dir, ec);
    std::vector<float> store(static_cast<size_t>(FILES) * PULSES_PER_FILE * SLOTS, 0.0f);
    // A class per pulse of every file, for the truth table: 10 MB at most.
    std::vector<char> neutron(static_cast<size_t>(o.files) * PULSES_PER_FILE, 0);
    static_assert(SEGMENT <= DAMAGE_SAMPLES_MAX, "the damage takes the maker's pulses");
    const SampleModel model{SEGMENT, CLIP_V, NOISE_V, NEUTRON_SHARE, SLOW_FRACTION_GAMMA, SLOW_FRACTION_NEUTRON,
                            SLOW_FRACTION_SPREAD, TAU_SLOW_NS / NS_PER_SAMPLE, pulse_shape,
                            o.photostatistics ? counted_slow_fraction : nullptr};
    Damage damage;
    start_damage(&damage, o.damage, model, o.seed, neutron.size());
    if (!write_records(o, store, neutron, &damage))
        return 1;
    if (o.truth && !write_truth(o, neutron, damage))
        return 1;
    if (o.source.on && !write_truth_calibration(o.out + "/data/truth_calibration.csv", o.source))
        return 1;
    smooth(store);
    if (o.cache && !write_cache(o, store))
        return 1;
    const std::string files = o.formats.format == FORMAT_AWD ? "record files" : format_info(o.formats.format).name + std::string(" files");
    std::printf("tremola-sample-data: %s%s in %s (seed %llu)\n", o.records ? files.c_str() : "",
                o.cache ? (o.records ? " and cache" : "cache") : "", o.out.c_str(),
                static_cast<unsigned long long>(o.seed));
    return 0;
}
