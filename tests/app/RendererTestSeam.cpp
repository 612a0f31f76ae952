#include "RendererTestSeam.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "app/LumaroamRenderer.h"
#include "render/EmbreeDevice.h"
#include "render/ImageLoader.h"
#include "render/RaytraceImpl.h"

namespace {

// A mesh of no triangles whose entry into the ray-tracing scene meets the fault.
class FaultyMesh : public StaticMesh {
public:
    explicit FaultyMesh(BuildFault fault) : fault_(fault) {}
    void Attach(RTCScene scene, RaytraceImpl* renderer) override {
        switch (fault_) {
            case BuildFault::Allocation:
                throw std::bad_alloc();
            case BuildFault::Thread:
                throw std::system_error(EAGAIN, std::generic_category(), "thread creation");
            case BuildFault::EmbreeAllocation: {
                // A buffer no process can hold: embree catches its allocation failure and reports
                // it on the device, as it would for a real scene too large for the memory left.
                RTCGeometry g = rtcNewGeometry(EmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, size_t(1) << 20,
                                        0xffffffffu);
                rtcReleaseGeometry(g);
                break;
            }
            case BuildFault::TextureDecode:
                break;
        }
        StaticMesh::Attach(scene, renderer);
    }

private:
    BuildFault fault_;
};

}  // namespace

RendererFacts RendererTestSeam::Facts(const LumaroamRenderer& adapter) {
    RaytraceImpl& r = *adapter.renderer_;
    RendererFacts facts;
    facts.identity = &r;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        facts.requestedMode = r.requestedSettings.mode;
        facts.lightFactors = r.lightFactors;
    }
    facts.brightness = r.brightness.load();
    facts.contrast = r.contrast.load();
    facts.gamma = r.gamma.load();
    facts.supersampling = r.supersampling;
    facts.useLightMap = r.useLightMap.load();
    facts.lightMapBusy = r.lightMapBusy.load();
    facts.lightMapCount = r.scene.lightMaps.size();
    if (!r.scene.lightMaps.empty() && !r.scene.lightMaps[0].levels.empty())
        facts.firstLightMapPixels = r.scene.lightMaps[0].levels[0].pixels;
    facts.firstMeshHasLightMap = !r.scene.meshes.empty() && r.scene.meshes[0]->HasLightMap();
    return facts;
}

void RendererTestSeam::WaitForScene(LumaroamRenderer& adapter) {
    adapter.renderer_->FinishLoading();
}

void RendererTestSeam::WaitForRenderLoopEnd(LumaroamRenderer& adapter) {
    adapter.renderer_->renderQueue->sync([] {});
}

void RendererTestSeam::OfferBackgrounds(LumaroamRenderer& adapter, std::vector<std::wstring> cubeMapNames) {
    RaytraceImpl& r = *adapter.renderer_;
    r.InitBackgroundParams();
    r.cubeMapNames = std::move(cubeMapNames);
    r.SetBackgroundType(BackgroundFine2);
    r.SetBackgroundTexture(-1);
}

void RendererTestSeam::ObserveProgress(LumaroamRenderer& adapter, ProgressObserver& observer) {
    RaytraceImpl& r = *adapter.renderer_;
    observer.next = r.progressCallback;
    observer.nextUserData = r.progressUserData;
    r.progressCallback = [](void* userData, float fraction) {
        auto* o = static_cast<ProgressObserver*>(userData);
        o->observe(o->userData, fraction);
        if (o->next)
            o->next(o->nextUserData, fraction);
    };
    r.progressUserData = &observer;
}

void RendererTestSeam::InjectBuildFault(LumaroamRenderer& adapter, BuildFault fault) {
    RaytraceImpl& r = *adapter.renderer_;
    if (fault == BuildFault::TextureDecode) {
        r.imageLoader_->Post([](const std::atomic<bool>&) { throw std::bad_alloc(); });
        return;
    }
    r.scene.meshes.push_back(std::make_shared<FaultyMesh>(fault));
}
