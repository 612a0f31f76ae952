// The model window against a recording plug-in on a private session bus: the adapter's settings,
// the camera link, frames, footer and statistics, the antialias preference, reload and export.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "BuildFault.h"
#include "WindowTestSupport.h"
#include "app/AppDelegate.h"
#include "app/LRFooterView.h"
#include "app/LRPreferencesController.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamWindow.h"
#include "app/RendererNavigationWorld.h"
#include "app/UserDefaults.h"
#include "RendererTestSeam.h"
#include "ThreadCreationFailure.h"
#include "service/SceneInput.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"
#include "service/ServiceNames.h"

namespace {

class ModelWindow : public testing::Test {
protected:
    void SetUp() override {
        EnsureWidgetsApplication();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run on a session bus (dbus-run-session)";
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        defaults->registerDefaults(defaults::ApplicationDefaults());
        defaults->registerDefaults(defaults::WindowDefaults());
    }

    std::unique_ptr<LumaroamController> open() { return OpenController(plugin, *defaults); }

    // Requests a frame from a camera looking at the wall and waits for its last delivery, and for
    // the render loop to end after it (the renderer is idle then, which a tone change asks for).
    static bool RenderAndWait(LumaroamController& c) {
        QSignalSpy frames(&c, &LumaroamController::didShowFrame);
        c.renderer()->requests().render(Camera{{-100, 0, 70}, {1, 0, 0}, {0, 0, 1}, 0.8f, {50, 0, 70}},
                                        RenderMode::Navigation, true);
        const bool shown = WaitUntil([&] {
            for (const auto& f : frames)
                if (f[0].toBool())
                    return true;
            return false;
        });
        if (shown)
            RendererTestSeam::WaitForRenderLoopEnd(*c.renderer());
        return shown;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
};

// The application's model service on the test's bus, with a handshake from the recording plug-in.
struct ServedModel {
    ServedModel(UserDefaults& defaults, FakePlugin& plugin) : delegate(defaults), plugin(plugin) {
        delegate.setControllerCreatedHook([this](LumaroamController& c) { opened = &c; });
        QString error;
        EXPECT_TRUE(delegate.applicationDidFinishLaunching(&error)) << error.toStdString();
    }
    ~ServedModel() { LRServerObject::sharedServerObject().unpublish(); }

    QDBusMessage call(const QString& member, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(LRServiceName(), QLatin1String(kServerObjectPath),
                                                        QString(), member);
        m.setArguments(args);
        QDBusPendingCall pending = plugin.connection.asyncCall(m, 20000);
        EXPECT_TRUE(WaitUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }
    LumaroamController* open(const QString& model) {
        guid = model;
        const QDBusMessage reply = call(QStringLiteral("modelInitRendererForClientVersion"),
                                        {guid, QVariant::fromValue(QDBusObjectPath(plugin.objectPath)), 2u});
        EXPECT_EQ(reply.arguments().value(0).toInt(), 1);
        // The window comes with the plug-in's first call; the test takes it at once.
        LRServerObject::sharedServerObject().openController(guid);
        return opened;
    }

    AppDelegate delegate;
    FakePlugin& plugin;
    LumaroamController* opened = nullptr;
    QString guid;
};

// Holds the render thread after the first frame's last delivery until released: the moment between
// the window getting that frame and the renderer being marked idle, as long as the test needs it.
class LastDeliveryHold {
public:
    LastDeliveryHold() {
        observer.observe = [](void* self, bool isDone) {
            static_cast<LastDeliveryHold*>(self)->delivered(isDone);
        };
        observer.userData = this;
    }
    ~LastDeliveryHold() { release(); }
    bool isHeld() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    DeliveryObserver observer;

private:
    void delivered(bool isDone) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!isDone || held_)
            return;
        held_ = true;
        wake_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool held_ = false;
    bool released_ = false;
};

qint64 PixelSum(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    qint64 sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width() * 3; ++x)
            sum += row[x];
    }
    return sum;
}

QByteArray PackedFactors(float sun, float ambient, float point, float lem, uint8_t sky) {
    QByteArray b(wire::kLightFactorsWireSize, 0);
    const float f[4] = {sun, ambient, point, lem};
    std::memcpy(b.data(), f, 16);
    b[16] = char(sky);
    return b;
}

}  // namespace

