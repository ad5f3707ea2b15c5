// The usage, the version and the start-up notes of the programs.
// Reads and writes no AppState field.
#include "app/start_notes.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/format.h"
#include "input/pulse_cache.h"
#include "input/record_folder.h"

namespace {

// Printed whole by print_window_usage through a "%s" format, so the text is never read as a format
// string and may hold any character.
const char WINDOW_USAGE[] =
    "usage: tremola [RANGE]\n"
    "       tremola --help | --version\n"
    "  RANGE       measurement range in volts, one digit 1 to 9 (default 2); only the first\n"
    "              character is read, so 10 is 1 V\n"
    "  -h, --help  print this help and exit\n"
    "  --version   print the version and exit\n"
    "Run it in a folder that holds data/, output/ and output_full/; it does not create them.\n"
    "It reads the pulse cache data/_data_200.awd, or without it the digitizer's record files\n"
    "data/DC440 Ch1_1.awd to data/DC440 Ch1_200.awd, and writes the PSD map files of every\n"
    "analysis to output_full/ and output/. tremola-sample-data --out DIR makes such a folder\n"
    "with a sample data set. The window lists its keys; the keys, the mouse and every file\n"
    "are described in man tremola.\n";

// The folders the programs work in, relative to the working folder, and
// what each one is for.
struct WorkFolder {
    const char* name;
    const char* purpose;
};
// note_missing_folders checks these in this order. Each purpose is inserted after "which" in its
// note, so it must read as the rest of that sentence.
constexpr WorkFolder WORK_FOLDERS[] = {
    {"data", "the pulses are read from (the cache data/_data_200.awd, or the record files "
             "data/DC440 Ch1_1.awd to data/DC440 Ch1_200.awd)"},
    {"output", "every analysis writes its PSD map triples to, and a click on the map its marker file"},
    {"output_full", "every analysis writes its PSD map matrix to"},
};

// The error_code overload throws nothing: a path that cannot be examined, or that is not a
// directory, gives false and counts as missing.
bool is_folder(const char* name)
{
    std::error_code ec;
    return std::filesystem::is_directory(name, ec);
}

}  // namespace

void print_version(const char* program)
{
    console_print("%s %s\n", program, TREMOLA_VERSION);
}

void print_window_usage()
{
    console_print("%s", WINDOW_USAGE);
}

// Only a single argument can ask for help or the version, so "--help --version" (argc 3) or
// "-help" returns false and falls through to range parsing.
bool window_help_or_version(int argc, char** argv)
{
    if (argc != 2)
        return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_window_usage();
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        print_version("tremola");
        return true;
    }
    return false;
}

// The line naming the working folder is printed only before the first missing folder. The closing
// hint is printed once after the loop, and only if a folder was missing. With nothing missing,
// nothing is printed.
void note_missing_folders()
{
    bool any_missing = false;
    for (const WorkFolder& folder : WORK_FOLDERS) {
        if (is_folder(folder.name))
            continue;
        if (!any_missing) {
            std::error_code ec;
            const std::filesystem::path here = std::filesystem::current_path(ec);
            console_error("Note: the current folder %s lacks folders Tremola needs.\n", here.c_str());
        }
        any_missing = true;
        console_error("Note: there is no folder %s/, which %s.\n", folder.name, folder.purpose);
    }
    if (any_missing)
        console_error("Note: Tremola does not create these folders. tremola-sample-data --out DIR makes a "
                      "folder with all three and a sample data set to run in; see man tremola.\n");
}

// Checks record numbers 1 to FILE_COUNT in order and stops at the first file that exists. The note
// is therefore printed at most once; with no record files it stays silent.
void note_cache_hides_records()
{
    for (int number = 1; number <= FILE_COUNT; number++) {
        char name[NAME_BUFFER_SIZE];
        record_file_path(name, sizeof name, WINDOW_RECORD_FOLDER, WINDOW_RECORD_CHANNEL, number);
        std::error_code ec;
        if (!std::filesystem::exists(name, ec))
            continue;
        char cache[SHORT_NAME_BUFFER_SIZE];
        pulse_cache_name(cache);
        console_error("Note: the pulses were loaded from the cache %s; the record files in data/ were not "
                      "read. To import them instead, move the cache away (for example to %s.old) and start "
                      "again.\n", cache, cache);
        // Leaving here keeps later record files from repeating the note.
        return;
    }
}
