// Pulse-shape discrimination by the digitizer's own gates. No AppState field.
#include "analysis/charge_psd.h"

#include <cmath>
#include <limits>

#include "core/app_state.h"

double charge_units_per_volt(double charge_range)
{
    return charge_range / static_cast<double>(AMPLITUDE_LIMIT);
}

ChargeVerdict measure_charges(float qshort, float qlong, double units_per_volt, double scale, float* max,
                              float* ratio)
{
    ChargeVerdict verdict = CHARGE_MEASURED;
    if (!std::isfinite(qshort) || !std::isfinite(qlong))
        verdict = CHARGE_NOT_A_NUMBER;
    else if (!(qlong > 0.0f))
        verdict = CHARGE_LONG_NOT_ABOVE_0;
    else if (qshort < 0.0f)
        verdict = CHARGE_SHORT_BELOW_0;
    else if (qshort > qlong)
        verdict = CHARGE_SHORT_ABOVE_LONG;
    if (verdict != CHARGE_MEASURED || !(units_per_volt > 0.0)) {
        // No value is made up: NaN is what every sum counts as bad.
        *max = std::numeric_limits<float>::quiet_NaN();
        *ratio = std::numeric_limits<float>::quiet_NaN();
        return verdict == CHARGE_MEASURED ? CHARGE_NOT_A_NUMBER : verdict;
    }
    // In double: a float charge and range give a finite quotient, and the
    // value lies in 0..scale (0 <= qshort <= qlong).
    const double ql = static_cast<double>(qlong);
    *max = static_cast<float>(ql / units_per_volt);
    *ratio = static_cast<float>((ql - static_cast<double>(qshort)) / ql * scale);
    return CHARGE_MEASURED;
}

void measure_charge_block(const float* qshort, const float* qlong, int count, double charge_range,
                          int ratio_multiplier, float* max, float* ratio, ChargeCounts* counts)
{
    if (qshort == nullptr || qlong == nullptr || max == nullptr || ratio == nullptr || count <= 0)
        return;
    const double units_per_volt = charge_units_per_volt(charge_range);
    const double scale = static_cast<double>(ratio_multiplier) * RATIO_SCALE;
    for (int k = 0; k < count; k++) {
        const ChargeVerdict v = measure_charges(qshort[k], qlong[k], units_per_volt, scale, &max[k], &ratio[k]);
        if (counts != nullptr && v != CHARGE_MEASURED)
            counts->by_verdict[v]++;
    }
}
