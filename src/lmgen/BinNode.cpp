#include "lmgen/BinNode.h"

#include "lmgen/LmCell.h"

#include <algorithm>

namespace lmgen {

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
    n->width = n->freeWidth = width;
    n->height = n->freeHeight = height;
    return n;
}

void BinNodePool::Free(BinNode* node) {
    free_.push_back(node);
}

BinNode* BinNode::Insert(LmCell* c, int out[2], BinNodePool& pool) {
    if (freeWidth < c->width || freeHeight < c->height)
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
        int w = 0, h = 0;
        if (n->left || n->right) {
            for (const BinNode* child : {n->left, n->right}) {
                if (child) {
                    w = std::max(w, child->freeWidth);
                    h = std::max(h, child->freeHeight);
                }
            }
        } else if (!n->cell) {
            w = n->width;
            h = n->height;
        }
        if (n != this && n->freeWidth == w && n->freeHeight == h)
            break;  // nothing above changes either
        n->freeWidth = w;
        n->freeHeight = h;
    }
}

}  // namespace lmgen
