// Polygons from the scene's renderables, grouped into flat charts and laid out in texels.
#include "base/Check.h"
#include "base/WorkerPool.h"
#include "lmgen/LmGen.h"
#include "lmgen/MinAreaRect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

namespace lmgen {
namespace {

// Largest grid cell: its blocks of 2 x 2 texels must leave room in an atlas.
constexpr size_t kMaxGridPolygons = 511 * 511;

// Sorts order[begin, end) by the key of the polygon each names (stably) and hands each run of keys
// within tolerance of its first on to next(begin, end). Only the polygons' numbers move, at every
// level; the polygons themselves move once, into their cell.
template <class Next>
void SplitByKey(std::vector<uint32_t>& order, size_t begin, size_t end, const std::vector<float>& keys,
                float tolerance, const Next& next) {
    const auto key = [&](uint32_t i) { return keys[i]; };
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                     order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    for (size_t i = begin; i < end;) {
        const float limit = key(order[i]) + tolerance;
        size_t j = i;
        while (j < end && key(order[j]) <= limit)
            ++j;
        j = std::max(j, i + 1);  // a NaN key still moves on
        next(i, j);
        i = j;
    }
}

}  // namespace

void LmGen::CollectMaterials() {
    materialIndex.clear();
    for (const auto& node : scene->nodes) {
        if (!node || !node->object)
            continue;
        for (const auto& r : node->object->renderables) {
            if (materialIndex.emplace(r.material, static_cast<unsigned>(materials.size())).second)
                materials.push_back(r.material);
        }
    }
}

void LmGen::PrepareNodes(size_t* geometryBytes) {
    DeindexRenderables();
    BuildNodes(geometryBytes);
}

void LmGen::DeindexRenderables() {
    // Nodes may share an object: each object's renderables are de-indexed once, before any node
    // reads them (de-indexing them again would change nothing).
    std::vector<qvn::Object*> objects;
    {
        std::set<qvn::Object*> seen;
        for (const auto& node : scene->nodes)
            if (node && node->object && seen.insert(node->object.get()).second)
                objects.push_back(node->object.get());
    }
    WorkerPool::ParallelFor(Pool(), static_cast<int>(objects.size()), [&](int o) {
        for (auto& rd : objects[static_cast<size_t>(o)]->renderables) {
            if (rd.kind != qvn::Renderable::kSurface)
                continue;
            LR_CHECK(rd.indices.size() <= 65536,
                     "a renderable has more corners than 16-bit indices can number");
            // Renderables that come de-indexed (the renderer's bakes make them so) stay as they are.
            bool sequential = rd.vertices.size() == rd.indices.size();
            for (size_t i = 0; sequential && i < rd.indices.size(); ++i)
                sequential = rd.indices[i] == i;
            if (sequential) {
                rd.vertexCount = static_cast<int32_t>(rd.vertices.size());
                rd.indexCount = static_cast<int32_t>(rd.indices.size());
                continue;
            }
            decltype(rd.vertices) flat;
            flat.reserve(rd.indices.size());
            for (uint16_t i : rd.indices) {
                LR_CHECK(i < rd.vertices.size(), "a renderable's index lies outside its vertices");
                flat.push_back(rd.vertices[i]);
            }
            decltype(rd.indices) sequence(flat.size());
            for (size_t i = 0; i < sequence.size(); ++i)
                sequence[i] = static_cast<uint16_t>(i);
            rd.vertices = std::move(flat);
            rd.indices = std::move(sequence);
            rd.vertexCount = static_cast<int32_t>(rd.vertices.size());
            rd.indexCount = static_cast<int32_t>(rd.indices.size());
        }
    });
}

void LmGen::BuildNodes(size_t* geometryBytes) {
    // Every node on its own: its light-map vertices, polygons and cells (each its own slot,
    // gathered in scene order afterwards).
    const size_t count = scene->nodes.size();
    std::vector<std::unique_ptr<LmNode>> prepared(count);
    std::vector<size_t> bytes(count, 0);
    WorkerPool::ParallelFor(Pool(), static_cast<int>(count), [&](int index) {
        const size_t n = static_cast<size_t>(index);
        const qvn::NodePtr& node = scene->nodes[n];
        if (!node || !node->object)
            return;
        const auto& renderables = node->object->renderables;
        node->lightMapVertices.resize(renderables.size());
        for (size_t r = 0; r < renderables.size(); ++r) {
            const auto& rd = renderables[r];
            if (rd.kind != qvn::Renderable::kSurface)
                continue;
            node->lightMapVertices[r].assign(rd.vertices.size(), qvn::LightMapVertex());
            bytes[n] += rd.vertices.size() * sizeof(qvn::Vertex) + rd.indices.size() * 2;
        }

        const Affine3f transform(node->transform);
        const Matrix3f linear = transform.linear();
        const float det = linear.determinant();
        // The inverse transpose; a singular transform keeps the cofactors, whose directions still hold.
        Matrix3f normalMatrix;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                normalMatrix(i, j) = linear(i1, j1) * linear(i2, j2) - linear(i1, j2) * linear(i2, j1);
            }
        }
        if (det != 0)
            normalMatrix /= det;

        // One polygon per triangle, written once into a block sized for them all.
        size_t count = 0;
        for (const auto& rd : renderables)
            if (rd.kind == qvn::Renderable::kSurface)
                count += rd.indices.size() / 3;
        if (count == 0)
            return;
        auto lmNode = std::make_unique<LmNode>();
        lmNode->node = node;
        lmNode->polygons = std::make_shared<LmPolygonBlock>(count);
        LmPolygon* polygons = lmNode->polygons->data();
        size_t made = 0;
        for (size_t r = 0; r < renderables.size(); ++r) {
            const auto& rd = renderables[r];
            if (rd.kind != qvn::Renderable::kSurface || rd.indices.empty())
                continue;
            const unsigned material = materialIndex.at(rd.material);
            for (size_t t = 0; t + 2 < rd.indices.size(); t += 3) {
                Vector3f p[3], nv[3];
                for (int j = 0; j < 3; ++j) {
                    const auto& v = rd.vertices[rd.indices[t + j]];
                    p[j] = Vector3f(v.position[0], v.position[1], v.position[2]);
                    nv[j] = Vector3f(v.normal[0], v.normal[1], v.normal[2]);
                }
                ::new (static_cast<void*>(polygons + made++)) LmPolygon(
                    static_cast<unsigned>(r), &rd.indices[t], material, p, nv, transform, normalMatrix);
            }
        }
        LR_CHECK(made == count, "a node's polygons out of count");
        BuildCells(*lmNode, std::span<LmPolygon>(polygons, count));
        prepared[n] = std::move(lmNode);
    });
    for (size_t n = 0; n < count; ++n) {
        if (geometryBytes)
            *geometryBytes += bytes[n];
        if (prepared[n])
            nodes.push_back(std::move(prepared[n]));
    }
}

