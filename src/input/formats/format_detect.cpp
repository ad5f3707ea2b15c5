// Which format a file holds, by its name's extension and its first bytes.
// A content that fits one format only wins; the extension decides where the
// content cannot (abcd-ade has no mark of its own). No AppState field.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "input/formats/reader_parts.h"

namespace {

// A text file of these formats holds no zero byte and few control
// characters in its first block.
constexpr std::size_t TEXT_LOOK = 4096;
// A file can hold abcd-ade events only when its size is a whole multiple of this; detect_format
// checks it when the size is known.
constexpr std::size_t ADE_EVENT_BYTES = 16;
// A CoMPASS CSV line without a header must hold at least BOARD through FLAGS, so six ";"-separated
// fields.
constexpr int CSV_CHARGE_FIELDS = 6;

// Only the first TEXT_LOOK bytes are scanned. A single zero byte rejects the block, and control
// characters other than line ends and tabs may make up at most 1% of it: 4096 bytes allow 40 of
// them (4000 <= 4096), but 41 fail. An empty block is never text.
bool looks_like_text(const unsigned char* p, std::size_t n)
{
    const std::size_t look = std::min(n, TEXT_LOOK);
    std::size_t odd = 0;
    for (std::size_t i = 0; i < look; i++) {
        const unsigned char c = p[i];
        if (c == 0)
            return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
            odd++;
    }
    return look > 0 && odd * 100 <= look;
}

// The first line that is not blank, without its line end.
std::string_view first_line(const unsigned char* p, std::size_t n)
{
    std::string_view text(reinterpret_cast<const char*>(p), std::min(n, TEXT_LOOK));
    // A UTF-8 mark is skipped, so a CSV header written after one still starts with "BOARD;". A
    // line cut off at TEXT_LOOK is returned as far as it goes.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Allows only digits, signs, points, exponent letters and blanks, and needs at least one digit:
// "1e3 -2" fits, but "e-" does not.
bool is_number_text(std::string_view t)
{
    if (t.empty())
        return false;
    bool digit = false;
    for (char c : t) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-' && c != '+' && c != '.' && c != ' ' && c != '\t' && c != 'e' && c != 'E')
            return false;
    }
    return digit;
}

bool fits_awd(std::string_view line)
{
    return (!line.empty() && line.front() == '#') || is_number_text(line);
}

bool fits_compass_csv(std::string_view line)
{
    // Otherwise every character must be a hex digit, "x" or a blank, and ";" separates fields. For
    // example, "0;3;1200;400;50;0x4000" has six fields and fits, while "0;3;1200" has three and
    // does not.
    if (line.substr(0, 6) == "BOARD;")
        return true;
    // A line of numbers without a header: at least BOARD..FLAGS.
    int fields = 1;
    for (char c : line) {
        if (c == ';')
            fields++;
        else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != 'x' && c != 'X' && c != ' ')
            return false;
    }
    return fields >= CSV_CHARGE_FIELDS;
}

bool fits_wavedump_ascii(std::string_view line)
{
    return line.substr(0, 14) == "Record Length:";
}

std::string lower_extension(const char* name)
{
    // The extension runs from the last dot and keeps the dot, lowercased: "run/Data.BIN" gives
    // ".bin". A dot before the last "/" yields no extension, so "my.dir/file" gives "". Only "/"
    // counts as a separator.
    const std::string path = name != nullptr ? name : "";
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// "a compass-bin file", "an abcd-ade file".
std::string named_like(FormatId id)
{
    const char* name = format_info(id).name;
    // Uses "an" when the format's name begins with a lowercase vowel.
    return std::string(std::strchr("aeiou", name[0]) != nullptr ? "an " : "a ") + name + " file";
}

}  // namespace

