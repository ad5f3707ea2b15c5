// ABCD event files (.ade): 16-byte PSD events, little-endian: u64 time
// stamp, u16 qshort, u16 qlong, u16 baseline, u8 channel, u8 group
// counter. Charges without waveforms: qlong is the long gate's charge and
// the pulse's amplitude, qshort the short gate's. No AppState field.
#include "input/formats/reader_parts.h"

namespace {

constexpr std::size_t EVENT_BYTES = 16;
constexpr std::size_t AT_QSHORT = 8;
constexpr std::size_t AT_QLONG = 10;
constexpr std::size_t AT_CHANNEL = 14;

void decode_event(FormatReader* r, PulseBlock* block, const unsigned char* p)
{
    next_record(r);
    if (!channel_taken(r, p[AT_CHANNEL]))
        return;
    PulseFields f;
    f.channel = p[AT_CHANNEL];
    f.time_ps = stamp_to_ps(r, load_u64(p));
    f.charge_short = static_cast<float>(load_u16(p + AT_QSHORT));
    f.charge_long = static_cast<float>(load_u16(p + AT_QLONG));
    put_charges(r, block, f);
}

}  // namespace

bool open_abcd_ade(FormatReader* r)
{
    set_charges_shape(r);
    r->record_size = EVENT_BYTES;
    r->record_head = EVENT_BYTES;
    r->record_take = EVENT_BYTES;
    r->report.has_time = true;
    return true;
}

int read_abcd_ade(FormatReader* r, PulseBlock* block)
{
    // Events carry nothing to check them by; a line of text among them is
    // still told by its bytes (a time stamp's top byte is never printable).
    static constexpr RecordKind EVENTS = {nullptr, nullptr, decode_event, true};
    return read_records(r, block, EVENTS);
}
