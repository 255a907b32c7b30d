/*
 * Works out where the blocks of a striped set lie, and reads the list of known RAID products with
 * their default and probe values. computeRowCol maps a stripe of the set to a row and a column,
 * computeStripeBlock maps back, and both take the parity column from computeParityCol, so a new
 * rotation has to suit all three. Columns are positions; the disk order, kept apart, says which
 * member stands at each. Products come from INI text through SectionReader, which layers a
 * section's own keys over those of its defaults sections.
 */
#include "disk/raid_layout.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/data_folders.h"
#include "core/engine_utils.h"
#include "core/exception.h"
#include "core/format.h"
#include "core/ini_file.h"

namespace salvor {

const char* RAIDTypeName(TRAIDType type) noexcept {
    return enumName(kRAIDTypeNames, type);
}

const char* ParityRotationName(TParityRotation rotation) noexcept {
    return enumName(kParityRotationNames, rotation);
}

bool RAIDTypeFromName(std::string_view name, TRAIDType& type) {
    // The index in the name table is the enum value, so the table has to stay in the order of the
    // enum. An unknown name leaves type as it was.
    const int i = IndexOfString(kRAIDTypeNames, name, -1);
    if (i < 0) return false;
    type = static_cast<TRAIDType>(i);
    return true;
}

bool ParityRotationFromName(std::string_view name, TParityRotation& rotation) {
    const int i = IndexOfString(kParityRotationNames, name, -1);
    if (i < 0) return false;
    rotation = static_cast<TParityRotation>(i);
    return true;
}

// --- parameters ---

TRAIDParameters::TRAIDParameters(TRAIDType type, uint32_t diskCount, uint64_t firstSector,
                                 int32_t stripeSectors, TParityRotation rotation)
    : fType(type), fStripeSectors(stripeSectors), fParityRotation(rotation) {
    fFirstSectors.fill(firstSector);
    // The identity order fills all the slots, not just those in use, so it is valid for whatever
    // count follows. A refused count is logged and leaves fDiskCount at its initial value.
    resetOrder();
    setDiskCount(diskCount);
}

void TRAIDParameters::resetOrder() {
    for (uint32_t i = 0; i < kMaxRAIDDisks; ++i) fDiskOrder[i] = static_cast<int32_t>(i);
}

// A layout field added to the class has to be added here and in sameLayout too, or a set would
// keep its old value and the difference would go unnoticed.
void TRAIDParameters::assign(const TRAIDParameters& other) {
    fType = other.fType;
    fDiskCount = other.fDiskCount;
    fStripeSectors = other.fStripeSectors;
    fParityRotation = other.fParityRotation;
    fFirstSectors = other.fFirstSectors;
    fDiskOrder = other.fDiskOrder;
}

bool TRAIDParameters::sameLayout(const TRAIDParameters& other) const {
    if (fType != other.fType || fDiskCount != other.fDiskCount || fStripeSectors != other.fStripeSectors ||
        fParityRotation != other.fParityRotation)
        return false;
    for (uint32_t p = 0; p < fDiskCount && p < kMaxRAIDDisks; ++p)
        if (fDiskOrder[p] != other.fDiskOrder[p] || fFirstSectors[p] != other.fFirstSectors[p]) return false;
    return true;
}

bool TRAIDParameters::setDiskCount(uint32_t count) {
    if (count < 2 || count > kMaxRAIDDisks) {
        log(TLogLevel::Error, "Error: invalid disk count (%d)!", count);
        return false;
    }
    fDiskCount = count;
    return true;
}

void TRAIDParameters::setFirstSector(uint32_t position, uint64_t sector) {
    if (position >= kMaxRAIDDisks) throw EBadIndex("Bad index passed to vector set!");
    fFirstSectors[position] = sector;
}

uint64_t TRAIDParameters::getFirstSector(uint32_t position) const {
    if (position >= kMaxRAIDDisks) throw EBadIndex("Bad index passed to vector get!");
    return fFirstSectors[position];
}

bool TRAIDParameters::setDiskOrder(const std::vector<int32_t>& order) {
    if (order.size() != fDiskCount) return false;
    // As many entries as disks, all in range and none twice, make a permutation: each member
    // stands at exactly one position. The check is finished before the copy, so a refused order
    // changes nothing. With three disks 1, 0, 2 is taken (shown as 2-1-3); 1, 1, 2 is not.
    std::vector<bool> seen(fDiskCount, false);
    for (const int32_t m : order) {
        if (m < 0 || static_cast<uint32_t>(m) >= fDiskCount || seen[static_cast<size_t>(m)]) return false;
        seen[static_cast<size_t>(m)] = true;
    }
    std::copy(order.begin(), order.end(), fDiskOrder.begin());
    return true;
}

std::string TRAIDParameters::diskOrderToString() const {
    std::string text;
    for (uint32_t i = 0; i < fDiskCount; ++i) {
        if (i > 0) text += '-';
        text += std::to_string(fDiskOrder[i] + 1);
    }
    return text;
}

bool TRAIDParameters::diskOrderFromString(const std::string& text) {
    if (text.empty() || text.back() == '-') return false;
    std::vector<int32_t> order;
    std::string rest = text;
    std::string piece;
    // The bound lets one number more than the maximum through, so that an overlong text fails the
    // size test in setDiskOrder. Stopping at the maximum would let a full-sized set accept the
    // beginning of such a text.
    while (!rest.empty() && order.size() <= kMaxRAIDDisks) {
        SplitFirstToken(rest, '-', piece);
        int32_t number = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return false;
        order.push_back(number - 1);
    }
    return setDiskOrder(order);
}

uint32_t TRAIDParameters::computeParityCol(uint64_t row) const {
    const uint64_t n = fDiskCount;
    if (n == 0) return 0;
    // Parity columns for four disks, rows 0 to 4: forward 0 1 2 3 0, forwarddyn 3 0 1 2 3,
    // backward and backwarddyn 3 2 1 0 3. The delay forms move once in n rows: rows 0 to 3 give 3,
    // then rows 4 to 7 give 0 for forwarddelay and 2 for backwarddelay. Adding n - 1 before the
    // last modulo steps one column back without going below zero in unsigned arithmetic.
    switch (fParityRotation) {
    case TParityRotation::forward: return static_cast<uint32_t>(row % n);
    case TParityRotation::forwarddyn: return static_cast<uint32_t>((row % n + n - 1) % n);
    case TParityRotation::forwarddelay: return static_cast<uint32_t>(((row / n) % n + n - 1) % n);
    case TParityRotation::backwarddelay: return static_cast<uint32_t>(n - 1 - (row / n) % n);
    case TParityRotation::none:
    case TParityRotation::backward:
    case TParityRotation::backwarddyn:
    default: return static_cast<uint32_t>(n - 1 - row % n);
    }
}

namespace {
bool dynamicRotation(TParityRotation r) {
    // In these two the data starts in the column after the parity and wraps round; in the other
    // parity rotations it runs from column 0 and steps over the parity.
    return r == TParityRotation::forwarddyn || r == TParityRotation::backwarddyn;
}
}  // namespace

// Divides the stripe number by the data columns per row, then places the remainder d around the
// parity column p. Four disks, backward, stripe 5: row 1, d 2, p 2, so column 3, and the row reads
// 3 4 * 5. With backwarddyn the same stripe lands in (2 + 2 + 1) % 4 = 1 and the row reads 4 5 *
// 3. parityCol is left alone for fewer than two disks or a layout without parity, so callers set
// it beforehand.
void TRAIDParameters::computeRowCol(uint64_t stripeBlock, uint64_t& row, uint32_t& col,
                                    uint32_t& parityCol) const {
    const uint64_t n = fDiskCount;
    if (n < 2) {
        row = stripeBlock;
        col = 0;
        return;
    }
    if (!hasParity()) {
        row = stripeBlock / n;
        col = static_cast<uint32_t>(stripeBlock % n);
        return;
    }
    row = stripeBlock / (n - 1);
    const uint64_t p = computeParityCol(row);
    const uint64_t d = stripeBlock % (n - 1);
    if (dynamicRotation(fParityRotation))
        col = static_cast<uint32_t>((d + p + 1) % n);
    else
        col = static_cast<uint32_t>(d >= p ? d + 1 : d);
    parityCol = static_cast<uint32_t>(p);
}

// The inverse of computeRowCol. It is false for the parity column, which holds no stripe of the
// set, and stripeBlock is then left alone. Four disks, backwarddyn, row 1, column 0: p is 2 and (3
// + 0 - 2) % 4 = 1, so the stripe is 3 + 1 = 4. Adding n - 1 before p is taken off keeps the
// unsigned value from falling below zero.
bool TRAIDParameters::computeStripeBlock(uint32_t col, uint64_t row, uint64_t& stripeBlock) const {
    const uint64_t n = fDiskCount;
    if (n < 2 || col >= n) return false;
    if (!hasParity()) {
        stripeBlock = n * row + col;
        return true;
    }
    const uint64_t p = computeParityCol(row);
    if (col == p) return false;
    if (dynamicRotation(fParityRotation))
        stripeBlock = (n - 1) * row + (n - 1 + col - p) % n;
    else
        stripeBlock = (n - 1) * row + col - (p < col ? 1 : 0);
    return true;
}

std::vector<std::string> TRAIDParameters::layoutTable(uint32_t rows) const {
    // Cells start as '*' and the loop overwrites those that hold data, so what is left over is the
    // parity.
    std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(fDiskCount, "*"));
    if (fDiskCount >= 2) {
        for (uint64_t k = 0;; ++k) {
            uint64_t row = 0;
            uint32_t col = 0, parity = 0;
            computeRowCol(k, row, col, parity);
            if (row >= rows) break;
            cells[row][col] = std::to_string(k);
            // The stripe is mapped back to check that the two formulas still agree; a mismatch is
            // logged and the table goes on.
            uint64_t back = 0;
            const bool ok = computeStripeBlock(col, row, back);
            if (!ok || back != k)
                log(TLogLevel::Error,
                    "Error: computeStripeBlock (%d) or computeRowCol (%d) is broken (row=%d, col=%d)!",
                    ok ? back : 0, k, row, col);
        }
    }
    std::vector<std::string> lines;
    for (const auto& r : cells) {
        std::string line;
        for (const std::string& c : r) line += " " + c;
        lines.push_back(line);
    }
    return lines;
}

