// Fuzz target for the calibration file reader: any bytes as the text of a
// file given to a later run. Reading must never crash or read out of
// bounds, and a file it takes must give a calibration a run can use: a
// finite gain above 0, a finite offset and uncertainties not below 0.
#include <cmath>
#include <cstdint>
#include <string>

#include "analysis/calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // A copy of its own, so that ASan sees a read past the end.
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    CalibrationValues v{};
    std::string error;
    if (parse_calibration_text("fuzz.csv", text.data(), text.size(), &v, &error)) {
        const bool usable = std::isfinite(v.kev_per_volt) && v.kev_per_volt > 0.0 && std::isfinite(v.kev_offset) &&
                            std::isfinite(v.kev_per_volt_error) && v.kev_per_volt_error >= 0.0 &&
                            std::isfinite(v.kev_offset_error) && v.kev_offset_error >= 0.0;
        if (!usable || !error.empty())
            __builtin_trap();
    } else if (error.rfind("fuzz.csv: ", 0) != 0) {
        __builtin_trap();  // every refusal names the file
    }
    return 0;
}
