#include "disk/test_disks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "core/engine_utils.h"
#include "core/format.h"
#include "core/logger.h"
#include "disk/disk_manager.h"

namespace salvor {

namespace {

constexpr uint64_t kSimDiskBytes = uint64_t{1} << 36;
constexpr uint64_t kSparseDiskBytes = uint64_t{1} << 32;

}  // namespace

TFileSystemSimDisk::TFileSystemSimDisk() {
    setDiskType(TDiskType::Unknown);
    setWholePhysicalDisk(false);
    setName("FSSIM");
    setLockCountUnlocked(openImpl(false) ? 1 : 0);
}

TFileSystemSimDisk::~TFileSystemSimDisk() = default;

bool TFileSystemSimDisk::openImpl(bool writable) {
    if (writable) return false;
    setBlockSize(512);
    setBlockCount(kSimDiskBytes / getBlockSize());
    setWritableMode(false);
    return true;
}

bool TFileSystemSimDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const uint64_t blocks = getBlockCount();
    if (firstBlock > blocks || out.size() / deviceBlockBytes() > blocks - firstBlock) return false;
    std::fill(out.begin(), out.end(), uint8_t{0});
    return true;
}

TSparseDisk::TSparseDisk(const std::string& fileName) : TImageDisk(fileName) {
    setName("Sparse image (" + ImageBaseName(fileName) + ")");
    setWholePhysicalDisk(true);
    fImageBytes = getSize();
    setBlockCount(kSparseDiskBytes / getBlockSize());
    if (!setImageStart(kSparseDiskBytes / 2 / getBlockSize())) setImageStart(0);
}

TSparseDisk::~TSparseDisk() = default;

bool TSparseDisk::setImageStart(uint64_t block) {
    const uint64_t blocks = fImageBytes / getBlockSize();
    if (block > getBlockCount() || blocks > getBlockCount() - block) return false;
    fImageStart = block;
    fImageBlocks = blocks;
    return true;
}

bool TSparseDisk::openImpl(bool writable) {
    if (writable) return false;
    return TImageDisk::openImpl(false);
}

bool TSparseDisk::readBlocksImpl(std::span<uint8_t> dest, uint64_t firstBlock) {
    const uint64_t blocks = getBlockCount();
    const uint64_t blockBytes = physicalBlockBytes();
    const uint64_t count = dest.size() / blockBytes;
    if (firstBlock > blocks || count > blocks - firstBlock) return false;
    uint8_t* out = dest.data();
    std::memset(out, 0, static_cast<size_t>(count * blockBytes));
    // The part of the request that shows the image is read from it; the rest stays zeros.
    const uint64_t last = firstBlock + count - 1;
    if (fImageBlocks == 0 || count == 0 || last < fImageStart || firstBlock > imageEnd()) return true;
    const uint64_t from = std::max(firstBlock, fImageStart);
    const uint64_t to = std::min(last, imageEnd());
    return TImageDisk::readImageBlocks(static_cast<uint32_t>(to - from + 1),
                                       out + (from - firstBlock) * blockBytes, from - fImageStart);
}

// --- simulated RAID sets ---

namespace {
std::atomic<uint32_t> gSimulatorCounter{0};
}  // namespace

TRAIDSimulatorDisk::TRAIDSimulatorDisk(std::shared_ptr<TRAIDSimulator> simulator, uint64_t memberBlocks,
                                       uint64_t firstSector, uint32_t index)
    : fSimulator(std::move(simulator)), fIndex(index) {
    setBlockSize(static_cast<uint32_t>(fSimulator->source()->getBlockSize()));
    setBlockCount(memberBlocks + firstSector);
    setName(Format("%s_%.2d_%s", fSimulator->name(), index, fSimulator->source()->getName()));
}

TRAIDSimulatorDisk::~TRAIDSimulatorDisk() = default;

std::string TRAIDSimulatorDisk::getID() const {
    return Format("%s_%.2d", fSimulator->name(), fIndex);
}

bool TRAIDSimulatorDisk::openImpl(bool writable) {
    if (writable) return false;
    setWritableMode(false);
    return fSimulator->source()->open(false);
}

void TRAIDSimulatorDisk::closeImpl() {
    fSimulator->source()->close();
}

bool TRAIDSimulatorDisk::readBlocksImpl(std::span<uint8_t> out, uint64_t firstBlock) {
    const uint64_t count = out.size() / deviceBlockBytes();
    return count <= UINT32_MAX &&
           fSimulator->readMemberBlocks(fIndex, static_cast<uint32_t>(count), out.data(), firstBlock);
}

