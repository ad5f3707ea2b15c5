/*
 * Reads back what a figure holds, for the figure tests. The PDF checks run poppler tools through
 * popen and read their output. The SVG check pulls <text> contents out by plain string search.
 * text_layout_fault and is_viridis both read pixels of an in-memory FigureImage through
 * figure_pixel, which indexes rgb at three bytes per pixel, row after row from the top.
 */
#include "support/figure_support.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "display/figure_kit.h"

std::string command_output(const std::string& command)
{
    std::string out;
    // A failed popen gives an empty string. Only stdout is read, which is why callers add 2>&1.
    // The exit status from pclose is ignored.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string pdf_text(const std::string& path)
{
    // The argument "-" sends the text to stdout.
    return command_output("pdftotext '" + path + "' - 2>&1");
}

std::string pdf_font_fault(const std::string& path)
{
    const std::string fonts = command_output("pdffonts '" + path + "' 2>&1");
    bool embedded_truetype = false;
    std::istringstream lines(fonts);
    // Any Type 3 line rejects the PDF at once. A TrueType line needs a " yes " field, as pdffonts
    // prints for an embedded font.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Type 3") != std::string::npos)
            return "a Type 3 font: " + fonts;
        if (line.find("TrueType") != std::string::npos && line.find(" yes ") != std::string::npos)
            embedded_truetype = true;
    }
    return embedded_truetype ? "" : "no embedded TrueType font: " + fonts;
}

std::vector<std::string> svg_texts(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string svg = s.str();
    std::vector<std::string> texts;
    for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        // start is the '>' ending the opening tag, attributes included. Nested markup such as
        // <tspan> stays in the content. The first malformed element ends the scan and drops the
        // rest.
        const std::size_t start = svg.find('>', at);
        const std::size_t end = svg.find("</text>", at);
        if (start == std::string::npos || end == std::string::npos || end < start)
            break;
        std::string text = svg.substr(start + 1, end - start - 1);
        // &amp; is decoded last, so "&amp;lt;" comes back as "&lt;" rather than "<".
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                        {"&quot;", "\""}, {"&amp;", "&"}})
            for (std::size_t e; (e = text.find(entity)) != std::string::npos;)
                text.replace(e, entity.size(), c);
        texts.push_back(text);
    }
    return texts;
}

FigurePixel figure_pixel(const FigureImage& image, int x, int y)
{
    // x and y must lie inside the image; the index is not checked.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return FigurePixel{image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

std::string text_layout_fault(const FigureImage& image)
{
    // Antialiasing of a line next to a box may reach into its edge pixels.
    constexpr double EDGE_PIXELS = 1.0;
    // A pixel counts as paper only when all three channels are at least 245, so faint antialiasing
    // passes and any drawn colour fails.
    constexpr int PAPER_AT_LEAST = 245;
    std::ostringstream fault;
    const auto& boxes = image.text_boxes;
    for (std::size_t i = 0; i < boxes.size(); i++) {
        const FigureBox& b = boxes[i];
        // The outside check comes first, so that the pixel scan never reads past the image.
        if (b.left < 0.0 || b.top < 0.0 || b.right > image.width || b.bottom > image.height) {
            fault << "text " << i << " reaches outside the figure: " << b.left << "," << b.top << " " << b.right
                  << "," << b.bottom;
            return fault.str();
        }
        // Only whole pixels inside the box, shrunk by EDGE_PIXELS on each side, are read. For left
        // 10.3 and right 20.0, x runs from 12 to 18.
        for (int y = static_cast<int>(std::ceil(b.top + EDGE_PIXELS)); y < std::floor(b.bottom - EDGE_PIXELS); y++)
            for (int x = static_cast<int>(std::ceil(b.left + EDGE_PIXELS)); x < std::floor(b.right - EDGE_PIXELS);
                 x++) {
                const FigurePixel p = figure_pixel(image, x, y);
                if (p.r < PAPER_AT_LEAST || p.g < PAPER_AT_LEAST || p.b < PAPER_AT_LEAST) {
                    fault << "text " << i << " (" << b.left << "," << b.top << " " << b.right << "," << b.bottom
                          << ") lies over a drawing: pixel " << x << "," << y << " is " << p.r << " " << p.g << " "
                          << p.b;
                    return fault.str();
                }
            }
        // Each pair is checked once. Strict comparisons let boxes that only touch pass.
        for (std::size_t j = i + 1; j < boxes.size(); j++) {
            const FigureBox& c = boxes[j];
            if (b.left < c.right && c.left < b.right && b.top < c.bottom && c.top < b.bottom) {
                fault << "texts " << i << " and " << j << " overlap";
                return fault.str();
            }
        }
    }
    return "";
}

bool is_viridis(const FigurePixel& p)
{
    constexpr int STEPS = 512;
    constexpr int TOLERANCE = 6;
    // The scale is sampled at 513 points, 0 and 1 included, and each channel may differ from any
    // sample by up to 6.
    for (int i = 0; i <= STEPS; i++) {
        const Colour c = viridis(static_cast<double>(i) / STEPS);
        if (std::abs(p.r - std::lround(c.r * 255.0f)) <= TOLERANCE &&
            std::abs(p.g - std::lround(c.g * 255.0f)) <= TOLERANCE &&
            std::abs(p.b - std::lround(c.b * 255.0f)) <= TOLERANCE)
            return true;
    }
    return false;
}