void TRAIDParameters::dump() const {
    log(TLogLevel::Info, "-------------RAIDParameters dump-----------");
    log(TLogLevel::Info, "type: %s", RAIDTypeName(fType));
    log(TLogLevel::Info, "diskRotationCount: %d", fDiskCount);
    log(TLogLevel::Info, "diskOrder: %s", diskOrderToString());
    log(TLogLevel::Info, "stripeSectors:     %d", fStripeSectors);
    log(TLogLevel::Info, "parityRotation:    %s", ParityRotationName(fParityRotation));
    for (uint32_t i = 0; i < fDiskCount; ++i)
        log(TLogLevel::Info, "  idx%02d firstsec=%d", i, fFirstSectors[i]);
    log(TLogLevel::Info, "layout:");
    for (const std::string& line : layoutTable(10)) log(TLogLevel::Info, "%s", line);
    log(TLogLevel::Info, "-------------------------------------");
}

// --- list parsing ---

std::vector<int64_t> parseNumberList(const std::string& text, int64_t min, int64_t max, size_t maxCount,
                                     std::vector<std::string>* refused) {
    std::vector<int64_t> numbers;
    std::string rest = text;
    std::string piece;
    // maxCount limits the numbers accepted: refused pieces do not use it up, and text left once it
    // is reached is neither read nor reported. With a range of 0 to 100, "63 abc 128" gives 63 and
    // refuses the other two.
    while (!rest.empty() && numbers.size() < maxCount) {
        SplitFirstToken(rest, ' ', piece);
        if (piece.empty()) break;
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size() || value < min || value > max) {
            if (refused) refused->push_back(piece);
            continue;
        }
        numbers.push_back(value);
    }
    return numbers;
}

