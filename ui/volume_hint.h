#pragma once
// The hint arrow of the volume page: after a disk is chosen it swings beside the note below the disk list
// a few times, less each time, and settles. The steps apart from the widget, so that they are tested
// without a clock.

#include <optional>

namespace salvor {

class VolumeHintSwing {
public:
    // Starts a new swing (a running one starts again).
    void start() {
        fTick = 0;
        fAmplitude = 0;
    }
    // One 20 ms step: the arrow's offset in pixels from its resting place, or nothing when the swing
    // has settled (the timer stops then).
    std::optional<int> step();
    int amplitude() const { return fAmplitude; }

private:
    int fTick = 0;
    int fAmplitude = 0;
};

}  // namespace salvor
