// The pulse cache reader and writer.
// load_pulse_cache writes PulseStore; save_pulse_cache reads PulseStore.
#include "input/pulse_cache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"
#include "input/byte_source.h"
#include "input/number_scan.h"

// The reader takes each number as -100000 times the sample (10 uV units, the
// digitizer's polarity); the writer writes the same scale so that a saved
// cache loads back as it was saved.
constexpr double CACHE_SCALE = -100000.0;
constexpr std::size_t READ_BLOCK = 1 << 16;
constexpr std::ptrdiff_t SHORT_TOKEN = 48;  // longer than any number a writer makes

void pulse_cache_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE])
{
    format_short_name(buffer, "data/_data_%d.awd", FILE_COUNT);
}

CacheParse parse_pulse_cache(ByteSource* source, float* out, int capacity)
{
    CacheParse result{};
    char buffer[READ_BLOCK + 1];  // the byte past a full block is scan_float's writable end
    char* begin = buffer;
    char* end = buffer;
    bool at_eof = false;
    // Skips white space, refilling as needed; false at the end of the bytes.
    auto skip_space = [&]() {
        for (;;) {
            while (begin < end && is_scan_space(*begin))
                begin++;
            if (begin < end || at_eof)
                return begin < end;
            begin = end = buffer;
            end += read_source(source, buffer, READ_BLOCK, &result.read_error);
            at_eof = end == buffer;
        }
    };
    while (result.count < capacity) {
        if (!skip_space())
            break;
        // Most numbers are short: read them straight from the buffer within
        // a short window. A number that reaches the window's end, or a text
        // that reads as no number there, may go on beyond it: it is read
        // again as a whole token (refilling the buffer for it). The window
        // keeps the runtime's scanning of rare forms to a few bytes.
        float value;
        char* window = end - begin > SHORT_TOKEN ? begin + SHORT_TOKEN : end;
        const char* after = scan_float(begin, window, &value);
        const bool window_ends_text = (window < end && is_scan_space(*window)) || (window == end && at_eof);
        if ((after == window || after == nullptr) && !window_ends_text) {
            char* token_end = begin;
            for (;;) {
                while (token_end < end && !is_scan_space(*token_end))
                    token_end++;
                if (token_end < end || at_eof)
                    break;
                std::size_t kept = static_cast<std::size_t>(end - begin);
                if (kept == READ_BLOCK) {
                    result.too_long = true;
                    break;
                }
                std::memmove(buffer, begin, kept);
                begin = buffer;
                token_end = buffer + kept;
                std::size_t got = read_source(source, buffer + kept, READ_BLOCK - kept, &result.read_error);
                end = buffer + kept + got;
                at_eof = got == 0;
            }
            if (result.too_long)
                break;
            after = scan_float(begin, token_end, &value);
        }
        if (after == nullptr) {
            result.not_a_number = true;
            break;
        }
        out[result.count] = static_cast<float>(static_cast<double>(value) / CACHE_SCALE);
        result.count++;
        begin = const_cast<char*>(after);
    }
    // A full store: anything but white space after it is ignored, and said.
    if (result.count == capacity && !result.read_error)
        result.more_follows = skip_space();
    return result;
}

CacheParse parse_pulse_cache_bytes(const char* data, std::size_t size, float* out, int capacity)
{
    ByteSource source = memory_source(data, size);
    return parse_pulse_cache(&source, out, capacity);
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
    ByteSource source = stream_source(file);
    const CacheParse parsed = parse_pulse_cache(&source, app.PulseStore, SAMPLE_COUNT);
    const int count = parsed.count;
    bool read_error = parsed.read_error || std::ferror(file) != 0;
    std::fclose(file);
    // Elements without a number keep their value, divided like the rest: a
    // zero becomes -0.0, as it does for a "0" in the file.
    for (int i = count; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = static_cast<float>(static_cast<double>(app.PulseStore[i]) / CACHE_SCALE);

    if (count < SAMPLE_COUNT) {
        const char* why = read_error            ? "a read error"
                          : parsed.not_a_number ? "a text that is not a number"
                          : parsed.too_long     ? "a text too long to be a number"
                                                : "the end of the file";
        console_error("Warning: %s holds %d of %d values (it stops at %s); the other samples are 0.\n",
                      name, count, SAMPLE_COUNT, why);
    } else if (parsed.more_follows) {
        console_error("Warning: %s holds more than its %d values; what follows them was ignored.\n", name,
                      SAMPLE_COUNT);
    }
    console_print("Soubor nacten.\r\n");
    return 1;
}

void save_pulse_cache()
{
    char name[SHORT_NAME_BUFFER_SIZE];
    pulse_cache_name(name);
    // The writer replaces the cache only when every number was written.
    TextFile out;
    if (!text_file_open(&out, name)) {
        console_error("Can't open input file!\n");
        return;
    }
    for (int i = 0; i < SAMPLE_COUNT; i++)
        text_file_put_fixed6(&out, static_cast<double>(app.PulseStore[i]) * CACHE_SCALE, "\n");
    // The message names the temporary file, which is the one that failed.
    int error = 0;
    if (!text_file_finish(&out, &error)) {
        text_file_report(out.temp, error);
        console_error("The pulse cache was not saved; %s is unchanged.\n", name);
        return;
    }
    console_print("Data ulozena.\r\n");
}
