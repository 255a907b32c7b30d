#include "carving/sig_matcher.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace salvor {

// One byte trie per distinct offset, each walked on its own from its offset in the window: a signature
// matches exactly when every part's path is walked to its end, so the union of the walks is the answer
// without any state shared between walks. The tries are flattened at link into small arrays that stay in
// the first-level cache: per offset a table from the window's byte to the node of the parts that start
// with it (most windows stop there, at one load), below it nodes whose children lie side by side in the
// order of their bytes.
struct TSigMatcher::Impl {
    struct Signature {
        uint8_t analyser = 0;
        std::vector<SignaturePart> parts;  // distinct parts only
    };
    std::vector<Signature> signatures;

    struct Root {
        uint32_t offset = 0;
        uint32_t firstChild = 0;  // the node of the lowest first byte; the others follow it
    };
    // Per root and byte: 0 when no part at the root's offset starts with the byte, else 1 + the place of
    // its node among the root's children.
    using FirstByteTable = std::array<uint16_t, 256>;
    struct Node {
        uint32_t firstChild = 0;
        uint32_t firstEdge = 0;  // the children's bytes, ascending, in edgeBytes
        uint16_t edgeCount = 0;
        int16_t endSet = -1;  // analysers of one-part signatures ending here (index into endSets)
        uint16_t firstMulti = 0;
        uint16_t multiCount = 0;  // slots of several-part signatures with a part ending here
    };
    std::vector<Root> roots;                 // ascending offsets
    std::vector<FirstByteTable> firstBytes;  // one per root
    std::vector<Node> nodes;
    std::vector<uint8_t> edgeBytes;
    std::vector<AnalyserSet> endSets;
    std::vector<uint8_t> multiSlots;
    // The several-part signatures get slots 0, 1, ...: their part counts and analysers.
    std::vector<uint8_t> slotParts;
    std::vector<uint8_t> slotAnalyser;

    // The child of the node for the byte, or -1.
    int64_t child(const Node& node, uint8_t byte) const {
        const uint8_t* begin = edgeBytes.data() + node.firstEdge;
        const uint8_t* end = begin + node.edgeCount;
        const uint8_t* e = begin;
        if (node.edgeCount == 1) return *e == byte ? int64_t{node.firstChild} : -1;
        if (node.edgeCount > 16) {
            e = std::lower_bound(begin, end, byte);
        } else {
            while (e != end && *e < byte) ++e;
        }
        return e != end && *e == byte ? int64_t{node.firstChild} + (e - begin) : -1;
    }

    void build();
};

namespace {

// The trie of one offset while it is built: children in a map, flattened afterwards.
struct BuildNode {
    std::map<uint8_t, uint32_t> children;
    AnalyserSet ends;
    bool hasEnds = false;
    std::vector<uint8_t> multi;
};

}  // namespace

void TSigMatcher::Impl::build() {
    std::map<uint32_t, std::vector<BuildNode>> tries;  // offset -> nodes, [0] the root
    for (const Signature& sig : signatures) {
        const bool several = sig.parts.size() > 1;
        if (several) {
            slotParts.push_back(static_cast<uint8_t>(sig.parts.size()));
            slotAnalyser.push_back(sig.analyser);
        }
        for (const SignaturePart& part : sig.parts) {
            std::vector<BuildNode>& trie = tries[part.offset];
            if (trie.empty()) trie.emplace_back();
            uint32_t at = 0;
            for (uint8_t b : part.bytes) {
                auto found = trie[at].children.find(b);
                if (found == trie[at].children.end()) {
                    const auto next = static_cast<uint32_t>(trie.size());
                    trie[at].children.emplace(b, next);
                    trie.emplace_back();
                    at = next;
                } else {
                    at = found->second;
                }
            }
            if (several) {
                trie[at].multi.push_back(static_cast<uint8_t>(slotParts.size() - 1));
            } else {
                trie[at].ends.set(sig.analyser);
                trie[at].hasEnds = true;
            }
        }
    }

    for (auto& [offset, trie] : tries) {
        Root& root = roots.emplace_back();
        root.offset = offset;
        root.firstChild = static_cast<uint32_t>(nodes.size());
        FirstByteTable& table = firstBytes.emplace_back();
        table.fill(0);
        // Breadth-first, so that the children of each node come out side by side.
        std::vector<uint32_t> queue;
        for (auto [b, c] : trie[0].children) {
            table[b] = static_cast<uint16_t>(queue.size() + 1);
            nodes.emplace_back();
            queue.push_back(c);
        }
        const auto firstNode = static_cast<uint32_t>(root.firstChild);
        for (size_t q = 0; q < queue.size(); ++q) {
            const BuildNode& from = trie[queue[q]];
            Node& node = nodes[firstNode + q];
            if (from.hasEnds) {
                node.endSet = static_cast<int16_t>(endSets.size());
                endSets.push_back(from.ends);
            }
            node.firstMulti = static_cast<uint16_t>(multiSlots.size());
            node.multiCount = static_cast<uint16_t>(from.multi.size());
            multiSlots.insert(multiSlots.end(), from.multi.begin(), from.multi.end());
            node.firstChild = static_cast<uint32_t>(nodes.size());
            node.firstEdge = static_cast<uint32_t>(edgeBytes.size());
            node.edgeCount = static_cast<uint16_t>(from.children.size());
            // The reference into nodes is dead from here on: the children are appended.
            for (auto [b, c] : from.children) {
                edgeBytes.push_back(b);
                nodes.emplace_back();
                queue.push_back(c);
            }
        }
    }
}

