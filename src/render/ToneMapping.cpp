// The float frames to the 8-bit B, G, R output image.

#include "render/RaytraceImpl.h"
#include "render/ToneCurve.h"

void RaytraceImpl::ToneMap(bool fromSetter) {
    if (!image || !baseFrame.pixels)
        return;
    const FloatImageView base{baseFrame.pixels, baseFrame.width, baseFrame.height, baseFrame.rowBytes};
    const int pass = currentSettings.passKind;
    if (pass == PassFlatAmbient) {
        ToneMapImage(base, nullptr, nullptr, image, imageRowBytes, workerPool.get());
        return;
    }
    const ToneCurve curve(brightness.load(), contrast.load(), gamma.load());
    // Supersampled pixels are averaged only when the samples belong to this very image: a
    // complete pass 4 of the frame whose base image is shown.
    const bool samplesWanted = pass == PassAntialias || (fromSetter && state.load() == RenderState::Idle);
    const bool samplesValid = antialiasMatchesImage.load() && antialiasFrame.pixels &&
                              antialiasFrame.width == supersampling * baseFrame.width &&
                              antialiasFrame.height == supersampling * baseFrame.height &&
                              edgeMask.size() == size_t(baseFrame.width) * size_t(baseFrame.height);
    if (samplesWanted && samplesValid) {
        const SupersampledView samples{
            {antialiasFrame.pixels, antialiasFrame.width, antialiasFrame.height, antialiasFrame.rowBytes},
            supersampling,
            edgeMask.data()};
        ToneMapImage(base, &curve, &samples, image, imageRowBytes, workerPool.get());
    } else {
        ToneMapImage(base, &curve, nullptr, image, imageRowBytes, workerPool.get());
    }
}