TEST_F(ModelWindow, SettingsComeFromThePluginAndChangesAreSavedAndShown) {
    plugin.answerWith(QStringLiteral("brightness"), {0.25});
    plugin.answerWith(QStringLiteral("contrast"), {-0.256});
    plugin.answerWith(QStringLiteral("gamma"), {2.2});
    plugin.answerWith(QStringLiteral("eyeHeight"), {60.0});
    plugin.answerWith(QStringLiteral("getLightFactors"), {PackedFactors(0.5f, 0.6f, 0.7f, 0.8f, 1)});
    plugin.answerWith(QStringLiteral("meshSize"), {3.0});
    auto c = open();
    LumaroamRenderer& a = *c->renderer();
    const RendererFacts r = RendererTestSeam::Facts(a);
    EXPECT_FLOAT_EQ(a.settings().brightness(), 0.25f);
    EXPECT_EQ(a.settings().brightnessInt(), 25);
    EXPECT_EQ(a.settings().contrastInt(), -25);
    EXPECT_FLOAT_EQ(a.settings().gamma(), 2.2f);
    EXPECT_FLOAT_EQ(a.settings().eyeHeight(), 60.0f);
    EXPECT_FLOAT_EQ(a.settings().meshSize(), 3.0f);
    EXPECT_FLOAT_EQ(r.brightness, 0.25f);
    EXPECT_FLOAT_EQ(r.contrast, -0.256f);
    EXPECT_FLOAT_EQ(r.gamma, 2.2f);
    EXPECT_FLOAT_EQ(r.lightFactors.lem, 0.8f);
    EXPECT_TRUE(r.lightFactors.useSkyColorForAmbient);
    EXPECT_EQ(c->footerView()->eyeHeightButton()->text(), QString());

    UploadRoomAndPrepare(*c);
    EXPECT_EQ(c->footerView()->eyeHeightButton()->text(), QStringLiteral("Cam Height: 60.0\""));
    ASSERT_TRUE(RenderAndWait(*c));

    QSignalSpy frames(&a, &LumaroamRenderer::didRenderImage);
    QSignalSpy retoned(&a, &LumaroamRenderer::didRetoneImage);
    // Eye height and mesh size are stored only.
    a.settings().setEyeHeight(72.5f);
    a.settings().setMeshSize(4.0f);
    EXPECT_DOUBLE_EQ(plugin.last(QStringLiteral("setEyeHeight"))->arguments[0].toDouble(), 72.5);
    EXPECT_DOUBLE_EQ(plugin.last(QStringLiteral("setMeshSize"))->arguments[0].toDouble(), 4.0);
    EXPECT_EQ(c->footerView()->eyeHeightButton()->text(), QStringLiteral("Cam Height: 72.5\""));
    // A tone change while idle re-tones the picture for the view: no new frame for captures.
    a.settings().setBrightness(0.5f);
    const ReceivedCall* tone = plugin.last(QStringLiteral("setBrightnessContrast"));
    ASSERT_TRUE(tone);
    EXPECT_DOUBLE_EQ(tone->arguments[0].toDouble(), 0.5);
    EXPECT_NEAR(tone->arguments[1].toDouble(), -0.256, 1e-6);
    EXPECT_EQ(retoned.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(frames.size(), 0);
    a.settings().setGamma(1.8f);
    EXPECT_EQ(plugin.count(QStringLiteral("setGamma")), 1);
    EXPECT_EQ(retoned.size(), 2);
    EXPECT_EQ(frames.size(), 0);

    // A light factor stores all four and the flag, and renders in the settings mode.
    a.settings().setLem(0.3f);
    const ReceivedCall* factors = plugin.last(QStringLiteral("setLightFactors"));
    ASSERT_TRUE(factors);
    EXPECT_EQ(factors->arguments[0].toByteArray(), PackedFactors(0.5f, 0.6f, 0.7f, 0.3f, 1));
    EXPECT_FLOAT_EQ(RendererTestSeam::Facts(a).lightFactors.lem, 0.3f);
    EXPECT_TRUE(WaitUntil([&] { return !frames.isEmpty(); }));
}

// A tone change that comes after a frame's last delivery but before the renderer is marked idle
// finds neither a frame to come nor an idle renderer to re-tone; it is shown once the loop ends.
TEST_F(ModelWindow, AToneChangeJustAfterTheLastDeliveryIsShown) {
    LastDeliveryHold hold;  // outlives the renderer object, which calls it
    auto c = open();
    LumaroamRenderer& a = *c->renderer();
    UploadRoomAndPrepare(*c);
    ASSERT_TRUE(RenderAndWait(*c));
    RendererTestSeam::ObserveDeliveries(a, hold.observer);
    QSignalSpy frames(&a, &LumaroamRenderer::didRenderImage);
    QSignalSpy retoned(&a, &LumaroamRenderer::didRetoneImage);

    a.requests().render(Camera{{-100, 0, 70}, {1, 0, 0}, {0, 0, 1}, 0.8f, {50, 0, 70}},
                        RenderMode::Navigation, true);
    const bool held = WaitUntil([&] { return hold.isHeld(); });
    a.settings().setBrightness(0.5f);
    hold.release();
    ASSERT_TRUE(held);

    ASSERT_TRUE(WaitUntil([&] { return !retoned.isEmpty(); }));
    ASSERT_TRUE(WaitUntil([&] { return !frames.isEmpty() && frames.last()[2].toBool(); }));
    // The frame was delivered in the old tone; the re-toned one is the brighter.
    const QImage delivered = frames.last()[0].value<QImage>();
    const QImage shown = retoned.last()[0].value<QImage>();
    ASSERT_EQ(shown.size(), delivered.size());
    EXPECT_GT(PixelSum(shown), PixelSum(delivered));
}

TEST_F(ModelWindow, CameraLinkForwardsViewerCamerasAndSkipsTheirEcho) {
    ServedModel served(*defaults, plugin);
    LumaroamController* opened = served.open(QStringLiteral("linked-model"));
    ASSERT_TRUE(opened);
    LumaroamRenderer& a = *opened->renderer();
    auto pluginCamera = [&](float x) {
        return served.call(QStringLiteral("modelDoRenderingWithPositionDirectionUpFovTarget"),
                           {served.guid, wire::PackVec3({x, 0, 70}), wire::PackVec3({1, 0, 0}),
                            wire::PackVec3({0, 0, 1}), 0.8, wire::PackVec3({x + 10, 0, 70})});
    };
    auto requestedX = [&] { return a.requests().requestedCamera().position.x; };

    Camera viewer;
    viewer.position = {7, 8, 9};
    // Unlinked: the viewer's camera stays in the viewer; only the first plug-in camera is taken.
    a.pluginLink().cameraChanged(viewer);
    EXPECT_EQ(plugin.count(QStringLiteral("cameraChanged")), 0);
    EXPECT_FALSE(a.pluginLink().shouldSkipNextFrame());
    pluginCamera(1);
    EXPECT_EQ(requestedX(), 1);
    pluginCamera(2);
    EXPECT_EQ(requestedX(), 1);

    opened->toggleCameraLink();
    ASSERT_TRUE(a.pluginLink().isCameraLinked());
    a.pluginLink().cameraChanged(viewer);
    ASSERT_EQ(plugin.count(QStringLiteral("cameraChanged")), 1);
    wire::Camera sent;
    const QByteArray bytes = plugin.last(QStringLiteral("cameraChanged"))->arguments[0].toByteArray();
    ASSERT_EQ(bytes.size(), qsizetype(sizeof sent));
    std::memcpy(&sent, bytes.data(), sizeof sent);
    EXPECT_EQ(sent.position, viewer.position);
    EXPECT_TRUE(a.pluginLink().shouldSkipNextFrame());
    pluginCamera(3);  // the echo of our own change
    EXPECT_EQ(requestedX(), 1);
    EXPECT_FALSE(a.pluginLink().shouldSkipNextFrame());
    pluginCamera(4);
    EXPECT_EQ(requestedX(), 4);

    wire::DateTime date;
    date.year = 2020;
    a.pluginLink().dateTimeChanged(date);
    EXPECT_EQ(plugin.count(QStringLiteral("dateTimeChanged")), 1);
    EXPECT_TRUE(a.pluginLink().shouldSkipNextFrame());
}

TEST_F(ModelWindow, FooterLayoutAndTexts) {
    {
        LRFooterView alone;
        alone.resize(500, LRFooterView::kHeight);
        alone.show();
        EXPECT_EQ(alone.statusMessageTextField()->width(), 68);
        EXPECT_EQ(alone.progressIndicator()->geometry().right(), 500 - 6 - 1);
        EXPECT_EQ(alone.statusMessageTextField()->text(), QStringLiteral("Status Message"));
        EXPECT_EQ(alone.dateTimeTextField()->text(), QStringLiteral("--:-- --/--"));
    }
    auto c = open();
    LRFooterView& footer = *c->footerView();
    c->showMessage(QStringLiteral("Loading"));
    EXPECT_EQ(footer.statusMessageTextField()->text(), QStringLiteral("Loading"));
    c->showMessage(QString());
    EXPECT_EQ(footer.statusMessageTextField()->text(), QString());
    // The renderer's default date: noon UT of 1 January 2000 at longitude 0.
    EXPECT_EQ(footer.dateTimeTextField()->text(), QStringLiteral("12:00 1/1"));
    c->setEyeHeightButtonTitle(QStringLiteral("x"));
    EXPECT_EQ(footer.eyeHeightButton()->text(), QStringLiteral("x"));
}

TEST_F(ModelWindow, StatisticsOnAndOff) {
    auto c = open();
    // Before the model is prepared the default is not followed.
    defaults->setValue(defaults::kShowStatistics, false);
    EXPECT_TRUE(c->showStatistics());
    UploadRoomAndPrepare(*c);
    EXPECT_TRUE(c->renderTime1TextField()->text().isEmpty());
    ASSERT_TRUE(RenderAndWait(*c));
    EXPECT_TRUE(c->renderTime1TextField()->text().startsWith(QStringLiteral("Rendering Time = ")));
    EXPECT_EQ(
        c->renderTime2TextField()->text(),
        QStringLiteral("Polygon = 4, Material = %1").arg(c->renderer()->sceneQueries().materialCount()));

    c->window()->show();
    defaults->setValue(defaults::kShowStatistics, true);
    defaults->setValue(defaults::kShowStatistics, false);
    EXPECT_FALSE(c->showStatistics());
    EXPECT_FALSE(c->statisticsView()->isVisible());
    EXPECT_EQ(c->renderer()->requests().imageSize(),
              c->renderView()->size());  // the render view took the bar's room
    defaults->setValue(defaults::kShowStatistics, true);
    EXPECT_TRUE(c->statisticsView()->isVisible());
    EXPECT_EQ(c->renderer()->requests().imageSize(), c->renderView()->size());
}

// A resize that settles at the image's own size (the window's first layout comes during a push's
// first frame) asks for nothing: a stop and a new request would trace that frame's passes again.
// One that settles at another size still resizes the image and renders anew.
TEST_F(ModelWindow, AResizeToTheImagesOwnSizeLeavesTheFrameAlone) {
    auto c = open();
    UploadRoomAndPrepare(*c);
    ASSERT_TRUE(RenderAndWait(*c));
    QSignalSpy frames(c.get(), &LumaroamController::didShowFrame);
    c->renderer()->requests().rerender(RenderMode::Settings);
    ASSERT_TRUE(WaitUntil([&] { return !frames.isEmpty() && frames.last()[0].toBool(); }));
    RendererTestSeam::WaitForRenderLoopEnd(*c->renderer());
    ASSERT_EQ(c->renderer()->requests().imageSize(), c->renderView()->size());

    c->renderView()->updateSizeAndRedraw();
    RendererTestSeam::WaitForRenderLoopEnd(*c->renderer());
    EXPECT_EQ(RendererTestSeam::Facts(*c->renderer()).requestedMode, RenderMode::Settings)
        << "the settled resize asked for a frame";

    c->renderer()->requests().setImageSize(c->renderView()->size() - QSize(40, 20));
    c->renderView()->updateSizeAndRedraw();
    RendererTestSeam::WaitForRenderLoopEnd(*c->renderer());
    EXPECT_EQ(c->renderer()->requests().imageSize(), c->renderView()->size());
    EXPECT_EQ(RendererTestSeam::Facts(*c->renderer()).requestedMode, RenderMode::Navigation);
}

TEST_F(ModelWindow, AntialiasPreferenceReRenders) {
    auto c = open();
    const auto supersampling = [&] { return RendererTestSeam::Facts(*c->renderer()).supersampling; };
    defaults->setValue(defaults::kAntialias, QStringLiteral("64x"));
    EXPECT_EQ(supersampling(), 2);  // not before the model is prepared
    UploadRoomAndPrepare(*c);
    ASSERT_TRUE(RenderAndWait(*c));
    QSignalSpy frames(c.get(), &LumaroamController::didShowFrame);
    defaults->setValue(defaults::kAntialias, QStringLiteral("16x"));
    EXPECT_EQ(c->antialiasMode(), 1);
    EXPECT_EQ(supersampling(), 4);
    EXPECT_TRUE(WaitUntil([&] { return !frames.isEmpty() && frames.last()[0].toBool(); }));
    defaults->setValue(defaults::kAntialias, QStringLiteral("bogus"));
    EXPECT_EQ(supersampling(), 2);
}

TEST_F(ModelWindow, ReloadWithoutThePluginKeepsTheWindowUsable) {
    auto c = open();
    UploadRoomAndPrepare(*c);
    const void* before = RendererTestSeam::Facts(*c->renderer()).identity;
    plugin.disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !c->renderer()->pluginLink().document()->isConnected(); }));
    EXPECT_FALSE(c->reload());
    EXPECT_EQ(RendererTestSeam::Facts(*c->renderer()).identity, before);
    EXPECT_TRUE(c->isUserInteractionEnabled());
    EXPECT_TRUE(c->renderView()->isUserInteractionEnabled());
    EXPECT_TRUE(c->footerView()->statusMessageTextField()->text().contains(QStringLiteral("not connected")));
}

