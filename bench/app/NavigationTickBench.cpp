// One navigation tick as the render view runs it 60 times a second (walk mode, "w" held: the
// requested camera, the step with its collision and floor rays, the new frame request), timed while
// the renderer object renders frames of a 20 000-triangle scene on its workers, against the same tick
// while the renderer is idle, in the same run. The tick must stay far below the 16.7 ms of a timer
// interval. Command-line arguments are ignored.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/NavigationStep.h"
#include "render/RaytraceImpl.h"

namespace {

// The navigation step's rays answered by the renderer object, as the renderer adapter forwards
// them for the render view.
class RendererWorld : public NavigationWorld {
public:
    explicit RendererWorld(RaytraceImpl& renderer) : renderer_(renderer) {}
    bool castRay(const Vec3& origin, const Vec3& direction, float& t) override {
        Vec3 point;
        unsigned geomID = 0;
        int primID = 0;
        return renderer_.CastRay(origin, direction, t, point, geomID, primID);
    }
    void pixelStep(Vec3& x, Vec3& y, float scale) override { renderer_.GetPixelStep(x, y, scale); }
    double julianDay() override { return renderer_.GetSunSettings().julianDay; }

private:
    RaytraceImpl& renderer_;
};

// A terrain of n x n quads with a wall across it.
void Upload(SceneInputTarget& r, int n) {
    r.AppendMaterial(
        MaterialInfo{Vec3{0.2f, 0.2f, 0.2f}, Vec3{0.6f, 0.7f, 0.5f}, Vec3{0, 0, 0}, 1, 0, 0, 0, 1, 0, 1, 0},
        false, "");
    std::vector<ModelVertex> vertices;
    std::vector<ModelFace> faces;
    const float size = 2000.0f / n;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            ModelVertex v{};
            v.position[0] = -1000 + x * size;
            v.position[1] = -1000 + y * size;
            v.position[2] = 5.0f * std::sin(x * 0.3f) * std::cos(y * 0.2f);
            v.normal[2] = 1;
            vertices.push_back(v);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            faces.push_back({{a, b, d}, 0});
            faces.push_back({{a, d, c}, 0});
        }
    r.StartMesh();
    r.AppendFaces(int(vertices.size()), vertices.data(), int(faces.size()), faces.data());
    r.EndMesh();
}

double Tick(RaytraceImpl& r, NavigationState& state, double& clock) {
    const auto start = std::chrono::steady_clock::now();
    RendererWorld world(r);
    NavigationInput input;
    input.forward = true;
    input.moveMode = kWalkMode;
    const Camera camera = r.GetRequestedCamera();
    clock += 1.0 / 60.0;
    const NavigationResult result = NavigationStep(camera, input, state, clock, world);
    if (result.moved)
        r.Render(result.camera, RenderMode::Navigation, true);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
    double median = 0, worst = 0;
};

Stats Summarise(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

}  // namespace

int main() {
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int grid = smoke ? 10 : 100;  // 2 n^2 triangles
    const int ticks = smoke ? 20 : 300;
    RaytraceImpl r;
    r.SetBackgroundType(BackgroundTexture);
    Upload(r, grid);
    r.SetImageSize(smoke ? 64 : 960, smoke ? 48 : 540, 0);
    r.PrepareRendering();
    r.Render(Camera{{-900, -900, 70}, {1, 1, 0}, {0, 0, 1}, 0.8f, {0, 0, 70}}, RenderMode::Navigation, false);
    r.Stop();

    NavigationState state;
    double clock = 1000.0;
    state.lastInputTime = clock;
    std::vector<double> idle, busy;
    int rendering = 0;
    for (int i = 0; i < ticks; ++i) {
        r.Stop();  // idle: no frame on the workers
        idle.push_back(Tick(r, state, clock));
        r.Stop();
        r.Rerender(RenderMode::Navigation, false);
        // The next tick comes while that frame renders, as the 60 Hz timer's would.
        const RenderState s = r.GetState();
        rendering += s == RenderState::Rendering || s == RenderState::RequestPending;
        busy.push_back(Tick(r, state, clock));
    }
    r.Stop();
    const Stats a = Summarise(idle), b = Summarise(busy);
    std::printf(
        "navigation tick (%d triangles, %d ticks, %d during a frame): idle median %.1f us, "
        "while rendering median %.1f us (worst %.1f us), ratio %.2f; %.3f of a 16.7 ms timer interval\n",
        2 * grid * grid, ticks, rendering, a.median, b.median, b.worst, b.median / a.median,
        b.median / 16667.0);
    return 0;
}
