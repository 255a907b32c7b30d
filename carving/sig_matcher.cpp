#include "carving/sig_matcher.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace salvor {

// One byte trie per distinct offset, each walked on its own from its offset in the window: a signature
// matches exactly when every part's path is walked to its end, so the union of the walks is the answer
// without any state shared between walks. The tries are flattened at link into arrays: a 256-entry
// first-byte table per offset (most windows stop there) and, below it, nodes with sorted edge lists.
struct TSigMatcher::Impl {
    struct Signature {
        uint8_t analyser = 0;
        std::vector<SignaturePart> parts;  // distinct parts only
    };
    std::vector<Signature> signatures;

    struct Root {
        uint32_t offset = 0;
        std::array<uint32_t, 256> first{};  // node of the first byte; 0: no part starts with it
    };
    struct Node {
        uint32_t firstEdge = 0;
        uint32_t edgeCount = 0;
        int32_t endSet = -1;  // analysers of one-part signatures ending here (index into endSets)
        uint32_t firstMulti = 0;
        uint32_t multiCount = 0;  // ids of several-part signatures with a part ending here
    };
    struct Edge {
        uint8_t byte = 0;
        uint32_t child = 0;
    };
    std::vector<Root> roots;  // ascending offsets
    std::vector<Node> nodes;  // node 0 is unused: 0 stands for "no node"
    std::vector<Edge> edges;
    std::vector<AnalyserSet> endSets;
    std::vector<uint8_t> multiIds;
    std::array<uint8_t, kMaxSignatures> partCount{};
    std::array<uint8_t, kMaxSignatures> analyserOf{};
    bool hasMulti = false;

    uint32_t child(const Node& node, uint8_t byte) const {
        const Edge* begin = edges.data() + node.firstEdge;
        const Edge* end = begin + node.edgeCount;
        if (node.edgeCount > 8) {
            const Edge* e =
                std::lower_bound(begin, end, byte, [](const Edge& x, uint8_t b) { return x.byte < b; });
            return e != end && e->byte == byte ? e->child : 0;
        }
        for (const Edge* e = begin; e != end && e->byte <= byte; ++e)
            if (e->byte == byte) return e->child;
        return 0;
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
    for (size_t id = 0; id < signatures.size(); ++id) {
        const Signature& sig = signatures[id];
        const bool several = sig.parts.size() > 1;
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
                trie[at].multi.push_back(static_cast<uint8_t>(id));
            } else {
                trie[at].ends.set(sig.analyser);
                trie[at].hasEnds = true;
            }
        }
    }

    nodes.assign(1, Node{});
    for (auto& [offset, trie] : tries) {
        Root& root = roots.emplace_back();
        root.offset = offset;
        // Breadth-first, so that each node's children are consecutive and its edges can be laid out at once.
        std::vector<uint32_t> flat(trie.size(), 0);
        std::vector<uint32_t> queue;
        for (auto [b, c] : trie[0].children) {
            flat[c] = static_cast<uint32_t>(nodes.size());
            nodes.emplace_back();
            root.first[b] = flat[c];
            queue.push_back(c);
        }
        for (size_t q = 0; q < queue.size(); ++q) {
            const BuildNode& from = trie[queue[q]];
            Node& node = nodes[flat[queue[q]]];
            if (from.hasEnds) {
                node.endSet = static_cast<int32_t>(endSets.size());
                endSets.push_back(from.ends);
            }
            node.firstMulti = static_cast<uint32_t>(multiIds.size());
            node.multiCount = static_cast<uint32_t>(from.multi.size());
            multiIds.insert(multiIds.end(), from.multi.begin(), from.multi.end());
            node.firstEdge = static_cast<uint32_t>(edges.size());
            node.edgeCount = static_cast<uint32_t>(from.children.size());
            for (auto [b, c] : from.children) {
                flat[c] = static_cast<uint32_t>(nodes.size() + (edges.size() - node.firstEdge));
                edges.push_back(Edge{b, flat[c]});
            }
            // The reference into nodes is dead from here on: the children are appended below.
            for (const auto& entry : from.children) {
                nodes.emplace_back();
                queue.push_back(entry.second);
            }
        }
    }
    for (size_t id = 0; id < signatures.size(); ++id) {
        partCount[id] = static_cast<uint8_t>(signatures[id].parts.size());
        analyserOf[id] = signatures[id].analyser;
        hasMulti = hasMulti || signatures[id].parts.size() > 1;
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
    // Parts found per several-part signature; a signature matches when all its parts are found.
    std::array<uint8_t, kMaxSignatures> found;
    if (m.hasMulti) found.fill(0);
    for (const Impl::Root& root : m.roots) {
        if (root.offset >= length) break;
        uint32_t n = root.first[data[root.offset]];
        size_t p = size_t{root.offset} + 1;
        while (n != 0) {
            const Impl::Node& node = m.nodes[n];
            if (node.endSet >= 0) analysers |= m.endSets[static_cast<size_t>(node.endSet)];
            for (uint32_t k = 0; k < node.multiCount; ++k) {
                const uint8_t id = m.multiIds[node.firstMulti + k];
                if (++found[id] == m.partCount[id]) analysers.set(m.analyserOf[id]);
            }
            if (node.edgeCount == 0 || p >= length) break;
            n = m.child(node, data[p]);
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
