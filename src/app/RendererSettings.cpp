/*
 * Each setter ignores a value equal to the stored one and, for floats, any value that is NaN or
 * infinite. Otherwise it stores the value, calls the owner's edited hook and then emits the change
 * signal, so the owner acts on the new value before any listener hears of it. The four light
 * factors share setFactor, which writes through a reference into factors_.
 */
#include "app/RendererSettings.h"

#include <cmath>

void RendererSettings::setBrightness(float value) {
    // Comparing first keeps a repeated value, such as a slider set to its own position, from being
    // pushed and saved again.
    if (value == brightness_ || !std::isfinite(value))
        return;
    brightness_ = value;
    toneEdited();
    emit brightnessChanged(value);
}

void RendererSettings::setContrast(float value) {
    if (value == contrast_ || !std::isfinite(value))
        return;
    contrast_ = value;
    toneEdited();
    emit contrastChanged(value);
}

void RendererSettings::setGamma(float value) {
    if (value == gamma_ || !std::isfinite(value))
        return;
    gamma_ = value;
    gammaEdited();
    emit gammaChanged(value);
}

void RendererSettings::setEyeHeight(float value) {
    if (value == eyeHeight_ || !std::isfinite(value))
        return;
    eyeHeight_ = value;
    eyeHeightEdited();
    emit eyeHeightChanged(value);
}

void RendererSettings::setSun(float value) {
    setFactor(factors_.sun, value);
}

void RendererSettings::setAmbient(float value) {
    setFactor(factors_.ambient, value);
}

void RendererSettings::setPoint(float value) {
    setFactor(factors_.point, value);
}

void RendererSettings::setLem(float value) {
    setFactor(factors_.lem, value);
}

void RendererSettings::setFactor(float& factor, float value) {
    if (value == factor || !std::isfinite(value))
        return;
    factor = value;
    // The four factors and the sky flag share one hook and one signal, so listeners read every
    // factor again.
    lightFactorsEdited();
    emit lightFactorsChanged();
}

void RendererSettings::setUseSkyColorForAmbient(bool value) {
    if (value == factors_.useSkyColorForAmbient)
        return;
    factors_.useSkyColorForAmbient = value;
    lightFactorsEdited();
    emit lightFactorsChanged();
}

void RendererSettings::setMeshSize(float value) {
    if (value == meshSize_ || !std::isfinite(value))
        return;
    meshSize_ = value;
    meshSizeEdited();
    emit meshSizeChanged(value);
}

void RendererSettings::setUseAO(bool use) {
    // There is no equality check here: setting a switch to its current value still calls
    // shadingEdited.
    useAO_ = use;
    shadingEdited();
}

void RendererSettings::setUseLEM(bool use) {
    useLEM_ = use;
    shadingEdited();
}
