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
#include "input/number_scan.h"

// The reader takes each number as -100000 times the sample (10 uV units, the
// digitizer's polarity); the writer writes the same scale so that a saved
// cache loads back as it was saved.
constexpr double CACHE_SCALE = -100000.0;
constexpr std::size_t READ_BLOCK = 1 << 16;
constexpr std::ptrdiff_t SHORT_TOKEN = 48;  // longer than any number a writer makes
// A cache smaller than this is read on one thread: a second would not pay
// for its start.
constexpr std::uintmax_t PARALLEL_MIN_BYTES = 1 << 16;

void pulse_cache_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE])
{
    format_short_name(buffer, "data/_data_%d.awd", FILE_COUNT);
}

namespace {

// What reading one byte range of the cache found.
struct CacheRange {
    int count = 0;              // numbers read
    bool read_error = false;    // a read failed
    bool not_a_number = false;  // stopped at a text that is not a number
    bool too_long = false;      // stopped at a text longer than a read block
};

// Reads numbers from `file` (from its position, at most `limit` bytes) into
// out[0..capacity) as samples, until the bytes end, `capacity` numbers are
// read, or a text is no number. The range behaves as a file of its own: its
// end is the end of the text. `buffer` holds READ_BLOCK + 1 bytes (the byte
// past a full block is scan_float's writable end).
CacheRange read_cache_range(std::FILE* file, std::uint64_t limit, float* out, int capacity, char* buffer)
{
    CacheRange range;
    auto read_some = [&](char* to, std::size_t room) {
        const std::size_t want = limit < room ? static_cast<std::size_t>(limit) : room;
        const std::size_t got = want > 0 ? std::fread(to, 1, want, file) : 0;
        limit -= got;
        return got;
    };
    char* begin = buffer;
    char* end = buffer;
    bool at_eof = false;
    int count = 0;
    while (count < capacity) {
        // Skip white space, refilling as needed.
        for (;;) {
            while (begin < end && is_scan_space(*begin))
                begin++;
            if (begin < end || at_eof)
                break;
            begin = end = buffer;
            end += read_some(buffer, READ_BLOCK);
            at_eof = end == buffer;
        }
        if (begin == end)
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
                    range.too_long = true;
                    break;
                }
                std::memmove(buffer, begin, kept);
                begin = buffer;
                token_end = buffer + kept;
                std::size_t got = read_some(buffer + kept, READ_BLOCK - kept);
                end = buffer + kept + got;
                at_eof = got == 0;
            }
            if (range.too_long)
                break;
            after = scan_float(begin, token_end, &value);
        }
        if (after == nullptr) {
            range.not_a_number = true;
            break;
        }
        out[count] = static_cast<float>(static_cast<double>(value) / CACHE_SCALE);
        count++;
        begin = const_cast<char*>(after);
    }
    range.count = count;
    range.read_error = std::ferror(file) != 0;
    return range;
}

// True when the range stopped before its end for a reason of its own: what
// follows it is then never read.
bool range_stopped(const CacheRange& r, int capacity)
{
    return r.count == capacity || r.read_error || r.not_a_number || r.too_long;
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
// (READ_BLOCK + 1 bytes). Everything is handed in: the thread allocates
// nothing, so it leaves no allocator arena of its own resident.
struct SecondHalf {
    std::FILE* file;
    float* out;
    char* buffer;
    CacheRange range;
};

void read_second_half(SecondHalf* half)
{
    half->range = read_cache_range(half->file, UINT64_MAX, half->out, SAMPLE_COUNT, half->buffer);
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

}  // namespace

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
    // the halves are read at once; the second half's numbers follow the
    // first's wherever it ends. Numbers never span a line end, so the values
    // and the place and reason of a stop are those of one reading from the
    // start: the second half counts only when the first ran to its end.
    const std::uint64_t split = threads >= 2 ? second_half_start(file, name) : 0;
    std::FILE* second_file = split > 0 ? open_second_half(name, split) : nullptr;
    CacheRange range;
    char buffer[READ_BLOCK + 1];
    if (second_file != nullptr) {
        // One block for the second half's values and its read buffer, given
        // back to the system as a whole after the load.
        constexpr std::size_t VALUES_BYTES = SAMPLE_COUNT * sizeof(float);
        std::unique_ptr<float[]> second_block(new float[(VALUES_BYTES + READ_BLOCK + 1) / sizeof(float) + 1]);
        float* second_values = second_block.get();
        char* second_buffer = reinterpret_cast<char*>(second_block.get()) + VALUES_BYTES;
        SecondHalf second{second_file, second_values, second_buffer, CacheRange{}};
        // Without a thread to be had, the halves are read one after the other.
        std::thread worker;
        try {
            worker = std::thread(read_second_half, &second);
        } catch (const std::system_error&) {
        }
        range = read_cache_range(file, split, app.PulseStore, SAMPLE_COUNT, buffer);
        if (worker.joinable())
            worker.join();
        else
            read_second_half(&second);
        std::fclose(second_file);
        if (!range_stopped(range, SAMPLE_COUNT)) {
            const int taken = std::min(second.range.count, SAMPLE_COUNT - range.count);
            std::memcpy(&app.PulseStore[range.count], second_values, static_cast<std::size_t>(taken) * sizeof(float));
            second.range.count = range.count + taken;
            range = second.range;
        }
    } else {
        range = read_cache_range(file, UINT64_MAX, app.PulseStore, SAMPLE_COUNT, buffer);
    }
    std::fclose(file);
    const int count = range.count;
    // Elements without a number keep their value, divided like the rest: a
    // zero becomes -0.0, as it does for a "0" in the file.
    for (int i = count; i < SAMPLE_COUNT; i++)
        app.PulseStore[i] = static_cast<float>(static_cast<double>(app.PulseStore[i]) / CACHE_SCALE);

    if (count < SAMPLE_COUNT) {
        const char* why = range.read_error     ? "a read error"
                          : range.not_a_number ? "a text that is not a number"
                          : range.too_long     ? "a text too long to be a number"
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