FormatDetection detect_format(const char* name, const unsigned char* head, std::size_t n, std::uint64_t file_size)
{
    // Only the first FORMAT_DETECT_BYTES count. Index 0 is skipped, and if several formats share
    // an extension, the last one wins.
    n = std::min(n, FORMAT_DETECT_BYTES);
    const std::string ext = lower_extension(name);
    FormatId by_name = FORMAT_UNKNOWN;
    for (int i = 1; i < FORMAT_COUNT; i++)
        if (!ext.empty() && ext == format_info(static_cast<FormatId>(i)).extension)
            by_name = static_cast<FormatId>(i);
    // With no bytes to look at, only the name can decide.
    if (n == 0) {
        if (by_name != FORMAT_UNKNOWN)
            return {by_name, ""};
        return {FORMAT_UNKNOWN, "is empty, and its name does not say its format; not read."};
    }

    bool fits[FORMAT_COUNT] = {};
    const bool text = looks_like_text(head, n);
    bool marked = false;
    // Text formats are tried only on text and wavedump and abcd-adw only on binary blocks;
    // compass-bin is tried on both.
    if (text) {
        const std::string_view line = first_line(head, n);
        fits[FORMAT_AWD] = fits_awd(line);
        fits[FORMAT_COMPASS_CSV] = fits_compass_csv(line);
        fits[FORMAT_WAVEDUMP_ASCII] = fits_wavedump_ascii(line);
    }
    fits[FORMAT_COMPASS_BIN] = compass_bin_fits(head, n, file_size, &marked);
    if (!text) {
        fits[FORMAT_WAVEDUMP] = wavedump_fits(head, n, file_size);
        fits[FORMAT_ABCD_ADW] = abcd_adw_fits(head, n, file_size);
    }
    // ABCD's events carry no mark: only the name tells them, and only a
    // binary file of whole events can be one.
    const bool ade_possible = !text && (file_size == UINT64_MAX || file_size % ADE_EVENT_BYTES == 0);

    // The name wins whenever the content fits its format too, even if other formats also fit.
    if (by_name != FORMAT_UNKNOWN && (fits[by_name] || (by_name == FORMAT_ABCD_ADE && ade_possible)))
        return {by_name, ""};

    std::vector<FormatId> candidates;
    for (int i = 1; i < FORMAT_COUNT; i++)
        if (fits[i])
            candidates.push_back(static_cast<FormatId>(i));
    // CoMPASS's mark in the header outweighs a chance fit of another format.
    if (marked && candidates.size() > 1)
        candidates.assign(1, FORMAT_COMPASS_BIN);
    // A single fitting format is read even when the name says otherwise; the message then names
    // both formats.
    if (candidates.size() == 1) {
        FormatDetection d{candidates[0], ""};
        if (by_name != FORMAT_UNKNOWN)
            d.message = "is named like " + named_like(by_name) + " (" + ext +
                        ") but holds " + format_info(candidates[0]).holds + ": read as " +
                        format_info(candidates[0]).name + ".";
        return d;
    }
    // When nothing fits, the message says whether the name pointed to a format.
    if (candidates.empty()) {
        if (by_name != FORMAT_UNKNOWN)
            return {FORMAT_UNKNOWN, "is named like " + named_like(by_name) + " (" + ext +
                                        ") but does not hold " + format_info(by_name).holds +
                                        "; not read (give --format NAME if it is another format)."};
        return {FORMAT_UNKNOWN, std::string("fits none of the formats read (") + format_names() +
                                    "); not read (give --format NAME)."};
    }
    std::string names;
    // Joins the names as "a, b or c".
    for (std::size_t i = 0; i < candidates.size(); i++)
        names += std::string(i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") +
                 format_info(candidates[i]).name;
    return {FORMAT_UNKNOWN, "could be " + names + "; not read (give --format NAME)."};
}

FormatDetection detect_format_path(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return {FORMAT_UNKNOWN, std::string("cannot be opened (") + std::strerror(errno) + ")."};
    // A file shorter than the buffer just gives a smaller n; only a stream error fails.
    std::vector<unsigned char> head(FORMAT_DETECT_BYTES);
    const std::size_t n = std::fread(head.data(), 1, head.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return {FORMAT_UNKNOWN, "cannot be read."};
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A size that cannot be found is passed as UINT64_MAX. The abcd-ade size check treats that
    // value as unknown.
    return detect_format(path, head.data(), n, ec ? UINT64_MAX : static_cast<std::uint64_t>(size));
}
