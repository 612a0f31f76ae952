// The binary-tree bin packer of the atlases and of the 16 x 16 group cells.
#pragma once

#include <deque>
#include <vector>

namespace lmgen {

struct LmCell;
class BinNodePool;

// The room among the free leaves of a subtree, as a staircase of at most kSteps sizes of falling
// width and rising height, such that every free leaf is within one of them (width and height no
// larger): a cell within none fits no leaf of the subtree. Exact while the leaves' sizes make no
// more steps; beyond that, neighbouring steps are joined into one that holds both, which may
// claim room that is not there but never misses any.
struct FreeRoom {
    static constexpr int kSteps = 4;
    int count = 0;
    int width[kSteps] = {};
    int height[kSteps] = {};

    static FreeRoom Of(int width, int height);
    // The room of both: the staircase over both, joined down to kSteps steps.
    static FreeRoom Union(const FreeRoom& a, const FreeRoom& b);
    bool Fits(int w, int h) const {
        for (int i = 0; i < count && width[i] >= w; ++i)
            if (height[i] >= h)
                return true;
        return false;
    }
    bool operator==(const FreeRoom& other) const;
};

struct BinNode {
    LmCell* cell = nullptr;  // null while free
    int x = 0, y = 0, width = 0, height = 0;
    BinNode* left = nullptr;
    BinNode* right = nullptr;
    BinNode* parent = nullptr;
    // The room among the free leaves of this subtree: the walk skips a subtree without room for the
    // cell, which leaves the first fit in walk order the same.
    FreeRoom room;

    // Places cell in this subtree: returns the node that took it (the cell's x, y set, out = that
    // node's free size before), or null.
    BinNode* Insert(LmCell* cell, int out[2], BinNodePool& pool);
    // Takes back one placement made by Insert.
    void Undo(int width, int height, BinNodePool& pool);
    // The room from the children again, up to the root.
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
