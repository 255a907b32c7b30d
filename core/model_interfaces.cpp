/*
 * Writes a tree model to the log by walking it through its interface; nodes stay opaque and are
 * only handed back to the model that gave them.
 */
#include "core/model_interfaces.h"

#include <string>
#include <vector>

namespace salvor {

void DumpTreeModel(TTreeModelInterface& model, int maxDepth, TLogLevel level) {
    void* root = model.getRoot();
    TLogger& logger = Logger();
    if (!root || !logger.wouldLog(level)) return;
    logger.Log(level, "-----------tree model dump-----------");
    struct Pending {
        void* node;
        int depth;
        std::string path;
    };
    // Depth first, children in index order, without recursion.
    std::vector<Pending> stack{{root, 0, "0"}};
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        logger.LogFmt(level, "%s+-[%s]- %s", std::string(2 * static_cast<size_t>(p.depth), ' '), p.path,
                      model.getNodeText(p.node));
        // A node at maxDepth is logged, but its children are not asked for.
        if (p.depth >= maxDepth) continue;
        const int32_t count = model.getChildCount(p.node);
        // Pushed last to first because the stack gives back the newest entry: of three children,
        // 2, 1, 0 go on and 0 comes off first. A null child is skipped without renumbering the
        // others.
        for (int32_t i = count - 1; i >= 0; --i)
            if (void* child = model.getChild(p.node, i))
                stack.push_back({child, p.depth + 1, p.path + "." + std::to_string(i)});
    }
    logger.Log(level, "-------------------------------------");
}

}  // namespace salvor
