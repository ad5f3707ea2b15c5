// The per-pulse table on its own: the HDF5 file's attributes and columns,
// the same bytes for the same rows, the methods' columns, the table in a
// result set, and files that cannot be made or are refused half way
// (libhdf5 left with no file open: one left would crash this test program
// at its exit).
#include <gtest/gtest.h>
#include <hdf5.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/separation.h"
#include "batch/pulse_table.h"
#include "core/text_file.h"
#include "support/test_support.h"

namespace {

// Fixture for the table tests. TearDown abandons any result set before the base fixture's own
// tear-down, so a set begun by a test that stops early at an ASSERT is not carried into the next
// test.
class PulseTableTest : public TremolaTest {
protected:
    void TearDown() override
    {
        result_set_abandon();
        TremolaTest::TearDown();
    }

    // The table info shared by most tests. The 3 and 2.0f agree with the "multiplier 3" and "range
    // 2 V" that the first test expects in the unit texts. The five settings cover one text, a text
    // list holding non-UTF-8 bytes, an integer, a real list and a list with no values, and each
    // becomes a file attribute.
    static PulseTableInfo info()
    {
        PulseTableInfo i{{}, 3, 2.0f};
        RunSetting version;
        version.name = "version";
        version.kind = RunSetting::TEXT;
        version.texts = {"1.0"};
        RunSetting command;
        command.name = "command_line";
        command.kind = RunSetting::TEXT;
        command.list = true;
        command.texts = {"tremola-batch", "--out", "m\xe9reni"};  // not UTF-8
        RunSetting offset;
        // No kind is set here, so this setting keeps RunSetting's default kind; the first test
        // reads it back as one 64-bit integer.
        offset.name = "tail_start";
        offset.integers = {9};
        RunSetting bands;
        bands.name = "bands_v";
        bands.kind = RunSetting::REAL;
        bands.list = true;
        bands.reals = {0.05, 0.2, 1.8};
        RunSetting none;  // a list without a value
        none.name = "no_values";
        none.kind = RunSetting::TEXT;
        none.list = true;
        i.settings = {version, command, offset, bands, none};
        return i;
    }

    // Three files of two pulses, the second bad, clipped and unreadable.
    static bool write_table(const char* path, bool classes, bool keep = true)
    {
        PulseTable table;
        // When the open fails, no rows are added and false is returned at once.
        if (!pulse_table_open(&table, path, classes, info()))
            return false;
        for (int file = 1; file <= 3; file++) {
            // The indices 2*file-2 and 2*file-1 give 0 to 5 over the three calls, and the first
            // test reads that back. The first row of a file has time 1000*file and flags 0. The
            // second has row and column -1, good 0 and flags 10, which is bits 2 (saturated) and 8
            // (unreadable) by the flag attributes the first test checks.
            PulseRow rows[2] = {
                {static_cast<std::uint64_t>(2 * file - 2), file, 1, 1000u * file, 0.5f, 96.25f, 96, 2048, 1, 1, 0},
                {static_cast<std::uint64_t>(2 * file - 1), file, 2, 0, 1.9f, 0.0f, -1, -1, 0, 0, 10},
            };
            pulse_table_add(&table, rows, 2);
        }
        // With keep false the close gives the table up: it returns false and leaves no file, as
        // AnInterruptedTableLeavesNothing checks.
        return pulse_table_close(&table, keep);
    }

    // Returns an empty vector when the attribute can't be opened or its type isn't a
    // variable-length string. The optional cset is filled from the type before that check. The
    // strings libhdf5 allocated are copied into std::string and then reclaimed.
    static std::vector<std::string> text_attribute(hid_t object, const char* name, H5T_cset_t* cset = nullptr)
    {
        std::vector<std::string> texts;
        const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
        if (attribute < 0)
            return texts;
        const hid_t type = H5Aget_type(attribute);
        const hid_t space = H5Aget_space(attribute);
        const hssize_t n = H5Sget_simple_extent_npoints(space);
        if (cset != nullptr)
            *cset = H5Tget_cset(type);
        // The size comes from the dataspace. The no_values attribute has no points, so this vector
        // stays empty and the result is empty, as the first test expects.
        std::vector<char*> pointers(static_cast<std::size_t>(n));
        if (H5Tis_variable_str(type) > 0 && H5Aread(attribute, type, pointers.data()) >= 0) {
            for (char* p : pointers)
                texts.emplace_back(p);
            H5Dvlen_reclaim(type, space, H5P_DEFAULT, pointers.data());
        }
        H5Sclose(space);
        H5Tclose(type);
        H5Aclose(attribute);
        return texts;
    }

