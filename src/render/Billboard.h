#pragma once

#include "render/Mesh.h"

// A mesh that turns about the vertical through its origin so that it faces the camera.
class Billboard : public Mesh {
public:
    ~Billboard() override { Billboard::ReleaseGeometry(); }
    void ReleaseGeometry() override;
    void Attach(RTCScene rtcScene, RaytraceImpl* renderer) override;
    void FinishArrays() override;
    bool Update(RTCScene rtcScene, const Vec3& cameraDirection) override;
    bool IsStatic() const override { return false; }
    RenderArray<Vec3A>& GetPositions() override { return turnedPositions; }
    RenderArray<Vec3A>& GetNormals() override { return turnedNormals; }

    Vec3 origin;
    Vec3 direction;  // unit and horizontal; zero when the upload gave no usable direction
    RenderArray<Vec3A> turnedPositions;
    RenderArray<Vec3A> turnedNormals;

private:
    Vec3 facing_{0.0f, 0.0f, 0.0f};  // the direction the turned arrays face now
};
