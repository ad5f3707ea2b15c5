// What the live page shows of a followed measurement: the snapshot the
// batch program hands over after each refresh (plain data), the rates it
// shows, and the answers made from one snapshot, so that the page, its
// numbers and its pictures are always of the same refresh:
//   /  (and /index.html)   the page, which reloads itself every page_refresh_s
//   /status.json           the numbers, as JSON
//   /<name>.png            each picture of the latest refresh
//   /r<refresh>/<name>.png the pictures of one refresh, as the page of that
//                          refresh names them (kept for the next
//                          LIVE_KEPT_REFRESHES - 1 refreshes, so a page
//                          loaded just before a refresh still gets them)
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/live_http.h"

// Quality flags counted on the page, in the order of the PULSE_FLAG_* bits.
constexpr int LIVE_FLAG_KINDS = 4;
extern const char* const LIVE_FLAG_NAMES[LIVE_FLAG_KINDS];  // "pileup", "saturated", "baseline", "unreadable"

// One amplitude band's figure of merit.
struct LiveBand {
    double low = 0;   // edges, in the snapshot's amplitude unit
    double high = 0;
    std::uint64_t pulses = 0;
    bool has_fom = false;
    double fom = 0;
    double fom_uncertainty = 0;
    std::string status;  // without a FoM: why
};

// A picture, as PNG bytes.
struct LivePicture {
    std::string name;   // letters, digits, '_' and '-' (1 to LIVE_NAME_MAX): served as /<name>.png
    std::string title;  // what it shows: the page's caption and the image's text
    std::shared_ptr<const std::string> png;  // shared: an unchanged picture is not copied
};
constexpr std::size_t LIVE_NAME_MAX = 64;

// The state of the measurement after one refresh.
struct LiveSnapshot {
    std::uint64_t refresh = 0;  // 1, 2, ...; 0: before the first (the page says it waits)
    bool following = true;      // false: following has ended, these are the final results
    double elapsed_s = 0;       // since following started
    std::string data_dir;       // the folder followed
    std::uint64_t files = 0;    // files read
    std::uint64_t pulses = 0;   // pulses counted
    std::uint64_t bad = 0;      // pulses without a ratio (too large, or none)
    std::uint64_t flagged = 0;  // pulses with any quality flag
    std::uint64_t flag_counts[LIVE_FLAG_KINDS] = {};  // by flag
    double pulses_per_s = 0;    // live_rates
    double files_per_s = 0;
    std::string last_file;      // the last file read, "" before the first
    int tail_start = 0;
    int ratio_multiplier = 0;
    std::string amplitude_unit = "V";  // of the band edges: "V" or "keVee"
    std::vector<LiveBand> bands;
    std::vector<LivePicture> pictures;
    int page_refresh_s = 2;     // the page reloads itself this often (1 or more)
};

// The numbers as JSON: every field above but the pictures' bytes, which are
// given by their URLs; a number that is not finite is null.
std::string live_status_json(const LiveSnapshot& snapshot);

// The page: the numbers, the pictures of this refresh and the FoM table,
// reloading itself every page_refresh_s. Each number is in an element whose
// id names it (id="pulses", id="files", ...), and each picture is the image
// id="picture_<name>", for scripts and tests.
std::string live_page_html(const LiveSnapshot& snapshot);

// Every answer of the snapshot; the pictures of `previous` (may be null)
// stay under their /r<refresh>/ paths while they are of one of the last
// LIVE_KEPT_REFRESHES refreshes. A picture with a name that is not allowed,
// or without bytes, is left out.
constexpr std::uint64_t LIVE_KEPT_REFRESHES = 3;
std::shared_ptr<const LiveSite> make_live_site(const LiveSnapshot& snapshot, const LiveSite* previous);

// Text as a JSON string, quotes included: valid UTF-8 is kept, '"', '\' and
// control characters are escaped, and each byte that is not part of valid
// UTF-8 becomes \u00XX (its value, as ISO 8859-1 reads it): file names may
// hold any bytes.
std::string json_text(std::string_view text);

// Text for an HTML page: &, <, >, " and ' escaped, and bytes that are not
// valid UTF-8 read as ISO 8859-1, as json_text reads them.
std::string html_text(std::string_view text);

// Pulses and files per second over the last LIVE_RATE_WINDOW_S seconds of
// the counts given to live_rate_add (at each refresh).
constexpr double LIVE_RATE_WINDOW_S = 10.0;
constexpr int LIVE_RATE_SAMPLES = 64;
struct LiveRateMeter {
    struct Sample {
        double time_s;
        std::uint64_t pulses;
        std::uint64_t files;
    };
    Sample samples[LIVE_RATE_SAMPLES] = {};
    int count = 0;  // samples held, the latest last
};
void live_rate_add(LiveRateMeter* meter, double time_s, std::uint64_t pulses, std::uint64_t files);
// The rates between the oldest sample of the window (or the one just before
// it) and the latest; 0 without two samples apart in time.
void live_rates(const LiveRateMeter& meter, double* pulses_per_s, double* files_per_s);