// --- products ---

std::string TRAIDProduct::getDisplayName() const {
    std::string text = RAIDTypeName(type);
    if (!name.empty()) text += " - " + name;
    return text;
}

std::string TRAIDProduct::dumpLine() const {
    std::string parity;
    for (size_t i = 0; i < kParityRotationNames.size(); ++i)
        if (probeParityRotations & (TParityRotationSet{1} << i))
            parity += std::string(kParityRotationNames[i]) + " ";
    return Format(
        "%-10s: %-25s (dFirstSec=%d, dStripeSize=%d, dParity=%s, pFirstSectors=%s, pStripeSizes=%s, "
        "pDiskOrder=%d, pParity=%s)",
        productID, getDisplayName(), defaultFirstSector, defaultStripeSize,
        ParityRotationName(defaultParityRotation), probeFirstSectors, probeStripeSizes,
        probeDiskOrder ? 1 : 0, parity);
}

namespace {

constexpr int kMaxProductIds = 1000;
// A "defaults" chain deeper than this is cut (each link is a section read into the same product).
constexpr size_t kMaxDefaultsDepth = 16;
// Candidates kept per probe list: more only multiply the probe's combinations.
constexpr size_t kMaxProbeListEntries = 64;

// Reads one section into a product, its "defaults" first. Every value is checked: a bad one is logged
// and left out, and the product keeps what it had.
class SectionReader {
public:
    SectionReader(const MemIniFile& ini, const TBaseObject& logger) : fIni(ini), fLogger(logger) {}

