// The carving streams against plain memory: readByte and readDWord over a disk held in memory behind the
// read cache (as the scan's analysers read it) against a loop over the same bytes, and the stream's
// search against memmem. Each pass is run three times; the best time counts. Prints the rates and the
// ratio (stream time / memory time).
//
//   stream_bench [size in MiB, default 256]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "carving/data_stream.h"
#include "disk/memory_disk.h"

using namespace salvor;

namespace {

double bestOf3(const std::function<void()>& pass) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void report(const char* what, uint64_t bytes, double ours, double peer, const char* peerName) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-10s stream %8.1f MB/s   %-8s %8.1f MB/s   ratio %.2f\n", what, mb / ours, peerName,
                mb / peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t size = mib << 20;
    // Random bytes without FF, so that the end marker FF D9 is never found and every search runs to its
    // limit.
    std::vector<uint8_t> bytes(size);
    std::mt19937_64 rng(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 255);

    TMemoryDisk disk(bytes);
    TCachedDisk cache(&disk, 8 << 20, 512 << 10);
    TDiskDataStream raw(&cache);
    TComfortDataStream stream(&raw);
    volatile uint64_t sink = 0;

    const double byteOurs = bestOf3([&] {
        stream.seek(TDataStream::kFromStart, 0);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < size; ++i) sum += stream.readByte();
        sink = sink + sum;
    });
    const double bytePeer = bestOf3([&] {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < size; ++i) sum += reinterpret_cast<volatile uint8_t*>(bytes.data())[i];
        sink = sink + sum;
    });
    report("readByte", size, byteOurs, bytePeer, "loop");

    const double dwordOurs = bestOf3([&] {
        stream.seek(TDataStream::kFromStart, 0);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < size / 4; ++i) sum += stream.readDWord();
        sink = sink + sum;
    });
    const double dwordPeer = bestOf3([&] {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < size; i += 4) {
            uint32_t v;
            std::memcpy(&v, const_cast<const uint8_t*>(reinterpret_cast<volatile uint8_t*>(bytes.data())) + i,
                        4);
            sum += v;
        }
        sink = sink + sum;
    });
    report("readDWord", size, dwordOurs, dwordPeer, "loop");

    const uint8_t eoi[2] = {0xFF, 0xD9};
    const double searchOurs = bestOf3([&] {
        stream.seek(TDataStream::kFromStart, 0);
        if (stream.search(eoi, static_cast<int64_t>(size))) std::abort();
    });
    const double searchPeer = bestOf3([&] {
        if (memmem(bytes.data(), size, eoi, 2)) std::abort();
    });
    report("search", size, searchOurs, searchPeer, "memmem");
    return static_cast<int>(sink & 0);
}
