// A stand-in for a followed measurement, for the browser test of the live
// page (tests/e2e/live_page_test.sh): serves the page on a free port and
// publishes a refresh every few milliseconds with more pulses and files, a
// heat map and a spectrum; and reads a screenshot back to count the heat
// map's colours in it.
//
//   live_page_demo --module PATH [--seconds S] [--every MS]
//       prints "http://127.0.0.1:PORT/", then "pages N" whenever the count
//       of pages served changes; ends after S seconds (default 120) or at
//       SIGINT or SIGTERM, with status 0
//   live_page_demo --count-heat-map SCREENSHOT.png
//       prints how many of the screenshot's pixels have the heat map's colours
//   live_page_demo --count-viridis SCREENSHOT.png
//       prints how many lie on the viridis scale of the program's heat maps
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "batch/live_server.h"
#include "display/palette.h"

namespace {

constexpr int MAP_WIDTH = 400;
constexpr int MAP_HEIGHT = 300;
constexpr int SPECTRUM_WIDTH = 400;
constexpr int SPECTRUM_HEIGHT = 200;
constexpr unsigned char BACKGROUND[3] = {68, 1, 84};  // viridis at 0
// The heat map's cells: four steps of viridis, which nothing else on the page has.
constexpr unsigned char CELLS[4][3] = {{59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
constexpr unsigned char LINE[3] = {220, 50, 47};
constexpr int COLOUR_TOLERANCE = 3;
// The program's heat map, as a browser shows it scaled: pixels this close
// to its colour scale.
constexpr int VIRIDIS_TOLERANCE = 6;

std::atomic<bool> stop_requested{false};
void on_stop(int) { stop_requested = true; }

std::shared_ptr<const std::string> png_of(const std::vector<unsigned char>& rgb, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr))
        return nullptr;
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr))
        return nullptr;
    bytes.resize(size);
    return std::make_shared<const std::string>(std::move(bytes));
}

void put(std::vector<unsigned char>* rgb, int width, int x, int y, const unsigned char colour[3])
{
    std::memcpy(&(*rgb)[(static_cast<std::size_t>(y) * width + x) * 3], colour, 3);
}

// Two diagonal ridges of cells (the gammas and the neutrons) and the line between them.
std::shared_ptr<const std::string> heat_map()
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(MAP_WIDTH) * MAP_HEIGHT * 3);
    for (int y = 0; y < MAP_HEIGHT; y++)
        for (int x = 0; x < MAP_WIDTH; x++) {
            const int ridge_gamma = std::abs(y - (MAP_HEIGHT - 60 - x / 4));
            const int ridge_neutron = std::abs(y - (MAP_HEIGHT - 140 - x / 4));
            const int distance = std::min(ridge_gamma, ridge_neutron);
            if (std::abs(y - (MAP_HEIGHT - 100 - x / 4)) <= 1)
                put(&rgb, MAP_WIDTH, x, y, LINE);
            else if (distance < 32)
                put(&rgb, MAP_WIDTH, x, y, CELLS[3 - distance / 8]);
            else
                put(&rgb, MAP_WIDTH, x, y, BACKGROUND);
        }
    return png_of(rgb, MAP_WIDTH, MAP_HEIGHT);
}

std::shared_ptr<const std::string> spectrum()
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(SPECTRUM_WIDTH) * SPECTRUM_HEIGHT * 3, 255);
    const unsigned char green[3] = {40, 160, 40};
    for (int x = 0; x < SPECTRUM_WIDTH; x++) {
        const int height = SPECTRUM_HEIGHT * 9 / 10 * (SPECTRUM_WIDTH - x) / SPECTRUM_WIDTH;
        for (int y = SPECTRUM_HEIGHT - height; y < SPECTRUM_HEIGHT; y++)
            put(&rgb, SPECTRUM_WIDTH, x, y, green);
    }
    return png_of(rgb, SPECTRUM_WIDTH, SPECTRUM_HEIGHT);
}

bool near(const unsigned char* pixel, const unsigned char colour[3])
{
    for (int c = 0; c < 3; c++)
        if (std::abs(pixel[c] - colour[c]) > COLOUR_TOLERANCE)
            return false;
    return true;
}

