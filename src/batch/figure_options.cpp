// The checks of the figure options' values.
// Reads and writes no AppState field.
#include "batch/figure_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// A size in cm from text..end, the whole of it.
bool parse_cm(const char* text, const char* end, double* cm)
{
    // Accepts only when from_chars consumed the whole non-empty span and the value is finite and
    // within the bounds.
    const auto [p, ec] = std::from_chars(text, end, *cm);
    return ec == std::errc() && p == end && p != text && std::isfinite(*cm) && *cm >= MIN_FIGURE_CM &&
           *cm <= MAX_FIGURE_CM;
}

}  // namespace

bool parse_figure_kinds(const char* text, unsigned* kinds)
{
    unsigned found = 0;
    const char* p = text;
    while (true) {
        const char* comma = std::strchr(p, ',');
        // Each token runs to the next comma or the end, so "png," leaves an empty last token that
        // must match a name to pass.
        const std::size_t length = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        int kind = 0;
        // Comparing lengths first keeps a prefix such as "pn" from matching "png".
        while (kind < FIGURE_KIND_COUNT && !(std::strlen(FIGURE_KIND_NAMES[kind]) == length &&
                                             std::strncmp(p, FIGURE_KIND_NAMES[kind], length) == 0))
            kind++;
        if (kind == FIGURE_KIND_COUNT)
            return false;
        // OR-ing bits makes a repeated kind count once.
        found |= figure_kind_bit(static_cast<FigureKind>(kind));
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    *kinds = found;
    return true;
}

bool parse_figure_size(const char* text, FigureSize* size)
{
    // Splits at the first 'x'; "8x6x2" leaves "6x2" for the height, which parse_cm rejects as not
    // wholly consumed.
    const char* x = std::strchr(text, 'x');
    if (x == nullptr)
        return false;
    // Parsed into a local so *size stays as it was when either side fails.
    FigureSize parsed{};
    if (!parse_cm(text, x, &parsed.width_cm) || !parse_cm(x + 1, x + 1 + std::strlen(x + 1), &parsed.height_cm))
        return false;
    *size = parsed;
    return true;
}
