// Following a folder: the rule that says when a record file is complete,
// the order names are followed in, and the follower against real writers
// (a thread that writes files every 0.1 s, one of them in two halves with a
// pause of 2 s; files renamed into place; a slow writer; gaps; files that
// grow hit by hit), with inotify and by listing, and its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "input/folder_watch.h"
#include "support/test_support.h"

namespace {

class FolderWatchTest : public TremolaTest {};

// 4 samples per segment, 3 segments: a complete file holds 12 sample lines.
RecordLayout small_layout()
{
    RecordLayout layout;
    layout.samples_per_segment = 4;
    layout.segments_per_file = 3;
    layout.slots_per_pulse = 100;
    return layout;
}

// A record file of the small layout as the digitizer writes it: header
// lines, a section line, stamps, and `lines` sample lines with CR LF.
std::string record_text(int lines)
{
    std::string text = "#DC440 digitizer record\r\n#?Segments\r\n";
    for (int s = 1; s <= 3; s++)
        text += "# 1," + std::to_string(1000 * s) + "\r\n";
    for (int k = 0; k < lines; k++)
        text += "-0." + std::to_string(100000 + k) + "\r\n";
    return text;
}

std::string record_name(int number)
{
    return "DC440 Ch1_" + std::to_string(number) + ".awd";
}

const char* event_name(FollowEventKind kind)
{
    switch (kind) {
    case FOLLOW_COMPLETE: return "complete";
    case FOLLOW_MISSING: return "missing";
    case FOLLOW_LATE: return "late";
    case FOLLOW_AT_END: return "at end";
    case FOLLOW_GREW: return "grew";
    case FOLLOW_SHRANK: return "shrank";
    }
    return "?";
}

// Events as one comparable text: "complete 1, missing 3..4, ..."
std::string describe(const std::vector<FollowEvent>& events)
{
    std::string text;
    for (const FollowEvent& e : events) {
        if (!text.empty())
            text += ", ";
        text += std::string(event_name(e.kind)) + " " + std::to_string(e.number);
        if (e.kind == FOLLOW_MISSING)
            text += ".." + std::to_string(e.last_number);
    }
    return text;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void append(const std::filesystem::path& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Waits (up to `limit` seconds) until the events hold `count` of `kind`.
void follow_until(Follower* f, std::vector<FollowEvent>* events, FollowEventKind kind, std::size_t count,
                  double limit, std::vector<double>* times = nullptr, Clock::time_point start = Clock::now())
{
    const Clock::time_point begin = Clock::now();
    auto counted = [&] {
        return static_cast<std::size_t>(
            std::count_if(events->begin(), events->end(), [&](const FollowEvent& e) { return e.kind == kind; }));
    };
    while (counted() < count && seconds_since(begin) < limit) {
        const std::size_t before = events->size();
        ASSERT_NE(follower_wait(f, 50, nullptr, events), FOLLOW_ERROR) << f->error;
        if (times != nullptr)
            for (std::size_t i = before; i < events->size(); i++)
                times->push_back(seconds_since(start));
    }
}

}  // namespace

TEST(RecordCompleteness, TheRuleInATable)
{
    const RecordLayout layout = small_layout();  // 12 sample lines
    struct Case {
        const char* what;
        bool opened;
        int placed;
        std::uint64_t dropped;
        bool ends;
        bool later;
        RecordCompleteness expected;
    } cases[] = {
        {"all lines, the last ended", true, 12, 0, true, false, RECORD_WHOLE},
        {"all lines, the last not ended (a number cut short)", true, 12, 0, false, false, RECORD_INCOMPLETE},
        {"all lines and more beyond the room", true, 12, 3, false, false, RECORD_WHOLE},
        {"one line short", true, 11, 0, true, false, RECORD_INCOMPLETE},
        {"no line yet", true, 0, 0, false, false, RECORD_INCOMPLETE},
        {"one line short, a later file", true, 11, 0, false, true, RECORD_LATER_FILE},
        {"not readable, a later file", false, 0, 0, false, true, RECORD_LATER_FILE},
        {"not readable", false, 12, 0, true, false, RECORD_INCOMPLETE},
    };
    for (const Case& c : cases) {
        RecordFileCheck check;
        check.opened = c.opened;
        check.samples_placed = c.placed;
        check.dropped = c.dropped;
        check.ends_with_line_end = c.ends;
        EXPECT_EQ(record_file_completeness(layout, check, c.later), c.expected) << c.what;
    }
}

TEST_F(FolderWatchTest, FilesAreCountedAsTheRecordReaderCountsThem)
{
    const RecordLayout layout = small_layout();
    const std::string whole = record_text(12);
    struct Case {
        const char* what;
        std::string bytes;
        int placed;
        RecordCompleteness expected;
    } cases[] = {
        {"whole", whole, 12, RECORD_WHOLE},
        {"header only", record_text(0), 0, RECORD_INCOMPLETE},
        {"half", record_text(6), 6, RECORD_INCOMPLETE},
        {"last number cut", whole.substr(0, whole.size() - 4), 12, RECORD_INCOMPLETE},
        {"last line without its LF", whole.substr(0, whole.size() - 1), 12, RECORD_INCOMPLETE},
        {"LF line ends", "-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n-0.5\n", 12,
         RECORD_WHOLE},
        {"a line beyond the room, not ended", record_text(13).substr(0, record_text(13).size() - 2), 12,
         RECORD_WHOLE},
        {"a header line after the last sample", whole + "# end\r\n", 12, RECORD_WHOLE},
        {"empty", "", 0, RECORD_INCOMPLETE},
        {"a sample line longer than the reader's piece", std::string(300, '7') + "\n", 3, RECORD_INCOMPLETE},
    };
    std::vector<float> samples;
    for (const Case& c : cases) {
        write_file("rec.awd", c.bytes);
        RecordFileCheck check;
        EXPECT_TRUE(check_record_file("rec.awd", layout, &samples, &check)) << c.what;
        EXPECT_EQ(check.samples_placed, c.placed) << c.what;
        EXPECT_EQ(record_file_completeness(layout, check, false), c.expected) << c.what;
    }
    RecordFileCheck check;
    EXPECT_FALSE(check_record_file("no such file.awd", layout, &samples, &check));
    std::filesystem::create_directory("dir.awd");
    EXPECT_FALSE(check_record_file("dir.awd", layout, &samples, &check));
    EXPECT_FALSE(check.opened);
    // Only a count is needed: the room is one slot a sample line, not the layout's slots.
    EXPECT_EQ(samples.size(), 12u);
}

TEST(NaturalNameOrder, DigitsCompareByValue)
{
    const std::vector<std::string> sorted = {"", "a", "run_1", "run_2", "run_10", "run_10a", "run_010b",
                                             "run_11", "wave0.dat", "wave1.dat", "wave9x", "wave10.dat"};
    for (std::size_t i = 0; i < sorted.size(); i++)
        for (std::size_t j = 0; j < sorted.size(); j++)
            EXPECT_EQ(natural_name_less(sorted[i], sorted[j]), i < j) << sorted[i] << " < " << sorted[j];
    // The same but for leading zeros: still a strict order.
    EXPECT_NE(natural_name_less("x01", "x1"), natural_name_less("x1", "x01"));
}

TEST_F(FolderWatchTest, OpenSaysWhyAFolderCannotBeFollowed)
{
    write_file("plain.txt", "x");
    struct Case {
        const char* dir;
        const char* message;
    } cases[] = {
        {"no-such-folder", "Can't follow the folder no-such-folder: No such file or directory"},
        {"plain.txt", "Can't follow plain.txt: not a folder"},
    };
    for (const Case& c : cases) {
        Follower f;
        FollowSetup setup;
        setup.dir = c.dir;
        setup.layout = small_layout();
        EXPECT_FALSE(follower_open(&f, setup));
        EXPECT_EQ(f.error, c.message);
    }
    Follower f;
    FollowSetup setup;
    setup.dir = "data";
    setup.layout.samples_per_segment = 0;
    EXPECT_FALSE(follower_open(&f, setup));
    EXPECT_EQ(f.error, "The record layout is refused");
}

// The follower with inotify and by listing alike.
class FollowerTest : public TremolaTest, public ::testing::WithParamInterface<bool> {
protected:
    Follower follower;
    std::vector<FollowEvent> events;

    void open(int first_number = 1)
    {
        FollowSetup setup;
        setup.dir = "data";
        setup.layout = small_layout();
        setup.polling = GetParam();
        setup.first_number = first_number;
        ASSERT_TRUE(follower_open(&follower, setup)) << follower.error;
        EXPECT_EQ(follower.inotify, !GetParam()) << follower.note;
    }
    void TearDown() override
    {
        follower_close(&follower);
        TremolaTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Watch, FollowerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Polling" : "Inotify";
                         });

TEST_P(FollowerTest, WriterEveryTenthOfASecondWithAPauseOfTwoSeconds)
{
    // Files 1..16 every 0.1 s; file 6 is written in two halves, the first
    // cut in the middle of a number, with a pause of 2 s between. Each file
    // must be reported once, in order, not before it is complete, and soon
    // after it is.
    constexpr int FILES = 16;
    constexpr int HALVED = 6;
    constexpr double SOON = 2.5;  // seconds: well within the 3 s a user waits at most
    open();
    const Clock::time_point start = Clock::now();
    std::vector<std::atomic<double>> last_write_began(FILES + 1), complete_at(FILES + 1);
    std::thread writer([&] {
        for (int n = 1; n <= FILES; n++) {
            const std::string text = record_text(12);
            const std::filesystem::path path = std::filesystem::path("data") / record_name(n);
            if (n == HALVED) {
                const std::size_t half = text.size() / 2 + 3;
                append(path, text.substr(0, half));
                std::this_thread::sleep_for(std::chrono::seconds(2));
                last_write_began[n] = seconds_since(start);
                append(path, text.substr(half));
            } else {
                last_write_began[n] = seconds_since(start);
                append(path, text);
            }
            complete_at[n] = seconds_since(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> times;
    follow_until(&follower, &events, FOLLOW_COMPLETE, FILES, 30.0, &times, start);
    writer.join();
    // A moment more: nothing may come twice.
    std::vector<FollowEvent> more;
    follower_wait(&follower, 700, nullptr, &more);
    EXPECT_EQ(describe(more), "");

    std::string expected;
    for (int n = 1; n <= FILES; n++)
        expected += std::string(n > 1 ? ", " : "") + "complete " + std::to_string(n);
    ASSERT_EQ(describe(events), expected);
    double latest = 0;
    for (int n = 1; n <= FILES; n++) {
        const double reported = times[static_cast<std::size_t>(n - 1)];
        EXPECT_GE(reported, last_write_began[n]) << "file " << n << " reported before its last write";
        EXPECT_LE(reported - complete_at[n], SOON) << "file " << n;
        latest = std::max(latest, reported - complete_at[n]);
        EXPECT_EQ(events[static_cast<std::size_t>(n - 1)].path, "data/" + record_name(n));
    }
    EXPECT_EQ(events[FILES - 1].why, RECORD_WHOLE);  // the last one has no later file
    std::printf("Largest delay after a file was complete: %.3f s\n", latest);
}

TEST_P(FollowerTest, FilesRenamedIntoPlaceAndASlowWriter)
{
    // Files 1..3 written under another name and renamed into place; file 4
    // written a line every 60 ms and left open between lines, with no later
    // file: only its last line makes it complete.
    open();
    std::atomic<double> last_line_at{1e9};
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        for (int n = 1; n <= 3; n++) {
            write_file("data/incoming.part", record_text(12));
            std::filesystem::rename("data/incoming.part", std::filesystem::path("data") / record_name(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string text = record_text(12);
        std::FILE* f = std::fopen((std::filesystem::path("data") / record_name(4)).c_str(), "wb");
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at) + 1;
            if (end == text.size())
                last_line_at = seconds_since(start);
            std::fwrite(text.data() + at, 1, end - at, f);
            std::fflush(f);
            at = end;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        std::fclose(f);
    });
    std::vector<double> times;
    follow_until(&follower, &events, FOLLOW_COMPLETE, 4, 20.0, &times, start);
    writer.join();
    ASSERT_EQ(describe(events), "complete 1, complete 2, complete 3, complete 4");
    EXPECT_GE(times[3], last_line_at.load());
    EXPECT_EQ(events[3].why, RECORD_WHOLE);
}

TEST_P(FollowerTest, GapsAreSkippedAfterTheirGraceAndLateFilesStillCount)
{
    for (int n : {1, 2})
        write_file(std::filesystem::path("data") / record_name(n), record_text(12));
    write_file("data/DC440 Ch2_3.awd", record_text(12));    // another channel
    write_file("data/DC440 Ch1_03.awd", record_text(12));   // not a name the digitizer writes
    open();
    follow_until(&follower, &events, FOLLOW_COMPLETE, 2, 5.0);
    EXPECT_EQ(describe(events), "complete 1, complete 2");
    // 5 comes whole while 6 is being written: 3 and 4 are missing.
    const Clock::time_point start = Clock::now();
    write_file("data/" + record_name(5), record_text(12));
    write_file("data/" + record_name(6), record_text(5));
    // 3 and 4 are given up only after the grace.
    follow_until(&follower, &events, FOLLOW_COMPLETE, 3, 10.0);
    EXPECT_GE(seconds_since(start), WATCH_GAP_GRACE_MS / 1000.0);
    EXPECT_EQ(describe(events), "complete 1, complete 2, missing 3..4, complete 5");
    // File 4 comes late and whole; 3 comes half and stays unreported; 6 grows whole.
    events.clear();
    write_file("data/" + record_name(4), record_text(12));
    write_file("data/" + record_name(3), record_text(6));
    append("data/" + record_name(6), record_text(12).substr(record_text(5).size()));
    follow_until(&follower, &events, FOLLOW_COMPLETE, 1, 5.0);
    follow_until(&follower, &events, FOLLOW_LATE, 1, 5.0);
    EXPECT_EQ(describe(events).size(), std::string("late 4, complete 6").size()) << describe(events);
    EXPECT_NE(describe(events).find("late 4"), std::string::npos) << describe(events);
    EXPECT_NE(describe(events).find("complete 6"), std::string::npos) << describe(events);
    // At the end the half file of the gap is read as it stands.
    events.clear();
    ASSERT_TRUE(follower_finish(&follower, &events));
    EXPECT_EQ(describe(events), "at end 3");
}

TEST_P(FollowerTest, TheEndReportsWhatIsPresentButNotComplete)
{
    write_file("data/" + record_name(1), record_text(12));
    write_file("data/" + record_name(3), record_text(7));
    open();
    follow_until(&follower, &events, FOLLOW_COMPLETE, 1, 5.0);
    std::vector<FollowEvent> more;
    follower_wait(&follower, 300, nullptr, &more);
    EXPECT_EQ(describe(events) + describe(more), "complete 1") << "file 3 is neither complete nor later than 2";
    events.clear();
    ASSERT_TRUE(follower_finish(&follower, &events));
    EXPECT_EQ(describe(events), "missing 2..2, at end 3");
    EXPECT_EQ(events[1].why, RECORD_INCOMPLETE);
    events.clear();
    ASSERT_TRUE(follower_finish(&follower, &events));
    EXPECT_EQ(describe(events), "") << "nothing twice";
}

TEST_P(FollowerTest, GapsThereWhenFollowingBeginsAreSkippedAtOnce)
{
    for (int n : {3, 4, 7})
        write_file(std::filesystem::path("data") / record_name(n), record_text(12));
    open();
    const Clock::time_point start = Clock::now();
    follow_until(&follower, &events, FOLLOW_COMPLETE, 3, 5.0);
    EXPECT_LT(seconds_since(start), WATCH_GAP_GRACE_MS / 1000.0);
    EXPECT_EQ(describe(events), "missing 1..2, complete 3, complete 4, missing 5..6, complete 7");
}

TEST_P(FollowerTest, FilesBeforeTheFirstNumberAreNotFollowed)
{
    for (int n = 1; n <= 4; n++)
        write_file(std::filesystem::path("data") / record_name(n), record_text(12));
    open(3);
    follow_until(&follower, &events, FOLLOW_COMPLETE, 2, 5.0);
    EXPECT_EQ(describe(events), "complete 3, complete 4");
}

TEST_P(FollowerTest, TheStopFlagEndsAWaitWithinAFractionOfASecond)
{
    open();
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(follower_wait(&follower, 10000, &stop, &events), FOLLOW_STOPPED);
    stopper.join();
    EXPECT_LT(seconds_since(start), 0.2 + 0.3);
}

namespace {
std::atomic<bool> signalled{false};
void on_signal(int) { signalled = true; }
}  // namespace

TEST_P(FollowerTest, SigintAndSigtermSetTheFlagTheWaitLooksAt)
{
    open();
    for (int signal_number : {SIGINT, SIGTERM}) {
        signalled = false;
        const auto previous = std::signal(signal_number, on_signal);
        const pthread_t waiter = pthread_self();
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            pthread_kill(waiter, signal_number);
        });
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(follower_wait(&follower, 10000, &signalled, &events), FOLLOW_STOPPED);
        sender.join();
        std::signal(signal_number, previous);
        EXPECT_LT(seconds_since(start), 0.15 + 0.3) << "signal " << signal_number;
    }
}

TEST_P(FollowerTest, AFolderRemovedWhileFollowedIsAnError)
{
    std::filesystem::create_directory("watched");
    FollowSetup setup;
    setup.dir = "watched";
    setup.polling = GetParam();
    ASSERT_TRUE(follower_open(&follower, setup));
    std::filesystem::remove("watched");
    FollowWait result = FOLLOW_TIMEOUT;
    for (int i = 0; i < 20 && result == FOLLOW_TIMEOUT; i++)
        result = follower_wait(&follower, 200, nullptr, &events);
    EXPECT_EQ(result, FOLLOW_ERROR);
    EXPECT_NE(follower.error.find("watched"), std::string::npos) << follower.error;
}

namespace {

// A stand-in for a reader of a binary format: hits of 8 bytes "H<6 digits>\n".
constexpr std::size_t HIT = 8;
std::string hits(int from, int count)
{
    std::string text;
    for (int k = from; k < from + count; k++) {
        const std::string number = std::to_string(k);  // k < 10^6
        text += "H" + std::string(6 - number.size(), '0') + number + "\n";
    }
    return text;
}

bool dat_files(const char* name, void*)
{
    return std::string(name).ends_with(".dat");
}

// Reads the whole hits of the event's bytes into `read`, and says where they end.
std::uint64_t read_hits(const FollowEvent& e, std::vector<std::string>* read)
{
    const std::string bytes = read_file(e.path);
    std::uint64_t at = e.offset;
    while (at + HIT <= e.size && at + HIT <= bytes.size()) {
        read->push_back(std::filesystem::path(e.path).filename().string() + ":" + bytes.substr(at, HIT - 1));
        at += HIT;
    }
    return at;
}

}  // namespace

TEST_P(FollowerTest, GrowingFilesAreReadHitByHitFromWhereTheLastWholeHitEnded)
{
    FollowSetup setup;
    setup.dir = "data";
    setup.kind = FOLLOW_GROWING_FILES;
    setup.accept = dat_files;
    setup.polling = GetParam();
    write_file("data/wave10.dat", hits(0, 1));
    write_file("data/notes.txt", "not followed");
    ASSERT_TRUE(follower_open(&follower, setup));

    std::vector<std::string> read;
    // Follows until `done` or `limit` seconds, reading what grew.
    auto take = [&](double limit, auto done) {
        const Clock::time_point begin = Clock::now();
        while (!done() && seconds_since(begin) < limit) {
            events.clear();
            ASSERT_NE(follower_wait(&follower, 50, nullptr, &events), FOLLOW_ERROR);
            for (const FollowEvent& e : events)
                if (e.kind == FOLLOW_GREW)
                    follower_consumed(&follower, e.file, read_hits(e, &read));
        }
    };
    auto hits_read = [&](std::size_t count) { return [&read, count] { return read.size() >= count; }; };
    take(5.0, hits_read(1));
    // wave2 comes before wave10; a hit is cut by the writer and completed later.
    write_file("data/wave2.dat", hits(100, 2));
    append("data/wave10.dat", hits(1, 2) + hits(3, 1).substr(0, 5));
    take(5.0, hits_read(5));
    append("data/wave10.dat", hits(3, 1).substr(5) + hits(4, 1));
    take(5.0, hits_read(7));
    const std::vector<std::string> expected = {"wave10.dat:H000000", "wave2.dat:H000100", "wave2.dat:H000101",
                                               "wave10.dat:H000001", "wave10.dat:H000002", "wave10.dat:H000003",
                                               "wave10.dat:H000004"};
    EXPECT_EQ(read, expected);
    // Nothing new: nothing reported, the whole hits are not read twice.
    events.clear();
    follower_wait(&follower, 600, nullptr, &events);
    EXPECT_EQ(describe(events), "");

    // A cut hit left at the end is handed over once more at the end; a
    // file cut shorter than what was read is no longer followed.
    append("data/wave2.dat", hits(102, 1).substr(0, 3));
    bool grew = false;
    take(5.0, [&] {
        for (const FollowEvent& e : events)
            grew = grew || (e.kind == FOLLOW_GREW && e.size == 2 * HIT + 3);
        return grew;
    });
    EXPECT_TRUE(grew);
    EXPECT_EQ(read.size(), 7u);
    std::filesystem::resize_file("data/wave10.dat", 4);
    events.clear();
    for (int i = 0; i < 20 && events.empty(); i++)
        follower_wait(&follower, 100, nullptr, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FOLLOW_SHRANK);
    EXPECT_EQ(events[0].offset, 5 * HIT);
    EXPECT_EQ(events[0].size, 4u);
    events.clear();
    ASSERT_TRUE(follower_finish(&follower, &events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FOLLOW_AT_END);
    EXPECT_EQ(events[0].path, "data/wave2.dat");
    EXPECT_EQ(events[0].offset, 2 * HIT);
    EXPECT_EQ(events[0].size, 2 * HIT + 3);
}