TEST_F(ModelWindow, ReloadReplacesTheRendererAndAsksForTheModel) {
    auto c = open();
    UploadRoomAndPrepare(*c);
    c->setIsFirstDoRendering(false);
    EXPECT_TRUE(c->reload());
    EXPECT_EQ(plugin.count(QStringLiteral("reload")), 1);
    EXPECT_FALSE(c->renderer()->sceneInput()->isSceneBuilt());
    EXPECT_TRUE(c->isFirstDoRendering());
    EXPECT_FALSE(c->isUserInteractionEnabled());
    EXPECT_EQ(c->renderer()->requests().imageSize(), c->renderView()->size());
    UploadRoomAndPrepare(*c);  // what the plug-in sends again
    EXPECT_TRUE(c->isUserInteractionEnabled());
    EXPECT_TRUE(c->renderer()->sceneInput()->isSceneBuilt());
}

TEST_F(ModelWindow, ExportWritesSceneAndOptionsFileOrSaysWhyNot) {
    auto c = open();
    UploadRoomAndPrepare(*c);
    EXPECT_TRUE(c->exportScene(dir.filePath(QStringLiteral("scene.xml"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("scene.xml"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("scene.bin"))));
    QFile file(dir.filePath(QStringLiteral("scene.ecs")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count('\n'), 9);
    EXPECT_TRUE(c->window()->findChildren<QMessageBox*>().isEmpty());
    EXPECT_FALSE(c->exportScene(dir.filePath(QStringLiteral("no/such/folder/scene.xml"))));
    const auto boxes = c->window()->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("scene.xml")));
}

TEST_F(ModelWindow, EscapeReachesTheController) {
    auto c = open();
    QSignalSpy cancels(c->window(), &LumaroamWindow::cancelOperation);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(c->renderView(), &escape);
    EXPECT_EQ(cancels.size(), 1);
}

TEST_F(ModelWindow, ClosingTheWindowTellsThePluginAndDropsTheModelOnce) {
    ServedModel served(*defaults, plugin);
    LumaroamController* c = served.open(QStringLiteral("closing-model"));
    ASSERT_TRUE(c);
    QPointer<QObject> alive(c);
    LRServerObject& server = LRServerObject::sharedServerObject();
    ASSERT_EQ(server.modelCount(), 1);
    c->showWindow();
    c->window()->close();
    c->window()->close();
    EXPECT_TRUE(WaitUntil([&] { return server.modelCount() == 0 && !alive; }));
    EXPECT_EQ(plugin.count(QStringLiteral("quit")), 1);
}

TEST_F(ModelWindow, HeldKeysDriveTheCameraUntilReleased) {
    auto c = open();
    LumaroamRenderView& view = *c->renderView();
    LumaroamRenderer& r = *c->renderer();
    c->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    QTest::keyPress(&view, Qt::Key_W);  // before the model is prepared: ignored
    EXPECT_FALSE(view.isHandlingInput());
    QTest::keyRelease(&view, Qt::Key_W);

    UploadRoomAndPrepare(*c);
    r.requests().render(Camera{{-100, 0, 70}, {1, 0, 0}, {0, 0, 1}, 0.8f, {50, 0, 70}},
                        RenderMode::Navigation, false);
    QSignalSpy ended(&view, &LumaroamRenderView::didEndCameraMovement);
    QTest::keyPress(&view, Qt::Key_W);
    EXPECT_TRUE(view.isHandlingInput());
    ASSERT_TRUE(WaitUntil([&] { return r.requests().requestedCamera().position.x > -95; }));
    QTest::keyRelease(&view, Qt::Key_W);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(view.isHandlingInput());
    const Camera moved = r.requests().requestedCamera();
    EXPECT_NEAR(moved.position.y, 0, 1e-4);
    EXPECT_NEAR(moved.position.z, 70, 1e-4);

    // While an animation plays the keys pass on and move nothing.
    c->willStartAnimation();
    QTest::keyPress(&view, Qt::Key_W);
    EXPECT_FALSE(view.isHandlingInput());
    QTest::keyRelease(&view, Qt::Key_W);
    c->didEndAnimation();

    // In walk mode a new eye height lifts the camera at once, without a key.
    c->selectWalkMode();
    c->renderer()->settings().setEyeHeight(100);
    EXPECT_TRUE(WaitUntil([&] { return std::fabs(r.requests().requestedCamera().position.z - 100) < 1e-3; }));
    EXPECT_TRUE(WaitUntil([&] { return !view.isHandlingInput(); }));
}

TEST_F(ModelWindow, PreferencesWindowSetsTheAntialiasDefault) {
    LRPreferencesController preferences(*defaults);
    ASSERT_EQ(preferences.antialiasModes().size(), 3u);
    EXPECT_EQ(preferences.antialiasChoice()->currentText(), QStringLiteral("4x"));
    emit preferences.antialiasChoice()->activated(2);
    EXPECT_EQ(defaults->stringValue(defaults::kAntialias), QStringLiteral("64x"));
    defaults->setValue(defaults::kAntialias, QStringLiteral("16x"));
    EXPECT_EQ(preferences.antialiasChoice()->currentText(), QStringLiteral("16x"));
}

TEST_F(ModelWindow, InteractionOffLetsGoOfHeldInput) {
    auto c = open();
    LumaroamRenderView& view = *c->renderView();
    UploadRoomAndPrepare(*c);
    c->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    QTest::keyPress(&view, Qt::Key_W);
    ASSERT_TRUE(view.isHandlingInput());
    // A reload turns interaction off: the held key no longer drives a scene that is not there.
    c->setIsFirstDoRendering(false);
    ASSERT_TRUE(c->reload());
    EXPECT_FALSE(view.isHandlingInput());
    EXPECT_FALSE(view.isMoving());
    UploadRoomAndPrepare(*c);
    QTest::keyPress(&view, Qt::Key_D);
    ASSERT_TRUE(view.isHandlingInput());
    // Losing the focus lets go of the key, whose release goes elsewhere.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&view, &out);
    EXPECT_FALSE(view.isMoving());
    EXPECT_FALSE(view.isHandlingInput());
}

TEST_F(ModelWindow, ControlDragMovesTheTimeOfDayAndTellsALinkedPlugin) {
    auto c = open();
    LumaroamRenderView& view = *c->renderView();
    LumaroamRenderer& r = *c->renderer();
    UploadRoomAndPrepare(*c);
    c->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    c->toggleCameraLink();
    const double before = r.background().julianDay();
    const Camera camera = r.requests().requestedCamera();
    QSignalSpy dates(&view, &LumaroamRenderView::didUpdateDateTime);
    const QPoint press(10, view.height() / 2);
    QTest::mousePress(&view, Qt::LeftButton, Qt::ControlModifier, press);
    const QPointF to = press + QPoint(100, 0);
    QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::ControlModifier);
    QCoreApplication::sendEvent(&view, &move);
    ASSERT_TRUE(WaitUntil([&] { return r.background().julianDay() > before && !dates.isEmpty(); }));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::ControlModifier, press + QPoint(100, 0));
    EXPECT_GE(plugin.count(QStringLiteral("dateTimeChanged")), 1);
    // Days of one hundred pixels: an eighth of a day per second of dragging, the camera unmoved.
    EXPECT_LT(r.background().julianDay() - before, 0.125 * 10);
    EXPECT_EQ(r.requests().requestedCamera().position, camera.position);
    c->updateDateTime();
    EXPECT_NE(c->footerView()->dateTimeTextField()->text(), QStringLiteral("12:00 1/1"));
}

