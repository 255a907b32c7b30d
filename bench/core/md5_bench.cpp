// Hashes the same bytes with Md5 (in 1 MiB pieces, as the listing and the save feed it) and with
// md5sum over a file of them, and prints both rates and their ratio. The file is made in a private
// temporary folder and removed at the end; md5sum reads it from the page cache, so its time includes
// one process start and the reads, which are small beside the hashing at these sizes.
//
//   md5_bench [size in MiB, default 1024]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/md5.h"

using namespace salvor;

namespace {

constexpr size_t kPieceBytes = 1024 * 1024;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

// md5sum's digest of the file and the seconds it took; an empty digest when it could not run.
std::string runMd5sum(const std::string& path, double& taken) {
    const std::string command = "md5sum '" + path + "'";
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    taken = seconds(start);
    if (!got || status != 0) return {};
    return std::string(line, 32);
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    if (mib <= 0 || mib > 16384) {
        std::fprintf(stderr, "usage: md5_bench [size in MiB, 1 to 16384]\n");
        return 2;
    }
    const size_t bytes = static_cast<size_t>(mib) * 1024 * 1024;
    std::vector<uint8_t> data(bytes);
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= bytes; i += 8) {
        const uint64_t w = rng();
        for (int k = 0; k < 8; ++k) data[i + k] = static_cast<uint8_t>(w >> (8 * k));
    }

    char folder[] = "/tmp/md5_bench.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(folder) + "/data.bin";
    if (!writeAll(file, data)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        ::rmdir(folder);
        return 1;
    }
    // A first md5sum run brings the file into the page cache and the tool into memory.
    double md5sumTime = 0;
    runMd5sum(file, md5sumTime);
    const std::string theirs = runMd5sum(file, md5sumTime);

    const auto start = std::chrono::steady_clock::now();
    Md5 md5;
    for (size_t at = 0; at < bytes; at += kPieceBytes)
        md5.update(data.data() + at, std::min(kPieceBytes, bytes - at));
    const std::string ours = Md5::toHex(md5.finish());
    const double ourTime = seconds(start);

    ::unlink(file.c_str());
    ::rmdir(folder);

    const double mibs = static_cast<double>(mib);
    std::printf("bytes: %ld MiB; digests agree: %s\n", mib,
                theirs.empty() ? "md5sum did not run" : (ours == theirs ? "yes" : "NO"));
    std::printf("Md5:     %8.0f MiB/s (%.2f s)\n", mibs / ourTime, ourTime);
    if (!theirs.empty()) {
        std::printf("md5sum:  %8.0f MiB/s (%.2f s)\n", mibs / md5sumTime, md5sumTime);
        std::printf("ratio Md5 / md5sum rate: %.2f\n", md5sumTime / ourTime);
    }
    return theirs.empty() || ours == theirs ? 0 : 1;
}
