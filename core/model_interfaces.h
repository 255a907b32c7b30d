#pragma once
// The abstract models through which the views read the found items and the disks. The engine side
// implements them (volume tree and table, disk tree); the GUI wraps them in its own item models. Read on
// the GUI thread, under the tree lock or between events.

#include <cstdint>
#include <string>

#include "core/logger.h"

namespace salvor {

// A tree of opaque nodes; nullptr is no node.
class TTreeModelInterface {
public:
    virtual ~TTreeModelInterface() = default;
    // The root node; nullptr for an empty model.
    virtual void* getRoot() = 0;
    virtual bool isLeaf(void* node) = 0;
    virtual std::string getNodeText(void* node) = 0;
    virtual int32_t getChildCount(void* node) = 0;
    virtual void* getChild(void* node, int32_t index) = 0;
    virtual int getStateIndex(void* node, bool flag) = 0;
    // Index into the view's image list.
    virtual int getImageIndex(void* node, bool selected) = 0;
};

// A table of rows and columns.
class TTableModelInterface {
public:
    virtual ~TTableModelInterface() = default;
    virtual int getRowCount() = 0;
    virtual int getColumnCount() = 0;
    virtual std::string getCellText(int row, int column) = 0;
    virtual std::string getColumnCaption(int column) = 0;
    // Index into the view's image list.
    virtual int getRowImageIndex(int row) = 0;
    // The object shown in the row (an item, a disk); not owned.
    virtual void* getRowItem(int row) = 0;
};

// Logs a tree model at the given level down to maxDepth (0: the root only), one line per node with its
// path of child indexes ("0.1" is the root's second child). An empty model logs nothing.
void DumpTreeModel(TTreeModelInterface& model, int maxDepth, TLogLevel level);

}  // namespace salvor
