// make_sample_data: writes a realistic data set of scintillator pulses for
// Tremola to work on, the way the digitizer leaves it.
//
//   make_sample_data [--out DIR] [--seed N] [--files N] [--cache] [--no-records]
//
// In DIR it makes data/, output/ and output_full/ and writes
//   data/DC440 Ch1_1.awd .. data/DC440 Ch1_200.awd  the digitizer's record files
//                                                  (--files N: 1..N, up to 100000)
//   data/_data_200.awd (with --cache)                the pulse cache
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
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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
constexpr double NEUTRON_SHARE = 0.35;
constexpr double NOISE_V = 0.0015;
constexpr double CLIP_V = 2.0;
constexpr double START_SAMPLE = 18.0;

struct Options {
    std::string out = ".";
    uint64_t seed = 1;
    int files = FILES;
    bool cache = false;
    bool records = true;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: make_sample_data [--out DIR] [--seed N] [--files N] [--cache] [--no-records]\n");
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--out")
            o.out = value();
        else if (a == "--seed")
            o.seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--files")
            o.files = std::atoi(value());
        else if (a == "--cache")
            o.cache = true;
        else if (a == "--no-records")
            o.records = false;
        else
            usage();
    }
    if (o.files < 0 || o.files > MAX_FILES)
        usage();
    return o;
}

// One pulse of SEGMENT samples, positive polarity, volts. A positive
// `fixed_amplitude` sets the amplitude (the first pulse of the set, which the
// window shows first, is a clear one).
void make_pulse(std::mt19937_64& rng, double* v, double fixed_amplitude)
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, NOISE_V);
    bool neutron = uniform(rng) < NEUTRON_SHARE;
    double slow = neutron ? SLOW_FRACTION_NEUTRON : SLOW_FRACTION_GAMMA;
    slow *= 1.0 + 0.05 * (uniform(rng) - 0.5);

    // Amplitudes: a falling spectrum from 30 mV, and a few pulses that
    // saturate the digitizer.
    double amplitude;
    if (uniform(rng) < 0.04)
        amplitude = 1.7 + 0.5 * uniform(rng);
    else
        amplitude = 0.03 + (neutron ? 0.22 : 0.32) * -std::log(1.0 - uniform(rng));
    if (fixed_amplitude > 0.0)
        amplitude = fixed_amplitude;

    double start = START_SAMPLE + uniform(rng);
    double shape[SEGMENT];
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
    for (int j = 0; j < SEGMENT; j++) {
        double x = amplitude * shape[j] / peak + noise(rng);
        v[j] = x > CLIP_V ? CLIP_V : x;
    }
}

bool write_records(const Options& o, std::vector<float>& store)
{
    std::mt19937_64 rng(o.seed);
    std::uniform_int_distribution<uint64_t> gap(20'000'000, 80'000'000);  // 20..80 us in ps
    uint64_t clock = 1'234'567'890'123ULL;
    char line[64];
    for (int n = 1; n <= o.files; n++) {
        std::string name = o.out + "/data/DC440 Ch1_" + std::to_string(n) + ".awd";
        std::FILE* f = o.records ? std::fopen(name.c_str(), "wb") : nullptr;
        if (o.records && f == nullptr) {
            std::fprintf(stderr, "make_sample_data: cannot write %s\n", name.c_str());
            return false;
        }
        auto put = [&](const char* text) {
            if (f)
                std::fputs(text, f);
        };
        put("#DC440 digitizer record\r\n");
        put("#Channel: 1\r\n");
        put("# Segments: 100, samples: 83, 2.5 ns\r\n");
        for (int s = 0; s < STAMPS; s++) {
            clock += gap(rng);
            std::snprintf(line, sizeof line, "# %u,%u\r\n", static_cast<unsigned>(clock >> 32),
                          static_cast<unsigned>(clock & 0xFFFFFFFFu));
            put(line);
        }
        for (int p = 0; p < PULSES_PER_FILE; p++) {
            double v[SEGMENT];
            make_pulse(rng, v, n == 1 && p == 0 ? 0.9 : 0.0);
            float* pulse = n <= FILES ? &store[((n - 1) * PULSES_PER_FILE + p) * SLOTS] : nullptr;
            for (int j = 0; j < SEGMENT; j++) {
                // The digitizer's polarity; the import negates what it reads.
                std::snprintf(line, sizeof line, "%.6f\r\n", -v[j]);
                put(line);
                if (pulse != nullptr)
                    pulse[j] = -std::strtof(line, nullptr);
            }
        }
        if (f && std::fclose(f) != 0) {
            std::fprintf(stderr, "make_sample_data: cannot write %s\n", name.c_str());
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
        std::fprintf(stderr, "make_sample_data: cannot write %s\n", name.c_str());
        return false;
    }
    for (float s : store)
        std::fprintf(f, "%f\n", static_cast<double>(s) * -100000.0);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    std::error_code ec;
    for (const char* dir : {"data", "output", "output_full"})
        std::filesystem::create_directories(std::filesystem::path(o.out) / dir, ec);
    std::vector<float> store(static_cast<size_t>(FILES) * PULSES_PER_FILE * SLOTS, 0.0f);
    if (!write_records(o, store))
        return 1;
    smooth(store);
    if (o.cache && !write_cache(o, store))
        return 1;
    std::printf("make_sample_data: %s%s in %s (seed %llu)\n", o.records ? "record files" : "",
                o.cache ? (o.records ? " and cache" : "cache") : "", o.out.c_str(),
                static_cast<unsigned long long>(o.seed));
    return 0;
}
