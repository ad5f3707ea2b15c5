// The fast cache reader and writer against the plain ones (one fscanf or
// fprintf per value) on the realistic sample set: the same samples read, the
// same bytes written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../bench/plain_cache.h"
#include "core/app_state.h"
#include "input/pulse_cache.h"
#include "support/test_support.h"

namespace {

class CacheVsPlainTest : public TremolaTest {};

TEST_F(CacheVsPlainTest, SampleSetReadsAndWritesAsThePlainWay)
{
    const std::string maker = sample_maker_path();
    if (maker.empty())
        GTEST_SKIP() << "TREMOLA_SAMPLE_MAKER is not set";
    ASSERT_EQ(std::system(("'" + maker + "' --out . --cache --no-records > /dev/null").c_str()), 0);

    capture_console();
    ASSERT_EQ(load_pulse_cache(), 1);
    take_console();
    ASSERT_TRUE(plain_load());
    ASSERT_EQ(std::memcmp(plain_store, app.PulseStore, sizeof plain_store), 0);

    // The plain writer: "%f\n" of -100000 times each sample.
    std::FILE* f = std::fopen("plain.awd", "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < SAMPLE_COUNT; i++)
        std::fprintf(f, "%f\n", static_cast<double>(app.PulseStore[i]) * -100000.0);
    std::fclose(f);
    capture_console();
    save_pulse_cache();
    take_console();
    const std::string fast = read_file("data/_data_200.awd");
    EXPECT_EQ(fast.size(), read_file("plain.awd").size());
    EXPECT_TRUE(fast == read_file("plain.awd"));
}

}  // namespace
