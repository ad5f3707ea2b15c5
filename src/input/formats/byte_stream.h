// The read buffer of the digitizer format readers: a file (or bytes in
// memory) comes in through one fixed buffer in reads of 256 KiB; a reader asks for
// the next n bytes in one piece, looks at them in place and moves past them.
// The memory is the buffer's, whatever the file's size. Reads and writes no
// AppState field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/byte_source.h"

// Bytes asked of the source at a time (more when one request needs more):
// what was read is still in the processor's second-level cache when the
// reader decodes it.
constexpr std::size_t STREAM_READ_STEP = std::size_t{1} << 18;

struct ByteStream {
    ByteSource source;
    char* buffer;          // the reader's buffer, `capacity` bytes
    std::size_t capacity;
    std::size_t begin;     // unread bytes are buffer[begin, end)
    std::size_t end;
    std::uint64_t offset;  // the file offset of buffer[begin]
    bool source_ended;     // the source gave its last byte (or failed)
    bool read_error;       // a read of the file failed
};

// Starts reading `source` through buffer[0, capacity).
void stream_start(ByteStream* stream, ByteSource source, char* buffer, std::size_t capacity);

// Makes the next n bytes (n <= capacity) readable at stream_bytes() in one
// piece, reading more when needed. Returns how many are readable: n or more,
// or fewer only at the end of the source.
std::size_t stream_need(ByteStream* stream, std::size_t n);

// The unread bytes and their number, without reading.
inline const unsigned char* stream_bytes(const ByteStream& stream)
{
    return reinterpret_cast<const unsigned char*>(stream.buffer + stream.begin);
}
inline std::size_t stream_buffered(const ByteStream& stream)
{
    return stream.end - stream.begin;
}

// Moves past n bytes (n <= stream_buffered).
inline void stream_take(ByteStream* stream, std::size_t n)
{
    stream->begin += n;
    stream->offset += n;
}

// Moves past n bytes, reading past the buffer as far as needed. Returns how
// many were passed: n, or fewer when the source ended first.
std::uint64_t stream_skip(ByteStream* stream, std::uint64_t n);

// True when no byte is left.
inline bool stream_at_end(ByteStream* stream)
{
    return stream_need(stream, 1) == 0;
}
