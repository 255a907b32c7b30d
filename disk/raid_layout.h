#pragma once
// The layout of a software RAID set (TRAIDParameters) with the stripe arithmetic that maps a stripe of
// the set to a row and a column of the stripe grid and back, and the RAID products file
// (raidproducts.ini) that lists known controllers with their default layouts and the candidate lists of
// the parameter probe. Parameters are plain values, copied by whoever keeps them; the products list is
// read once and only read after that.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_object.h"

namespace salvor {

enum class TRAIDType : uint32_t { RAID0 = 0, RAID5 = 1, JBOD = 2 };
inline constexpr std::array<const char*, 3> kRAIDTypeNames = {"RAID0", "RAID5", "JBOD"};

// Whether a striped set has a parity column is decided by the rotation alone: "none" has none.
enum class TParityRotation : uint32_t {
    none = 0,
    forward = 1,
    backward = 2,
    forwarddyn = 3,
    backwarddyn = 4,
    forwarddelay = 5,
    backwarddelay = 6,
};
inline constexpr std::array<const char*, 7> kParityRotationNames = {
    "none", "forward", "backward", "forwarddyn", "backwarddyn", "forwarddelay", "backwarddelay"};
// A set of rotations, one bit per rotation index.
using TParityRotationSet = uint32_t;
inline constexpr TParityRotationSet rotationBit(TParityRotation r) {
    return TParityRotationSet{1} << static_cast<uint32_t>(r);
}

inline constexpr uint32_t kMaxRAIDDisks = 14;

const char* RAIDTypeName(TRAIDType type) noexcept;
const char* ParityRotationName(TParityRotation rotation) noexcept;
// The type or rotation of an exact name (letter case included); false for any other text.
bool RAIDTypeFromName(std::string_view name, TRAIDType& type);
bool ParityRotationFromName(std::string_view name, TParityRotation& rotation);

class TRAIDParameters : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRAIDParameters)

    TRAIDParameters() { resetOrder(); }
    // Every first sector set to firstSector, the identity order, then setDiskCount (a count outside 2..14
    // is logged and leaves 0).
    TRAIDParameters(TRAIDType type, uint32_t diskCount, uint64_t firstSector, int32_t stripeSectors,
                    TParityRotation rotation);
    TRAIDParameters(const TRAIDParameters& other) : TBaseObject() { assign(other); }
    TRAIDParameters& operator=(const TRAIDParameters& other) {
        assign(other);
        return *this;
    }
    void assign(const TRAIDParameters& other);
    // Both place every block of the set on the same member block: the same type, count, stripe, rotation
    // and, for the positions in use, the same order and first sectors.
    bool sameLayout(const TRAIDParameters& other) const;

    TRAIDType type() const { return fType; }
    void setType(TRAIDType type) { fType = type; }
    uint32_t diskCount() const { return fDiskCount; }
    // 2..14: stored, true; else logged at ERROR and false, the count unchanged.
    bool setDiskCount(uint32_t count);
    int32_t stripeSectors() const { return fStripeSectors; }
    void setStripeSectors(int32_t sectors) { fStripeSectors = sectors; }
    TParityRotation parityRotation() const { return fParityRotation; }
    void setParityRotation(TParityRotation rotation) { fParityRotation = rotation; }
    bool hasParity() const { return fParityRotation != TParityRotation::none; }
    // Columns of a row that hold data.
    uint32_t dataColumns() const { return hasParity() && fDiskCount > 0 ? fDiskCount - 1 : fDiskCount; }

    // First block of the set's data on the member at a position; EBadIndex for a position of 14 or more.
    void setFirstSector(uint32_t position, uint64_t sector);
    uint64_t getFirstSector(uint32_t position) const;

    // The member index that stands at a position (0..13).
    int32_t diskAt(uint32_t position) const { return position < kMaxRAIDDisks ? fDiskOrder[position] : -1; }
    const std::array<int32_t, kMaxRAIDDisks>& diskOrder() const { return fDiskOrder; }
    // Takes an order of the first diskCount positions when it is a permutation of 0..diskCount-1; false
    // (nothing changes) otherwise.
    bool setDiskOrder(const std::vector<int32_t>& order);
    // "1-2-3": the member numbers of the positions, each plus one.
    std::string diskOrderToString() const;
    // The reverse of diskOrderToString. The order changes only for a text that names every member
    // exactly once (a permutation of 1..diskCount); any other text leaves it as it was, false.
    bool diskOrderFromString(const std::string& text);

    // The parity column of a stripe row.
    uint32_t computeParityCol(uint64_t row) const;
    // Where stripe block k lies. parityCol is set only for a layout with parity.
    void computeRowCol(uint64_t stripeBlock, uint64_t& row, uint32_t& col, uint32_t& parityCol) const;
    // The stripe block at a cell; false for the parity cell (and for a column outside the set).
    bool computeStripeBlock(uint32_t col, uint64_t row, uint64_t& stripeBlock) const;

    // The parameters and a layout table of rows 0 to 9, at INFO.
    void dump() const;
    // The rows of that table (" " + cell per column, "*" for a cell no stripe block reached).
    std::vector<std::string> layoutTable(uint32_t rows) const;

