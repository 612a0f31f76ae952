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

    // Places cell in this subtree: returns the node that took it (the cell's x, y set, out = that
    // node's free size before), or null.
    BinNode* Insert(LmCell* cell, int out[2], BinNodePool& pool);
    // Takes back one placement made by Insert.
    void Undo(int width, int height, BinNodePool& pool);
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