namespace {

int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Threads of this process other than Qt's pooled painting helpers, which go by themselves when
// idle.
int OwnThreadCount() {
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        n += comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() != "Thread (pooled)";
    }
    return n;
}

// The names of this process's threads, for a failure's message.
std::string ThreadNames() {
    std::string names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names += comm.readAll().trimmed().toStdString() + " ";
    }
    return names;
}

}  // namespace

// A model costs no thread before its upload: neither its handshake nor its window, whose renderer
// and light-map bake make theirs when the model comes and when it is baked.
TEST_F(ModelWindow, AModelHoldsNoThreadBeforeItsUpload) {
    ServedModel served(*defaults, plugin);
    const int before = OwnThreadCount();
    const QDBusMessage reply =
        served.call(QStringLiteral("modelInitRendererForClientVersion"),
                    {QStringLiteral("idle"), QVariant::fromValue(QDBusObjectPath(plugin.objectPath)), 2u});
    ASSERT_EQ(reply.arguments().value(0).toInt(), 1);
    EXPECT_EQ(served.opened, nullptr);
    ASSERT_EQ(
        served.call(QStringLiteral("modelShowMessage"), {QStringLiteral("idle"), QStringLiteral("hello")})
            .type(),
        QDBusMessage::ReplyMessage);
    ASSERT_TRUE(served.opened);
    EXPECT_LE(OwnThreadCount(), before) << ThreadNames();
}