    // Reads the attribute in the given memory type, so libhdf5 converts from whatever type the
    // file stores. A missing attribute gives an empty vector.
    template <typename T>
    static std::vector<T> number_attribute(hid_t object, const char* name, hid_t type)
    {
        std::vector<T> values;
        const hid_t attribute = H5Aopen(object, name, H5P_DEFAULT);
        if (attribute < 0)
            return values;
        const hid_t space = H5Aget_space(attribute);
        values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        H5Aread(attribute, type, values.data());
        H5Sclose(space);
        H5Aclose(attribute);
        return values;
    }
};

TEST_F(PulseTableTest, Hdf5TableSaysWhatMadeItAndWhatEachColumnHolds)
{
    ASSERT_TRUE(write_table("t.h5", true));
    const hid_t file = H5Fopen("t.h5", H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    H5T_cset_t cset = H5T_CSET_ERROR;
    // "1.0" is plain text and comes back marked UTF-8; only the non-UTF-8 list below is marked
    // ASCII.
    EXPECT_EQ(text_attribute(file, "version", &cset), std::vector<std::string>{"1.0"});
    EXPECT_EQ(cset, H5T_CSET_UTF8);
    // A text that is not UTF-8 keeps its bytes, marked as ASCII.
    EXPECT_EQ(text_attribute(file, "command_line", &cset),
              (std::vector<std::string>{"tremola-batch", "--out", "m\xe9reni"}));
    EXPECT_EQ(cset, H5T_CSET_ASCII);
    EXPECT_EQ(number_attribute<std::int64_t>(file, "tail_start", H5T_NATIVE_INT64), std::vector<std::int64_t>{9});
    EXPECT_EQ(number_attribute<double>(file, "bands_v", H5T_NATIVE_DOUBLE), (std::vector<double>{0.05, 0.2, 1.8}));
    // A list without values still exists as an attribute; it just holds no strings.
    EXPECT_GT(H5Aexists(file, "no_values"), 0);
    EXPECT_EQ(text_attribute(file, "no_values"), std::vector<std::string>{});

    // The unit text expected on each column. The dimensionless columns (index, class, flags) carry
    // "1".
    const struct {
        const char* column;
        const char* unit;
    } units[] = {
        {"index", "1"},
        {"time_ps", "ps"},
        {"max_v", "V"},
        {"ratio", "384 per unit at multiplier 3, as the map rows"},
        {"row", "384 per unit at multiplier 3, as the map rows"},
        {"column", "2048 per V at range 2 V, as the map columns"},
        {"class", "1"},
        {"flags", "1"},
    };
    for (const auto& u : units) {
        const hid_t set = H5Dopen2(file, u.column, H5P_DEFAULT);
        ASSERT_GE(set, 0) << u.column;
        EXPECT_EQ(text_attribute(set, "unit"), std::vector<std::string>{u.unit}) << u.column;
        EXPECT_EQ(text_attribute(set, "description").size(), 1u) << u.column;
        H5Dclose(set);
    }
    const hid_t classes = H5Dopen2(file, "class", H5P_DEFAULT);
    EXPECT_EQ(text_attribute(classes, "codes"), std::vector<std::string>{"0 unclassified, 1 gamma, 2 neutron"});
    H5Dclose(classes);
    // Each flag's bit, by its name and in one text.
    const hid_t flags = H5Dopen2(file, "flags", H5P_DEFAULT);
    // Each flag has its own integer attribute holding its bit: 1, 2, 4 and 8.
    for (const auto& [name, bit] : {std::pair{"pileup", 1}, {"saturated", 2}, {"baseline", 4}, {"unreadable", 8}})
        EXPECT_EQ(number_attribute<std::int64_t>(flags, name, H5T_NATIVE_INT64), std::vector<std::int64_t>{bit})
            << name;
    const std::vector<std::string> bits = text_attribute(flags, "bits");
    ASSERT_EQ(bits.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the text starts with prefix. Only the start and the
    // unreadable entry are compared, so the wording of the other entries is left open.
    EXPECT_EQ(bits[0].rfind("1 pileup (a second pulse in the window); 2 saturated (", 0), 0u) << bits[0];
    EXPECT_NE(bits[0].find("; 8 unreadable ("), std::string::npos) << bits[0];
    std::vector<std::uint8_t> flag_values(6);
    EXPECT_GE(H5Dread(flags, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, flag_values.data()), 0);
    // Six rows from write_table, alternating flags 0 and 10.
    EXPECT_EQ(flag_values, (std::vector<std::uint8_t>{0, 10, 0, 10, 0, 10}));
    H5Dclose(flags);

    const hid_t set = H5Dopen2(file, "index", H5P_DEFAULT);
    std::vector<std::uint64_t> index(6);
    EXPECT_GE(H5Dread(set, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, index.data()), 0);
    // The index runs on from 0 to 5 across the three pulse_table_add calls; it does not restart
    // per file.
    EXPECT_EQ(index, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    H5Dclose(set);
    H5Fclose(file);
}

// A table of charges without waveforms: qlong in ADC charge units where
// the others hold the maximum in volts, in the column's name and units.
TEST_F(PulseTableTest, ChargesTableSaysItsAmplitudeIsQlong)
{
    PulseTableInfo charges = info();
    // Setting a charge range turns the amplitude column into qlong_adc: the tests below find no
    // max_v dataset and a unit of ADC charge units.
    charges.charge_range = 65536.0;
    const PulseRow row{0, 1, 1, 1000u, 6891.0f, 131.5f, 131, 387, 1, 0, 0};
    // The same info and row are written to both names; the format follows the name's suffix, as
    // the differing contents below show.
    for (const char* name : {"q.h5", "q.csv"}) {
        PulseTable table;
        ASSERT_TRUE(pulse_table_open(&table, name, false, charges)) << name;
        pulse_table_add(&table, &row, 1);
        ASSERT_TRUE(pulse_table_close(&table, true)) << name;
    }
    // Classes are off, so there is no class column. The floats are printed in their short form:
    // 6891 and 131.5.
    EXPECT_EQ(read_file("q.csv"), "index,file,pulse,time_ps,qlong_adc,ratio,row,column,good,flags\n"
                                  "0,1,1,1000,6891,131.5,131,387,1,0\n");
    const hid_t file = H5Fopen("q.h5", H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    // A zero from H5Lexists means the link is absent, not an error.
    EXPECT_EQ(H5Lexists(file, "max_v", H5P_DEFAULT), 0);
    const hid_t qlong = H5Dopen2(file, "qlong_adc", H5P_DEFAULT);
    ASSERT_GE(qlong, 0);
    EXPECT_EQ(text_attribute(qlong, "unit"), std::vector<std::string>{"ADC charge units"});
    float value = 0.0f;
    EXPECT_GE(H5Dread(qlong, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value), 0);
    EXPECT_EQ(value, 6891.0f);
    H5Dclose(qlong);
    // The map's columns: 2048 per V at range 2, the amplitude limit (the
    // float 1.8f) being the charge range.
    const hid_t column = H5Dopen2(file, "column", H5P_DEFAULT);
    const std::vector<std::string> unit = text_attribute(column, "unit");
    ASSERT_EQ(unit.size(), 1u);
    // Only the number's leading digits and the closing wording are compared.
    EXPECT_EQ(unit[0].rfind("0.056249998", 0), 0u) << unit[0];
    EXPECT_NE(unit[0].find(" per ADC charge unit, as the map columns"), std::string::npos) << unit[0];
    H5Dclose(column);
    const hid_t ratio = H5Dopen2(file, "ratio", H5P_DEFAULT);
    const std::vector<std::string> description = text_attribute(ratio, "description");
    ASSERT_EQ(description.size(), 1u);
    EXPECT_NE(description[0].find("(qlong - qshort) / qlong"), std::string::npos) << description[0];
    H5Dclose(ratio);
    H5Fclose(file);
}

TEST_F(PulseTableTest, TheSameRowsGiveTheSameBytes)
{
    // No creation or change times in the file: two runs can be compared.
    for (const char* name : {"a.h5", "b.h5", "a.csv", "b.csv"})
        ASSERT_TRUE(write_table(name, false)) << name;
    EXPECT_EQ(read_file("a.h5"), read_file("b.h5"));
    // 1.9f is printed as 1.9, and a row's -1 row and column are written as they stand.
    EXPECT_EQ(read_file("a.csv"),
              "index,file,pulse,time_ps,max_v,ratio,row,column,good,flags\n"
              "0,1,1,1000,0.5,96.25,96,2048,1,0\n1,1,2,0,1.9,0,-1,-1,0,10\n"
              "2,2,1,2000,0.5,96.25,96,2048,1,0\n3,2,2,0,1.9,0,-1,-1,0,10\n"
              "4,3,1,3000,0.5,96.25,96,2048,1,0\n5,3,2,0,1.9,0,-1,-1,0,10\n");
    EXPECT_EQ(read_file("a.csv"), read_file("b.csv"));
    // The flags stay the last column after the classes.
    ASSERT_TRUE(write_table("c.csv", true));
    // The first 104 characters are the 65-character header line plus the 39-character first row.
    // The row's class field 1 is written as "gamma", following the codes "1 gamma".
    EXPECT_EQ(read_file("c.csv").substr(0, 104),
              "index,file,pulse,time_ps,max_v,ratio,row,column,good,class,flags\n"
              "0,1,1,1000,0.5,96.25,96,2048,1,gamma,0\n");
}

TEST_F(PulseTableTest, MethodColumnsFollowTheOthersWithTheirValuesAndClasses)
{
    // The pulse gradient and the Gatti filter (bits 1 and 2), after the
    // flags: their values first, then their classes; a pulse without a value has an empty field
    // in CSV and NaN in HDF5.
    PulseTableInfo with_methods = info();
    // Bits 1 and 2 select the two methods. method_units, psd and method_class are indexed by the
    // method's bit, so entry 1 belongs to psd_pga and entry 2 to psd_gatti.
    with_methods.methods = 0b110;
    with_methods.method_units = {"1", "1: pga units", "1: gatti units"};
    PulseRow rows[2] = {
        {0, 1, 1, 1000u, 0.5f, 96.25f, 96, 2048, 1, 2, 0},
        {1, 1, 2, 0, 1.9f, 0.0f, -1, -1, 0, 0, 4},
    };
    rows[0].psd[1] = 0.53125f;
    rows[0].psd[2] = -4.5f;
    // Row 1 sets no method classes; they stay zero from the aggregate initialisation and come out
    // as unclassified.
    rows[0].method_class[1] = PULSE_NEUTRON;
    rows[0].method_class[2] = PULSE_GAMMA;
    // A NaN value is written as an empty CSV field and kept as NaN in HDF5.
    rows[1].psd[1] = std::nanf("");
    rows[1].psd[2] = std::nanf("");
    for (const bool classes : {true, false})
        for (const char* name : {"m.csv", "m.h5"}) {
            PulseTable table;
            ASSERT_TRUE(pulse_table_open(&table, name, classes, with_methods));
            pulse_table_add(&table, rows, 2);
            ASSERT_TRUE(pulse_table_close(&table, true));
            // name[2] is 'c' only for "m.csv".
            if (name[2] == 'c') {
                EXPECT_EQ(read_file(name),
                          classes ? "index,file,pulse,time_ps,max_v,ratio,row,column,good,class,flags,psd_pga,"
                                    "psd_gatti,class_pga,class_gatti\n"
                                    "0,1,1,1000,0.5,96.25,96,2048,1,neutron,0,0.53125,-4.5,neutron,gamma\n"
                                    "1,1,2,0,1.9,0,-1,-1,0,unclassified,4,,,unclassified,unclassified\n"
                                  : "index,file,pulse,time_ps,max_v,ratio,row,column,good,flags,psd_pga,psd_gatti\n"
                                    "0,1,1,1000,0.5,96.25,96,2048,1,0,0.53125,-4.5\n"
                                    "1,1,2,0,1.9,0,-1,-1,0,4,,\n");
                continue;
            }
            const hid_t file = H5Fopen(name, H5F_ACC_RDONLY, H5P_DEFAULT);
            ASSERT_GE(file, 0);
            for (const char* column : {"psd_pga", "psd_gatti"}) {
                const hid_t set = H5Dopen2(file, column, H5P_DEFAULT);
                ASSERT_GE(set, 0) << column;
                float values[2] = {0.0f, 0.0f};
                EXPECT_GE(H5Dread(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0);
                // column[4] is 'p' only for "psd_pga".
                EXPECT_EQ(values[0], column[4] == 'p' ? 0.53125f : -4.5f) << column;
                EXPECT_TRUE(std::isnan(values[1])) << column;
                EXPECT_EQ(text_attribute(set, "unit"),
                          std::vector<std::string>{column[4] == 'p' ? "1: pga units" : "1: gatti units"});
                EXPECT_EQ(text_attribute(set, "description").size(), 1u);
                H5Dclose(set);
            }
            // Class columns for the methods exist only when the table has classes.
            const hid_t set = H5Dopen2(file, "class_gatti", H5P_DEFAULT);
            EXPECT_EQ(set >= 0, classes);
            if (set >= 0) {
                // The 9s show up if the read leaves the codes unfilled.
                std::uint8_t codes[2] = {9, 9};
                EXPECT_GE(H5Dread(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, codes), 0);
                EXPECT_EQ(codes[0], PULSE_GAMMA);
                EXPECT_EQ(codes[1], PULSE_UNCLASSIFIED);
                EXPECT_EQ(text_attribute(set, "codes"), std::vector<std::string>{"0 unclassified, 1 gamma, 2 neutron"});
                H5Dclose(set);
            }
            // psd_cc is not selected. H5Lexists gives 0 when the link is absent and a negative
            // number on error, and "less than 1" accepts both.
            EXPECT_LT(H5Lexists(file, "psd_cc", H5P_DEFAULT), 1);
            H5Fclose(file);
        }
}

TEST_F(PulseTableTest, InAResultSetTheTableIsPutInPlaceWithTheSet)
{
    // Inside a result set the table goes to name.tmp and the earlier file stays. The commit puts
    // the table in place and no .tmp remains.
    for (const char* name : {"p.h5", "p.csv"}) {
        SCOPED_TRACE(name);
        const std::string temp = std::string(name) + ".tmp";
        write_file(name, "earlier");
        result_set_begin();
        ASSERT_TRUE(write_table(name, true));
        EXPECT_EQ(read_file(name), "earlier");
        EXPECT_TRUE(std::filesystem::exists(temp));
        EXPECT_EQ(result_set_names(), std::vector<std::string>{name});
        EXPECT_TRUE(result_set_commit());
        EXPECT_NE(read_file(name), "earlier");
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

TEST_F(PulseTableTest, AnInterruptedTableLeavesNothing)
{
    // Outside a result set, a close with keep false returns false, prints nothing and leaves
    // neither the file nor the .tmp.
    for (const char* name : {"p.h5", "p.csv"}) {
        SCOPED_TRACE(name);
        capture_console();
        EXPECT_FALSE(write_table(name, false, false));
        EXPECT_EQ(take_console().err, "");
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_FALSE(std::filesystem::exists(std::string(name) + ".tmp"));
    }
}

TEST_F(PulseTableTest, ATableThatCannotBeMadeSaysSoAndLeavesNothing)
{
    // The temporary file is a link to a device that takes no byte: libhdf5
    // fails to create its file, the CSV writer to write its lines.
    for (const char* name : {"p.h5", "p.csv"}) {
        SCOPED_TRACE(name);
        const std::string temp = std::string(name) + ".tmp";
        ASSERT_EQ(std::filesystem::exists(name), false);
        // The link is made before the set begins, so the writer's temporary path is the link
        // itself.
        std::filesystem::create_symlink("/dev/full", temp);
        result_set_begin();
        capture_console();
        EXPECT_FALSE(write_table(name, true));
        const Console c = take_console();
        // Either message is accepted: one format fails as it opens the file, the other as it
        // writes lines.
        EXPECT_TRUE(c.err.find(std::string("Can't open output file ") + name + "!") != std::string::npos ||
                    c.err.find(std::string("Can't write output file ") + name + "! (No space left on device)") !=
                        std::string::npos)
            << c.err;
        EXPECT_TRUE(result_set_failed());
        // symlink_status looks at the link itself, not at /dev/full, so this confirms the link was
        // removed.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
        EXPECT_FALSE(std::filesystem::exists(name));
        // Abandoned inside the loop, so the second name starts without the first name's set.
        result_set_abandon();
    }
    EXPECT_FALSE(std::filesystem::exists("no such folder"));
    capture_console();
    // Outside a result set, a missing folder fails at the open with exactly one line.
    EXPECT_FALSE(write_table("no such folder/p.h5", true));
    EXPECT_EQ(take_console().err, "Can't open output file no such folder/p.h5!\n");
}

TEST_F(PulseTableTest, AWriteRefusedHalfWayGivesTheTableUp)
{
    // A limit on the size of the files the process writes makes the system
    // refuse a write at a chosen size, as a full disk does: in the file's
    // first bytes, after its first chunks, near its end (the whole HDF5
    // table takes about 113 kB, the CSV table 10.7 MB). Not below 1000
    // bytes: the captured console is a file too.
    const auto previous_signal = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so a write past the limit fails with EFBIG ("File too large")
    // instead of killing the process. The old limit is kept so it can be put back.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    constexpr int ROWS = 3 * PULSE_TABLE_CHUNK;  // three chunks of each column
    std::vector<PulseRow> rows(ROWS);
    // File and pulse numbers step as 1+i/100 and 1+i%100. Class 2 and flags i%16 fill every
    // column.
    for (int i = 0; i < ROWS; i++)
        rows[static_cast<std::size_t>(i)] = PulseRow{static_cast<std::uint64_t>(i), 1 + i / 100, 1 + i % 100,
                                                     1000u * static_cast<unsigned>(i), 0.001f * static_cast<float>(i % 1000),
                                                     static_cast<float>(i % 997), i % 300, i % 4000, 1, 2,
                                                     static_cast<std::uint8_t>(i % 16)};
    const struct {
        const char* name;
        rlim_t limits[3];
    } tables[] = {{"p.h5", {1000, 40000, 100000}}, {"p.csv", {1000, 100000, 10000000}}};
    for (const auto& [name, limits] : tables) {
        for (const rlim_t limit : limits) {
            SCOPED_TRACE(std::string(name) + " limited to " + std::to_string(limit) + " bytes");
            write_file(name, "earlier");
            result_set_begin();
            PulseTable table;
            // The limit is set only after the open, so the first refusal comes while rows are
            // added or the table is closed.
            ASSERT_TRUE(pulse_table_open(&table, name, true, info()));
            // Only the soft limit changes; the hard limit stays as it was.
            rlimit limited = previous;
            limited.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            capture_console();
            pulse_table_add(&table, rows.data(), ROWS);
            const bool written = pulse_table_close(&table, true);
            const Console c = take_console();
            // The limit is restored before any check, so failure output and the following steps
            // are not refused.
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
            EXPECT_FALSE(written);
            EXPECT_EQ(c.err, std::string("Can't write output file ") + name + "! (File too large)\n");
            EXPECT_TRUE(result_set_failed());
            result_set_abandon();
            // Every refused write leaves the earlier file as it was and removes the temporary one.
            EXPECT_EQ(read_file(name), "earlier");
            EXPECT_FALSE(std::filesystem::exists(std::string(name) + ".tmp"));
        }
    }
    // The earlier handler returned by the first std::signal call is put back.
    std::signal(SIGXFSZ, previous_signal);
    // The library is as good as new: the next table is written whole.
    ASSERT_TRUE(write_table("after.h5", true));
    const hid_t file = H5Fopen("after.h5", H5F_ACC_RDONLY, H5P_DEFAULT);
    EXPECT_GE(file, 0);
    H5Fclose(file);
}

}  // namespace
