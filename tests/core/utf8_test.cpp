// Valid UTF-8 told from other bytes, at the edges of each sequence length.
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

namespace {

// Checks utf8_sequence_length, which gives the byte length of the valid UTF-8 sequence at the
// start of a string, or 0. The cases sit at the bounds of each length: overlong forms, surrogates,
// values above the last code point, lead bytes no form uses, and continuation bytes that are alone
// or missing. utf8_valid is then checked on whole texts.
TEST(Utf8, SequenceLengthsAtTheEdgesOfEachForm)
{
    const struct {
        std::string bytes;
        std::size_t length;  // of the sequence at the start, 0: not UTF-8
        const char* why;
    } cases[] = {
        {"a", 1, "ASCII"},
        {std::string(1, '\0'), 1, "a zero byte is ASCII too"},
        {"\x7f", 1, "the last one-byte form"},
        {"\xc2\x80", 2, "U+0080, the first two-byte form"},
        {"\xdf\xbf", 2, "U+07FF"},
        {"\xc3\xa9x", 2, "e acute, then more text"},
        {"\xc0\x80", 0, "overlong zero"},
        {"\xc1\xbf", 0, "overlong U+007F"},
        {"\xe0\xa0\x80", 3, "U+0800"},
        {"\xe0\x9f\xbf", 0, "overlong U+07FF in three bytes"},
        {"\xed\x9f\xbf", 3, "U+D7FF, below the surrogates"},
        {"\xed\xa0\x80", 0, "U+D800, a surrogate"},
        {"\xed\xbf\xbf", 0, "U+DFFF, a surrogate"},
        {"\xee\x80\x80", 3, "U+E000, above the surrogates"},
        {"\xef\xbf\xbf", 3, "U+FFFF"},
        {"\xf0\x90\x80\x80", 4, "U+10000"},
        {"\xf0\x8f\xbf\xbf", 0, "overlong U+FFFF in four bytes"},
        {"\xf4\x8f\xbf\xbf", 4, "U+10FFFF, the last code point"},
        {"\xf4\x90\x80\x80", 0, "above U+10FFFF"},
        {"\xf5\x80\x80\x80", 0, "a lead byte that no form has"},
        {"\xff", 0, "never in UTF-8"},
        {"\x80", 0, "a continuation byte alone"},
        {"\xe2\x82", 0, "cut short at the end"},
        {"\xe2\x82x", 0, "cut short by ASCII"},
        {"\xf0\x9f\x98", 0, "four-byte form cut short"},
    };
    // Only the start of each string is judged: text after a complete sequence does not change its
    // length.
    for (const auto& c : cases)
        EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << c.why;
}

TEST(Utf8, WholeTexts)
{
    // The empty text is valid; a lead byte at the very end makes the whole text invalid.
    EXPECT_TRUE(utf8_valid(""));
    EXPECT_TRUE(utf8_valid("DC440 Ch1_1.awd"));
    EXPECT_TRUE(utf8_valid("m\xc4\x9b\xc5\x99" "en\xc3\xad"));  // "měření" in UTF-8
    EXPECT_FALSE(utf8_valid("m\xec\xf8" "en\xed"));               // and in ISO 8859-2
    EXPECT_FALSE(utf8_valid("ok\xc3"));
}

}  // namespace
