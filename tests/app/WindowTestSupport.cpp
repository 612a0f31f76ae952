/*
 * Sets up the offscreen widgets application and builds model windows and a small room scene for
 * the window tests. OpenController and OpenAdapter each take a fresh document from the fake
 * plug-in and start it from WindowSettings, which fetches the document's settings over the
 * renderer's defaults. UploadRoom sizes the window and its render view before it feeds the scene
 * input. UploadRoomAndPrepare adds the prepareRendering call after it.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <QLayout>

#include "app/LumaroamController.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamWindow.h"
#include "service/SceneInput.h"

void EnsureWidgetsApplication() {
    // QApplication keeps references to argc and argv, so they are static and outlive it.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Only the first call creates an application; later calls in the same process return here.
    if (QApplication::instance())
        return;
    // The platform has to be set before the application is constructed, because construction picks
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never deleted: the application lasts as long as the test binary.
    new QApplication(argc, argv);
}

PluginSettings WindowSettings(LRDocument& document) {
    return FetchSettings(document, LumaroamRenderer::DefaultSettings());
}

std::unique_ptr<LumaroamController> OpenController(FakePlugin& plugin, UserDefaults& defaults) {
    auto document = plugin.makeDocument();
    return std::make_unique<LumaroamController>(document, WindowSettings(*document), defaults);
}

std::unique_ptr<LumaroamRenderer> OpenAdapter(FakePlugin& plugin) {
    auto document = plugin.makeDocument();
    return std::make_unique<LumaroamRenderer>(document, WindowSettings(*document));
}

namespace {

wire::ModelVertex Vertex(float x, float y, float z, float nx, float ny, float nz) {
    // Value-initialised, so every field not set below stays zero.
    wire::ModelVertex v{};
    v.position[0] = x, v.position[1] = y, v.position[2] = z;
    v.normal[0] = nx, v.normal[1] = ny, v.normal[2] = nz;
    return v;
}

}  // namespace

void UploadRoomAndPrepare(LumaroamController& controller) {
    UploadRoom(controller);
    controller.prepareRendering();
}

void UploadRoom(LumaroamController& controller) {
    // The narrowest width the layout allows and a height of 240; the layout is activated so that
    // the render view's new size is in place before it redraws.
    controller.window()->resize(controller.window()->minimumSizeHint().width(), 240);
    controller.window()->layout()->activate();
    controller.renderView()->updateSizeAndRedraw();
    SceneInput& input = *controller.sceneInput();
    wire::MaterialInfo m;
    m.diffuse = {0.7f, 0.7f, 0.7f};
    m.diffuseFactor = 1;
    m.opacity = 1;
    m.refractionIndex = 1;
    input.appendMaterial(m, false, "");
    m.diffuse = {0.8f, 0.3f, 0.2f};
    // The same record with its diffuse changed: material 0 is grey, material 1 red-brown.
    input.appendMaterial(m, false, "");
    const wire::ModelVertex vertices[] = {Vertex(-100, -100, 0, 0, 0, 1), Vertex(100, -100, 0, 0, 0, 1),
                                          Vertex(100, 100, 0, 0, 0, 1),   Vertex(-100, 100, 0, 0, 0, 1),
                                          Vertex(50, -100, 0, -1, 0, 0),  Vertex(50, 100, 0, -1, 0, 0),
                                          Vertex(50, 100, 200, -1, 0, 0), Vertex(50, -100, 200, -1, 0, 0)};
    const wire::ModelFace faces[] = {
        {{0, 1, 2}, 0}, {{0, 2, 3}, 0}, {{4, 6, 5}, 1 | (1 << 16)}, {{4, 7, 6}, 1 | (1 << 16)}};
    input.startMesh();
    // Eight vertices and four faces: two floor triangles, then two wall triangles.
    input.appendFaces(8, vertices, 4, faces);
    input.endMesh();
}
