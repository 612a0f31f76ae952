// The debug-only checks before the shading's index reads stop a read outside the scene's arrays.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DCheckDeath.h"
#include "render/ShadingSupport.h"

TEST(ShadingSupportDeathTest, IndexReadsOutsideTheSceneStopAtTheirDebugCheck) {
    // The threadsafe style re-runs the test in the child process before each death statement,
    // which avoids forking a process that has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One mesh of one triangle over three vertices.
    Scene scene;
    auto mesh = std::make_shared<StaticMesh>();
    mesh->indices = {0, 1, 2};
    scene.meshes.push_back(mesh);
    const std::vector<float> positions(9, 0.0f);
    // Nine floats make three vertices of three components each.
    const VertexAttribute attribute{positions.data(), 3, 3};
    // The reads within the arrays pass.
    EXPECT_EQ(&HitMesh(scene, 0), mesh.get());
    EXPECT_EQ(HitTriangle(*mesh, 0), mesh->indices.data());
    // Entry 2 starts at float 6, so entry k sits at k * 3 floats.
    EXPECT_EQ(VertexEntry(attribute, 2), positions.data() + 6);

    struct Case {
        const char* name;
        void (*read)(const Scene&, const VertexAttribute&);
        const char* message;
    };
    // Each case pairs an index one past the valid range with an index of -1. The valid index 0 and
    // vertex 2 passed above.
    const Case cases[] = {
        {"mesh past the last", [](const Scene& s, const VertexAttribute&) { HitMesh(s, 1); },
         "hit geometry outside the scene"},
        {"mesh -1", [](const Scene& s, const VertexAttribute&) { HitMesh(s, -1); },
         "hit geometry outside the scene"},
        {"triangle past the last",
         [](const Scene& s, const VertexAttribute&) { HitTriangle(*s.meshes[0], 1); },
         "hit triangle outside the mesh"},
        {"triangle -1", [](const Scene& s, const VertexAttribute&) { HitTriangle(*s.meshes[0], -1); },
         "hit triangle outside the mesh"},
        {"vertex past the last", [](const Scene&, const VertexAttribute& a) { VertexEntry(a, 3); },
         "corner outside the mesh's vertices"},
        {"vertex -1", [](const Scene&, const VertexAttribute& a) { VertexEntry(a, -1); },
         "corner outside the mesh's vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each read must stop the process with its message. SCOPED_TRACE names the case that
        // failed.
        EXPECT_DCHECK_DEATH(c.read(scene, attribute), c.message);
    }
}
