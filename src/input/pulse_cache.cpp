// The pulse cache reader and writer.
// load_pulse_cache writes PulseStore; save_pulse_cache reads PulseStore.
#include "input/pulse_cache.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"

// The reader takes each number as -100000 times the sample (10 uV units, the
// digitizer's polarity); the writer writes the same scale so that a saved
// cache loads back as it was saved.
constexpr double CACHE_SCALE = -100000.0;
constexpr std::size_t READ_BLOCK = 1 << 16;

void pulse_cache_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE])
{
    format_short_name(buffer, "data/_data_%d.awd", FILE_COUNT);
}

static bool is_scan_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static bool starts_with_nocase(const char* p, const char* end, const char* word)
{
    for (; *word; p++, word++)
        if (p >= end || (*p | 0x20) != *word)
            return false;
    return true;
}

// Reads one number at p as "%f" scanning does (white space already skipped):
// an optional sign, then a decimal or hexadecimal float, "inf", "infinity"
// or "nan", correctly rounded to float. Returns where scanning goes on, or
// null when p holds no number. Where the text goes wrong inside a number,
// scanning takes the number read so far and consumes what it had looked at,
// as the C library's scanning does: an exponent mark with its sign but
// without digits ("20.e", "1e+", "0x1p"), and "nan" without the
// parenthesised text that may follow. `end` must be writable (one byte past
// the data): the rare texts std::from_chars leaves to strtof are terminated
// there in place.
static const char* scan_float(char* p, char* end, float* value)
{
    char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
        negative = *q == '-';
        q++;
    }
    if (q >= end || *q == '+' || *q == '-')
        return nullptr;
    float v = 0.0f;
    std::from_chars_result r;
    bool hex = end - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X');
    if (hex) {
        const char* digits = q + 2;
        bool has_digit = digits < end && (is_hex_digit(*digits) ||
                                          (*digits == '.' && digits + 1 < end && is_hex_digit(digits[1])));
        if (!has_digit)
            return nullptr;
        r = std::from_chars(digits, end, v, std::chars_format::hex);
    } else {
        if (starts_with_nocase(q, end, "inf") && q + 3 < end && (q[3] | 0x20) == 'i' &&
            !starts_with_nocase(q, end, "infinity"))
            return nullptr;  // "infin..." that does not become "infinity"
        r = std::from_chars(q, end, v);
        if (r.ec == std::errc::invalid_argument)
            return nullptr;
        if ((*q | 0x20) == 'n')
            r.ptr = q + 3;  // "nan": a following "(...)" is not part of it
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow and underflow: strtof gives what scanning gives (inf, or a
        // tiny or zero value). Terminate the text in place for it.
        char saved = *r.ptr;
        *const_cast<char*>(r.ptr) = '\0';
        v = std::strtof(q, nullptr);
        *const_cast<char*>(r.ptr) = saved;
    }
    const char* after = r.ptr;
    char mark = hex ? 'p' : 'e';
    bool has_exponent = std::memchr(q, mark, static_cast<std::size_t>(after - q)) != nullptr ||
                        std::memchr(q, mark - 0x20, static_cast<std::size_t>(after - q)) != nullptr;
    if (after < end && (*after | 0x20) == mark && !has_exponent && (*q | 0x20) != 'i' && (*q | 0x20) != 'n') {
        after++;
        if (after < end && (*after == '+' || *after == '-'))
            after++;
    }
    *value = negative ? -v : v;
    return after;
}

int load_pulse_cache()
{
    char name[SHORT_NAME_BUFFER_SIZE];
    pulse_cache_name(name);
    std::error_code ec;
    // A directory of the cache's name opens on some systems but holds no
    // samples: treat it as a cache that cannot be opened.
    std::FILE* file = std::filesystem::is_directory(name, ec) ? nullptr : std::fopen(name, "rb");
    console_print("Nahravani dat.\r\n");
    if (file == nullptr) {
        console_error(" Can't open input file!\n");
        return 0;
    }

    char buffer[READ_BLOCK + 1];
    char* begin = buffer;
    char* end = buffer;
    bool at_eof = false;
    bool not_a_number = false;
    bool too_long = false;
    int count = 0;
    while (count < SAMPLE_COUNT) {
        // Skip white space, refilling as needed.
        for (;;) {
            while (begin < end && is_scan_space(*begin))
                begin++;
            if (begin < end || at_eof)
                break;
            begin = end = buffer;
            end += std::fread(buffer, 1, READ_BLOCK, file);
            at_eof = end == buffer;
        }
        if (begin == end)
            break;
        // Make sure the whole token is in the buffer.
        char* token_end = begin;
        for (;;) {
            while (token_end < end && !is_scan_space(*token_end))
                token_end++;
            if (token_end < end || at_eof)
                break;
            std::size_t kept = static_cast<std::size_t>(end - begin);
            if (kept == READ_BLOCK) {
                too_long = true;
                break;
            }
            std::memmove(buffer, begin, kept);
            begin = buffer;
            token_end = buffer + kept;
            std::size_t got = std::fread(buffer + kept, 1, READ_BLOCK - kept, file);
            end = buffer + kept + got;
            at_eof = got == 0;
        }
        if (too_long)
            break;
        float value;
        const char* after = scan_float(begin, end, &value);
        if (after == nullptr) {
            not_a_number = true;
            break;
        }
        app.PulseStore[count] = static_cast<float>(static_cast<double>(value) / CACHE_SCALE);
        count++;
        begin = const_cast<char*>(after);
    }
    bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    // Elements without a number keep their value, divided like the rest: a
    // zero becomes -0.0, as it does for a "0" in the file.
    for (int i = count; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = static_cast<float>(static_cast<double>(app.PulseStore[i]) / CACHE_SCALE);

    if (count < SAMPLE_COUNT) {
        const char* why = read_error     ? "a read error"
                          : not_a_number ? "a text that is not a number"
                          : too_long     ? "a text too long to be a number"
                                         : "the end of the file";
        console_error("Warning: %s holds %d of %d values (it stops at %s); the other samples are 0.\n",
                      name, count, SAMPLE_COUNT, why);
    }
    console_print("Soubor nacten.\r\n");
    return 1;
}

void save_pulse_cache()
{
    char name[SHORT_NAME_BUFFER_SIZE];
    pulse_cache_name(name);
    char temp_name[SHORT_NAME_BUFFER_SIZE + 8];
    format_text(temp_name, sizeof temp_name, "%s.tmp", name);

    TextFile out;
    if (!text_file_open(&out, temp_name)) {
        console_error("Can't open input file!\n");
        return;
    }
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text_file_put_fixed6(&out, static_cast<double>(app.PulseStore[i]) * CACHE_SCALE, "\n");
    bool written = text_file_close(&out);

    std::error_code ec;
    if (written)
        std::filesystem::rename(temp_name, name, ec);
    if (!written || ec) {
        if (ec)
            console_error("Can't replace %s: %s\n", name, ec.message().c_str());
        console_error("The pulse cache was not saved; %s is unchanged.\n", name);
        std::filesystem::remove(temp_name, ec);
        return;
    }
    console_print("Data ulozena.\r\n");
}
