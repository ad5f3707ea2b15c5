// The pulse cache reader and writer.
// load_pulse_cache writes PulseStore; save_pulse_cache reads PulseStore.
#include "input/pulse_cache.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "core/app_state.h"
#include "core/format.h"
#include "core/text_file.h"
#include "input/byte_source.h"
#include "input/number_scan.h"

// The reader takes each number as -100000 times the sample (10 uV units, the
// digitizer's polarity); the writer writes the same scale so that a saved
// cache loads back as it was saved.
constexpr double CACHE_SCALE = -100000.0;

// The sample a cache number stands for.
static float cache_sample(float number)
{
    return static_cast<float>(static_cast<double>(number) / CACHE_SCALE);
}
constexpr std::size_t READ_BLOCK = 1 << 16;
constexpr std::ptrdiff_t SHORT_TOKEN = 48;  // longer than any number a writer makes
// How far a plain number (as the writer makes them) is looked for in one step;
// a longer one, or one at the end of the buffer, goes the general way.
constexpr std::ptrdiff_t PLAIN_NUMBER_REACH = 32;
static_assert(PLAIN_NUMBER_REACH < SHORT_TOKEN);
// A cache smaller than this is read on one thread: a second would not pay
// for its start.
constexpr std::uintmax_t PARALLEL_MIN_BYTES = 1 << 16;

void pulse_cache_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE])
{
    format_short_name(buffer, "data/_data_%d.awd", FILE_COUNT);
}

namespace {

// parse_pulse_cache through a read buffer of READ_BLOCK + 1 bytes (the byte
// past a full block is scan_float's writable end).
CacheParse parse_cache_text(ByteSource* source, float* out, int capacity, char* buffer)
{
    CacheParse result{};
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
        // The writer's own numbers, a sign and a short decimal followed by
        // white space, are read in one step; the rest as below.
        if (end - begin > PLAIN_NUMBER_REACH) {
            const char* after = scan_signed_short_decimal(begin, begin + PLAIN_NUMBER_REACH, &value);
            if (after != nullptr && is_scan_space(*after)) {
                out[result.count] = cache_sample(value);
                result.count++;
                begin = const_cast<char*>(after) + 1;
                continue;
            }
        }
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
        out[result.count] = cache_sample(value);
        result.count++;
        begin = const_cast<char*>(after);
    }
    // A full store: anything but white space after it is ignored, and said.
    if (result.count == capacity && !result.read_error)
        result.more_follows = skip_space();
    return result;
}

// Where the second half of the cache starts: just after the first line end
// at or past the middle, so that no number is cut. 0 when the file is too
// small to be worth a second thread, not a plain file, or has no line end
// there. Leaves the file at its start.
std::uint64_t second_half_start(std::FILE* file, const char* name)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(name, ec);
    if (ec || size < PARALLEL_MIN_BYTES || size > static_cast<std::uintmax_t>(LONG_MAX))
        return 0;
    const long middle = static_cast<long>(size / 2);
    std::uint64_t split = 0;
    if (std::fseek(file, middle, SEEK_SET) == 0) {
        char block[4096];
        std::uint64_t position = static_cast<std::uint64_t>(middle);
        while (split == 0) {
            const std::size_t got = std::fread(block, 1, sizeof block, file);
            if (got == 0)
                break;
            if (const void* newline = std::memchr(block, '\n', got))
                split = position + static_cast<std::uint64_t>(static_cast<const char*>(newline) - block) + 1;
            position += got;
        }
    }
    std::clearerr(file);
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return 0;
    return split;
}

// The second half, read on its own thread from its own stream (opened,
// unbuffered, at the start of the half) into `out` through `buffer`
// (READ_BLOCK + 1 bytes), as a text of its own. Everything is handed in: the
// thread allocates nothing, so it leaves no allocator arena of its own
// resident, and its stack stays small.
struct SecondHalf {
    std::FILE* file;
    float* out;
    char* buffer;
    CacheParse parsed;
};

void read_second_half(SecondHalf* half)
{
    ByteSource source = stream_source(half->file);
    half->parsed = parse_cache_text(&source, half->out, SAMPLE_COUNT, half->buffer);
    half->parsed.read_error = half->parsed.read_error || std::ferror(half->file) != 0;
}

