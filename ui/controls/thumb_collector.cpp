#include "ui/controls/thumb_collector.h"

namespace salvor {

int32_t thumbCacheCapacity(int64_t setting, int32_t cellsPerScreen) {
    // A setting beyond a million cells is a mistake, not a wish for gigabytes of pictures.
    const int64_t wanted = std::clamp<int64_t>(setting, 1, 1'000'000);
    return static_cast<int32_t>(std::max<int64_t>(wanted, 2 * int64_t{std::max(cellsPerScreen, 1)}));
}

}  // namespace salvor
