#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_utils.h"

namespace salvor {

// The calling thread's page-aligned buffer of at least bytes, grown on demand and freed when the thread
// ends; nullptr when the system refused the memory. Each Tag is a buffer of its own, so that code using one
// may call code using another.
template <class Tag> uint8_t* threadPageBuffer(size_t bytes) {
    struct Buffer {
        void* data = nullptr;
        size_t size = 0;
        ~Buffer() { FreePages(data); }
    };
    thread_local Buffer buffer;
    if (buffer.size < bytes) {
        FreePages(buffer.data);
        buffer.data = AllocPages(bytes);
        buffer.size = buffer.data ? bytes : 0;
    }
    return static_cast<uint8_t*>(buffer.data);
}

}  // namespace salvor
