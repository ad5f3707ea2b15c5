// Which format a file holds, by name and content, in one table.
#include <gtest/gtest.h>

#include "input/formats/format_fixtures.h"

namespace {

// One detection case: the file name, the bytes handed to detect_format, the format it must settle
// on, and a part of the message it must give.
struct Detect {
    const char* name;
    std::string bytes;
    FormatId expected;
    const char* message;  // a part of the message; "" for none
};

TEST(FormatDetect, NameAndContentTellTheFormat)
{
    const std::vector<std::uint16_t> w = test_waveform(40);
    std::string compass = compass_header(0xD);
    // With the mark 0 the header word holds only the bits. Content detection must still find
    // compass-bin, as the fourth row shows.
    std::string compass_plain = compass_header(0xD, 0);  // without CoMPASS's mark
    std::string wavedump, adw, ade, ascii, csv = compass_csv_header();
    // Each format gets four records of the same 40-sample waveform, so there is enough content for
    // the detector to judge.
    for (int k = 0; k < 4; k++) {
        compass += compass_hit(0xD, true, 0, 1, 1000u * k, 1, 1, 0, w);
        compass_plain += compass_hit(0xD, true, 0, 1, 1000u * k, 1, 1, 0, w);
        wavedump += wavedump_event(0, k, 10u * k, w);
        adw += abcd_waveform(10u * k, 0, w, 2);
        ade += abcd_event(10u * k, 5, 9, 8000, 0);
        ascii += wavedump_text_event(0, k, 10u * k, w);
        csv += compass_csv_line(1, 1000u * k, 1, 1, "0x4000", w);
    }
    // One event that reads whole both as a wavedump event (its size 54) and
    // as an ABCD waveform (its pattern word puts N = 20 where ABCD keeps it).
    std::string both = Bytes().u32(54).u32(0).u32(0x1400).u32(0).u32(0).u32(0).s;
    for (int j = 0; j < 15; j++)
        both += Bytes().u16(8000).s;
    // A short text record for FORMAT_AWD. Its first line is what the rows below use to detect it
    // even under another extension.
    const std::string awd = "#DC440 digitizer record\r\n#Channel: 1\r\n-0.001234\r\n";
    // What the rows require. Case and folders in the name do not matter. Without an extension,
    // content decides. When content contradicts the extension, content wins and the message says
    // so. When content matches nothing, or matches two formats, the result is FORMAT_UNKNOWN and
    // the user is asked for --format. An extension alone settles ambiguous or empty files.
    const Detect cases[] = {
        {"run.BIN", compass, FORMAT_COMPASS_BIN, ""},
        {"data/run.bin", compass, FORMAT_COMPASS_BIN, ""},
        {"run", compass, FORMAT_COMPASS_BIN, ""},
        {"run", compass_plain, FORMAT_COMPASS_BIN, ""},
        {"run.dat", compass, FORMAT_COMPASS_BIN, "is named like a wavedump file (.dat) but holds CAEN CoMPASS binary (v2) hits: read as compass-bin."},
        {"list.CSV", csv, FORMAT_COMPASS_CSV, ""},
        {"list", csv, FORMAT_COMPASS_CSV, ""},
        {"list", "0;1;1000;5;3;0x0\n", FORMAT_COMPASS_CSV, ""},
        {"wave0.txt", ascii, FORMAT_WAVEDUMP_ASCII, ""},
        {"wave0", ascii, FORMAT_WAVEDUMP_ASCII, ""},
        {"wave0.dat", wavedump, FORMAT_WAVEDUMP, ""},
        {"wave0", wavedump, FORMAT_WAVEDUMP, ""},
        {"run.adw", adw, FORMAT_ABCD_ADW, ""},
        {"run", adw, FORMAT_ABCD_ADW, ""},
        {"run.ade", ade, FORMAT_ABCD_ADE, ""},
        {"run", ade, FORMAT_UNKNOWN, "fits none of the formats read (auto, awd, compass-bin, compass-csv, wavedump, wavedump-ascii, abcd-adw, abcd-ade); not read (give --format NAME)."},
        {"run.ade", ade + "x", FORMAT_UNKNOWN, "is named like an abcd-ade file (.ade) but does not hold ABCD PSD events"},
        {"DC440 Ch1_1.awd", awd, FORMAT_AWD, ""},
        {"records", awd, FORMAT_AWD, ""},
        {"run.ade", awd, FORMAT_AWD, "but holds DC440 text records in volts: read as awd."},
        {"run.bin", std::string(300, '\x55'), FORMAT_UNKNOWN, "is named like a compass-bin file (.bin) but does not hold"},
        {"notes.txt", "Shift log, 3 May\nall fine\n", FORMAT_UNKNOWN, "is named like a wavedump-ascii file (.txt) but does not hold"},
        {"event", both, FORMAT_UNKNOWN, "could be wavedump or abcd-adw; not read (give --format NAME)."},
        {"event.dat", both, FORMAT_WAVEDUMP, ""},
        {"empty", "", FORMAT_UNKNOWN, "is empty, and its name does not say its format"},
        {"empty.BIN", "", FORMAT_COMPASS_BIN, ""},
    };
    for (const Detect& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
        // Both size arguments get the whole string's size.
        const FormatDetection d = detect_format(c.name, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                c.bytes.size(), c.bytes.size());
        EXPECT_EQ(d.id, c.expected) << d.message;
        // An empty fragment means the message must be exactly empty, not just contain "".
        if (c.message[0] == '\0') {
            EXPECT_EQ(d.message, "");
        } else {
            EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        }
    }
}

TEST(FormatDetect, AutoReadsWhatDetectionFindsAndSaysWhatItCannot)
{
    std::string file = compass_header(0xD);
    for (int k = 0; k < 3; k++)
        file += compass_hit(0xD, true, 0, 1, 5u * k, 1, 1, 0, test_waveform(83));
    // FORMAT_UNKNOWN passed to read_all means auto: detection runs first, and the report names the
    // format that was found.
    const ReadAll found = read_all(file, FORMAT_UNKNOWN, FormatSettings{}, 64, "run");
    EXPECT_EQ(found.report.format, FORMAT_COMPASS_BIN);
    EXPECT_EQ(found.pulses(), 3u);
    const ReadAll lost = read_all("hello", FORMAT_UNKNOWN, FormatSettings{}, 64, "notes");
    EXPECT_FALSE(lost.opened);
    // When detection fails, nothing is opened and the report line begins with "Warning:" and the
    // name given.
    EXPECT_NE(joined(lost.lines).find("Warning: notes fits none of the formats read"), std::string::npos);
}

TEST(FormatDetect, NamesOfTheFormats)
{
    bool known = false;
    EXPECT_EQ(format_by_name("compass-csv", &known), FORMAT_COMPASS_CSV);
    EXPECT_TRUE(known);
    // "auto" is a known name that maps to FORMAT_UNKNOWN. The known flag is what tells it apart
    // from an unlisted name such as "compass".
    EXPECT_EQ(format_by_name("auto", &known), FORMAT_UNKNOWN);
    EXPECT_TRUE(known);
    EXPECT_EQ(format_by_name("compass", &known), FORMAT_UNKNOWN);
    EXPECT_FALSE(known);
    // The same list, in the same order, appears in the unknown-format message checked in
    // format_detect_test, so renaming a format changes both expectations.
    EXPECT_EQ(format_names(), "auto, awd, compass-bin, compass-csv, wavedump, wavedump-ascii, abcd-adw, abcd-ade");
}

}  // namespace