    void read(const std::string& section, TRAIDProduct& p) {
        // Keeps a section that names itself, directly or through others, from recursing without
        // end. fChain holds the path down to the current section, not all sections read so far, so
        // two branches may name the same defaults section. A refused link is skipped and the
        // sections above it are still read.
        if (std::find(fChain.begin(), fChain.end(), asciiLower(section)) != fChain.end() ||
            fChain.size() >= kMaxDefaultsDepth) {
            fLogger.log(TLogLevel::Warning,
                        "raidproducts: section [%s] is named again in its own defaults chain", section);
            return;
        }
        fChain.push_back(asciiLower(section));
        // Later values overwrite earlier ones: with defaults of "a b", b wins over a, and the
        // section's own keys, read last, win over both.
        if (const std::string* defaults = fIni.findValue(section, "defaults")) {
            std::string rest = *defaults;
            std::string piece;
            while (!rest.empty()) {
                SplitFirstToken(rest, ' ', piece);
                if (!piece.empty()) read(piece, p);
            }
        }
        readKeys(section, p);
        fChain.pop_back();
    }

private:
    void bad(const std::string& section, const char* key, const std::string& value) const {
        fLogger.log(TLogLevel::Warning, "raidproducts: [%s] %s=%s refused", section, key, value);
    }

    void readNumber(const std::string& section, const char* key, int64_t min, int64_t max, int32_t& field) {
        const std::string* v = fIni.findValue(section, key);
        if (!v || v->empty()) return;
        // The parse stops after one number, so its result alone cannot tell "63" from "63 128";
        // the search for a space does.
        const std::vector<int64_t> n = parseNumberList(*v, min, max, 1);
        if (n.size() == 1 && v->find(' ') == std::string::npos)
            field = static_cast<int32_t>(n[0]);
        else
            bad(section, key, *v);
    }

    void readBool(const std::string& section, const char* key, bool& field) {
        const std::string* v = fIni.findValue(section, key);
        // The first character alone decides: 1 sets the field and anything else clears it. A
        // missing or empty key keeps the inherited value.
        if (v && !v->empty()) field = (*v)[0] == '1';
    }

    void readList(const std::string& section, const char* key, int64_t min, int64_t max, std::string& field) {
        const std::string* v = fIni.findValue(section, key);
        // An absent key keeps the inherited list, while a key that is present but empty clears it.
        // The field is written back from the parsed numbers, so it ends up with numbers in range
        // and one space between them.
        if (!v) return;
        std::vector<std::string> refused;
        const std::vector<int64_t> numbers = parseNumberList(*v, min, max, kMaxProbeListEntries, &refused);
        for (const std::string& r : refused) bad(section, key, r);
        field.clear();
        for (const int64_t n : numbers) {
            if (!field.empty()) field += ' ';
            field += std::to_string(n);
        }
    }

