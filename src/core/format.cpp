// Formatting into fixed text buffers, and the console.
#include "core/format.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

static bool format_into(char* buffer, std::size_t size, const char* format, va_list args)
{
    // With no room even for the terminator nothing is written, and the buffer is left as it was.
    if (size == 0)
        return false;
    int n = std::vsnprintf(buffer, size, format, args);
    if (n < 0) {
        // On a formatting error the buffer is emptied, so callers never read a half-written text.
        buffer[0] = '\0';
        return false;
    }
    // vsnprintf returns the length the whole text needs, without the terminator, and writes at
    // most size - 1 characters plus the terminator: with size 8 an 8-character text gives n 8, so
    // false, and the buffer holds its first 7.
    return static_cast<std::size_t>(n) < size;
}

bool format_text(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool fitted = format_into(buffer, size, format, args);
    va_end(args);
    return fitted;
}

bool format_name(char (&buffer)[NAME_BUFFER_SIZE], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool fitted = format_into(buffer, sizeof buffer, format, args);
    va_end(args);
    return fitted;
}

bool format_short_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool fitted = format_into(buffer, sizeof buffer, format, args);
    va_end(args);
    return fitted;
}

namespace {
std::atomic<bool> print_muted{false};
}  // namespace

void console_print_mute(bool muted)
{
    print_muted.store(muted);
}

void console_print(const char* format, ...)
{
    // Muting silences console_print only; console_error still writes to stderr.
    if (print_muted.load())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void console_error(const char* format, ...)
{
    // stdout first, so that a console that shows both keeps the order.
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