void LmGen::BuildCells(LmNode& node, std::span<LmPolygon> p) {
    LR_CHECK(p.size() <= UINT32_MAX, "more polygons in a node than can be numbered");
    // The keys of every level, once per polygon: the plane (by distance along the first corner's
    // normal), then every component of the face normal, so that the two faces of a thin wall never
    // share a chart.
    std::vector<float> plane(p.size()), x(p.size()), y(p.size()), z(p.size());
    std::vector<uint32_t> order(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        plane[i] = p[i].positions[0].dot(p[i].normals[0]);
        x[i] = p[i].faceNormal.x();
        y[i] = p[i].faceNormal.y();
        z[i] = p[i].faceNormal.z();
        order[i] = static_cast<uint32_t>(i);
    }
    // The charts come out as consecutive runs of the final order.
    std::vector<std::pair<size_t, size_t>> charts;
    const auto emit = [&](size_t begin, size_t end) { charts.emplace_back(begin, end); };
    const auto byZ = [&](size_t begin, size_t end) { SplitByKey(order, begin, end, z, 0.001f, emit); };
    const auto byY = [&](size_t begin, size_t end) { SplitByKey(order, begin, end, y, 0.001f, byZ); };
    const auto byX = [&](size_t begin, size_t end) { SplitByKey(order, begin, end, x, 0.001f, byY); };
    SplitByKey(order, 0, p.size(), plane, 0.1f, byX);

    // The polygons into that order in place, cycle by cycle: position k takes the polygon that was
    // at order[k], and a placed position is marked by naming itself.
    for (size_t start = 0; start < p.size(); ++start) {
        if (order[start] == start)
            continue;
        const LmPolygon held = p[start];
        for (size_t k = start;;) {
            const size_t from = order[k];
            order[k] = static_cast<uint32_t>(k);
            if (from == start) {
                p[k] = held;
                break;
            }
            p[k] = p[from];
            k = from;
        }
    }
    node.cells.reserve(node.cells.size() + charts.size());
    for (const auto& [begin, end] : charts) {
        auto cell = std::make_unique<LmCell>();
        cell->polygons = p.subspan(begin, end - begin);
        cell->owner = &node;
        node.cells.push_back(std::move(cell));
    }
}

