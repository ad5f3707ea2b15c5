// Fast, exact text output for the result writers.
#include "core/text_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/format.h"

char* put_int(char* p, int value)
{
    return std::to_chars(p, p + 11, value).ptr;
}

char* put_fixed6(char* p, double value)
{
    // to_chars gives the same correctly rounded digits as glibc's "%f", and
    // "-0.000000" for negative zero; "inf" and "nan" are spelt alike too,
    // except that printf writes "-nan" for a NaN with the sign bit set.
    auto result = std::to_chars(p, p + NUMBER_TEXT_MAX, value, std::chars_format::fixed, 6);
    return result.ptr;
}

bool text_file_open(TextFile* out, const char* name)
{
    out->name = name;
    out->used = 0;
    out->failed = false;
    out->file = std::fopen(name, "wb");
    return out->file != nullptr;
}

static void flush_buffer(TextFile* out)
{
    if (out->used == 0)
        return;
    if (!out->failed && std::fwrite(out->buffer, 1, out->used, out->file) != out->used)
        out->failed = true;
    out->used = 0;
}

char* text_file_reserve(TextFile* out, std::size_t need)
{
    if (TEXT_FILE_BUFFER - out->used < need)
        flush_buffer(out);
    return out->buffer + out->used;
}

void text_file_commit(TextFile* out, char* end)
{
    out->used = static_cast<std::size_t>(end - out->buffer);
}

void text_file_put(TextFile* out, const char* text, std::size_t length)
{
    while (length > 0) {
        std::size_t room = TEXT_FILE_BUFFER - out->used;
        if (room == 0) {
            flush_buffer(out);
            room = TEXT_FILE_BUFFER;
        }
        std::size_t n = length < room ? length : room;
        std::memcpy(out->buffer + out->used, text, n);
        out->used += n;
        text += n;
        length -= n;
    }
}

void text_file_puts(TextFile* out, const char* text)
{
    text_file_put(out, text, std::strlen(text));
}

void text_file_put_int(TextFile* out, int value, const char* after)
{
    std::size_t tail = std::strlen(after);
    char* p = text_file_reserve(out, 11 + tail);
    p = put_int(p, value);
    std::memcpy(p, after, tail);
    text_file_commit(out, p + tail);
}

void text_file_put_fixed6(TextFile* out, double value, const char* after)
{
    std::size_t tail = std::strlen(after);
    char* p = text_file_reserve(out, NUMBER_TEXT_MAX + tail);
    p = put_fixed6(p, value);
    std::memcpy(p, after, tail);
    text_file_commit(out, p + tail);
}

bool text_file_close(TextFile* out)
{
    if (out->file == nullptr)
        return false;
    flush_buffer(out);
    int saved_errno = 0;
    if (!out->failed && std::fflush(out->file) != 0)
        out->failed = true;
    if (out->failed || std::ferror(out->file))
        saved_errno = errno;
    bool closed = std::fclose(out->file) == 0;
    if (!closed && saved_errno == 0)
        saved_errno = errno;
    out->file = nullptr;
    if (out->failed || !closed || saved_errno != 0) {
        console_error("Can't write output file %s! (%s)\n", out->name,
                      saved_errno ? std::strerror(saved_errno) : "write failed");
        return false;
    }
    return true;
}
