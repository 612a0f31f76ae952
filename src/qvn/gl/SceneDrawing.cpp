// The GL drawing path of the scene, its nodes, objects and renderables: preparation of the GPU
// buffers and per-pass drawing.
#include "qvn/DrawContext.h"
#include "qvn/Overlay.h"
#include "qvn/Scene.h"
#include "qvn/gl/OpenGLDrawingDevice.h"

#include <GL/glew.h>

#include <cstdio>

namespace qvn {

void Scene::PrepareGL(DrawContext& context) {
    InstallOpenGLDevice();
    if (soloNode)
        soloNode->PrepareGL(context);
    for (const NodePtr& node : nodes)
        node->PrepareGL(context);
    for (const OverlayPtr& overlay : overlays)
        overlay->PrepareGL(context);
}

void Scene::Render(DrawContext& context) {
    // Uniform values cached in the context hold within one drawing of the scene only: between two,
    // the caller may have changed materials or GL state.
    context.lastMaterial.reset();
    context.lastMaterialProgram = 0;
    if (context.pass == 0 && soloNode) {
        context.currentNode = soloNode;
        soloNode->Render(context);
        return;
    }
    for (const NodePtr& node : renderList) {
        context.currentNode = node;
        node->Render(context);
    }
}

void Node::PrepareGL(DrawContext& context) {
    object->PrepareGL(context);
    // A node prepared twice (as the solo node and in the list) keeps the buffers it has.
    if (lightMap && lightMapBuffers.empty() && !lightMapVertices.empty()) {
        lightMap->Upload(context);
        lightMapBuffers.resize(lightMapVertices.size());
        glGenBuffers(static_cast<GLsizei>(lightMapBuffers.size()), lightMapBuffers.data());
        for (size_t i = 0; i < lightMapVertices.size(); ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, lightMapBuffers[i]);
            glBufferData(GL_ARRAY_BUFFER,
                         static_cast<GLsizeiptr>(lightMapVertices[i].size() * sizeof(LightMapVertex)),
                         lightMapVertices[i].data(), GL_STATIC_DRAW);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    } else if (lightMap) {
        lightMap->Upload(context);
    }
    if (context.releaseCpuData) {
        lightMapVertices.clear();
        lightMapVertices.shrink_to_fit();
    }
}

void Node::Render(DrawContext& context) {
    TurnTowardsCamera(context);
    context.currentLightMap = context.useLightMaps ? lightMap : TexturePtr();
    object->Render(context);
}

void Object::PrepareGL(DrawContext& context) {
    if (bounds.IsValid())
        return;
    context.hasTransparency = false;
    context.boundsMin = Vector3::Constant(FLT_MAX);
    context.boundsMax = Vector3::Constant(-FLT_MAX);
    for (Renderable& r : renderables)
        r.PrepareGL(context);
    bounds.min = context.boundsMin;
    bounds.max = context.boundsMax;
    hasTransparency = context.hasTransparency;
}

void Object::Render(DrawContext& context) {
    for (size_t i = 0; i < renderables.size(); ++i) {
        Renderable& r = renderables[i];
        if (!r.vertexBuffer || !r.indexBuffer)
            continue;  // nothing was uploaded
        const auto makeCurrent = [&] {
            context.currentRenderable = &r;
            context.currentMaterial = r.material;
            context.currentRenderableIndex = static_cast<int32_t>(i);
        };
        if (r.kind == Renderable::kLines) {
            if (!context.showWireframe || context.pass != 1)
                continue;
            makeCurrent();
            const int32_t mode = context.shadingMode;
            context.shadingMode = DrawContext::kWireframe;
            r.material->Render(context);
            context.shadingMode = mode;
        } else if (r.kind == Renderable::kSurface) {
            const bool transparent = r.material->IsTransparent();
            if ((context.pass == 2 && !transparent) || (context.pass == 1 && transparent))
                continue;
            makeCurrent();
            if (context.pass == 1) {
                r.material->Render(context);
            } else {
                // Back faces first, then front faces, so that a see-through object blends in order.
                glCullFace(GL_FRONT);
                r.material->Render(context);
                glCullFace(GL_BACK);
                r.material->Render(context);
            }
        }
    }
}

void Renderable::PrepareGL(DrawContext& context) {
    if (vertexBuffer || indexBuffer)
        return;
    material->PrepareGL(context);
    // Without the CPU copies (released after an earlier upload) there is nothing to upload, and
    // indices past the vertices would make the GPU read outside the buffer.
    if (vertices.size() != static_cast<size_t>(vertexCount) ||
        indices.size() != static_cast<size_t>(indexCount) || vertices.empty() || indices.empty())
        return;
    for (uint16_t index : indices) {
        if (index >= vertices.size()) {
            std::fprintf(stderr, "qvn: renderable index %u beyond its %zu vertices; not uploaded\n", index,
                         vertices.size());
            return;
        }
    }
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenBuffers(1, &indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                 indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (const Vertex& v : vertices) {
        context.boundsMin = context.boundsMin.cwiseMin(Vector3(v.position[0], v.position[1], v.position[2]));
        context.boundsMax = context.boundsMax.cwiseMax(Vector3(v.position[0], v.position[1], v.position[2]));
    }
    if (context.releaseCpuData) {
        vertices.clear();
        vertices.shrink_to_fit();
        indices.clear();
        indices.shrink_to_fit();
    }
}

}  // namespace qvn