// Opens the cache again for the second half, unbuffered (the reader reads
// whole blocks) and at its start; null when it cannot.
std::FILE* open_second_half(const char* name, std::uint64_t start)
{
    std::FILE* file = std::fopen(name, "rb");
    if (file != nullptr && (std::setvbuf(file, nullptr, _IONBF, 0) != 0 ||
                            std::fseek(file, static_cast<long>(start), SEEK_SET) != 0)) {
        std::fclose(file);
        file = nullptr;
    }
    return file;
}

// What one reading of the whole text finds, from its two halves: the first
// read into out[0..capacity), the second, a text of its own, into
// second_out[0..capacity). Numbers never span a line end, so the values and
// the place and reason of a stop are those of one reading from the start:
// the second half's numbers follow the first's only when the first ran to
// its end, and where the store fills, only whether more than white space
// follows counts. Copies the second half's numbers that are taken to out.
CacheParse join_halves(const CacheParse& first, const CacheParse& second, float* out, const float* second_out,
                       int capacity)
{
    if (first.read_error || first.not_a_number || first.too_long)
        return first;
    if (first.count == capacity) {
        CacheParse whole = first;
        whole.more_follows = first.more_follows || second.count > 0 || second.not_a_number || second.too_long;
        return whole;
    }
    const int taken = std::min(second.count, capacity - first.count);
    std::memcpy(&out[first.count], second_out, static_cast<std::size_t>(taken) * sizeof(float));
    CacheParse whole = second;
    whole.count = first.count + taken;
    if (whole.count == capacity && first.count > 0) {
        // The store filled inside the second half: the reading stops there.
        whole.more_follows = taken < second.count || second.not_a_number || second.too_long;
        whole.not_a_number = false;
        whole.too_long = false;
    }
    return whole;
}

}  // namespace

CacheParse parse_pulse_cache(ByteSource* source, float* out, int capacity)
{
    char buffer[READ_BLOCK + 1];
    return parse_cache_text(source, out, capacity, buffer);
}

CacheParse parse_pulse_cache_bytes(const char* data, std::size_t size, float* out, int capacity)
{
    ByteSource source = memory_source(data, size);
    return parse_pulse_cache(&source, out, capacity);
}

int load_pulse_cache(int threads)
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

    // With two threads, the text is cut at a line end near its middle and
    // the halves are read at once; join_halves gives what one reading from
    // the start gives.
    const std::uint64_t split = threads >= 2 ? second_half_start(file, name) : 0;
    std::FILE* second_file = split > 0 ? open_second_half(name, split) : nullptr;
    char buffer[READ_BLOCK + 1];
    CacheParse parsed;
    if (second_file != nullptr) {
        // One block for the second half's values and its read buffer, given
        // back to the system as a whole after the load.
        constexpr std::size_t VALUES_BYTES = SAMPLE_COUNT * sizeof(float);
        std::unique_ptr<float[]> second_block(new float[(VALUES_BYTES + READ_BLOCK + 1) / sizeof(float) + 1]);
        float* second_values = second_block.get();
        char* second_buffer = reinterpret_cast<char*>(second_block.get()) + VALUES_BYTES;
        SecondHalf second{second_file, second_values, second_buffer, CacheParse{}};
        // Without a thread to be had, the halves are read one after the other.
        std::thread worker;
        try {
            worker = std::thread(read_second_half, &second);
        } catch (const std::system_error&) {
        }
        ByteSource source = stream_source(file, split);
        CacheParse first = parse_cache_text(&source, app.PulseStore, SAMPLE_COUNT, buffer);
        first.read_error = first.read_error || std::ferror(file) != 0;
        if (worker.joinable())
            worker.join();
        else
            read_second_half(&second);
        std::fclose(second_file);
        parsed = join_halves(first, second.parsed, app.PulseStore, second_values, SAMPLE_COUNT);
    } else {
        ByteSource source = stream_source(file);
        parsed = parse_cache_text(&source, app.PulseStore, SAMPLE_COUNT, buffer);
        parsed.read_error = parsed.read_error || std::ferror(file) != 0;
    }
    std::fclose(file);
    const int count = parsed.count;
    const bool read_error = parsed.read_error;
    // Elements without a number keep their value, divided like the rest: a
    // zero becomes -0.0, as it does for a "0" in the file.
    for (int i = count; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = cache_sample(app.PulseStore[i]);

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
