// A long session on the sample data set: 20,000 passive mouse movements,
// 2,000 analysis keys and 500 'n' presses in a row. Resident memory must not
// grow once the first rounds have touched what they touch, and every file
// the session wrote must be whole at the end. No window is open: display
// runs its logic, and GL calls without a context do nothing.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/app_state.h"
#include "app/input_callbacks.h"
#include "app/startup.h"
#include "core/psd_map.h"
#include "support/test_support.h"

namespace {

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

size_t count_lines(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

class SoakTest : public TremolaTest {};

// One round: 40 passive movements over the map, 4 analysis keys and one 'n'.
// 500 rounds give the counts of the session.
void round(int k)
{
    for (int i = 0; i < 40; i++)
        on_passive_motion(610 + (k * 7 + i * 13) % 301, 290 + (k * 11 + i * 17) % 301);
    // The keys wander the offset and multiplier within their bounds and back.
    const char keys[] = {"iokl"};
    on_keyboard(static_cast<unsigned char>(keys[(k + 0) % 4]), 0, 0);
    on_keyboard(static_cast<unsigned char>(keys[(k + 1) % 4]), 0, 0);
    on_keyboard(static_cast<unsigned char>(keys[(k + 2) % 4]), 0, 0);
    on_keyboard(static_cast<unsigned char>(keys[(k + 3) % 4]), 0, 0);
    on_keyboard('n', 0, 0);
}

TEST_F(SoakTest, LongSessionKeepsMemoryAndFilesWhole)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . --cache --no-records > /dev/null").c_str()), 0);

    // The session's console goes nowhere; the test looks at memory and files.
    std::fflush(stdout);
    int saved_out = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);

    start_session(2.0f);
    // Where no kernel zero page stands in, reading a map cell that no pulse
    // ever entered makes its page resident. The read-outs below visit 301
    // pointer positions in turn, far more than the first rounds reach, so
    // every cell the pointer can read is read once first: what the test then
    // sees is growth, not where the pointer went.
    long read_out_sum = 0;
    for (int row = 0; row <= MAX_CURSOR_ROW; row++)
        for (int channel = 0; channel <= MAX_CURSOR_CHANNEL; channel += CURSOR_CHANNEL_STEP)
            read_out_sum += psd_map_count(row, channel);
    EXPECT_GE(read_out_sum, 0);
    const int frames_at_start = app.frames_drawn;
    for (int k = 0; k < 20; k++)
        round(k);
    const long warm = resident_kib();
    for (int k = 20; k < 500; k++)
        round(k);
    const long end = resident_kib();

    std::fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    close(null);

    std::printf("soak: 20000 passive movements, 2000 analysis keys, 500 'n' presses, %d redraws; "
                "resident memory %ld KiB after the first 20 rounds, %ld KiB at the end\n",
                app.frames_drawn - frames_at_start, warm, end);
    EXPECT_EQ(app.frames_drawn - frames_at_start, 500 * (40 + 4 + 2));
    EXPECT_GT(warm, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed blocks (the C library's file buffers) in
    // its quarantine, so resident memory grows there by design.
    (void)end;
#else
    EXPECT_LE(end - warm, 1024) << "resident memory grew from " << warm << " to " << end << " KiB";
#endif

    // Every file is whole: the map files of the last settings, the spectrum
    // and the separated pulses of the last 'n', and nothing half-written.
    char matrix[64], triples[64];
    std::snprintf(matrix, sizeof matrix, "output_full/interpolace__%d_%d.csv", app.integration_offset,
                  app.ratio_multiplier);
    std::snprintf(triples, sizeof triples, "output/interpolace__%d__%d_c.csv", app.integration_offset,
                  app.ratio_multiplier);
    EXPECT_EQ(count_lines(read_file(matrix)), 300u);
    const std::string t = read_file(triples);
    EXPECT_EQ(t.rfind("XRANGE=4000\r\nYRANGE=300\r\n[DATA]\r\n", 0), 0u);
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
    EXPECT_EQ(count_lines(read_file("spektrum.csv")), 4096u);
    for (const char* name : {"fotony.awd", "neutrony.awd"}) {
        size_t lines = count_lines(read_file(name));
        EXPECT_GT(lines, 0u) << name;
        EXPECT_EQ(lines % 100, 0u) << name;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
