// Every fuzz target of fuzz/ over a few plain inputs, under the sanitizers of the test build: a target
// that no longer builds or links against the engine, or that fails on an empty, a short or a random
// input, fails the test run, long before someone starts a fuzzing session with it. Each target's entry
// point is renamed after its file (tests/CMakeLists.txt), so that all of them live in this one program.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/settings_sandbox.h"

extern "C" {
#define SALVOR_FUZZ_TARGET(name) int salvorFuzzTarget_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef SALVOR_FUZZ_TARGET
}

namespace salvor {
namespace {

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

const FuzzTarget kTargets[] = {
#define SALVOR_FUZZ_TARGET(name) {#name, salvorFuzzTarget_##name},
#include "fuzz_targets.inc"
#undef SALVOR_FUZZ_TARGET
};

// Nothing, one byte, the smallest disk the scan targets take (a 3-byte head and one block) in zeros, and
// random bytes behind each head the scan and carving targets read from byte 0 (bytes 1-2 zero: the disk
// is the input's own size).
std::vector<std::vector<uint8_t>> plainInputs() {
    std::vector<std::vector<uint8_t>> inputs{{}, {0}, std::vector<uint8_t>(3 + 512, 0)};
    std::mt19937 random(20240501);
    for (uint8_t head = 0; head < 4; ++head) {
        std::vector<uint8_t> bytes(16 * 1024);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        bytes[0] = head;
        bytes[1] = bytes[2] = 0;
        inputs.push_back(std::move(bytes));
    }
    return inputs;
}

class FuzzTargets : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzTargets, RunOverPlainInputs) {
    // In place of the targets' own LLVMFuzzerInitialize: the engine's data folders in a sandbox.
    test::SettingsSandbox sandbox;
    const std::vector<std::vector<uint8_t>> inputs = plainInputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i) + " of " + std::to_string(inputs[i].size()) + " bytes");
        // libFuzzer hands even an empty input over as a valid pointer.
        const uint8_t none = 0;
        const uint8_t* data = inputs[i].empty() ? &none : inputs[i].data();
        EXPECT_EQ(GetParam().run(data, inputs[i].size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(All, FuzzTargets, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return info.param.name; });

}  // namespace
}  // namespace salvor
