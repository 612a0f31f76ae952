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
    VertexAttribute Positions() const override { return Turned(turnedPositions); }
    VertexAttribute Normals() const override { return Turned(turnedNormals); }

    Vec3 origin;
    Vec3 direction;  // unit and horizontal; zero when the upload gave no usable direction
    // The uploaded positions and normals as the billboard faces now; embree reads the positions.
    RenderArray<Vec3A> turnedPositions;
    RenderArray<Vec3A> turnedNormals;

private:
    static VertexAttribute Turned(const RenderArray<Vec3A>& a) {
        return {a.empty() ? nullptr : &a.data()->x, 4, a.size()};
    }
    // The turned copies of the uploaded positions or normals (record attribute `offset`).
    void CopyTurned(size_t offset, RenderArray<Vec3A>& out) const;

    Vec3 facing_{0.0f, 0.0f, 0.0f};  // the direction the turned arrays face now
};
