// Fuzz target for the texts of the live page: any bytes (a file or folder
// name may hold any) made into a JSON string and into HTML text. The JSON
// string must be valid UTF-8 without raw control characters and read back
// as exactly the bytes given (an escaped \u0080..\u00ff stands for a byte
// that was not UTF-8); the HTML text must be valid UTF-8 without a raw
// < > " ' or a & that starts no entity.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/live_page.h"

namespace {

// Valid UTF-8, checked here with the table of well-formed sequences.
bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        auto at = [&](std::size_t k, unsigned lo, unsigned hi) {
            if (i + k >= s.size())
                return false;
            const unsigned char c = static_cast<unsigned char>(s[i + k]);
            return c >= lo && c <= hi;
        };
        std::size_t length = 0;
        if (b <= 0x7F)
            length = 1;
        else if (b >= 0xC2 && b <= 0xDF && at(1, 0x80, 0xBF))
            length = 2;
        else if (b == 0xE0 && at(1, 0xA0, 0xBF) && at(2, 0x80, 0xBF))
            length = 3;
        else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && at(1, 0x80, 0xBF) && at(2, 0x80, 0xBF))
            length = 3;
        else if (b == 0xED && at(1, 0x80, 0x9F) && at(2, 0x80, 0xBF))
            length = 3;
        else if (b == 0xF0 && at(1, 0x90, 0xBF) && at(2, 0x80, 0xBF) && at(3, 0x80, 0xBF))
            length = 4;
        else if (b >= 0xF1 && b <= 0xF3 && at(1, 0x80, 0xBF) && at(2, 0x80, 0xBF) && at(3, 0x80, 0xBF))
            length = 4;
        else if (b == 0xF4 && at(1, 0x80, 0x8F) && at(2, 0x80, 0xBF) && at(3, 0x80, 0xBF))
            length = 4;
        else
            return false;
        i += length;
    }
    return true;
}

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes a JSON string of json_text stands for; false when it is not one.
bool read_back(const std::string& json, std::string* bytes)
{
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    for (std::size_t i = 1; i + 1 < json.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == 0x7F || c == '"')
            return false;
        if (c != '\\') {
            *bytes += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= json.size())
            return false;
        const char kind = json[++i];
        if (kind == '"' || kind == '\\') {
            *bytes += kind;
        } else if (kind == 'u' && i + 5 < json.size() && json[i + 1] == '0' && json[i + 2] == '0' &&
                   hex(json[i + 3]) >= 0 && hex(json[i + 4]) >= 0) {
            *bytes += static_cast<char>(hex(json[i + 3]) * 16 + hex(json[i + 4]));
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool entity_at(const std::string& html, std::size_t i)
{
    for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&#xFFFD;"})
        if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string json = json_text(input);
    std::string bytes;
    if (!valid_utf8(json) || !read_back(json, &bytes))
        __builtin_trap();
    // Nothing lost, nothing made up: the escapes stand for the bytes given.
    if (bytes != input)
        __builtin_trap();

    const std::string html = html_text(input);
    if (!valid_utf8(html))
        __builtin_trap();
    for (std::size_t i = 0; i < html.size(); i++) {
        const char c = html[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'' || (c == '&' && !entity_at(html, i)))
            __builtin_trap();
    }
    return 0;
}
