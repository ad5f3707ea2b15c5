// The live page's answers made from one snapshot: JSON and HTML text of any
// bytes, /status.json byte for byte, the page's numbers and pictures, the
// paths of one refresh and the one before, and the rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "batch/live_page.h"

namespace {

// A snapshot at refresh 7 with two bands, one of them without a FoM, and two pictures. following
// keeps its default, which the status JSON shows as true.
LiveSnapshot small_snapshot()
{
    LiveSnapshot s;
    s.refresh = 7;
    s.elapsed_s = 14.5;
    s.data_dir = "data";
    s.files = 12;
    s.pulses = 1200;
    s.bad = 3;
    s.flagged = 5;
    // Flags 0 and 3 appear in the JSON as pileup and unreadable; flags 1 and 2 stay 0.
    s.flag_counts[0] = 4;
    s.flag_counts[3] = 1;
    s.pulses_per_s = 80;
    s.files_per_s = 0.8;
    s.last_file = "data/DC440 Ch1_12.awd";
    s.tail_start = 16;
    s.ratio_multiplier = 2;
    // Judging by the JSON, the fields are low, high, pulses, whether a FoM exists, fom,
    // uncertainty and status. The second band has no FoM and gives its reason instead.
    s.bands.push_back(LiveBand{0.05, 0.1, 400, true, 0.764, 0.021, ""});
    s.bands.push_back(LiveBand{0.1, 1.8, 797, false, 0, 0, "too few pulses"});
    // The PNG bytes sit behind shared pointers, so later sites built from this one can hold the
    // same bytes.
    s.pictures.push_back(LivePicture{"psd", "PSD heat map with the separation line",
                                     std::make_shared<const std::string>("PNG-psd")});
    s.pictures.push_back(LivePicture{"spectrum", "Amplitude spectrum", std::make_shared<const std::string>("PNG-sp")});
    return s;
}

}  // namespace

TEST(LivePage, JsonTextOfAnyBytes)
{
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"data", "\"data\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tline\nnul" + std::string(1, '\0') + "del\x7f", "\"tab\\u0009line\\u000anul\\u0000del\\u007f\""},
        {"M\xc4\x9b\xc5\x99" "en\xc3\xad", "\"M\xc4\x9b\xc5\x99" "en\xc3\xad\""},    // valid UTF-8 stays
        {"\xf0\x9f\x93\x88", "\"\xf0\x9f\x93\x88\""},                              // four bytes
        {"caf\xe9", "\"caf\\u00e9\""},                                             // ISO 8859-1 é
        {"\xff\xfe", "\"\\u00ff\\u00fe\""},
        {"\xc3", "\"\\u00c3\""},                                                   // cut short
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                                        // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},                             // a surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},                  // above U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_text(c.text), c.json) << c.text;
}

TEST(LivePage, HtmlTextOfAnyBytes)
{
    struct Case {
        std::string text;
        std::string html;
    } cases[] = {
        {"<script>alert('x') & \"y\"</script>", "&lt;script&gt;alert(&#39;x&#39;) &amp; &quot;y&quot;&lt;/script&gt;"},
        {"caf\xe9", "caf\xc3\xa9"},
        {"a\x01" "b", "a&#xFFFD;b"},
        {"M\xc4\x9b", "M\xc4\x9b"},
    };
    // The five markup characters become entities. A lone 0xE9 is read as ISO 8859-1 and written as
    // UTF-8 C3 A9, and the control byte 0x01 becomes a replacement character reference.
    for (const Case& c : cases)
        EXPECT_EQ(html_text(c.text), c.html) << c.text;
}

TEST(LivePage, StatusJsonHoldsEveryNumber)
{
    // Picture paths carry the refresh number, as in /r7/. The band without a FoM has null for both
    // fom and fom_uncertainty.
    const std::string expected =
        "{\"refresh\":7,\"following\":true,\"elapsed_s\":14.5,\"data\":\"data\",\"files\":12,\"pulses\":1200,"
        "\"bad_pulses\":3,\"pulses_per_s\":80,\"files_per_s\":0.8,\"flagged_pulses\":5,"
        "\"flags\":{\"pileup\":4,\"saturated\":0,\"baseline\":0,\"unreadable\":1},"
        "\"last_file\":\"data/DC440 Ch1_12.awd\",\"tail_start\":16,\"ratio_multiplier\":2,\"amplitude_unit\":\"V\","
        "\"bands\":[{\"low\":0.05,\"high\":0.1,\"pulses\":400,\"fom\":0.764,\"fom_uncertainty\":0.021,\"status\":\"\"},"
        "{\"low\":0.1,\"high\":1.8,\"pulses\":797,\"fom\":null,\"fom_uncertainty\":null,\"status\":\"too few pulses\"}],"
        "\"pictures\":{\"psd\":\"/r7/psd.png\",\"spectrum\":\"/r7/spectrum.png\"}}\n";
    EXPECT_EQ(live_status_json(small_snapshot()), expected);

    // Numbers that are not finite are null; an empty snapshot is still JSON.
    LiveSnapshot s;
    s.pulses_per_s = std::numeric_limits<double>::quiet_NaN();
    s.files_per_s = std::numeric_limits<double>::infinity();
    const std::string json = live_status_json(s);
    EXPECT_NE(json.find("\"pulses_per_s\":null,\"files_per_s\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"bands\":[],\"pictures\":{}}"), std::string::npos) << json;
}

