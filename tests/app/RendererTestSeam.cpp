/*
 * Reaches past a LumaroamRenderer adapter into its RaytraceImpl through friend access. It copies
 * state into a plain facts record, waits for loading or for the render queue to drain, seeds
 * background choices, and chains observer callbacks in front of or behind the adapter's own
 * callbacks.
 */
#include "RendererTestSeam.h"

#include <mutex>

#include "app/LumaroamRenderer.h"
#include "render/RaytraceImpl.h"

RendererFacts RendererTestSeam::Facts(const LumaroamRenderer& adapter) {
    RaytraceImpl& r = *adapter.renderer_;
    RendererFacts facts;
    // Only the address is kept, so a test can tell whether the renderer object was replaced.
    facts.identity = &r;
    {
        // The requested mode and light factors are copied under the renderer's mutex. The atomics
        // below are each loaded on their own, and the remaining fields are read plainly.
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
    // The pixel pointer is read only when a first light map with at least one level exists;
    // otherwise it stays null.
    if (!r.scene.lightMaps.empty() && !r.scene.lightMaps[0].levels.empty())
        facts.firstLightMapPixels = r.scene.lightMaps[0].levels[0].pixels;
    facts.firstMeshHasLightMap = !r.scene.meshes.empty() && r.scene.meshes[0]->HasLightMap();
    return facts;
}

void RendererTestSeam::WaitForScene(LumaroamRenderer& adapter) {
    adapter.renderer_->FinishLoading();
}

void RendererTestSeam::WaitForRenderLoopEnd(LumaroamRenderer& adapter) {
    // Queues an empty task and waits for it, so every task queued before it has run.
    adapter.renderer_->renderQueue->sync([] {});
}

void RendererTestSeam::OfferBackgrounds(LumaroamRenderer& adapter, std::vector<std::wstring> cubeMapNames) {
    RaytraceImpl& r = *adapter.renderer_;
    // The parameters are initialised before the names are set, and SetBackgroundTexture(-1) leaves
    // no cube map chosen.
    r.background_.InitParameters();
    r.background_.SetCubeMapNames(std::move(cubeMapNames));
    r.SetBackgroundType(BackgroundFine2);
    r.SetBackgroundTexture(-1);
}

void RendererTestSeam::ObserveProgress(LumaroamRenderer& adapter, ProgressObserver& observer) {
    RaytraceImpl& r = *adapter.renderer_;
    // The adapter's callback and its user data are saved first, so the observer can pass each
    // report on after its own look.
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

void RendererTestSeam::ObserveDeliveries(LumaroamRenderer& adapter, DeliveryObserver& observer) {
    RaytraceImpl& r = *adapter.renderer_;
    observer.next = r.finishedCallback;
    observer.nextUserData = r.finishedUserData;
    // Deliveries run in the opposite order: the adapter's callback first, then the observer.
    r.finishedCallback = [](void* userData, bool isDone) {
        auto* o = static_cast<DeliveryObserver*>(userData);
        if (o->next)
            o->next(o->nextUserData, isDone);
        o->observe(o->userData, isDone);
    };
    r.finishedUserData = &observer;
}
