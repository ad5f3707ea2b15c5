/*
 * Implements the shared test helpers: the fixture resets AppState, then makes and enters a fresh
 * folder under the temp directory, named by process id and test name, and TearDown returns to the
 * earlier folder before removing it. Console capture must be started with capture_console before
 * take_console collects both streams.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <sstream>

#include "core/app_state.h"

void TremolaTest::SetUp()
{
    reset_app_state();
    previous_dir = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized test names contain '/', which would otherwise add an extra folder level to the
    // path.
    for (char& c : name)
        if (c == '/')
            c = '_';
    work_dir = std::filesystem::temp_directory_path() / ("tremola-test-" + std::to_string(::getpid())) / name;
    // Clears anything left in this folder by an earlier run with the same process id and test.
    std::filesystem::remove_all(work_dir);
    for (const char* dir : {"data", "output", "output_full"})
        std::filesystem::create_directories(work_dir / dir);
    std::filesystem::current_path(work_dir);
}

void TremolaTest::TearDown()
{
    // The folder is left before it is deleted, and the error_code overload keeps a failed removal
    // from throwing.
    std::filesystem::current_path(previous_dir);
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void capture_console()
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
}

Console take_console()
{
    Console c;
    c.out = ::testing::internal::GetCapturedStdout();
    c.err = ::testing::internal::GetCapturedStderr();
    return c;
}

std::string sample_maker_path()
{
    const char* p = std::getenv("TREMOLA_SAMPLE_MAKER");
    return p ? p : "";
}

std::string without_missing_file_lines(std::string err)
{
    // Every occurrence is erased, one per missing file; the counting line below is removed at most
    // once.
    const std::string missing = " Can't open input file!\n";
    for (std::size_t at; (at = err.find(missing)) != std::string::npos;)
        err.erase(at, missing.size());
    const std::string unopened = "199 of the 200 record files could not be opened (the first: data/DC440 Ch1_2.awd,"
                                 " No such file or directory); their pulses are 0.\n";
    if (const std::size_t at = err.find(unopened); at != std::string::npos)
        err.erase(at, unopened.size());
    return err;
}
