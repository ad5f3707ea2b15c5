// Telling valid UTF-8 from other bytes, for outputs that carry file names
// and command lines (any bytes) in formats that expect UTF-8 text.
// Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <string_view>

// The length (1 to 4) of the valid UTF-8 sequence at the start of text, or
// 0 when its first byte does not start one: a stray continuation byte, an
// overlong form, a surrogate (U+D800..U+DFFF), a value above U+10FFFF or a
// sequence cut short. text must not be empty.
std::size_t utf8_sequence_length(std::string_view text);

// True when every byte of text belongs to a valid UTF-8 sequence.
bool utf8_valid(std::string_view text);