// Whether a pixel lies within `tolerance` of the viridis scale (between
// two of its points, linearly, as the program's heat maps draw it).
bool on_viridis(const unsigned char* pixel, int tolerance)
{
    for (int i = 0; i + 1 < VIRIDIS_POINTS; i++)
        for (int step = 0; step < 16; step++) {
            const float t = static_cast<float>(step) / 16.0f;
            const float colour[3] = {VIRIDIS[i].r + t * (VIRIDIS[i + 1].r - VIRIDIS[i].r),
                                     VIRIDIS[i].g + t * (VIRIDIS[i + 1].g - VIRIDIS[i].g),
                                     VIRIDIS[i].b + t * (VIRIDIS[i + 1].b - VIRIDIS[i].b)};
            bool near_all = true;
            for (int c = 0; c < 3 && near_all; c++)
                near_all = std::abs(static_cast<float>(pixel[c]) - 255.0f * colour[c]) <= static_cast<float>(tolerance);
            if (near_all)
                return true;
        }
    return false;
}

int count_heat_map(const char* path, bool viridis)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "live_page_demo: can't read %s: %s\n", path, image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "live_page_demo: can't read %s: %s\n", path, image.message);
        return 1;
    }
    long count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size() && viridis; i += 3)
        count += on_viridis(&rgb[i], VIRIDIS_TOLERANCE) ? 1 : 0;
    for (std::size_t i = 0; i + 2 < rgb.size() && !viridis; i += 3)
        for (const auto& cell : CELLS)
            if (near(&rgb[i], cell)) {
                count++;
                break;
            }
    std::printf("%ld\n", count);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--count-heat-map") == 0)
        return count_heat_map(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--count-viridis") == 0)
        return count_heat_map(argv[2], true);
    const char* module = nullptr;
    double seconds = 120;
    int every_ms = 250;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--module") == 0)
            module = argv[i + 1];
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--every") == 0)
            every_ms = std::atoi(argv[i + 1]);
    }
    if (module == nullptr || every_ms < 1) {
        std::fprintf(stderr, "usage: live_page_demo --module PATH [--seconds S] [--every MS]\n"
                             "       live_page_demo --count-heat-map SCREENSHOT.png\n"
                             "       live_page_demo --count-viridis SCREENSHOT.png\n");
        return 2;
    }
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    LiveServer server;
    std::string error;
    if (!live_server_start(&server, 0, module, &error)) {
        std::fprintf(stderr, "live_page_demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("http://%s:%d/\n", LIVE_HOST, server.port);
    std::fflush(stdout);

    LiveSnapshot s;
    s.data_dir = "demo/data";
    s.tail_start = 16;
    s.ratio_multiplier = 2;
    s.page_refresh_s = 2;
    s.pictures.push_back(LivePicture{"psd", "PSD heat map with the separation line", heat_map()});
    s.pictures.push_back(LivePicture{"spectrum", "Amplitude spectrum", spectrum()});
    LiveRateMeter meter;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t pages = 0;
    while (!stop_requested) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds)
            break;
        s.refresh++;
        s.elapsed_s = elapsed;
        s.files += 25;
        s.pulses += 2500;
        s.bad += 20;
        s.flagged += 7;
        s.flag_counts[0] += 5;
        s.flag_counts[1] += 2;
        s.last_file = "demo/data/DC440 Ch1_" + std::to_string(s.files) + ".awd";
        live_rate_add(&meter, elapsed, s.pulses, s.files);
        live_rates(meter, &s.pulses_per_s, &s.files_per_s);
        const double growth = static_cast<double>(s.refresh) / (static_cast<double>(s.refresh) + 50.0);
        s.bands = {LiveBand{0.05, 0.1, s.pulses / 5, true, 0.7 * growth, 0.02, ""},
                   LiveBand{0.1, 0.2, s.pulses / 4, true, 1.1 * growth, 0.02, ""},
                   LiveBand{0.2, 1.8, s.pulses / 2, true, 1.8 * growth, 0.03, ""}};
        live_server_publish(&server, s);
        if (live_server_pages(server) != pages) {
            pages = live_server_pages(server);
            std::printf("pages %llu\n", static_cast<unsigned long long>(pages));
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
    }
    live_server_stop(&server);
    return 0;
}
