// Names, listing and gaps of the digitizer's record files in a folder.
// Reads and writes no AppState field.
#include "input/record_folder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/format.h"

namespace {

// "DC440 Ch" channel "_" number ".awd".
constexpr char NAME_PREFIX[] = "DC440 Ch";
constexpr char NAME_SUFFIX[] = ".awd";
constexpr std::size_t NUMBER_DIGITS_MAX = 9;
static_assert(RECORD_NUMBER_MAX == 999999999, "nine digits");

// The digits of a record number from `first` to `last`: "%d"'s form only.
int number_of(const char* first, const char* last)
{
    // Rejects an empty run, a leading zero (so "0" and "007" give 0) and more than nine digits,
    // which keeps from_chars below the int limit of 2147483647.
    if (first == last || *first == '0' || static_cast<std::size_t>(last - first) > NUMBER_DIGITS_MAX)
        return 0;
    // Needed because from_chars would take a leading minus and stop quietly at a non-digit.
    for (const char* p = first; p < last; p++)
        if (*p < '0' || *p > '9')
            return 0;
    int number = 0;
    std::from_chars(first, last, number);
    return number;
}

}  // namespace

bool record_file_path(char* buffer, std::size_t size, const char* dir, int channel, int number)
{
    return format_text(buffer, size, "%s/%s%d_%d%s", dir, NAME_PREFIX, channel, number, NAME_SUFFIX);
}

bool record_name_pattern(char* buffer, std::size_t size, int channel)
{
    return format_text(buffer, size, "%s%d_N%s", NAME_PREFIX, channel, NAME_SUFFIX);
}

bool record_gap_text(char* buffer, std::size_t size, const char* dir, int channel, int from, int to)
{
    // A gap of one number is named by its single path.
    if (from == to)
        return record_file_path(buffer, size, dir, channel, from);
    return format_text(buffer, size, "%s/%s%d_%d%s to _%d%s", dir, NAME_PREFIX, channel, from, NAME_SUFFIX, to,
                       NAME_SUFFIX);
}

int record_number_of(const char* name, int channel)
{
    // Holds "DC440 Ch<channel>_"; any int channel fits in 64 bytes.
    char prefix[RECORD_NAME_ROOM];
    if (!format_text(prefix, sizeof prefix, "%s%d_", NAME_PREFIX, channel))
        return 0;
    const std::size_t length = std::strlen(name);
    const std::size_t prefix_length = std::strlen(prefix);
    const std::size_t suffix_length = sizeof NAME_SUFFIX - 1;
    // At least one byte must lie between prefix and suffix: for channel 1, "DC440 Ch1_12.awd" has
    // a 10-byte prefix, a 4-byte suffix and the digits "12", giving 12.
    if (length <= prefix_length + suffix_length || std::memcmp(name, prefix, prefix_length) != 0 ||
        std::memcmp(name + length - suffix_length, NAME_SUFFIX, suffix_length) != 0)
        return 0;
    return number_of(name + prefix_length, name + length - suffix_length);
}

bool list_record_numbers(const char* dir, int channel, std::vector<int>* numbers)
{
    numbers->clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return false;
    // An error while stepping ends the listing with false, leaving the numbers found so far in the
    // vector.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const int number = record_number_of(it->path().filename().c_str(), channel);
        if (number > 0)
            numbers->push_back(number);
    }
    // Directory order is unspecified, so the numbers are sorted before gaps are taken from them.
    std::sort(numbers->begin(), numbers->end());
    return true;
}

RecordGap record_gap_before(const std::vector<int>& numbers, std::size_t i)
{
    // For numbers {3, 4, 8}: i = 0 gives 1..2, i = 2 gives 5..7, and i = 1 gives 4..3, which is no
    // gap.
    const int from = i == 0 ? 1 : numbers[i - 1] + 1;
    return RecordGap{from, numbers[i] - 1};
}