TEST(LivePage, ThePageShowsTheNumbersAndThePicturesOfItsRefresh)
{
    // Pulses per second show one decimal (80.0), files per second two (0.80) and band limits
    // three. Flagged pulses list only the non-zero flags, and a band without a FoM shows dashes.
    const std::string page = live_page_html(small_snapshot());
    for (const char* part : {
             "<meta http-equiv=\"refresh\" content=\"2\">", "<td id=\"pulses\">1200</td>", "<td id=\"files\">12</td>",
             "<td id=\"pulses_per_s\">80.0</td>", "<td id=\"files_per_s\">0.80</td>",
             "<td id=\"flagged_pulses\">5 (pile-up 4, unreadable 1)</td>", "<td id=\"bad_pulses\">3</td>",
             "<td id=\"last_file\">data/DC440 Ch1_12.awd</td>", "<span id=\"refresh\">7</span>",
             "<img id=\"picture_psd\" src=\"/r7/psd.png\" alt=\"PSD heat map with the separation line\">",
             "<img id=\"picture_spectrum\" src=\"/r7/spectrum.png\"",
             "<h2>FoM by amplitude band, tail start 16, multiplier 2</h2>",
             "<tr><td>0.050&ndash;0.100</td><td>400</td><td>0.764</td><td>0.021</td><td></td></tr>",
             "<tr><td>0.100&ndash;1.800</td><td>797</td><td>&ndash;</td><td>&ndash;</td><td>too few pulses</td></tr>",
             "takes no input"})
        EXPECT_NE(page.find(part), std::string::npos) << part;

    // Before the first refresh; after following ended the page stays put.
    LiveSnapshot waiting;
    // A default snapshot gets the waiting text in place of numbers.
    EXPECT_NE(live_page_html(waiting).find("Waiting for the first files."), std::string::npos);
    LiveSnapshot final_set = small_snapshot();
    final_set.following = false;
    const std::string last = live_page_html(final_set);
    // With following false, the page drops its meta refresh, so the browser stops reloading.
    EXPECT_EQ(last.find("http-equiv=\"refresh\""), std::string::npos);
    EXPECT_NE(last.find("Following has ended"), std::string::npos);
    // A folder name is text, never markup.
    LiveSnapshot odd = small_snapshot();
    odd.data_dir = "<b>runs</b>";
    // The folder name goes into the title through HTML escaping.
    EXPECT_NE(live_page_html(odd).find("Tremola live: &lt;b&gt;runs&lt;/b&gt;</title>"), std::string::npos);
}

TEST(LivePage, TheSiteHoldsOneRefreshAndThePicturesOfTheTwoBefore)
{
    // Four sites are built in a row, each from the one before, at refreshes 7 to 10. The psd bytes
    // change at refresh 8, and refreshes 9 and 10 reuse them.
    LiveSnapshot s = small_snapshot();
    const auto first = make_live_site(s, nullptr);
    s.refresh = 8;
    s.pulses = 1300;
    s.pictures[0].png = std::make_shared<const std::string>("PNG-psd-8");
    const auto second = make_live_site(s, first.get());
    const std::string json_8 = live_status_json(s);
    s.refresh = 9;
    const auto third = make_live_site(s, second.get());
    s.refresh = 10;
    const auto fourth = make_live_site(s, third.get());

    // Returns "(none)" for a path the site does not hold.
    auto body = [](const LiveSite& site, const std::string& path) {
        const auto found = site.resources.find(path);
        return found == site.resources.end() ? std::string("(none)") : *found->second.body;
    };
    EXPECT_EQ(body(*second, "/psd.png"), "PNG-psd-8");
    EXPECT_EQ(body(*second, "/r8/psd.png"), "PNG-psd-8");
    EXPECT_EQ(body(*second, "/r7/psd.png"), "PNG-psd");     // a page of refresh 7 still gets its picture
    EXPECT_EQ(body(*third, "/r7/psd.png"), "PNG-psd");
    EXPECT_EQ(body(*third, "/r8/psd.png"), "PNG-psd-8");
    // The site at refresh 10 holds the versioned pictures of refreshes 8, 9 and 10 only.
    EXPECT_EQ(body(*fourth, "/r7/psd.png"), "(none)");      // but only for two refreshes more
    EXPECT_EQ(body(*fourth, "/r8/psd.png"), "PNG-psd-8");
    // The page twice and the numbers; the two latest pictures; those of 3 refreshes.
    EXPECT_EQ(fourth->resources.size(), 3u + 2 + 2 * 3);
    EXPECT_EQ(body(*second, "/status.json"), json_8);
    EXPECT_EQ(body(*second, "/"), body(*second, "/index.html"));
    EXPECT_EQ(second->resources.at("/r8/psd.png").content_type, "image/png");
    // Versioned paths are fixed, while the unversioned /psd.png changes with each refresh.
    EXPECT_TRUE(second->resources.at("/r8/psd.png").fixed);
    EXPECT_FALSE(second->resources.at("/psd.png").fixed);
    EXPECT_EQ(second->resources.at("/status.json").content_type, "application/json");
    EXPECT_EQ(second->resources.at("/").content_type, "text/html; charset=utf-8");
}

