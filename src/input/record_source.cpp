// The record source: the table of formats, reading a file into a pulse
// block, and the carry of files read out of order. Reads and writes no
// AppState field.
#include "input/record_source.h"

#include <algorithm>
#include <cstring>

namespace {

static_assert(PULSE_SLOTS_MAX == RECORD_SLOTS_MAX, "a block holds every pulse a record file may have");

// A text record file starts with header lines ("#...") or sample lines: a
// sign, digits, a point. Binary formats start with bytes no text holds.
bool recognise_awd(const char* head, std::size_t size)
{
    if (size == 0)
        return false;
    for (std::size_t i = 0; i < size; i++) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return false;
    }
    return head[0] == '#' || head[0] == '-' || head[0] == '+' || head[0] == ' ' || (head[0] >= '0' && head[0] <= '9');
}

// The digitizer's text files, read as the window's import reads them into
// its zeroed store: the slots of a pulse that no line reached hold 0, not
// what the file before left in the block; then the baseline where one is
// asked for (the padding keeps its 0), then the smoothing.
void read_awd(const RecordSource& source, const char* path, RecordCarry* carry, PulseBlock* block,
              RecordReport* report)
{
    const RecordLayout& layout = source.layout;
    std::uint64_t stamps[RECORD_STAMPS];
    // The reader marks each damaged segment in the flags, 1 or 0: made
    // PULSE_FLAG_UNREADABLE below.
    std::uint8_t* damaged = block->flags.data();
    report->file = read_record_path_stamped(path, layout, block->raw.data(), block->raw.size(), carry, stamps,
                                            nullptr, nullptr, damaged);
    const RecordFileResult& r = report->file;
    const int per = layout.samples_per_segment;
    const int pulses = r.opened ? (r.samples_placed + per - 1) / per : 0;
    const std::size_t slots = static_cast<std::size_t>(layout.slots_per_pulse);
    for (int p = 0; p < pulses; p++) {
        float* pulse = &block->raw[static_cast<std::size_t>(p) * slots];
        const int filled = p == pulses - 1 && r.samples_placed % per != 0 ? r.samples_placed % per : per;
        std::fill(pulse + filled, pulse + slots, 0.0f);
        if (source.subtract_baseline)
            subtract_volts_baseline(pulse, filled, source.volts);
    }
    if (source.volts.smooth)
        smooth_pulses_into(block->raw.data(), block->samples.data(), pulses, layout.slots_per_pulse);
    else
        std::copy_n(block->raw.begin(), static_cast<std::size_t>(pulses) * slots, block->samples.begin());
    // The stamp at a pulse's place among the 99 after the section line; the
    // 100th pulse has none.
    for (int p = 0; p < pulses; p++) {
        block->time_ps[static_cast<std::size_t>(p)] = p < RECORD_STAMPS ? stamps[p] : 0;
        block->pulse_in_file[static_cast<std::size_t>(p)] = p + 1;
        damaged[p] = damaged[p] != 0 ? PULSE_FLAG_UNREADABLE : 0;
    }
    block->pulses = pulses;
    block->content = PULSE_WAVEFORMS;
    block->has_time = true;
    report->pulses = pulses;
    report->span_ms = record_span_ms(r);
}

}  // namespace

const RecordFormat RECORD_FORMATS[] = {
    {"awd", "DC440 text records", ".awd", recognise_awd, read_awd},
};
const int RECORD_FORMAT_COUNT = static_cast<int>(sizeof RECORD_FORMATS / sizeof RECORD_FORMATS[0]);

const RecordFormat* find_record_format(const char* name)
{
    for (const RecordFormat& format : RECORD_FORMATS)
        if (std::strcmp(format.name, name) == 0)
            return &format;
    return nullptr;
}

const RecordFormat* recognise_record_format(const char* head, std::size_t size)
{
    for (const RecordFormat& format : RECORD_FORMATS)
        if (format.recognise(head, size))
            return &format;
    return nullptr;
}

RecordSource awd_record_source(const RecordLayout& layout, int channel)
{
    RecordSource source;
    source.format = &RECORD_FORMATS[0];
    source.layout = layout;
    source.channel = channel;
    return source;
}

bool allocate_source_block(const RecordSource& source, PulseBlock* block)
{
    if (!record_layout_valid(source.layout) ||
        !allocate_pulse_block(block, source.layout.segments_per_file, source.layout.slots_per_pulse))
        return false;
    std::fill(block->channel.begin(), block->channel.end(), source.channel);
    return true;
}

void read_record_block(const RecordSource& source, const char* path, RecordCarry* carry, PulseBlock* block,
                       RecordReport* report)
{
    *report = RecordReport{};
    block->pulses = 0;
    // A block sized for other files is not read into: it would not hold
    // their pulses as they are laid out.
    if (block->slots != source.layout.slots_per_pulse || block->capacity < source.layout.segments_per_file)
        return;
    source.format->read(source, path, carry, block, report);
}

bool carry_used(const RecordFileResult& r)
{
    return r.opened && (r.leading_repeats > 0 || r.stamps_used_carry);
}

static bool same_carry(const RecordCarry& a, const RecordCarry& b)
{
    // The sample value bit for bit: -0.0 and 0.0 are different values here.
    return std::memcmp(&a.sample_value, &b.sample_value, sizeof a.sample_value) == 0 &&
           a.stamp_high == b.stamp_high && a.stamp_low == b.stamp_low && a.last_stamp == b.last_stamp;
}

bool settle_carry(const RecordFileResult& r, const RecordCarry& read_with, const RecordCarry& read_out,
                  RecordCarry* carry)
{
    if (same_carry(read_with, *carry)) {
        *carry = read_out;
        return true;
    }
    if (carry_used(r))
        return false;
    // What the file set itself it handed on; the rest passes through it.
    if (r.opened && r.samples_placed > r.leading_repeats)  // a sample line gave a number
        carry->sample_value = read_out.sample_value;
    if (r.opened && r.stamp_seen) {
        carry->stamp_high = read_out.stamp_high;
        carry->stamp_low = read_out.stamp_low;
        carry->last_stamp = read_out.last_stamp;
    }
    return true;
}
