#pragma once

// The window tests' (and the window benches') one seam into the renderer object behind an adapter: plain facts that no
// request or callback shows (what the adapter pushed in, what a bake left behind), and the
// background choices a sheet test starts from. Read them only while no frame renders and no bake
// runs (after a finished frame, a bake's finish or a stop). Both the adapter and the renderer
// object name this class as their friend; nothing else reaches past the adapter.

#include <cstddef>
#include <string>
#include <vector>

#include "records/RenderingSettings.h"

class LumaroamRenderer;
// What makes a scene build fail (tests/render/BuildFault.h).
enum class BuildFault;

// A bench's view of the renderer's progress reports, each seen on the render thread as it is made,
// before the adapter folds reports that come faster than the window takes them. The seam fills in
// next/nextUserData (the adapter's own callback, still called after observe).
struct ProgressObserver {
    void (*observe)(void* userData, float fraction) = nullptr;
    void* userData = nullptr;
    void (*next)(void* userData, float fraction) = nullptr;
    void* nextUserData = nullptr;
};

// A test's view of the adapter's frame deliveries on the render thread: observe runs right after the
// adapter has taken each one (its image posted to the window), before the loop goes on; after a
// frame's last delivery, before the loop marks the renderer idle. The seam fills in next/nextUserData.
struct DeliveryObserver {
    void (*observe)(void* userData, bool isDone) = nullptr;
    void* userData = nullptr;
    void (*next)(void* userData, bool isDone) = nullptr;
    void* nextUserData = nullptr;
};

struct RendererFacts {
    const void* identity = nullptr;  // of the renderer object, to tell a replaced one
    RenderMode requestedMode = RenderMode::Preview;
    LightFactors lightFactors;
    float brightness = 0, contrast = 0, gamma = 0;
    int supersampling = 0;
    bool useLightMap = false;
    bool lightMapBusy = false;
    size_t lightMapCount = 0;
    const void* firstLightMapPixels = nullptr;
    bool firstMeshHasLightMap = false;
};

class RendererTestSeam {
public:
    static RendererFacts Facts(const LumaroamRenderer& adapter);
    // Blocks until the scene is built (textures decoded, ray-tracing scene made). Waits on file
    // I/O: a test's or a bench's measuring thread only.
    static void WaitForScene(LumaroamRenderer& adapter);
    // Blocks until the render loop has ended. A frame's last delivery reaches the window before the
    // loop marks the renderer idle, and what asks for idle (a tone change re-tones the shown frame
    // only then) must not race with that.
    static void WaitForRenderLoopEnd(LumaroamRenderer& adapter);
    // The simulated skies and these cube-map names, as PrepareRendering would find them, with the
    // second fine sky chosen and no cube map.
    static void OfferBackgrounds(LumaroamRenderer& adapter, std::vector<std::wstring> cubeMapNames);
    // Puts the observer in front of the adapter's progress callback. Call before the model's
    // prepare call (the render thread reads the callback unlocked); the observer must outlive the
    // renderer object.
    static void ObserveProgress(LumaroamRenderer& adapter, ProgressObserver& observer);
    // Puts the observer behind the adapter's delivery callback. Call while no frame renders; the
    // observer must outlive the renderer object.
    static void ObserveDeliveries(LumaroamRenderer& adapter, DeliveryObserver& observer);
    // Call after the model's upload, before its prepare call. The render side makes the fault
    // (RenderTestSeam::InjectBuildFault), in RendererTestSeamFaults.cpp: the benches that read
    // facts through this seam do without render's.
    static void InjectBuildFault(LumaroamRenderer& adapter, BuildFault fault);
};