TEST_F(ModelWindow, PluginGoneBeforeItsSceneIsBuiltTakesTheWindowAndItsThreads) {
    // Each round opens a model whose plug-in dies before prepare; a round leaves no thread behind.
    std::vector<int> threadsAfter;
    for (int round = 0; round < 2; ++round) {
        FakePlugin dying(QStringLiteral("dying%1").arg(round));
        ServedModel served(*defaults, dying);
        LumaroamController* c = served.open(QStringLiteral("gone%1").arg(round));
        ASSERT_TRUE(c);
        QPointer<LumaroamWindow> window = c->window();
        dying.disconnect();
        EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
        EXPECT_EQ(LRServerObject::sharedServerObject().modelCount(), 0);
        WaitUntil([&] { return !threadsAfter.empty() && ThreadCount() <= threadsAfter.back(); }, 3000);
        threadsAfter.push_back(ThreadCount());
    }
    EXPECT_LE(threadsAfter[1], threadsAfter[0]);
}

TEST_F(ModelWindow, RestartedPluginTakesOverTheWindowOfItsBuiltModel) {
    ServedModel served(*defaults, plugin);
    LumaroamController* c = served.open(QStringLiteral("house"));
    ASSERT_TRUE(c);
    UploadRoomAndPrepare(*c);
    ASSERT_TRUE(c->hasPreparedRendering());
    LRDocument* before = c->renderer()->pluginLink().document();
    plugin.disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !before->isConnected(); }));
    EXPECT_EQ(LRServerObject::sharedServerObject().controllerForModel("house"), c);

    FakePlugin restarted(QStringLiteral("restarted"));
    restarted.answerWith(QStringLiteral("gamma"), {1.8});
    served.opened = nullptr;
    QDBusMessage m =
        QDBusMessage::createMethodCall(LRServiceName(), QLatin1String(kServerObjectPath), QString(),
                                       QStringLiteral("modelInitRendererForClientVersion"));
    m.setArguments({QStringLiteral("house"), QVariant::fromValue(QDBusObjectPath(restarted.objectPath)), 2u});
    QDBusPendingCall pending = restarted.connection.asyncCall(m, 20000);
    ASSERT_TRUE(WaitUntil([&] { return pending.isFinished(); }));
    EXPECT_EQ(pending.reply().arguments().value(0).toInt(), 1);
    // No new window: the open one talks to the new plug-in, with its settings, and waits for its model.
    EXPECT_EQ(served.opened, nullptr);
    EXPECT_EQ(LRServerObject::sharedServerObject().controllerForModel("house"), c);
    EXPECT_EQ(c->renderer()->pluginLink().document()->clientService(), restarted.connection.baseService());
    EXPECT_FLOAT_EQ(c->renderer()->settings().gamma(), 1.8f);
    EXPECT_FALSE(c->isUserInteractionEnabled());
    EXPECT_FALSE(c->sceneInput()->isSceneBuilt());
    UploadRoomAndPrepare(*c);
    EXPECT_TRUE(c->isUserInteractionEnabled());
    c->renderer()->settings().setEyeHeight(65.0f);
    ASSERT_NE(restarted.last(QStringLiteral("setEyeHeight")), nullptr);
    // The window outlives the test in the shared server: its first sky, drawn since the prepare
    // call, must be done before the process exits and unloads the OpenGL driver under it.
    EXPECT_TRUE(RenderAndWait(*c));
}