private:
    void resetOrder();

    TRAIDType fType = TRAIDType::RAID0;
    uint32_t fDiskCount = 0;
    std::array<int32_t, kMaxRAIDDisks> fDiskOrder{};
    int32_t fStripeSectors = 0;
    TParityRotation fParityRotation = TParityRotation::none;
    std::array<uint64_t, kMaxRAIDDisks> fFirstSectors{};
};

// Probe candidate limits: first sectors up to 2048, stripes of 1 to 1024 blocks.
inline constexpr int64_t kMaxProbeFirstSector = 2048;
inline constexpr int64_t kMaxProbeStripeSectors = 1024;

// One known RAID controller or product.
class TRAIDProduct : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRAIDProduct)

    std::string productID;
    TRAIDType type = TRAIDType::RAID0;
    std::string name;
    bool allowProbe = false;
    int32_t defaultFirstSector = 0;
    int32_t defaultStripeSize = 0;
    TParityRotation defaultParityRotation = TParityRotation::none;
    std::string probeFirstSectors;  // numbers separated by single blanks
    std::string probeStripeSizes;   // numbers separated by single blanks
    bool probeDiskOrder = false;
    TParityRotationSet probeParityRotations = 0;

    // The type name, then " - " and the name when there is one.
    std::string getDisplayName() const;
    // "%-10s: %-25s (dFirstSec=...)" as the products dump logs it.
    std::string dumpLine() const;
};

// The products of raidproducts.ini, in the order the file lists them.
class TRAIDProductsFile : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TRAIDProductsFile)

    // Reads raidproducts.ini beside the program (a missing file leaves the list empty).
    TRAIDProductsFile();
    // Reads the products from an ini text (no file is looked for).
    explicit TRAIDProductsFile(std::string_view iniText);
    ~TRAIDProductsFile() override;

    int32_t getCount() const { return static_cast<int32_t>(fProducts.size()); }
    // nullptr for an index outside the list.
    const TRAIDProduct* getProduct(int32_t index) const;
    // The first product whose ID is exactly id; -1 when none.
    int32_t indexOf(const std::string& id) const;
    void dump() const;

private:
    void parseText(std::string_view text);

    std::vector<std::unique_ptr<TRAIDProduct>> fProducts;
};

// Parses a blank-separated list of whole numbers in min..max. Parsing stops at an empty piece (two
// blanks in a row, or the end); a piece that is not a number or lies outside the range is left out and
// named in *refused (when given). At most maxCount numbers are kept.
std::vector<int64_t> parseNumberList(const std::string& text, int64_t min, int64_t max, size_t maxCount,
                                     std::vector<std::string>* refused = nullptr);

}  // namespace salvor
