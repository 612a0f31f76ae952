/*
 * Keeps a scene's flat node list and derives a per-frame draw order from it. BuildRenderList sorts
 * visible nodes by whether the camera stands inside their world box, then by distance, and repeats
 * the transparent ones afterwards. PreSerialize, Serialize and Deserialize walk the same members,
 * and the last two do so in one fixed order that the stored format depends on. ReleaseGL hands GL
 * cleanup down to the solo node, the nodes and the overlays.
 */
#include "qvn/Scene.h"

#include "qvn/DrawContext.h"
#include "qvn/Overlay.h"
#include "qvn/Preset.h"
#include "qvn/Serializer.h"

#include <map>

namespace qvn {

Scene::Scene() = default;

Scene::~Scene() {
    // Destruction releases the GL resources of the nodes and overlays the scene still holds.
    ReleaseGL();
}

bool Scene::HasLightMaps() const {
    for (const NodePtr& node : nodes)
        if (node->lightMap)
            return true;
    return false;
}

float Scene::GetSpeedFactor() const {
    // Each level multiplies or divides by one more step: speedLevel 2 gives 3, -2 gives 1/3 and 0
    // gives 1.
    if (speedLevel > 0)
        return static_cast<float>(speedLevel + 1);
    if (speedLevel < 0)
        return 1.0f / static_cast<float>(1 - speedLevel);
    return 1.0f;
}

namespace {

using KeyedNodes = std::multimap<float, NodePtr>;

void Classify(const NodePtr& node, const Vector3& eye, KeyedNodes& containing, KeyedNodes& byDistance) {
    const Box world = node->GetWorldBounds();
    // Boxes around the eye are keyed by volume so the innermost comes first; the others are keyed
    // by squared distance, which orders the same as distance without a square root.
    if (world.Contains(eye))
        containing.emplace(world.Volume(), node);
    else
        byDistance.emplace((eye - node->GetWorldCenter()).squaredNorm(), node);
}

// Near nodes first; when the eye stands inside boxes, the nodes whose centres lie in the smallest
// of them come first, then the containing nodes from small to large, then the rest.
void Append(const KeyedNodes& containing, const KeyedNodes& byDistance, std::vector<NodePtr>& out) {
    if (containing.empty()) {
        for (const auto& [key, node] : byDistance)
            out.push_back(node);
        return;
    }
    // The containing map is sorted by volume, so its first entry is the innermost box; with the
    // eye inside a room box of volume 100 and a house box of 1000, the room's box is taken.
    const Box smallest = containing.begin()->second->GetWorldBounds();
    std::vector<NodePtr> others;
    for (const auto& [key, node] : byDistance) {
        if (smallest.Contains(node->GetWorldCenter()))
            out.push_back(node);
        else
            others.push_back(node);
    }
    for (const auto& [key, node] : containing)
        out.push_back(node);
    out.insert(out.end(), others.begin(), others.end());
}

}  // namespace

void Scene::BuildRenderList(const DrawContext& context) {
    renderList.clear();
    KeyedNodes containing, byDistance;
    std::vector<NodePtr> transparent;
    for (const NodePtr& node : nodes) {
        // bounds grows with every node, visible or not.
        bounds.Grow(node->GetWorldBounds());
        if (!node->IsVisible(context))
            continue;
        // Transparent nodes also go through the first pass below, so renderList holds them a
        // second time after all other nodes.
        if (node->object->hasTransparency)
            transparent.push_back(node);
        Classify(node, context.cameraPosition, containing, byDistance);
    }
    Append(containing, byDistance, renderList);

    containing.clear();
    byDistance.clear();
    for (const NodePtr& node : transparent)
        Classify(node, context.cameraPosition, containing, byDistance);
    Append(containing, byDistance, renderList);
}

void Scene::PreSerialize(Serializer& s) {
    const auto each = [&s](const auto& list) {
        for (const auto& element : list) {
            s.RegisterObject(&*element);  // a null element stops here: lists never hold null
            element->PreSerialize(s);
        }
    };
    each(nodes);
    s.PreSerialize(currentCamera);
    each(cameras);
    each(lights);
    each(presets);
    s.PreSerialize(soloNode);
    each(overlays);
}

void Scene::Serialize(Serializer& s) const {
    // Deserialize reads the members in exactly this order; a new member must be added to both
    // lists at the same position.
    s << nodes << currentCamera << cameras << lights << presets << sceneColor << soloNode << speedLevel
      << userValue << overlays << name;
}

void Scene::Deserialize(Serializer& s) {
    s >> nodes >> currentCamera >> cameras >> lights >> presets >> sceneColor >> soloNode >> speedLevel >>
        userValue >> overlays >> name;
}

void Scene::ReleaseGL() {
    if (soloNode)
        soloNode->ReleaseGL();
    for (const NodePtr& node : nodes)
        node->ReleaseGL();
    for (const auto& overlay : overlays)
        overlay->ReleaseGL();
}

}  // namespace qvn
