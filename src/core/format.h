// Formatting into fixed text buffers, and the console.
// Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <limits>

// Text buffers of format_name and format_short_name.
constexpr int NAME_BUFFER_SIZE = 50;
constexpr int SHORT_NAME_BUFFER_SIZE = 40;
// The longest "%d" text: "-2147483648". Buffers that must hold any int are
// sized with it.
constexpr int INT_TEXT_MAX = 11;
static_assert(INT_TEXT_MAX == std::numeric_limits<int>::digits10 + 2, "every digit of an int and its sign");

// printf-style formatting into a caller's buffer of `size` bytes. Never writes
// past the buffer: a text that does not fit is cut to size - 1 characters.
// Returns true when the whole text fitted; callers that use the text as a
// file name must not use a cut one.
bool format_text(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The two buffers the screen texts and file names are made in: 50 and 40
// bytes. Same result as format_text.
bool format_name(char (&buffer)[NAME_BUFFER_SIZE], const char* format, ...)
    __attribute__((format(printf, 2, 3)));
bool format_short_name(char (&buffer)[SHORT_NAME_BUFFER_SIZE], const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A line on stdout, or on stderr, sent at once: users pipe and tail the
// console, and GLUT may end the process at any moment.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While muted, console_print prints nothing (console_error still does):
// tremola-batch --follow rewrites its results at every refresh and says so
// in one line of its own instead of the writers' lines. Off unless set;
// the window program never sets it.
void console_print_mute(bool muted);
