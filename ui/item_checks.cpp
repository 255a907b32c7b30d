#include "ui/item_checks.h"

#include <algorithm>
#include <mutex>

#include "engine/volume_item.h"

namespace salvor {

namespace {

void setState(TVolumeItem* item, CheckState state) {
    item->setChecked(state == CheckState::Checked);
    item->setCheckedMixed(state == CheckState::Mixed);
}

// Every listed descendant of item gets the state; an explicit stack, as trees may be very deep.
void markBelow(TVolumeItem* item, CheckState state) {
    std::vector<TVolumeItem*> stack{item};
    while (!stack.empty()) {
        TVolumeItem* current = stack.back();
        stack.pop_back();
        setState(current, state);
        const int32_t count = current->getChildCount(true);
        for (int32_t i = 0; i < count; ++i)
            if (TVolumeItem* child = current->getChild(i, true)) stack.push_back(child);
    }
}

CheckState stateFromChildren(TVolumeItem* folder) {
    const int32_t count = folder->getChildCount(true);
    int32_t checked = 0;
    bool some = false;
    for (int32_t i = 0; i < count; ++i) {
        const TVolumeItem* child = folder->getChild(i, true);
        if (child == nullptr) continue;
        const CheckState state = checkStateOf(child);
        if (state == CheckState::Checked) ++checked;
        if (state != CheckState::Unchecked) some = true;
    }
    if (count > 0 && checked == count) return CheckState::Checked;
    return some ? CheckState::Mixed : CheckState::Unchecked;
}

}  // namespace

CheckState checkStateOf(const TVolumeItem* item) {
    if (item == nullptr) return CheckState::Unchecked;
    if (item->isCheckedMixed()) return CheckState::Mixed;
    return item->isChecked() ? CheckState::Checked : CheckState::Unchecked;
}

void setItemCheck(TVolumeItem* item, bool checked) {
    if (item == nullptr) return;
    std::scoped_lock lock(TVolumeItem::treeLock());
    markBelow(item, checked ? CheckState::Checked : CheckState::Unchecked);
    // A folder chain is bounded by the tree, but a corrupt one may be long: walk, never recurse.
    for (TVolumeItem* folder = item->getParent(); folder != nullptr; folder = folder->getParent())
        setState(folder, stateFromChildren(folder));
}

void inheritCheck(TVolumeItem* folder) {
    if (folder == nullptr) return;
    std::scoped_lock lock(TVolumeItem::treeLock());
    const CheckState state = checkStateOf(folder);
    if (state != CheckState::Mixed) markBelow(folder, state);
}

namespace {

// Walks the checked and mixed part of the tree below root in tree order, under the tree lock: visit sees
// each item that is not unchecked with its state and answers whether to go on into its children.
template <typename Visit> void walkChecks(TVolumeItem* root, Visit visit) {
    if (root == nullptr) return;
    std::scoped_lock lock(TVolumeItem::treeLock());
    std::vector<TVolumeItem*> stack{root};
    while (!stack.empty()) {
        TVolumeItem* current = stack.back();
        stack.pop_back();
        const CheckState state = checkStateOf(current);
        if (state == CheckState::Unchecked || !visit(current, state)) continue;
        for (int32_t i = current->getChildCount(true) - 1; i >= 0; --i)
            if (TVolumeItem* child = current->getChild(i, true)) stack.push_back(child);
    }
}

}  // namespace

std::vector<TVolumeItem*> checkedItems(TVolumeItem* root) {
    std::vector<TVolumeItem*> found;
    walkChecks(root, [&](TVolumeItem* item, CheckState state) {
        if (state != CheckState::Checked) return true;
        found.push_back(item);
        return false;
    });
    return found;
}

CheckedTotals checkedTotals(TVolumeItem* root) {
    CheckedTotals totals;
    walkChecks(root, [&](TVolumeItem* item, CheckState state) {
        if (item->isContainer()) return true;
        if (state == CheckState::Checked) {
            ++totals.files;
            totals.bytes += std::max<int64_t>(item->getSize(), 0);
        }
        return false;
    });
    return totals;
}

}  // namespace salvor
