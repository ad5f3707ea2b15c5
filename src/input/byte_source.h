// Where a reader's bytes come from: an open stream, or a buffer in memory
// (the fuzz targets and callers that hold a file already). Reads and writes
// no AppState field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct ByteSource {
    std::FILE* file;         // read when not null, at most `stream_left` more bytes
    std::uint64_t stream_left;
    const char* data;        // else [data, data + size) from `position` on
    std::size_t size;
    std::size_t position;
};

// The stream from its position to its end, or to at most `limit` bytes on
// (a part of a file read as a text of its own).
inline ByteSource stream_source(std::FILE* file, std::uint64_t limit = UINT64_MAX)
{
    return ByteSource{file, limit, nullptr, 0, 0};
}

inline ByteSource memory_source(const char* data, std::size_t size)
{
    return ByteSource{nullptr, 0, data, data != nullptr ? size : 0, 0};
}

// Copies up to `room` bytes of the source to `to`; returns how many, 0 at
// the end. Sets *error when a stream read failed.
inline std::size_t read_source(ByteSource* source, char* to, std::size_t room, bool* error)
{
    if (source->file != nullptr) {
        if (source->stream_left < room)
            room = static_cast<std::size_t>(source->stream_left);
        const std::size_t got = room > 0 ? std::fread(to, 1, room, source->file) : 0;
        if (got < room && std::ferror(source->file))
            *error = true;
        source->stream_left -= got;
        return got;
    }
    const std::size_t left = source->size - source->position;
    const std::size_t got = left < room ? left : room;
    if (got > 0)
        std::memcpy(to, source->data + source->position, got);
    source->position += got;
    return got;
}