TSigMatcher::TSigMatcher(uint32_t windowSize) : fImpl(std::make_unique<Impl>()), fWindowSize(windowSize) {}

TSigMatcher::~TSigMatcher() = default;

bool TSigMatcher::addSignature(uint8_t analyserIndex, std::span<const uint8_t> bytes, uint32_t offset) {
    const SignaturePart part{std::vector<uint8_t>(bytes.begin(), bytes.end()), offset};
    return addSignatureParts(analyserIndex, std::span<const SignaturePart>(&part, 1));
}

bool TSigMatcher::addSignatureParts(uint8_t analyserIndex, std::span<const SignaturePart> parts) {
    std::string why;
    if (fLinked) {
        why = "the matcher is linked already";
    } else if (fSignatureCount >= kMaxSignatures) {
        why = "the matcher holds " + std::to_string(kMaxSignatures) + " signatures already";
    } else if (parts.empty()) {
        why = "it has no part";
    } else if (parts.size() > kMaxParts) {
        why = std::to_string(parts.size()) + " parts";
    }
    for (const SignaturePart& part : parts) {
        if (!why.empty()) break;
        if (part.bytes.empty())
            why = "a part at " + std::to_string(part.offset) + " is empty";
        else if (uint64_t{part.offset} + part.bytes.size() > fWindowSize)
            why = "a part at " + std::to_string(part.offset) + " of " + std::to_string(part.bytes.size()) +
                  " bytes ends beyond the window of " + std::to_string(fWindowSize);
    }
    if (!why.empty()) {
        log(TLogLevel::Error, "signature for analyser %d refused: %s", analyserIndex, why);
        return false;
    }

    Impl::Signature sig;
    sig.analyser = analyserIndex;
    for (const SignaturePart& part : parts) {
        const bool seen = std::any_of(sig.parts.begin(), sig.parts.end(), [&](const SignaturePart& p) {
            return p.offset == part.offset && p.bytes == part.bytes;
        });
        if (!seen) sig.parts.push_back(part);
    }
    fImpl->signatures.push_back(std::move(sig));
    ++fSignatureCount;
    return true;
}

void TSigMatcher::link() {
    if (fLinked) return;
    fImpl->build();
    fLinked = true;
}

void TSigMatcher::match(std::span<const uint8_t> window, AnalyserSet& analysers) const {
    analysers.reset();
    const Impl& m = *fImpl;
    if (window.empty() || m.roots.empty()) return;
    const uint8_t* data = window.data();
    const size_t length = window.size();
    // How many pieces of each several-piece signature were found; it matches when all of them were.
    std::array<uint8_t, kMaxSignatures> found;
    std::fill_n(found.begin(), m.slotParts.size(), 0);
    for (size_t r = 0; r < m.roots.size(); ++r) {
        const Impl::Root& root = m.roots[r];
        if (root.offset >= length) break;
        const uint16_t place = m.firstBytes[r][data[root.offset]];
        if (place == 0) continue;
        size_t n = size_t{root.firstChild} + place - 1;
        size_t p = size_t{root.offset} + 1;
        for (;;) {
            const Impl::Node& node = m.nodes[n];
            if (node.endSet >= 0) analysers |= m.endSets[static_cast<size_t>(node.endSet)];
            for (uint32_t k = 0; k < node.multiCount; ++k) {
                const uint8_t slot = m.multiSlots[node.firstMulti + k];
                if (++found[slot] == m.slotParts[slot]) analysers.set(m.slotAnalyser[slot]);
            }
            if (node.edgeCount == 0 || p >= length) break;
            const int64_t next = m.child(node, data[p]);
            if (next < 0) break;
            n = static_cast<size_t>(next);
            ++p;
        }
    }
}

std::vector<uint32_t> TSigMatcher::getOffsets() const {
    std::vector<uint32_t> offsets;
    for (const Impl::Signature& sig : fImpl->signatures)
        for (const SignaturePart& part : sig.parts) offsets.push_back(part.offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

}  // namespace salvor
