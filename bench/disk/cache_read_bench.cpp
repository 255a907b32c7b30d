// Reads an image sequentially through the read cache the way the scan does (a window at every 512-byte
// step, the signature word of each window looked at) and compares the throughput with plain pread of
// the same file in large pieces, touching the same words. The image is made in a private temporary
// folder and removed at the end; both passes read it from the page cache.
//
//   cache_read_bench [size in MiB, default 2048] [cache KiB, default 8192] [line KiB, default 512]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "disk/cached_disk.h"
#include "disk/image_disk.h"

using namespace salvor;

namespace {

constexpr uint64_t kStep = 512;
// The defaults for a fixed disk.
uint32_t kCacheBytes = 8 * 1024 * 1024;
uint32_t kLineBytes = 512 * 1024;
constexpr size_t kPreadBytes = 1024 * 1024;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

bool makeImage(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk(8 * 1024 * 1024 / sizeof(uint64_t));
    std::mt19937_64 rng(1);
    for (uint64_t done = 0; done < bytes;) {
        for (auto& w : chunk) w = rng();
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(bytes - done, chunk.size() * sizeof(uint64_t)));
        if (::pwrite(fd, chunk.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    // Written back before measuring, so that no write-back runs during the passes.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Plain pread in large pieces; the words the scan would look at are summed.
double preadPass(const std::string& path, uint64_t bytes, uint64_t& sum) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buf(kPreadBytes);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t ofs = 0; ofs < bytes; ofs += kPreadBytes) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPreadBytes, bytes - ofs));
        if (::pread(fd, buf.data(), n, static_cast<off_t>(ofs)) != static_cast<ssize_t>(n)) std::abort();
        for (size_t k = 0; k + sizeof(uint64_t) <= n; k += kStep) sum += word(buf.data() + k);
    }
    const double t = seconds(start);
    ::close(fd);
    return t;
}

// The scan's pattern: a window of windowBytes at every step through the cache.
double cachePass(TImageDisk& image, uint64_t bytes, uint32_t windowBytes, uint64_t& sum, uint64_t& copied) {
    TCachedDisk cache(&image, kCacheBytes, kLineBytes);
    CacheWindow window;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t ofs = 0; ofs < bytes; ofs += kStep) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(windowBytes, bytes - ofs));
        if (!cache.getOfsData(n, window, ofs)) std::abort();
        if (!window.borrowed()) ++copied;
        if (n >= sizeof(uint64_t)) sum += word(window.data());
    }
    const double t = seconds(start);
    window.release();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const uint64_t bytes = mib * 1024 * 1024;
    if (argc > 2) kCacheBytes = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10) * 1024);
    if (argc > 3) kLineBytes = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10) * 1024);
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/salvor-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/bench.img";
    int rc = 0;
    std::printf("image: %llu MiB, cache %u KiB in lines of %u KiB, window step %llu bytes\n",
                static_cast<unsigned long long>(mib), kCacheBytes / 1024, kLineBytes / 1024,
                static_cast<unsigned long long>(kStep));
    if (!makeImage(path, bytes)) {
        std::perror("writing the image");
        rc = 1;
    } else {
        uint64_t sumPread = 0, warm = 0;
        preadPass(path, bytes, warm);  // brings the file into the page cache
        TImageDisk image(path);
        const uint32_t windows[] = {8 * 1024, 32 * 1024};
        // Rounds interleave the passes, so that a machine that slows down for a while slows all of them;
        // the best time of each pass counts.
        double tPread = 1e30;
        double tCache[2] = {1e30, 1e30};
        uint64_t copied[2] = {0, 0};
        for (int round = 0; round < 5; ++round) {
            tPread = std::min(tPread, preadPass(path, bytes, sumPread = 0));
            for (int w = 0; w < 2; ++w) {
                uint64_t sumCache = 0;
                copied[w] = 0;
                tCache[w] = std::min(tCache[w], cachePass(image, bytes, windows[w], sumCache, copied[w]));
                if (sumCache != sumPread) {
                    std::printf("the cache read other bytes than pread\n");
                    rc = 1;
                }
            }
        }
        std::printf("pread:                 %8.0f MiB/s\n", static_cast<double>(mib) / tPread);
        for (int w = 0; w < 2; ++w) {
            std::printf(
                "cache, %2u KiB windows: %8.0f MiB/s  ratio to pread %.2f  (%.2f%% of windows copied)\n",
                windows[w] / 1024, static_cast<double>(mib) / tCache[w], tPread / tCache[w],
                100.0 * static_cast<double>(copied[w]) / static_cast<double>(bytes / kStep));
        }
        image.teardown();
    }
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
    return rc;
}