namespace {

// The visible message box with this text, among the application's top-level windows.
QMessageBox* VisibleAlert(const QString& text) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text() == text)
            return box;
    return nullptr;
}

}  // namespace

TEST_F(ModelWindow, ASceneBuildOutOfResourcesClosesItsWindowWithTheModelsErrorAndOthersGoOn) {
    auto other = open();
    UploadRoomAndPrepare(*other);
    const struct {
        const char* what;
        BuildFault fault;
    } cases[] = {{"an allocation of the build", BuildFault::Allocation},
                 {"a thread of the build", BuildFault::Thread},
                 {"embree's allocation", BuildFault::EmbreeAllocation},
                 {"a texture's decode", BuildFault::TextureDecode}};
    const QString alert = QStringLiteral(
        "The window of the model \"house\" has closed: the viewer has no memory or threads left for it.");
    for (const auto& c : cases) {
        FakePlugin failing(QStringLiteral("failing"));
        auto document = failing.makeDocument(QStringLiteral("failing-model"));
        LumaroamController controller(document, WindowSettings(*document), *defaults);
        controller.setModelName(QStringLiteral("house"));
        controller.showWindow();
        QSignalSpy closed(&controller, &LumaroamController::windowDidClose);
        UploadRoom(controller);
        RendererTestSeam::InjectBuildFault(*controller.renderer(), c.fault);
        controller.prepareRendering();
        ASSERT_TRUE(WaitUntil([&] { return !closed.isEmpty(); })) << c.what;
        EXPECT_FALSE(controller.window()->isVisible()) << c.what;
        QMessageBox* box = VisibleAlert(alert);
        ASSERT_TRUE(box) << c.what;
        box->close();
        // The other window still renders.
        EXPECT_TRUE(RenderAndWait(*other)) << c.what;
    }
}

