// Fuzz target for one digitizer record file, read from memory the way the
// import reads each file: any bytes, with the window program's layout or a
// small one that the first byte picks (so that full files, dropped lines
// and long pulses are reached with short inputs), then split in two files
// that hand their carry on, then line by line. The reader must never crash,
// read or write out of its buffer, and what it reports must agree with
// itself; lines read in one block (where most are read straight from it)
// must read as each line read alone, and mark the same segments damaged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "input/awd_reader.h"

static void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

static void check_result(const RecordFileResult& r, const RecordLayout& layout, std::size_t size)
{
    const int room = layout.samples_per_segment * layout.segments_per_file;
    check(r.opened && !r.read_error);
    check(r.bytes == size);
    check(r.samples_placed >= 0 && r.samples_placed <= room);
    check(r.dropped == 0 || r.samples_placed == room);
    check(r.leading_repeats >= 0 && static_cast<std::uint64_t>(r.leading_repeats) <= r.numberless);
    check(r.numberless + r.truncated <= static_cast<std::uint64_t>(r.samples_placed));
    check(r.binary_bytes <= size);
    check(r.stamp_99_count == 0 || r.stamp_seen);
}

static bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The text with one sample slot per line, read whole and then each line on
// its own with the carry of the lines before it.
static void check_line_by_line(const char* data, std::size_t size)
{
    if (size > 100000)
        return;
    // Room for every piece, so that no line is dropped: a piece holds at
    // least one byte.
    RecordLayout layout;
    layout.samples_per_segment = 1;
    layout.slots_per_pulse = 1;
    layout.segments_per_file = static_cast<int>(size) + 1;
    std::vector<float> whole(size + 1, 7.0f);
    std::vector<float> alone = whole;
    std::vector<std::uint8_t> whole_damaged(size + 1), alone_damaged(size + 1), line_damaged(size + 2);
    RecordCarry whole_carry;
    const RecordFileResult w = read_record_bytes(data, size, layout, whole.data(), whole.size(), &whole_carry,
                                                 nullptr, nullptr, whole_damaged.data());
    RecordCarry carry;
    std::size_t placed = 0;
    std::uint64_t numberless = 0, truncated = 0, binary = 0;
    for (std::size_t begin = 0; begin < size;) {
        const void* newline = std::memchr(data + begin, '\n', size - begin);
        const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1 : size;
        // Room for every piece of the line and the segment after it: no
        // line is dropped, and the marks cost the line's length only.
        RecordLayout one = layout;
        one.segments_per_file = static_cast<int>(std::min(whole.size() - placed, end - begin + 1));
        const RecordFileResult r = read_record_bytes(data + begin, end - begin, one, alone.data() + placed,
                                                     alone.size() - placed, &carry, nullptr, nullptr,
                                                     line_damaged.data());
        // A header line marks the segment the next sample fills.
        for (std::size_t k = 0; k <= static_cast<std::size_t>(r.samples_placed) &&
                                k < static_cast<std::size_t>(one.segments_per_file);
             k++)
            alone_damaged[placed + k] |= line_damaged[k];
        placed += static_cast<std::size_t>(r.samples_placed);
        numberless += r.numberless;
        truncated += r.truncated;
        binary += r.binary_bytes;
        begin = end;
    }
    check(static_cast<std::size_t>(w.samples_placed) == placed);
    check(w.numberless == numberless && w.truncated == truncated && w.binary_bytes == binary);
    check(same_bits(whole_carry.sample_value, carry.sample_value));
    for (std::size_t k = 0; k < whole.size(); k++)
        check(same_bits(whole[k], alone[k]));
    check(whole_damaged == alone_damaged);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned pick = bytes[0];
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    size--;
    RecordLayout layout;
    if (pick & 1) {
        layout.samples_per_segment = 1 + (pick >> 1) % 7;
        layout.segments_per_file = 1 + (pick >> 4) % 5;
        layout.slots_per_pulse = layout.samples_per_segment + (pick >> 3) % 3;
    }
    // Exactly the buffer the layout needs: ASan sees any write beyond it.
    std::vector<float> pulses(static_cast<std::size_t>(layout.segments_per_file * layout.slots_per_pulse), 7.0f);
    RecordCarry carry;
    std::vector<std::uint8_t> damaged(static_cast<std::size_t>(layout.segments_per_file), 9);
    const RecordFileResult whole = read_record_bytes(data, size, layout, pulses.data(), pulses.size(), &carry,
                                                     nullptr, nullptr, damaged.data());
    check_result(whole, layout, size);
    // Marks only up to the segment the next sample would fill; a segment
    // with a line read other than as written, or that the file ended in,
    // is marked.
    const int per = layout.samples_per_segment;
    bool any = false;
    for (std::size_t k = 0; k < damaged.size(); k++) {
        check(damaged[k] <= 1);
        check(damaged[k] == 0 || static_cast<int>(k) <= whole.samples_placed / per);
        any = any || damaged[k] != 0;
    }
    check(whole.numberless + whole.truncated == 0 || any);
    check(whole.samples_placed % per == 0 || damaged[static_cast<std::size_t>(whole.samples_placed / per)] == 1);
    smooth_pulses(pulses.data(), layout.segments_per_file, layout.slots_per_pulse);

    // Two files in a row: the second starts from what the first handed on.
    const std::size_t half = size / 2;
    RecordCarry chain;
    check_result(read_record_bytes(data, half, layout, pulses.data(), pulses.size(), &chain), layout, half);
    const RecordCarry between = chain;
    const RecordFileResult second =
        read_record_bytes(data + half, size - half, layout, pulses.data(), pulses.size(), &chain);
    check_result(second, layout, size - half);
    // A second file whose stamps took nothing from the carry gives the same
    // stamps whatever came before it.
    if (!second.stamps_used_carry && second.stamp_seen) {
        RecordCarry other;
        other.stamp_high = between.stamp_high + 1;
        other.stamp_low = between.stamp_low + 1;
        const RecordFileResult again =
            read_record_bytes(data + half, size - half, layout, pulses.data(), pulses.size(), &other);
        check(again.first_stamp == second.first_stamp && again.last_stamp == second.last_stamp);
    }
    check_line_by_line(data, size);
    return 0;
}
