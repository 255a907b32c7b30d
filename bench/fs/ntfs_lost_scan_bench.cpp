// The NTFS lost-file scan over a 2 GiB NTFS image, against reading the same image with cat. The image is
// made with mkntfs and ntfscp in a private temporary folder (files of mixed sizes, some hundred records
// and index blocks, a large file of noise), its boot sector and backup zeroed so that the volume must be
// rebuilt; it is removed at the end. Both passes read the image from the page cache; the best of three
// rounds counts.
//
//   ntfs_lost_scan_bench [size in MiB, default 2048] [small files, default 400]

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/logger.h"
#include "disk/disk_manager.h"
#include "engine/analyser.h"
#include "engine/mounter.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "fs/ntfs/ntfs_lost_files.h"

extern char** environ;

using namespace salvor;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the program with its output sent to outFile (or inherited); the exit status, -1 when it did not run.
int run(const std::vector<std::string>& args, const char* outFile = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFile) posix_spawn_file_actions_addopen(&actions, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

bool writeNoise(const std::string& path, uint64_t bytes, std::mt19937_64& rng) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < bytes;) {
        for (auto& w : chunk) w = rng();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, chunk.size() * 8));
        std::fwrite(chunk.data(), 1, n, f);
        done += n;
    }
    return std::fclose(f) == 0;
}

bool zeroSector(const std::string& path, uint64_t ofs) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::vector<char> zeros(512, 0);
    const bool ok = ::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(ofs)) == 512;
    ::close(fd);
    return ok;
}

bool makeImage(const std::string& dir, const std::string& img, uint64_t bytes, int smallFiles) {
    const std::string mkntfs = tool("mkntfs"), ntfscp = tool("ntfscp");
    if (mkntfs.empty() || ntfscp.empty()) {
        std::printf("mkntfs and ntfscp are needed (scripts/install-deps.sh)\n");
        return false;
    }
    if (run({"truncate", "-s", std::to_string(bytes), img}) != 0) return false;
    if (run({mkntfs, "-F", "-Q", "-q", "-c", "4096", "-L", "bench", img}) != 0) return false;
    std::mt19937_64 rng(7);
    const std::string src = dir + "/src.bin";
    // One large file of noise fills most of the volume, so that the scan reads real data.
    if (!writeNoise(src, bytes / 4 * 3, rng) || run({ntfscp, "-q", img, src, "big.bin"}) != 0) return false;
    for (int i = 0; i < smallFiles; ++i) {
        if (!writeNoise(src, 200 + rng() % 20000, rng)) return false;
        if (run({ntfscp, "-q", img, src, "file_" + std::to_string(i) + ".bin"}) != 0) return false;
    }
    ::unlink(src.c_str());
    // The volume must be rebuilt from what the scan finds.
    return zeroSector(img, 0) && zeroSector(img, bytes - 512);
}

class LostScanAnalyser : public TAbstractAnalyser {
public:
    SALVOR_CLASS_NAME(LostScanAnalyser)
    explicit LostScanAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery), fScan(recovery, this) {}
    void scanBegin() override { setStopped(!(fRunning = fScan.begin())); }
    void scan() override { fScan.scan(); }
    void scanEnd() override {
        if (fRunning) fScan.end();
    }
    int32_t getPreferredAnalyseSize() override { return 8192; }
    bool canSkipBlock(bool, int64_t) override { return false; }

private:
    NtfsLostFileScan fScan;
    bool fRunning = false;
};

size_t countItems(TVolumeItem& root) {
    size_t n = 0;
    std::vector<TVolumeItem*> stack{&root};
    while (!stack.empty()) {
        TVolumeItem* item = stack.back();
        stack.pop_back();
        item->loadChildren();
        for (int32_t i = 0, c = item->getChildCount(true); i < c; ++i) {
            TVolumeItem* child = item->getChild(i, true);
            ++n;
            if (child && child->isContainer()) stack.push_back(child);
        }
    }
    return n;
}

double scanPass(const std::string& img, size_t& items) {
    auto manager = CreateDiskManager();
    TDisk* disk = manager->addImageDisk(img, manager->scanPartitionTables);
    if (!disk) std::abort();
    double t = 0;
    {
        TRecovery engine;
        engine.setDisk(disk);
        engine.setFileSystems(1u << static_cast<uint32_t>(TFileSystemType::NTFS));
        engine.setScanType(TScanType::scanLostFiles);
        const auto start = std::chrono::steady_clock::now();
        engine.doScan();
        t = seconds(start);
        items = engine.getRootItem() ? countItems(*engine.getRootItem()) : 0;
        engine.setDisk(nullptr);
    }
    manager->clearDisks();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const int smallFiles = argc > 2 ? std::atoi(argv[2]) : 400;
    const uint64_t bytes = mib * 1024 * 1024;
    Logger().SetLevel(TLogLevel::Error);
    // The NTFS analyser when the engine has one; else the scan alone, driven the same way.
    AnalyserFactory previous;
    const bool own = !IsAnalyserClassRegistered(TFileSystemType::NTFS);
    if (own)
        previous = RegisterAnalyserClass(TFileSystemType::NTFS,
                                         [](TRecovery* r) -> std::unique_ptr<TAbstractAnalyser> {
                                             return makeObject<LostScanAnalyser>(r);
                                         });
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/salvor-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string img = dir + "/ntfs.img";
    int rc = 0;
    std::printf("image: %llu MiB NTFS, 4 KiB clusters, %d small files, boot sectors zeroed\n",
                static_cast<unsigned long long>(mib), smallFiles);
    if (!makeImage(dir, img, bytes, smallFiles)) {
        std::printf("the image could not be made\n");
        rc = 1;
    } else {
        run({"cat", img}, "/dev/null");  // into the page cache
        double tCat = 1e30, tScan = 1e30;
        size_t items = 0;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            if (run({"cat", img}, "/dev/null") != 0) rc = 1;
            tCat = std::min(tCat, seconds(start));
            tScan = std::min(tScan, scanPass(img, items));
        }
        std::printf("cat:             %8.0f MiB/s\n", static_cast<double>(mib) / tCat);
        std::printf("lost-file scan:  %8.0f MiB/s  (%zu items found)\n", static_cast<double>(mib) / tScan,
                    items);
        std::printf("ratio scan/cat:  %.3f\n", tCat / tScan);
    }
    ::unlink(img.c_str());
    ::rmdir(dir.c_str());
    if (own) RegisterAnalyserClass(TFileSystemType::NTFS, previous);
    return rc;
}
