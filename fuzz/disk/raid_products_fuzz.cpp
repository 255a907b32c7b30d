// Feeds the RAID products file parser an ini text, and the same bytes to the probe's list parser and the
// disk-order parser of a 14-member layout. Every product read must keep its values inside the ranges the
// parser promises.
//
// Seeds: any raidproducts.ini, and the products text of tests/disk/raid_layout_test.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "disk/raid_layout.h"

using namespace salvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TRAIDProductsFile file(text);
    for (int32_t i = 0; i < file.getCount(); ++i) {
        const TRAIDProduct* p = file.getProduct(i);
        if (!p || p->defaultFirstSector < 0 || p->defaultStripeSize < 0) std::abort();
        for (const int64_t n : parseNumberList(p->probeStripeSizes, 0, INT64_MAX, 1000))
            if (n < 1 || n > kMaxProbeStripeSectors) std::abort();
        for (const int64_t n : parseNumberList(p->probeFirstSectors, -1, INT64_MAX, 1000))
            if (n < 0 || n > kMaxProbeFirstSector) std::abort();
        (void)p->dumpLine();
    }
    parseNumberList(text, 0, 2048, 64);
    TRAIDParameters params(TRAIDType::RAID5, kMaxRAIDDisks, 0, 64, TParityRotation::backwarddyn);
    if (params.diskOrderFromString(text)) {
        uint32_t seen = 0;
        for (uint32_t p = 0; p < kMaxRAIDDisks; ++p) seen |= 1u << params.diskAt(p);
        if (seen != (1u << kMaxRAIDDisks) - 1) std::abort();
    }
    return 0;
}
