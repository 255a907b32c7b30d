#include "core/containers.h"

#include <limits>

namespace salvor::containers {

void throwBadIndex(const char* message) {
    throw EBadIndex(message);
}

void throwEmpty() {
    throw EInvalidOperation(kVectorEmpty);
}

uint32_t doubledCapacity(uint32_t capacity) {
    if (capacity > std::numeric_limits<uint32_t>::max() / 2) throw EOutOfMemory("vector is full");
    return capacity * 2;
}

}  // namespace salvor::containers
