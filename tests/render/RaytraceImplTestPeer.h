/*
 * Makes the renderer's loop, pass and state members public so that tests and benchmarks can reach
 * them without changing RaytraceImpl itself. The peer class adds no data and no behaviour: each
 * using-declaration only republishes an inherited member. A test can therefore build the peer in
 * place of the renderer, call RunPass, RenderBlock or ToneMap directly, and read fields such as
 * hilbertOrder, edgeMask or frameSeed between passes. Two free helpers serve objects created as a
 * plain RaytraceImpl. Input hands out the scene-upload interface, and Peek reads one member
 * through a pointer-to-member spelled with the peer's name.
 */
#pragma once

// The renderer object with its loop, pass and state members opened up, for the tests (and the
// benchmarks) that drive single passes or look at the state between them.

#include "render/RaytraceImpl.h"

// Public derivation is what makes the opening work. A using-declaration in a derived class may
// raise the access of any base member the derived class can already reach, which covers protected
// members but not private ones. A peer object is still a RaytraceImpl, so it can be passed
// wherever the renderer is expected.
class RaytraceImplTestPeer : public RaytraceImpl {
public:
    using RaytraceImpl::AccumulateBackground;
    using RaytraceImpl::AllocateRenderingContexts;
    using RaytraceImpl::antialiasFrame;
    using RaytraceImpl::antialiasMatchesImage;
    using RaytraceImpl::AnyActiveLane;
    using RaytraceImpl::atmosphere;
    using RaytraceImpl::backgroundDirty;
    using RaytraceImpl::backgroundGeneration_;
    using RaytraceImpl::backgroundMutex_;
    using RaytraceImpl::backgroundParams;
    using RaytraceImpl::backgroundPreview;
    using RaytraceImpl::backgroundType;
    using RaytraceImpl::backgroundTypeChanged;
    using RaytraceImpl::baseFrame;
    using RaytraceImpl::BeginPass;
    using RaytraceImpl::brightness;
    using RaytraceImpl::ComputeCameraParams;
    using RaytraceImpl::ComputeGaussianWeights;
    using RaytraceImpl::coneDirections;
    using RaytraceImpl::coneIndex;
    using RaytraceImpl::contextPools;
    using RaytraceImpl::contexts;
    using RaytraceImpl::contrast;
    using RaytraceImpl::CreateOpenGLDevice;
    using RaytraceImpl::cubeFaces;
    using RaytraceImpl::cubeFaceSize;
    using RaytraceImpl::cubeMapIndex;
    using RaytraceImpl::cubeMapNames;
    using RaytraceImpl::currentCamera;
    using RaytraceImpl::currentFrame;
    using RaytraceImpl::currentSettings;
    using RaytraceImpl::Deliver;
    using RaytraceImpl::edgeMask;
    using RaytraceImpl::EndPassTiming;
    using RaytraceImpl::EvaluateSurfaces;
    using RaytraceImpl::FindEdgePixels;
    using RaytraceImpl::finishedCallback;
    using RaytraceImpl::finishedUserData;
    using RaytraceImpl::frameSeed;
    using RaytraceImpl::FreeCubeFaces;
    using RaytraceImpl::FreeRenderingContexts;
    using RaytraceImpl::gamma;
    using RaytraceImpl::gaussianWeights;
    using RaytraceImpl::GenerateConeDirections;
    using RaytraceImpl::GenerateHemisphereDirections;
    using RaytraceImpl::hemisphereDirections;
    using RaytraceImpl::hilbertCells;
    using RaytraceImpl::hilbertOrder;
    using RaytraceImpl::image;
    using RaytraceImpl::imageRowBytes;
    using RaytraceImpl::InitBackground;
    using RaytraceImpl::InitBackgroundParams;
    using RaytraceImpl::Initialize;
    using RaytraceImpl::Interrupted;
    using RaytraceImpl::interruptible;
    using RaytraceImpl::IntersectRay;
    using RaytraceImpl::IntersectTile;
    using RaytraceImpl::IntersectTileFromPoint;
    using RaytraceImpl::kPreviewFaceSize;
    using RaytraceImpl::lightFactors;
    using RaytraceImpl::lightMapBusy;
    using RaytraceImpl::LoadCubeMapFaces;
    using RaytraceImpl::loadedCubeMapIndex_;
    using RaytraceImpl::messageCallback;
    using RaytraceImpl::messageUserData;
    using RaytraceImpl::mutex;
    using RaytraceImpl::nextTile;
    using RaytraceImpl::OccludedTile;
    using RaytraceImpl::OccludedTileFromPoint;
    using RaytraceImpl::openGLDevice;
    using RaytraceImpl::packetWidth;
    using RaytraceImpl::passStart;
    using RaytraceImpl::PrepareLEMLights;
    using RaytraceImpl::progressCallback;
    using RaytraceImpl::progressUserData;
    using RaytraceImpl::RefineBackground;
    using RaytraceImpl::ReleaseBackground;
    using RaytraceImpl::released;
    using RaytraceImpl::RenderBlock;
    using RaytraceImpl::renderBlockCalls_;
    using RaytraceImpl::RenderCubeFace;
    using RaytraceImpl::RenderLoop;
    using RaytraceImpl::RenderMode0;
    using RaytraceImpl::RenderMode1;
    using RaytraceImpl::RenderMode2;
    using RaytraceImpl::RenderMode3;
    using RaytraceImpl::RenderMode4;
    using RaytraceImpl::RenderMode5;
    using RaytraceImpl::renderQueue;
    using RaytraceImpl::RenderWorker;
    using RaytraceImpl::reportProgress;
    using RaytraceImpl::requestedCamera;
    using RaytraceImpl::requestedSettings;
    using RaytraceImpl::ResetRenderingContextPools;
    using RaytraceImpl::RunPass;
    using RaytraceImpl::SampleBackground;
    using RaytraceImpl::ScanCubeMaps;
    using RaytraceImpl::scene;
    using RaytraceImpl::SetupCloudLayers;
    using RaytraceImpl::sfmt;
    using RaytraceImpl::ShadeAmbient;
    using RaytraceImpl::ShadeDirect;
    using RaytraceImpl::ShadeGlossyReflection;
    using RaytraceImpl::ShadeLEMLights;
    using RaytraceImpl::state;
    using RaytraceImpl::sun;
    using RaytraceImpl::supersampling;
    using RaytraceImpl::textureCache_;
    using RaytraceImpl::TileHasEdgePixels;
    using RaytraceImpl::tilesX;
    using RaytraceImpl::tilesY;
    using RaytraceImpl::ToneMap;
    using RaytraceImpl::UpdateBackground;
    using RaytraceImpl::UpdateBackgroundPreview;
    using RaytraceImpl::UpdateSkyTimeAndLocation;
    using RaytraceImpl::UpdateSunLight;
    using RaytraceImpl::useAO;
    using RaytraceImpl::useLEM;
    using RaytraceImpl::useLightMap;
    using RaytraceImpl::workerCount;
    using RaytraceImpl::workerPool;
    using RaytraceImpl::workerSfmt;
};

// The renderer's upload door.
inline SceneInputTarget& Input(RaytraceImpl& r) {
    // Returns the same object viewed through its SceneInputTarget base. The reference conversion
    // is implicit, so append calls made on the result, such as AppendOmniLight, reach the
    // renderer's own upload members.
    return r;
}

// A member of a renderer object that something else made (the renderer adapter, say), named
// through the peer: Peek(r, &RaytraceImplTestPeer::supersampling).
template <class T>
T& Peek(RaytraceImpl& r, T RaytraceImpl::*member) {
    // A pointer such as &RaytraceImplTestPeer::supersampling has type T RaytraceImpl::*, because a
    // using-declaration does not move the member into the peer class. So T is deduced from it, and
    // .* applies it to r directly without any cast to the peer type. The returned reference
    // aliases the member, so writing through it changes the renderer.
    return r.*member;
}