void LmGen::LayoutCells() {
    // Every node's charts are its own: the nodes are laid out side by side.
    WorkerPool::ParallelFor(Pool(), static_cast<int>(nodes.size()), [&](int index) {
        LmNode& node = *nodes[static_cast<size_t>(index)];
        for (size_t i = 0; i < node.cells.size(); ++i)
            LayoutCell(node, i);
        auto& cells = node.cells;
        cells.erase(
            std::remove_if(cells.begin(), cells.end(), [](const auto& c) { return c->polygons.empty(); }),
            cells.end());
    });
}

void LmGen::LayoutCell(LmNode& node, size_t cellIndex) {
    LmCell& cell = *node.cells[cellIndex];
    auto& P = cell.polygons;
    if (P.empty())
        return;
    if (P.size() > kMaxGridPolygons) {
        // Only a mass of degenerate triangles gets here; the rest is laid out as a cell of its own.
        auto rest = std::make_unique<LmCell>();
        rest->owner = &node;
        rest->polygons = P.subspan(kMaxGridPolygons);
        P = P.first(kMaxGridPolygons);
        node.cells.push_back(std::move(rest));
    }
    LmCell& c = *node.cells[cellIndex];  // the push above may have moved the pointers, not the cell
    auto& polys = c.polygons;

    // 1. The chart frame.
    const Vector3f n = polys[0].faceNormal;
    Vector3f origin = polys[0].positions[0];
    Vector3f u, v;
    if (polys.size() == 1) {
        const auto& p = polys[0].positions;
        const int starts[3] = {2, 0, 1}, ends[3] = {0, 1, 2};
        int best = 0;
        float bestLength = -1;
        for (int e = 0; e < 3; ++e) {
            const float length = (p[ends[e]] - p[starts[e]]).norm();
            if (length > bestLength) {
                bestLength = length;
                best = e;
            }
        }
        u = (p[ends[best]] - p[starts[best]]).normalized();
        v = n.cross(u).normalized();
        origin = p[starts[best]];
    } else {
        u = std::abs(n.y()) > lightMapChartCosLimit ? Vector3f(n.y(), -n.x(), 0) : Vector3f(n.z(), 0, -n.x());
        v = n.cross(u);
    }
    const float uu = u.squaredNorm(), vv = v.squaredNorm();
    bool degenerate = !(uu > 0) || !(vv > 0);

    // 2. Chart coordinates, their bounds and the area.
    float area = 0;
    for (auto& poly : polys) {
        area += poly.area;
        for (int j = 0; j < 3; ++j) {
            const Vector3f d = poly.positions[j] - origin;
            poly.chart[j] = degenerate ? Vector2f::Zero() : Vector2f(d.dot(u) / uu, d.dot(v) / vv);
        }
    }
    const auto bounds = [&](Vector2f& lo, Vector2f& hi) {
        lo = Vector2f::Constant(INFINITY);
        hi = Vector2f::Constant(-INFINITY);
        for (const auto& poly : polys) {
            for (const auto& q : poly.chart) {
                lo = lo.cwiseMin(q);
                hi = hi.cwiseMax(q);
            }
        }
    };
    Vector2f lo, hi;
    bounds(lo, hi);

    // 3. Placement in the plane.
    if (polys.size() > 1 && !degenerate) {
        const float boxArea = (hi.x() - lo.x()) * (hi.y() - lo.y());
        if (!(boxArea > 0) || !std::isfinite(boxArea)) {
            degenerate = true;  // collinear: nothing to place
        } else if (std::abs(n.y()) > lightMapChartCosLimit || area / boxArea < 0.3f) {
            std::vector<Vector2f> points;
            points.reserve(polys.size() * 3);
            for (const auto& poly : polys)
                points.insert(points.end(), poly.chart, poly.chart + 3);
            const RotatedRect r = MinAreaRect(points);
            const float rectArea = r.width * r.height;
            if (!(rectArea > 0)) {
                degenerate = true;
            } else if (area / rectArea < 0.3f) {
                // Too sparse to share a rectangle: every triangle becomes a chart of its own.
                for (auto& poly : polys) {
                    auto single = std::make_unique<LmCell>();
                    single->owner = &node;
                    single->polygons = std::span<LmPolygon>(&poly, 1);
                    node.cells.push_back(std::move(single));
                }
                node.cells[cellIndex]->polygons = {};
                return;
            } else {
                const Vector2f a = (r.corner[1] - r.corner[0]).normalized();
                const Vector2f b = (r.corner[3] - r.corner[0]).normalized();
                const float det = a.x() * b.y() - a.y() * b.x();
                if (det == 0) {
                    degenerate = true;
                } else {
                    for (auto& poly : polys) {
                        for (auto& q : poly.chart) {
                            const Vector2f d = q - r.corner[0];
                            q = Vector2f((d.x() * b.y() - d.y() * b.x()) / det,
                                         (a.x() * d.y() - a.y() * d.x()) / det);
                        }
                    }
                }
            }
        } else {
            for (auto& poly : polys)
                for (auto& q : poly.chart)
                    q -= lo;
        }
        bounds(lo, hi);
    }

    // 4. Size in texels, at most 1023.
    const float s = 1.0f / texelSize;
    const auto size = [&](float low, float high) {
        const float extent = std::ceil(s * high - s * low - 0.01f) + 1;
        return extent >= 1023 ? 1023 : static_cast<int>(extent);
    };
    if (!degenerate && (!std::isfinite(hi.x() - lo.x()) || !std::isfinite(hi.y() - lo.y())))
        degenerate = true;
    c.width = degenerate ? 1 : size(lo.x(), hi.x());
    c.height = degenerate ? 1 : size(lo.y(), hi.y());

    // 5. Too small (or too degenerate) for a chart: one block of 2 x 2 texels per triangle.
    if (c.width <= 1 || c.height <= 1 || (c.width <= 2 && c.height <= 2)) {
        c.isGrid = true;
        c.width = c.height =
            2 * static_cast<int>(std::ceil(std::sqrt(static_cast<double>(polys.size()) - 0.01)));
        return;
    }

    // 6. Scale so that the chart spans its texel centres.
    const float sx = (c.width - 1) / (hi.x() - lo.x());
    const float sy = (c.height - 1) / (hi.y() - lo.y());
    for (auto& poly : polys) {
        for (auto& q : poly.chart) {
            q.x() *= sx;
            q.y() *= sy;
        }
    }
}

}  // namespace lmgen
