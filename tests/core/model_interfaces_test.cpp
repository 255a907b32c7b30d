/*
 * Checks the text dump of a tree model against a small tree held in a vector. DumpTreeModel walks
 * FakeTree through untyped node pointers, and CapturedLog collects the lines, each with its level
 * in front. The tests fix the order, the index paths, the depth limit and the silence for an empty
 * model.
 */
#include "core/model_interfaces.h"

#include <gtest/gtest.h>

#include "support/captured_log.h"

#include <string>
#include <vector>

namespace salvor {
namespace {

// A tree given as nodes with children; node 0 is the root.
class FakeTree : public TTreeModelInterface {
public:
    struct Node {
        std::string text;
        std::vector<int> children;
    };
    explicit FakeTree(std::vector<Node> nodes) : fNodes(std::move(nodes)) {}

    void* getRoot() override { return fNodes.empty() ? nullptr : &fNodes[0]; }
    bool isLeaf(void* node) override { return as(node).children.empty(); }
    std::string getNodeText(void* node) override { return as(node).text; }
    int32_t getChildCount(void* node) override { return static_cast<int32_t>(as(node).children.size()); }
    // Children are stored as indices into fNodes, and the returned pointer leads into that vector,
    // so the vector must not change while a dump runs.
    void* getChild(void* node, int32_t index) override {
        return &fNodes[static_cast<size_t>(as(node).children[static_cast<size_t>(index)])];
    }
    int getStateIndex(void*, bool) override { return -1; }
    int getImageIndex(void*, bool) override { return -1; }

private:
    static Node& as(void* node) { return *static_cast<Node*>(node); }
    std::vector<Node> fNodes;
};

class DumpTreeModelTest : public ::testing::Test {
protected:
    test::CapturedLog fLog{TLogLevel::Debug2};
};

const FakeTree::Node kDisk = {"disk", {1, 2}};
// Node 3 hangs below node 1 and node 4 below node 3, so depth-first order visits 0, 1, 3, 4, 2.
const std::vector<FakeTree::Node> kTree = {
    kDisk, {"part 1 %s", {3}}, {"part 2", {}}, {"NTFS", {4}}, {"$MFT", {}},
};

TEST_F(DumpTreeModelTest, DepthFirstWithPaths) {
    FakeTree tree(kTree);
    DumpTreeModel(tree, 99, TLogLevel::Report);
    EXPECT_EQ(fLog.lines(),
              (std::vector<std::string>{
                  "REPORT: -----------tree model dump-----------", "REPORT: +-[0]- disk",
                  "REPORT:   +-[0.0]- part 1 %s",  // node text is no format
                  "REPORT:     +-[0.0.0]- NTFS", "REPORT:       +-[0.0.0.0]- $MFT",
                  "REPORT:   +-[0.1]- part 2", "REPORT: -------------------------------------"}));
}

TEST_F(DumpTreeModelTest, DepthLimitAndEmptyModel) {
    FakeTree tree(kTree);
    // Depth 0 still shows the root, framed by header and footer.
    DumpTreeModel(tree, 0, TLogLevel::Info);
    EXPECT_EQ(fLog.lines(),
              (std::vector<std::string>{"INFO: -----------tree model dump-----------", "INFO: +-[0]- disk",
                                        "INFO: -------------------------------------"}));
    fLog.clear();
    DumpTreeModel(tree, 1, TLogLevel::Debug);
    // Header, root, two children and footer; NTFS at depth 2 is cut off.
    EXPECT_EQ(fLog.lines().size(), 5u);
    EXPECT_EQ(fLog.lines()[3], "DEBUG:   +-[0.1]- part 2");

    fLog.clear();
    FakeTree empty({});
    DumpTreeModel(empty, 5, TLogLevel::Report);
    // Without a root even the header and footer are left out.
    EXPECT_TRUE(fLog.lines().empty());
}

}  // namespace
}  // namespace salvor