    void readKeys(const std::string& section, TRAIDProduct& p) {
        if (const std::string* v = fIni.findValue(section, "name")) p.name = *v;
        if (const std::string* v = fIni.findValue(section, "type"); v && !v->empty())
            if (!RAIDTypeFromName(*v, p.type)) bad(section, "type", *v);
        readBool(section, "allowProbe", p.allowProbe);
        readNumber(section, "defaultFirstSector", 0, INT32_MAX, p.defaultFirstSector);
        readNumber(section, "defaultStripeSize", 1, INT32_MAX, p.defaultStripeSize);
        if (const std::string* v = fIni.findValue(section, "defaultParityRotation"); v && !v->empty())
            if (!ParityRotationFromName(*v, p.defaultParityRotation))
                bad(section, "defaultParityRotation", *v);
        readList(section, "probeFirstSectors", 0, kMaxProbeFirstSector, p.probeFirstSectors);
        readList(section, "probeStripeSizes", 1, kMaxProbeStripeSectors, p.probeStripeSizes);
        readBool(section, "probeDiskOrder", p.probeDiskOrder);
        if (const std::string* v = fIni.findValue(section, "probeParityRotations"); v && !v->empty()) {
            // Names given here replace the inherited set rather than add to it.
            p.probeParityRotations = 0;
            std::string rest = *v;
            std::string piece;
            while (!rest.empty()) {
                SplitFirstToken(rest, ' ', piece);
                if (piece.empty()) break;
                TParityRotation r{};
                if (ParityRotationFromName(piece, r))
                    p.probeParityRotations |= rotationBit(r);
                else
                    bad(section, "probeParityRotations", piece);
            }
        }
    }

    const MemIniFile& fIni;
    const TBaseObject& fLogger;
    std::vector<std::string> fChain;  // sections being read, lower case
};

}  // namespace

TRAIDProductsFile::TRAIDProductsFile() {
    log(TLogLevel::Info, "TRAIDProductsFile.create");
    fProducts.reserve(16);
    const std::string path = FindResourceFile("raidproducts", "ini", "");
    log(TLogLevel::Info, "TRAIDProductsFile.parse: filename=%s", path);
    std::string text;
    if (path.empty() || !LoadFileToStream(path, text)) {
        log(TLogLevel::Error, "TRAIDProductsFile.parse: %s not found - exiting", "raidproducts.ini");
    } else {
        log(TLogLevel::Info, "TRAIDProductsFile.parse (%s)", path);
        parseText(text);
    }
    dump();
}

TRAIDProductsFile::TRAIDProductsFile(std::string_view iniText) {
    fProducts.reserve(16);
    parseText(iniText);
}

TRAIDProductsFile::~TRAIDProductsFile() {
    log(TLogLevel::Info, "TRAIDProductsFile.destroy");
}

void TRAIDProductsFile::parseText(std::string_view text) {
    try {
        MemIniFile ini;
        ini.loadFromText(text, MemIniFile::CommentRule::WholeLine);
        SectionReader reader(ini, *this);
        // Products are taken in the order of their numbers in [ids], with gaps skipped: if keys 0
        // and 2 are filled, the products get the indexes 0 and 1. An index in the list is
        // therefore not the number in the file.
        for (int i = 0; i < kMaxProductIds; ++i) {
            const std::string* id = ini.findValue("ids", std::to_string(i));
            if (!id || id->empty()) continue;
            auto product = std::make_unique<TRAIDProduct>();
            product->productID = *id;
            reader.read(*id, *product);
            fProducts.push_back(std::move(product));
        }
    } catch (const std::exception& e) {
        // Products added before the exception stay in the list, and the constructor still
        // completes.
        logException(e, "Exception occured parsing file: %s (%p)");
    }
}

// The product stays owned by the list. It is allocated on its own, so the pointer does not depend
// on where the vector keeps its elements.
const TRAIDProduct* TRAIDProductsFile::getProduct(int32_t index) const {
    if (index < 0 || index >= getCount()) return nullptr;
    return fProducts[static_cast<size_t>(index)].get();
}

// The comparison is exact, including case; of two products with the same id the first is found.
int32_t TRAIDProductsFile::indexOf(const std::string& id) const {
    for (size_t i = 0; i < fProducts.size(); ++i)
        if (fProducts[i]->productID == id) return static_cast<int32_t>(i);
    return -1;
}

void TRAIDProductsFile::dump() const {
    log(TLogLevel::Info, "TRAIDProductsFile.dump - entries: %d", fProducts.size());
    for (const auto& p : fProducts) log(TLogLevel::Info, "%s", p->dumpLine());
}

}  // namespace salvor
