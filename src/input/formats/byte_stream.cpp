// The format readers' fixed read buffer over a file or bytes in memory.
// Touches only the stream and the buffer it is given.
#include "input/formats/byte_stream.h"

#include <algorithm>
#include <cstring>

void stream_start(ByteStream* stream, ByteSource source, char* buffer, std::size_t capacity)
{
    *stream = ByteStream{source, buffer, capacity, 0, 0, 0, false, false};
}

std::size_t stream_need(ByteStream* stream, std::size_t n)
{
    if (n > stream->capacity)
        n = stream->capacity;
    if (stream->end - stream->begin >= n || stream->source_ended)
        return stream->end - stream->begin;
    // Move what is left to the front, then read READ_STEP at a time until
    // n bytes are there: reads big enough to be few, small enough that
    // what is read is decoded while it is still in the processor's cache
    // (filling all 4 MiB at once, the decoding found it in memory again).
    const std::size_t left = stream->end - stream->begin;
    if (stream->begin > 0) {
        if (left > 0)
            std::memmove(stream->buffer, stream->buffer + stream->begin, left);
        stream->begin = 0;
        stream->end = left;
    }
    while (stream->end < n && !stream->source_ended) {
        bool error = false;
        const std::size_t room = stream->capacity - stream->end;
        const std::size_t step = std::max(n - stream->end, STREAM_READ_STEP);
        const std::size_t got =
            read_source(&stream->source, stream->buffer + stream->end, std::min(room, step), &error);
        stream->end += got;
        if (error)
            stream->read_error = true;
        if (got == 0 || error)
            stream->source_ended = true;
    }
    return stream->end - stream->begin;
}

std::uint64_t stream_skip(ByteStream* stream, std::uint64_t n)
{
    std::uint64_t passed = 0;
    while (passed < n) {
        std::size_t have = stream_buffered(*stream);
        if (have == 0) {
            have = stream_need(stream, 1);
            if (have == 0)
                break;
        }
        const std::uint64_t want = n - passed;
        const std::size_t step = want < have ? static_cast<std::size_t>(want) : have;
        stream_take(stream, step);
        passed += step;
    }
    return passed;
}
