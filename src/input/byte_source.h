// Where a reader's bytes come from: an open stream, or a buffer in memory
// (the fuzz targets and callers that hold a file already). Reads and writes
// no AppState field.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

struct ByteSource {
    std::FILE* file;    // read when not null
    const char* data;   // else [data, data + size) from `position` on
    std::size_t size;
    std::size_t position;
};

inline ByteSource stream_source(std::FILE* file)
{
    return ByteSource{file, nullptr, 0, 0};
}

inline ByteSource memory_source(const char* data, std::size_t size)
{
    return ByteSource{nullptr, data, data != nullptr ? size : 0, 0};
}

// Copies up to `room` bytes of the source to `to`; returns how many, 0 at
// the end. Sets *error when a stream read failed.
inline std::size_t read_source(ByteSource* source, char* to, std::size_t room, bool* error)
{
    if (source->file != nullptr) {
        const std::size_t got = std::fread(to, 1, room, source->file);
        if (got < room && std::ferror(source->file))
            *error = true;
        return got;
    }
    const std::size_t left = source->size - source->position;
    const std::size_t got = left < room ? left : room;
    if (got > 0)
        std::memcpy(to, source->data + source->position, got);
    source->position += got;
    return got;
}
