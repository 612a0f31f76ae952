// The binary-tree bin packer of the atlases and of the 16 x 16 group cells.
#pragma once

#include <deque>
#include <vector>

namespace lmgen {

struct LmCell;
class BinNodePool;

struct BinNode {
    LmCell* cell = nullptr;  // null while free
    int x = 0, y = 0, width = 0, height = 0;
    BinNode* left = nullptr;
    BinNode* right = nullptr;
    BinNode* parent = nullptr;
    // The largest width and the largest height among the free leaves of this subtree (not
    // necessarily of one leaf): a cell larger in either fits none of them, and the walk skips the
    // subtree, which leaves the first fit in walk order the same.
    int freeWidth = 0, freeHeight = 0;

    // Places cell in this subtree: returns the node that took it (the cell's x, y set, out = that
    // node's free size before), or null.
    BinNode* Insert(LmCell* cell, int out[2], BinNodePool& pool);
    // Takes back one placement made by Insert.
    void Undo(int width, int height, BinNodePool& pool);
    // The free sizes from the children again, up to the root.
    void RefreshUpwards();
    // Adds the placements to the cells and writes the light-map coordinates (left, right, self).
    template <class Visit>
    void Walk(Visit&& visit) {
        if (left)
            left->Walk(visit);
        if (right)
            right->Walk(visit);
        visit(*this);
    }
};

// Bin nodes are thrown away together when packing ends; undone ones are reused meanwhile.
class BinNodePool {
public:
    BinNode* Allocate(int x, int y, int width, int height);
    void Free(BinNode* node);

private:
    std::deque<BinNode> nodes_;
    std::vector<BinNode*> free_;
};

}  // namespace lmgen
