// The record files' names, built and taken apart in one place: paths,
// patterns and gap texts, which names a channel's listing takes (leading
// zeros, signs, other channels, other files), and the gaps between numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/record_folder.h"
#include "support/test_support.h"

namespace {

class RecordFolderTest : public TremolaTest {};

}  // namespace

TEST_F(RecordFolderTest, PathsPatternsAndGapsAreWrittenAsTheMessagesNameThem)
{
    char text[RECORD_NAME_ROOM * 2];
    ASSERT_TRUE(record_file_path(text, sizeof text, "data", 1, 7));
    EXPECT_STREQ(text, "data/DC440 Ch1_7.awd");
    ASSERT_TRUE(record_file_path(text, sizeof text, "/tmp/x/", 1000000, RECORD_NUMBER_MAX));
    EXPECT_STREQ(text, "/tmp/x//DC440 Ch1000000_999999999.awd");
    ASSERT_TRUE(record_name_pattern(text, sizeof text, 3));
    EXPECT_STREQ(text, "DC440 Ch3_N.awd");
    ASSERT_TRUE(record_gap_text(text, sizeof text, "data", 1, 30, 30));
    EXPECT_STREQ(text, "data/DC440 Ch1_30.awd");
    ASSERT_TRUE(record_gap_text(text, sizeof text, "data", 2, 40, 42));
    EXPECT_STREQ(text, "data/DC440 Ch2_40.awd to _42.awd");
    // The room beyond the folder holds the longest name; a smaller buffer
    // says the name does not fit instead of giving a cut one.
    const std::string dir(100, 'd');
    std::vector<char> room(dir.size() + RECORD_NAME_ROOM);
    EXPECT_TRUE(record_file_path(room.data(), room.size(), dir.c_str(), -2147483647 - 1, -2147483647 - 1));
    EXPECT_FALSE(record_file_path(text, 20, "data", 1, 200));
}

TEST_F(RecordFolderTest, NumbersAreTakenOnlyFromTheChannelsNamesAsTheDigitizerWritesThem)
{
    struct Case {
        const char* name;
        int channel;
        int number;  // 0: not a record file of the channel
    };
    const Case cases[] = {
        {"DC440 Ch1_1.awd", 1, 1},
        {"DC440 Ch1_200.awd", 1, 200},
        {"DC440 Ch1_999999999.awd", 1, 999999999},
        {"DC440 Ch12_5.awd", 12, 5},
        {"DC440 Ch0_3.awd", 0, 3},
        {"DC440 Ch12_5.awd", 1, 0},     // another channel
        {"DC440 Ch1_5.awd", 12, 0},
        {"DC440 Ch1_07.awd", 1, 0},     // "%d" writes no leading zero
        {"DC440 Ch1_0.awd", 1, 0},
        {"DC440 Ch1_-3.awd", 1, 0},
        {"DC440 Ch1_+3.awd", 1, 0},
        {"DC440 Ch1_.awd", 1, 0},
        {"DC440 Ch1_1234567890.awd", 1, 0},  // beyond nine digits
        {"DC440 Ch1_3x.awd", 1, 0},
        {"DC440 Ch1_5.AWD", 1, 0},
        {"DC440 Ch1_5.awd.bak", 1, 0},
        {"dc440 ch1_5.awd", 1, 0},
        {"_data_200.awd", 1, 0},
        {"DC440 Ch1_5", 1, 0},
        {"", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(record_number_of(c.name, c.channel), c.number) << c.name << " channel " << c.channel;
}

TEST_F(RecordFolderTest, ListingGivesTheChannelsNumbersInOrderAndTheGapsBetweenThem)
{
    for (const char* name : {"DC440 Ch1_12.awd", "DC440 Ch1_3.awd", "DC440 Ch1_4.awd", "DC440 Ch1_9.awd",
                             "DC440 Ch1_04.awd", "DC440 Ch2_5.awd", "notes.txt", "DC440 Ch1_7.awd.part"})
        write_file(std::filesystem::path("data") / name, "");
    std::filesystem::create_directory("data/DC440 Ch1_10.awd");  // listed: the reader says it is a folder
    std::vector<int> numbers;
    ASSERT_TRUE(list_record_numbers("data", 1, &numbers));
    ASSERT_EQ(numbers, (std::vector<int>{3, 4, 9, 10, 12}));
    struct Gap {
        int from, to;
    };
    const Gap gaps[] = {{1, 2}, {4, 3}, {5, 8}, {10, 9}, {11, 11}};  // to < from: none
    for (std::size_t i = 0; i < numbers.size(); i++) {
        const RecordGap g = record_gap_before(numbers, i);
        EXPECT_EQ(g.from, gaps[i].from) << "before " << numbers[i];
        EXPECT_EQ(g.to, gaps[i].to) << "before " << numbers[i];
    }
    ASSERT_TRUE(list_record_numbers("data", 2, &numbers));
    EXPECT_EQ(numbers, (std::vector<int>{5}));
    ASSERT_TRUE(list_record_numbers("output", 1, &numbers));
    EXPECT_TRUE(numbers.empty());
    EXPECT_FALSE(list_record_numbers("no such folder", 1, &numbers));
    EXPECT_FALSE(list_record_numbers("data/notes.txt", 1, &numbers));
}
