// Feeds device answers to their parsers: sense data, INQUIRY, READ CAPACITY, READ TOC (tracks and
// sessions), ATA IDENTIFY and the SMART attribute and threshold sectors. Any bytes are parsed or refused,
// never a crash, and what is parsed stays inside what was given.
//
// The first byte picks the parser; the rest is the answer. Seeds: the canned answers of the SG_IO tests.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/scsi_commands.h"

using namespace salvor::scsi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> answer(data + 1, size - 1);
    switch (data[0] % 8) {
    case 0: parseSense(answer); break;
    case 1:
        if (const auto d = parseInquiry(answer))
            if (d->vendor.size() > 8 || d->product.size() > 16 || d->revision.size() > 4) __builtin_trap();
        break;
    case 2: parseReadCapacity10(answer); break;
    case 3:
        if (const auto c = parseReadCapacity16(answer))
            if (c->blockSize == 0 || c->physicalBlockSize < c->blockSize) __builtin_trap();
        break;
    case 4:
        if (const auto t = parseToc(answer))
            if (t->tracks.size() * 8 + 4 > answer.size()) __builtin_trap();
        break;
    case 5: parseSessionInfo(answer); break;
    case 6:
        if (const auto id = parseIdentify(answer))
            if (id->model.size() > 40 || id->serial.size() > 20 || id->firmware.size() > 8) __builtin_trap();
        break;
    case 7: {
        const size_t half = answer.size() / 2;
        if (const auto s = parseSmartData(answer.first(half), answer.subspan(half)))
            if (s->attributes.size() > kSmartAttributeSlots) __builtin_trap();
        break;
    }
    }
    return 0;
}
