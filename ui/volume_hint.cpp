/*
 * Turns a tick count and a shrinking amplitude into arrow offsets: 26 of them, until the drops at
 * ticks 5, 10, 15, 20 and 25 bring the amplitude from 10 to 5.
 */
#include "ui/volume_hint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace salvor {

std::optional<int> VolumeHintSwing::step() {
    if (fTick <= 0) {
        fAmplitude = 10;
        fTick += 1;
        return 5 + fAmplitude;
    }
    if (fAmplitude <= 5) {
        fTick = 0;
        return std::nullopt;
    }
    // At least 1, or tick 20 would divide by zero.
    const int d = std::max(1, 20 - fTick);
    const int offset = 5 + fAmplitude +
                       static_cast<int>(std::lround(
                           std::sin(static_cast<double>(fTick) / d * 2 * std::numbers::pi) * fAmplitude));
    if (fTick % 5 == 0 && fAmplitude > 0) fAmplitude -= 1;
    fTick += 1;
    return offset;
}

}  // namespace salvor
