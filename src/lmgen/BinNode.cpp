#include "lmgen/BinNode.h"

#include "lmgen/LmCell.h"

#include <algorithm>
#include <cstdint>

namespace lmgen {

FreeRoom FreeRoom::Of(int width, int height) {
    FreeRoom r;
    if (width > 0 && height > 0) {
        r.count = 1;
        r.width[0] = width;
        r.height[0] = height;
    }
    return r;
}

FreeRoom FreeRoom::Union(const FreeRoom& a, const FreeRoom& b) {
    // Both staircases merged by falling width (the higher first at equal widths); a step no higher
    // than the one kept before it lies within that one and goes.
    int widths[2 * kSteps], heights[2 * kSteps];
    int n = 0;
    for (int i = 0, j = 0; i < a.count || j < b.count;) {
        const bool fromA =
            j == b.count || (i < a.count && (a.width[i] > b.width[j] ||
                                             (a.width[i] == b.width[j] && a.height[i] >= b.height[j])));
        const int w = fromA ? a.width[i++] : b.width[j++];
        const int h = fromA ? a.height[i - 1] : b.height[j - 1];
        if (n == 0 || h > heights[n - 1]) {
            widths[n] = w;
            heights[n] = h;
            ++n;
        }
    }
    // Too many steps: the neighbours whose joined step (the wider one's width, the higher one's
    // height) claims the least room that is not there are joined, until kSteps remain.
    while (n > kSteps) {
        int best = 0;
        int64_t bestArea = INT64_MAX;
        for (int i = 0; i + 1 < n; ++i) {
            const int64_t area = int64_t(widths[i] - widths[i + 1]) * (heights[i + 1] - heights[i]);
            if (area < bestArea) {
                bestArea = area;
                best = i;
            }
        }
        heights[best] = heights[best + 1];
        for (int i = best + 1; i + 1 < n; ++i) {
            widths[i] = widths[i + 1];
            heights[i] = heights[i + 1];
        }
        --n;
    }
    FreeRoom r;
    r.count = n;
    for (int i = 0; i < n; ++i) {
        r.width[i] = widths[i];
        r.height[i] = heights[i];
    }
    return r;
}

bool FreeRoom::operator==(const FreeRoom& other) const {
    if (count != other.count)
        return false;
    for (int i = 0; i < count; ++i)
        if (width[i] != other.width[i] || height[i] != other.height[i])
            return false;
    return true;
}

BinNode* BinNodePool::Allocate(int x, int y, int width, int height) {
    BinNode* n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
    } else {
        n = &nodes_.emplace_back();
    }
    *n = BinNode();
    n->x = x;
    n->y = y;
    n->width = width;
    n->height = height;
    n->room = FreeRoom::Of(width, height);
    return n;
}

void BinNodePool::Free(BinNode* node) {
    free_.push_back(node);
}

BinNode* BinNode::Insert(LmCell* c, int out[2], BinNodePool& pool) {
    if (!room.Fits(c->width, c->height))
        return nullptr;  // no free leaf below is wide and high enough
    if (left) {
        // The node that takes the cell brings the free sizes above it up to date.
        if (BinNode* n = left->Insert(c, out, pool))
            return n;
        return right ? right->Insert(c, out, pool) : nullptr;
    }
    if (right)
        return right->Insert(c, out, pool);
    if (cell || width < c->width || height < c->height)
        return nullptr;
    const int dw = width - c->width;
    const int dh = height - c->height;
    if (dh < dw) {
        left = pool.Allocate(x, y + c->height, c->width, dh);
        right = pool.Allocate(x + c->width, y, dw, height);
    } else {
        left = pool.Allocate(x + c->width, y, dw, c->height);
        right = pool.Allocate(x, y + c->height, width, dh);
    }
    left->parent = right->parent = this;
    cell = c;
    c->x = x;
    c->y = y;
    out[0] = width;
    out[1] = height;
    width = c->width;
    height = c->height;
    RefreshUpwards();
    return this;
}

void BinNode::Undo(int w, int h, BinNodePool& pool) {
    if (left)
        pool.Free(left);
    if (right)
        pool.Free(right);
    cell = nullptr;
    left = nullptr;
    right = nullptr;
    width = w;
    height = h;
    RefreshUpwards();
}

void BinNode::RefreshUpwards() {
    for (BinNode* n = this; n; n = n->parent) {
        FreeRoom r;
        if (n->left && n->right)
            r = FreeRoom::Union(n->left->room, n->right->room);
        else if (n->left || n->right)
            r = (n->left ? n->left : n->right)->room;
        else if (!n->cell)
            r = FreeRoom::Of(n->width, n->height);
        if (n != this && n->room == r)
            break;  // nothing above changes either
        n->room = r;
    }
}

}  // namespace lmgen