TRAIDSimulator::TRAIDSimulator(TDisk* source, std::unique_ptr<TDisk> ownedSource,
                               const TRAIDParameters& parameters, int number)
    : fOwnedSource(std::move(ownedSource)), fSource(fOwnedSource ? fOwnedSource.get() : source),
      fParameters(parameters), fName(Format("RAIDSIM%.2d", number >= 0 ? static_cast<uint32_t>(number)
                                                                       : gSimulatorCounter.fetch_add(1))) {}

std::shared_ptr<TRAIDSimulator> TRAIDSimulator::Create(TDiskManager& manager, TDisk* source,
                                                       const TRAIDParameters& parameters, int number) {
    std::shared_ptr<TRAIDSimulator> simulator =
        makeObject<TRAIDSimulator>(source, nullptr, parameters, number);
    addMembers(simulator, manager);
    return simulator;
}

std::shared_ptr<TRAIDSimulator> TRAIDSimulator::CreateOverImageFile(TDiskManager& manager,
                                                                    const std::string& imageFileName,
                                                                    const TRAIDParameters& parameters,
                                                                    int number) {
    std::unique_ptr<TImageDisk> image = makeObject<TImageDisk>(imageFileName);
    if (image->openProblem()) {
        Logger().LogFmt(TLogLevel::Error, "TRAIDSimulator: %s cannot be opened: %s", imageFileName,
                        describeImageProblem(image->openProblem()));
        image->teardown();
        return nullptr;
    }
    std::shared_ptr<TRAIDSimulator> simulator =
        makeObject<TRAIDSimulator>(nullptr, std::move(image), parameters, number);
    addMembers(simulator, manager);
    return simulator;
}

void TRAIDSimulator::addMembers(const std::shared_ptr<TRAIDSimulator>& simulator, TDiskManager& manager) {
    const TRAIDParameters& parameters = simulator->fParameters;
    TDisk* source = simulator->fSource;
    const uint32_t n = parameters.diskCount();
    const int32_t stripe = parameters.stripeSectors();
    if (!source || n < 2 || stripe < 1) {
        simulator->log(TLogLevel::Warning, "TRAIDSimulator: no members for %d disks and stripes of %d blocks",
                       n, stripe);
        return;
    }
    const uint64_t s = static_cast<uint64_t>(stripe);
    const uint64_t perMember = source->getBlockCount() / parameters.dataColumns() / s * s;
    for (uint32_t i = 0; i < n; ++i) {
        std::unique_ptr<TDisk> member =
            makeObject<TRAIDSimulatorDisk>(simulator, perMember, parameters.getFirstSector(i), i);
        TDisk* listed = member.get();
        if (manager.addDisk(member))
            simulator->fMembers.push_back(listed);
        else
            member->teardown();
    }
}

TRAIDSimulator::~TRAIDSimulator() {
    if (fOwnedSource) fOwnedSource->teardown();
}

bool TRAIDSimulator::readMemberBlocks(uint32_t index, uint32_t count, uint8_t* buffer, uint64_t firstBlock) {
    const uint64_t blockSize = fSource->getBlockSize();
    const uint64_t stripe = static_cast<uint64_t>(std::max(1, fParameters.stripeSectors()));
    const uint64_t first = fParameters.getFirstSector(index);
    std::vector<uint8_t> scratch;
    bool ok = true;
    while (count > 0) {
        uint32_t chunk = 0;
        if (firstBlock < first) {
            chunk = static_cast<uint32_t>(std::min<uint64_t>(count, first - firstBlock));
            std::memset(buffer, 0, chunk * blockSize);
        } else {
            const uint64_t rel = firstBlock - first;
            const uint64_t row = rel / stripe, offset = rel % stripe;
            chunk = static_cast<uint32_t>(std::min<uint64_t>(count, stripe - offset));
            const std::span<uint8_t> out(buffer, chunk * blockSize);
            uint64_t stripeBlock = 0;
            if (fParameters.computeStripeBlock(index, row, stripeBlock)) {
                ok = fSource->readBlocks(out, stripeBlock * stripe + offset) && ok;
            } else {
                // The parity of the row: the XOR of the other members' stripes.
                std::memset(buffer, 0, out.size());
                scratch.resize(out.size());
                for (uint32_t j = 0; j < fParameters.diskCount(); ++j) {
                    if (j == index || !fParameters.computeStripeBlock(j, row, stripeBlock)) continue;
                    ok =
                        fSource->readBlocks(std::span<uint8_t>(scratch), stripeBlock * stripe + offset) && ok;
                    XorBuffers(buffer, scratch.data(), scratch.size());
                }
            }
        }
        buffer += chunk * blockSize;
        firstBlock += chunk;
        count -= chunk;
    }
    return ok;
}

}  // namespace salvor
