#pragma once

// The model's stored settings as the window's panels edit them: tone (brightness, contrast,
// gamma), eye height, the four light factors and the sky-colour flag, the light-map mesh size, and
// the shading switches. An edit that is a finite, new value is stored, handed to the owner (which
// pushes it into the renderer object and saves it through the plug-in) and then announced.

#include <QObject>

#include "records/RenderingSettings.h"

class RendererSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(float gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(float eyeHeight READ eyeHeight WRITE setEyeHeight NOTIFY eyeHeightChanged)
    Q_PROPERTY(float sun READ sun WRITE setSun NOTIFY lightFactorsChanged)
    Q_PROPERTY(float ambient READ ambient WRITE setAmbient NOTIFY lightFactorsChanged)
    Q_PROPERTY(float point READ point WRITE setPoint NOTIFY lightFactorsChanged)
    Q_PROPERTY(float lem READ lem WRITE setLem NOTIFY lightFactorsChanged)
    Q_PROPERTY(bool useSkyColorForAmbient READ useSkyColorForAmbient WRITE setUseSkyColorForAmbient NOTIFY
                   lightFactorsChanged)
    Q_PROPERTY(float meshSize READ meshSize WRITE setMeshSize NOTIFY meshSizeChanged)
    Q_PROPERTY(int brightnessInt READ brightnessInt NOTIFY brightnessChanged)
    Q_PROPERTY(int contrastInt READ contrastInt NOTIFY contrastChanged)

public:
    float brightness() const { return brightness_; }
    float contrast() const { return contrast_; }
    float gamma() const { return gamma_; }
    float eyeHeight() const { return eyeHeight_; }
    float sun() const { return factors_.sun; }
    float ambient() const { return factors_.ambient; }
    float point() const { return factors_.point; }
    float lem() const { return factors_.lem; }
    bool useSkyColorForAmbient() const { return factors_.useSkyColorForAmbient; }
    float meshSize() const { return meshSize_; }
    int brightnessInt() const { return int(brightness_ * 100.0f); }
    int contrastInt() const { return int(contrast_ * 100.0f); }
    bool useAO() const { return useAO_; }
    bool useLEM() const { return useLEM_; }

    void setBrightness(float value);
    void setContrast(float value);
    void setGamma(float value);
    void setEyeHeight(float value);
    void setSun(float value);
    void setAmbient(float value);
    void setPoint(float value);
    void setLem(float value);
    void setUseSkyColorForAmbient(bool value);
    void setMeshSize(float value);
    // Each of these renders again (settings mode).
    void setUseAO(bool use);
    void setUseLEM(bool use);

signals:
    void brightnessChanged(float value);
    void contrastChanged(float value);
    void gammaChanged(float value);
    void eyeHeightChanged(float value);
    void lightFactorsChanged();
    void meshSizeChanged(float value);

protected:
    explicit RendererSettings(QObject* parent = nullptr) : QObject(parent) {}
    ~RendererSettings() override = default;

    // What the owner does with an edit once it is stored, before it is announced.
    virtual void toneEdited() = 0;  // brightness or contrast
    virtual void gammaEdited() = 0;
    virtual void eyeHeightEdited() = 0;
    virtual void lightFactorsEdited() = 0;
    virtual void meshSizeEdited() = 0;
    virtual void shadingEdited() = 0;  // ambient occlusion or light-emitting meshes

    float brightness_ = 0, contrast_ = 0, gamma_ = 1, eyeHeight_ = 70;
    LightFactors factors_;
    float meshSize_ = 2;
    bool useAO_ = true, useLEM_ = false;

private:
    void setFactor(float& factor, float value);
};