// A reload and a restarted plug-in each replace the renderer object, which holds no thread until its
// model comes: one that cannot get its threads then closes the window with the model's error, and
// the viewer's other window goes on.
TEST_F(ModelWindow, AReloadWithoutThreadsForItsRendererClosesItsWindowAndOthersGoOn) {
    auto other = open();
    UploadRoomAndPrepare(*other);
    FakePlugin reloading(QStringLiteral("reloading"));
    auto document = reloading.makeDocument(QStringLiteral("reloaded-model"));
    LumaroamController c(document, WindowSettings(*document), *defaults);
    c.setModelName(QStringLiteral("house"));
    c.showWindow();
    UploadRoomAndPrepare(c);
    QSignalSpy closed(&c, &LumaroamController::windowDidClose);
    EXPECT_TRUE(c.reload());
    EXPECT_EQ(reloading.count(QStringLiteral("reload")), 1);
    // The model comes again; its prepare call makes the render queue. Only that meets the failure:
    // Qt's painting helpers would wait without end for a thread that could not start.
    UploadRoom(c);
    {
        ThreadCreationFailure noThreads;
        c.prepareRendering();
        EXPECT_GT(ThreadCreationFailure::Refused(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_FALSE(c.window()->isVisible());
    QMessageBox* box = VisibleAlert(QStringLiteral(
        "The window of the model \"house\" has closed: the viewer has no memory or threads left for it."));
    ASSERT_TRUE(box);
    box->close();
    EXPECT_TRUE(RenderAndWait(*other));
}

TEST_F(ModelWindow, ARestartedPluginWhoseRendererGetsNoThreadsClosesItsWindowAndOthersGoOn) {
    ServedModel served(*defaults, plugin);
    LumaroamController* staying = served.open(QStringLiteral("staying"));
    ASSERT_TRUE(staying);
    UploadRoomAndPrepare(*staying);
    LumaroamController* c = served.open(QStringLiteral("house"));
    ASSERT_TRUE(c);
    c->setModelName(QStringLiteral("house"));
    UploadRoomAndPrepare(*c);
    QPointer<LumaroamWindow> window = c->window();
    QSignalSpy closed(c, &LumaroamController::windowDidClose);
    // What the service calls when the restarted plug-in's handshake comes, then its upload; the
    // failure only for the prepare call, which makes the render queue, so that no other thread of
    // this one (Qt's painting helpers) meets it.
    c->takeOver(WindowSettings(*c->renderer()->pluginLink().document()));
    UploadRoom(*c);
    {
        ThreadCreationFailure noThreads;
        c->prepareRendering();
        EXPECT_GT(ThreadCreationFailure::Refused(), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closed.size(), 1);
    // The service lets the model go: a handshake that finds no window is refused.
    EXPECT_EQ(LRServerObject::sharedServerObject().controllerForModel("house"), nullptr);
    // Its deletion waits for the event loop's next turn at this level.
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    QMessageBox* box = VisibleAlert(QStringLiteral(
        "The window of the model \"house\" has closed: the viewer has no memory or threads left for it."));
    ASSERT_TRUE(box);
    box->close();
    EXPECT_EQ(LRServerObject::sharedServerObject().controllerForModel("staying"), staying);
    EXPECT_TRUE(RenderAndWait(*staying));
}
