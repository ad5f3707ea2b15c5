// The live page's answers, made once per refresh from the snapshot: the
// page itself, /status.json and the pictures under their paths; and the
// rates the page shows. Reads and writes no AppState field.
#include "batch/live_page.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/pulse_block.h"

// Entry k names the flag whose bit is 1 << k; the assertion below holds the pulse flag values to
// that order, so status.json's "flags" object and the page's counts line up with the bits.
const char* const LIVE_FLAG_NAMES[LIVE_FLAG_KINDS] = {"pileup", "saturated", "baseline", "unreadable"};
static_assert(PULSE_FLAG_PILEUP == 1 && PULSE_FLAG_SATURATED == 2 && PULSE_FLAG_BASELINE == 4 &&
                  PULSE_FLAG_UNREADABLE == 8,
              "LIVE_FLAG_NAMES follow the flag bits");

namespace {

// The flags as the page names them.
const char* const FLAG_TITLES[LIVE_FLAG_KINDS] = {"pile-up", "saturated", "baseline", "unreadable"};

// The length (1 to 4) of the valid UTF-8 sequence at the start of text, or
// 0: a stray continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF or a sequence cut short.
std::size_t utf8_length(std::string_view text)
{
    // Reads bytes as unsigned so the comparisons with 0x80 and above hold whatever the signedness
    // of char. byte(0) needs text to be non-empty, which each_character's loop ensures.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t value;
    // Leads 0xC0 and 0xC1 could only encode values below 0x80, and leads from 0xF5 up only values
    // above U+10FFFF. Both fall to the else branch and are refused. value starts with the payload
    // bits of the lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text.
    if (text.size() < length)
        return 0;
    // Each continuation byte must be 10xxxxxx and adds six bits: E2 82 AC gives 2, then 0x82, then
    // 0x20AC, with length 3.
    for (std::size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // This is the smallest value each length may carry; anything less is an overlong form (E0 80
    // 80 gives 0, below 0x800). Well-formed surrogates D800 to DFFF are refused too.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Calls `put` with each valid UTF-8 sequence of text as it is, and with the
// UTF-8 of U+00XX for each other byte.
template <typename Put>
void each_character(std::string_view text, Put put)
{
    while (!text.empty()) {
        std::size_t length = utf8_length(text);
        // A refused byte is re-encoded as the two-byte UTF-8 of U+00XX: 0xE9 gives C3 A9, because
        // 0xC0|(0xE9>>6) is 0xC3 and 0x80|0x29 is 0xA9. The first byte and the validity go to put
        // so callers can escape by them.
        if (length == 0) {
            const unsigned char b = static_cast<unsigned char>(text[0]);
            const char latin1[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
            put(std::string_view(latin1, 2), b, false);
            length = 1;
        } else {
            put(text.substr(0, length), static_cast<unsigned char>(text[0]), true);
        }
        text.remove_prefix(length);
    }
}

// The shortest text that reads back as the value; null when not finite.
std::string json_number(double value)
{
    // JSON has no NaN or infinity, so these become null.
    if (!std::isfinite(value))
        return "null";
    char text[64];
    // to_chars with no format gives the shortest form that reads back exactly. It writes no
    // terminator, so the end pointer bounds the string.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A number for the page with `decimals` decimals; a dash when not finite.
std::string shown(double value, int decimals)
{
    if (!std::isfinite(value))
        return "&ndash;";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A picture is served only when it has bytes and a name of 1 to LIVE_NAME_MAX ASCII letters,
// digits, '_' or '-'. Such a name goes into paths and HTML ids without escaping.
bool served(const LivePicture& picture)
{
    if (!picture.png || picture.name.empty() || picture.name.size() > LIVE_NAME_MAX)
        return false;
    for (char c : picture.name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string picture_path(const LiveSnapshot& s, const LivePicture& picture)
{
    // The refresh number makes each refresh's picture a new URL, which make_live_site may mark
    // fixed: refresh 7 and name "psd" give "/r7/psd.png".
    return "/r" + std::to_string(s.refresh) + "/" + picture.name + ".png";
}

// Band edges as the band tables give them: three decimals.
std::string band_text(const LiveBand& band)
{
    return shown(band.low, 3) + "&ndash;" + shown(band.high, 3);
}

}  // namespace

std::string json_text(std::string_view text)
{
    std::string out = "\"";
    each_character(text, [&](std::string_view character, unsigned char first, bool valid) {
        if (!valid || first < 0x20 || first == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(first));
            out += escaped;
        } else if (first == '"' || first == '\\') {
            out += '\\';
            out += static_cast<char>(first);
        } else {
            out += character;
        }
    });
    return out + "\"";
}

std::string html_text(std::string_view text)
{
    std::string out;
    // The validity flag is ignored: refused bytes come out as their U+00XX character. The five
    // escapes let the text stand in element content and in attributes quoted either way.
    each_character(text, [&](std::string_view character, unsigned char first, bool) {
        switch (first) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters other than tab and line ends are not text.
            if (first < 0x20 && first != '\t' && first != '\n' && first != '\r')
                out += "&#xFFFD;";
            else
                out += character;
        }
    });
    return out;
}

std::string live_status_json(const LiveSnapshot& s)
{
    std::string j = "{";
    // key puts a comma before each member except the first, since j.size() > 1 means something
    // follows the brace. Each statement below uses the comma operator to write the key and then
    // its value.
    auto key = [&](const char* name) {
        if (j.size() > 1)
            j += ",";
        j += "\"";
        j += name;
        j += "\":";
    };
    key("refresh"), j += std::to_string(s.refresh);
    key("following"), j += s.following ? "true" : "false";
    key("elapsed_s"), j += json_number(s.elapsed_s);
    key("data"), j += json_text(s.data_dir);
    key("files"), j += std::to_string(s.files);
    key("pulses"), j += std::to_string(s.pulses);
    key("bad_pulses"), j += std::to_string(s.bad);
    key("pulses_per_s"), j += json_number(s.pulses_per_s);
    key("files_per_s"), j += json_number(s.files_per_s);
    key("flagged_pulses"), j += std::to_string(s.flagged);
    // One member per flag name, zero counts included.
    key("flags"), j += "{";
    for (int k = 0; k < LIVE_FLAG_KINDS; k++)
        j += std::string(k > 0 ? "," : "") + "\"" + LIVE_FLAG_NAMES[k] + "\":" + std::to_string(s.flag_counts[k]);
    j += "}";
    key("last_file"), j += json_text(s.last_file);
    key("tail_start"), j += std::to_string(s.tail_start);
    key("ratio_multiplier"), j += std::to_string(s.ratio_multiplier);
    key("amplitude_unit"), j += json_text(s.amplitude_unit);
    key("bands"), j += "[";
    for (std::size_t b = 0; b < s.bands.size(); b++) {
        const LiveBand& band = s.bands[b];
        j += b > 0 ? ",{" : "{";
        j += "\"low\":" + json_number(band.low) + ",\"high\":" + json_number(band.high);
        j += ",\"pulses\":" + std::to_string(band.pulses);
        // A band without a FoM gives null for both the FoM and its uncertainty.
        j += ",\"fom\":" + (band.has_fom ? json_number(band.fom) : std::string("null"));
        j += ",\"fom_uncertainty\":" + (band.has_fom ? json_number(band.fom_uncertainty) : std::string("null"));
        j += ",\"status\":" + json_text(band.status) + "}";
    }
    j += "]";
    // This uses the same served() test as the page and make_live_site, so every path listed here
    // is one the site holds.
    key("pictures"), j += "{";
    bool first = true;
    for (const LivePicture& picture : s.pictures) {
        if (!served(picture))
            continue;
        j += std::string(first ? "" : ",") + json_text(picture.name) + ":" + json_text(picture_path(s, picture));
        first = false;
    }
    j += "}";
    return j + "}\n";
}

std::string live_page_html(const LiveSnapshot& s)
{
    // A page_refresh_s of zero or less reloads every second.
    const int reload = s.page_refresh_s >= 1 ? s.page_refresh_s : 1;
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Only a following run's page reloads itself; the final page stays as it is.
    if (s.following)
        h += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(reload) + "\">\n";
    h += "<title>Tremola live: " + html_text(s.data_dir) + "</title>\n";
    h += "<style>\n"
         "body { font-family: sans-serif; margin: 16px; color: #222; background: #fff; }\n"
         "table { border-collapse: collapse; margin-bottom: 12px; }\n"
         "th, td { padding: 2px 10px; border-bottom: 1px solid #ddd; }\n"
         "th { text-align: left; } td { text-align: right; }\n"
         ".pictures { display: flex; flex-wrap: wrap; gap: 16px; }\n"
         "figure { margin: 0; } img { display: block; max-width: 100%; }\n"
         "</style>\n</head>\n<body>\n";
    h += "<h1>Tremola live: " + html_text(s.data_dir) + "</h1>\n";
    h += "<p id=\"state\">";
    // Refresh 0 means nothing has been summed yet.
    if (s.refresh == 0)
        h += "Waiting for the first files.";
    else if (s.following)
        h += "Following, refresh <span id=\"refresh\">" + std::to_string(s.refresh) + "</span> after " +
             shown(s.elapsed_s, 0) + " s.";
    else
        h += "Following has ended: the final results, refresh <span id=\"refresh\">" + std::to_string(s.refresh) +
             "</span>.";
    h += "</p>\n<table id=\"summary\">\n";
    // title and id are literals, while value must already be HTML: numbers, a dash entity or
    // html_text output.
    auto row = [&](const char* title, const char* id, const std::string& value) {
        h += "<tr><th>" + std::string(title) + "</th><td id=\"" + id + "\">" + value + "</td></tr>\n";
    };
    row("pulses", "pulses", std::to_string(s.pulses));
    row("files", "files", std::to_string(s.files));
    row("pulses per second", "pulses_per_s", shown(s.pulses_per_s, 1));
    row("files per second", "files_per_s", shown(s.files_per_s, 2));
    // With 5 flagged pulses and counts {3, 0, 2, 0}, this cell reads "5 (pile-up 3, baseline 2)".
    std::string flags = std::to_string(s.flagged);
    if (s.flagged > 0) {
        std::string each;
        for (int k = 0; k < LIVE_FLAG_KINDS; k++)
            if (s.flag_counts[k] > 0)
                each += std::string(each.empty() ? "" : ", ") + FLAG_TITLES[k] + " " + std::to_string(s.flag_counts[k]);
        flags += " (" + each + ")";
    }
    row("flagged pulses", "flagged_pulses", flags);
    row("bad pulses", "bad_pulses", std::to_string(s.bad));
    row("last file read", "last_file", s.last_file.empty() ? "&ndash;" : html_text(s.last_file));
    h += "</table>\n<div class=\"pictures\">\n";
    for (const LivePicture& picture : s.pictures) {
        if (!served(picture))
            continue;
        // The name goes in unescaped, because served() admits only letters, digits, '_' and '-'.
        h += "<figure><img id=\"picture_" + picture.name + "\" src=\"" + picture_path(s, picture) + "\" alt=\"" +
             html_text(picture.title) + "\"><figcaption>" + html_text(picture.title) + "</figcaption></figure>\n";
    }
    h += "</div>\n";
    if (!s.bands.empty()) {
        h += "<h2>FoM by amplitude band, tail start " + std::to_string(s.tail_start) + ", multiplier " +
             std::to_string(s.ratio_multiplier) + "</h2>\n<table id=\"bands\">\n<tr><th>band (" +
             html_text(s.amplitude_unit) + ")</th><th>pulses</th><th>FoM</th><th>+/-</th><th></th></tr>\n";
        for (const LiveBand& band : s.bands) {
            h += "<tr><td>" + band_text(band) + "</td><td>" + std::to_string(band.pulses) + "</td>";
            if (band.has_fom)
                h += "<td>" + shown(band.fom, 3) + "</td><td>" + shown(band.fom_uncertainty, 3) + "</td>";
            else
                h += "<td>&ndash;</td><td>&ndash;</td>";
            h += "<td>" + html_text(band.status) + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "<p>";
    if (s.following)
        h += "This page reloads itself every " + std::to_string(reload) + " s. ";
    h += "It shows the measurement and takes no input. The numbers: <a href=\"/status.json\">status.json</a>.</p>\n";
    h += "</body>\n</html>\n";
    return h;
}

std::shared_ptr<const LiveSite> make_live_site(const LiveSnapshot& s, const LiveSite* previous)
{
    // "/" and "/index.html" share one page string, and neither is cached. A pulse count taken from
    // the page's own reloads counts both paths.
    auto site = std::make_shared<LiveSite>();
    site->refresh = s.refresh;
    const auto page = std::make_shared<const std::string>(live_page_html(s));
    site->resources["/"] = LiveResource{"text/html; charset=utf-8", page, false};
    site->resources["/index.html"] = LiveResource{"text/html; charset=utf-8", page, false};
    site->resources["/status.json"] =
        LiveResource{"application/json", std::make_shared<const std::string>(live_status_json(s)), false};
    if (previous != nullptr) {
        for (const auto& [path, resource] : previous->resources) {
            // "/r<refresh>/<name>.png" of an earlier refresh that is still kept.
            std::uint64_t refresh = 0;
            const char* first = path.data() + 2;
            const char* last = path.data() + path.size();
            // Only numbered picture paths are carried over. The page, status.json and the
            // unnumbered pictures are written anew below, and an unnumbered picture missing from
            // this snapshot is dropped.
            if (path.compare(0, 2, "/r") != 0)
                continue;
            const auto [end, error] = std::from_chars(first, last, refresh);
            // The number must parse and be followed by '/', so "/r5.png" is skipped. It must also
            // be older than this refresh and fewer than LIVE_KEPT_REFRESHES behind: at refresh 10
            // with 3 kept, /r8/ and /r9/ stay and /r7/ goes. A page loaded a little earlier still
            // finds its pictures.
            if (error == std::errc() && end != last && *end == '/' && refresh < s.refresh &&
                s.refresh - refresh < LIVE_KEPT_REFRESHES)
                site->resources[path] = resource;
        }
    }
    for (const LivePicture& picture : s.pictures) {
        if (!served(picture))
            continue;
        // The unnumbered path always holds the latest picture and so is never fixed. The numbered
        // one never changes and may be cached.
        site->resources["/" + picture.name + ".png"] = LiveResource{"image/png", picture.png, false};
        site->resources[picture_path(s, picture)] = LiveResource{"image/png", picture.png, true};
    }
    return site;
}

void live_rate_add(LiveRateMeter* meter, double time_s, std::uint64_t pulses, std::uint64_t files)
{
    // The meter keeps the last LIVE_RATE_SAMPLES samples, oldest first. When it is full, the
    // oldest is dropped by shifting the rest down one place.
    if (meter->count == LIVE_RATE_SAMPLES) {
        for (int i = 1; i < LIVE_RATE_SAMPLES; i++)
            meter->samples[i - 1] = meter->samples[i];
        meter->count--;
    }
    meter->samples[meter->count++] = LiveRateMeter::Sample{time_s, pulses, files};
}

void live_rates(const LiveRateMeter& meter, double* pulses_per_s, double* files_per_s)
{
    *pulses_per_s = 0;
    *files_per_s = 0;
    // Fewer than two samples give no span, so both rates stay 0.
    if (meter.count < 2)
        return;
    const LiveRateMeter::Sample& latest = meter.samples[meter.count - 1];
    // The oldest sample inside the window, or the one just before it when
    // none is (refreshes further apart than the window).
    int from = meter.count - 2;
    // from starts at the sample before the latest and moves back while the one before it lies
    // within the window. With a window of 10 and times 0, 5, 12 and 20, it stops at 12 (20 − 5 =
    // 15), so the span is 8.
    while (from > 0 && latest.time_s - meter.samples[from - 1].time_s <= LIVE_RATE_WINDOW_S)
        from--;
    const LiveRateMeter::Sample& oldest = meter.samples[from];
    const double span = latest.time_s - oldest.time_s;
    // This also catches equal, backward or NaN times, leaving the rates at 0.
    if (!(span > 0))
        return;
    // Counts only grow; a smaller one (a new run) gives no rate.
    if (latest.pulses >= oldest.pulses)
        *pulses_per_s = static_cast<double>(latest.pulses - oldest.pulses) / span;
    if (latest.files >= oldest.files)
        *files_per_s = static_cast<double>(latest.files - oldest.files) / span;
}
