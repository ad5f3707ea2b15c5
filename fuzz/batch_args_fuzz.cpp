// Fuzz target for tremola-batch's command line: the input, cut at zero
// bytes, is the argument list. Parsing must never crash or read or write
// out of bounds, and the options it accepts must lie within their bounds.
// Run with -close_fd_mask=3 to silence the usage texts.
#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Each argument in its own allocation, so that ASan sees a read past one.
    std::vector<std::string> args{"tremola-batch"};
    std::string current;
    for (size_t i = 0; i < size && args.size() < 64; i++) {
        if (bytes[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    if (!current.empty())
        args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    BatchOptions options;
    if (parse_batch_options(static_cast<int>(args.size()), argv.data(), &options) == BATCH_PARSE_RUN) {
        const bool inside = options.ratio_multiplier >= MIN_BATCH_MULTIPLIER &&
                            options.ratio_multiplier <= MAX_BATCH_MULTIPLIER &&
                            options.integration_offset >= 0 && options.integration_offset <= MAX_BATCH_OFFSET &&
                            (!options.scan || (options.scan_from >= 0 && options.scan_from <= options.scan_to &&
                                               options.scan_to <= MAX_SCAN_OFFSET)) &&
                            options.figures.kinds != 0 &&
                            (!options.figures.size_given ||
                             (options.figures.size.width_cm >= MIN_FIGURE_CM &&
                              options.figures.size.width_cm <= MAX_FIGURE_CM &&
                              options.figures.size.height_cm >= MIN_FIGURE_CM &&
                              options.figures.size.height_cm <= MAX_FIGURE_CM));
        if (!inside)
            __builtin_trap();
    }
    return 0;
}