TEST(LivePage, PicturesWithNamesThatAreNotAllowedAreLeftOut)
{
    LiveSnapshot s;
    s.refresh = 1;
    const auto png = std::make_shared<const std::string>("PNG");
    // The refused names are a path with parent steps, an empty name, a space, a dot and one
    // character over LIVE_NAME_MAX. The accepted Heat_map-2 uses letters, a digit, an underscore
    // and a hyphen.
    for (const std::string& name : {std::string("../secret"), std::string(""), std::string("a b"),
                                    std::string("x.png"), std::string(LIVE_NAME_MAX + 1, 'a')})
        s.pictures.push_back(LivePicture{name, "refused", png});
    // A picture without bytes is left out as well.
    s.pictures.push_back(LivePicture{"empty", "no bytes", nullptr});
    s.pictures.push_back(LivePicture{"Heat_map-2", "good", png});
    const auto site = make_live_site(s, nullptr);
    EXPECT_EQ(site->resources.size(), 5u);  // /, /index.html, /status.json and the good picture twice
    EXPECT_EQ(site->resources.count("/Heat_map-2.png"), 1u);
    EXPECT_EQ(site->resources.count("/r1/Heat_map-2.png"), 1u);
    EXPECT_NE(live_status_json(s).find("\"pictures\":{\"Heat_map-2\":\"/r1/Heat_map-2.png\"}"), std::string::npos);
    // The captions of left-out pictures never reach the page.
    EXPECT_EQ(live_page_html(s).find("refused"), std::string::npos);
    EXPECT_EQ(live_page_html(s).find("no bytes"), std::string::npos);
}

TEST(LivePage, RatesOverTheLastTenSeconds)
{
    struct Case {
        const char* what;
        std::vector<LiveRateMeter::Sample> samples;
        double pulses_per_s;
        double files_per_s;
    } cases[] = {
        {"no sample", {}, 0, 0},
        {"one sample", {{2, 100, 1}}, 0, 0},
        {"two", {{2, 100, 1}, {4, 300, 3}}, 100, 1},
        {"the window drops what is older", {{0, 0, 0}, {10, 100, 10}, {12, 1100, 20}, {20, 1900, 28}}, 180, 1.8},
        {"refreshes further apart than the window", {{0, 0, 0}, {30, 600, 3}}, 20, 0.1},
        {"no time between", {{5, 0, 0}, {5, 100, 1}}, 0, 0},
        {"counts that went down", {{0, 500, 5}, {2, 100, 1}}, 0, 0},
    };
    // In the window case the latest sample is at 20 s and the window reaches back to 10 s:
    // (1900-100)/10 = 180 pulses/s and (28-10)/10 = 1.8 files/s. Two samples 30 s apart still give
    // 600/30 = 20 and 3/30 = 0.1. Fewer than two samples, no elapsed time or falling counts give
    // 0.
    for (const Case& c : cases) {
        LiveRateMeter meter;
        for (const LiveRateMeter::Sample& sample : c.samples)
            live_rate_add(&meter, sample.time_s, sample.pulses, sample.files);
        // Starting at -1 shows that live_rates writes both outputs even when the rate is 0.
        double pulses_per_s = -1, files_per_s = -1;
        live_rates(meter, &pulses_per_s, &files_per_s);
        EXPECT_DOUBLE_EQ(pulses_per_s, c.pulses_per_s) << c.what;
        EXPECT_DOUBLE_EQ(files_per_s, c.files_per_s) << c.what;
    }
    // A long run keeps the latest samples only.
    LiveRateMeter meter;
    // 1000 samples one second apart, at 50 pulses per second. The meter's count stops at
    // LIVE_RATE_SAMPLES and the rate stays 50.
    for (int t = 0; t < 1000; t++)
        live_rate_add(&meter, t, 50u * static_cast<unsigned>(t), 0);
    EXPECT_EQ(meter.count, LIVE_RATE_SAMPLES);
    double pulses_per_s, files_per_s;
    live_rates(meter, &pulses_per_s, &files_per_s);
    EXPECT_DOUBLE_EQ(pulses_per_s, 50);
}
