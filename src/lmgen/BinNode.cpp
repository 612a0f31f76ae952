#include "lmgen/BinNode.h"

#include "lmgen/LmCell.h"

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
    n->width = width;
    n->height = height;
    return n;
}

void BinNodePool::Free(BinNode* node) {
    free_.push_back(node);
}

BinNode* BinNode::Insert(LmCell* c, int out[2], BinNodePool& pool) {
    if (left) {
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
    cell = c;
    c->x = x;
    c->y = y;
    out[0] = width;
    out[1] = height;
    width = c->width;
    height = c->height;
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
}

}  // namespace lmgen
