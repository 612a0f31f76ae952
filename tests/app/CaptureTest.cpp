// Image capture against a real renderer object behind the renderer adapter (its plug-in a recording
// one on a private bus): the file rules, the save dialog, the written file, the restored view and
// every way a capture can end without a file.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <mutex>

#include <sys/stat.h>

#include "WindowTestSupport.h"
#include "WindowTestStart.h"
#include "app/CaptureFileTypes.h"
#include "app/CaptureSaveDialog.h"
#include "app/ImageCapture.h"
#include "app/LumaroamRenderer.h"
#include "app/UserDefaults.h"
#include "service/SceneInput.h"

namespace {

// Each identifier maps to the extensions a saved file may carry and to the Qt image-writer format;
// an unknown or empty identifier falls back to PNG.
TEST(CaptureFileRules, ExtensionsAndWriterFormatsByIdentifier) {
    const struct {
        const char* uti;
        QStringList extensions;
        QByteArray writer;
    } cases[] = {
        {"public.png", {"png"}, "png"},
        {"public.jpeg", {"jpg", "jpeg"}, "jpeg"},
        {"com.microsoft.bmp", {"bmp"}, "bmp"},
        {"public.tiff", {"png"}, "png"},  // anything else is PNG
        {"", {"png"}, "png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AllowedCaptureExtensions(QString::fromLatin1(c.uti)), c.extensions) << c.uti;
        EXPECT_EQ(CaptureWriterFormat(QString::fromLatin1(c.uti)), c.writer) << c.uti;
    }
}

// An allowed extension is kept whatever its case; any other stays part of the name and the
// format's first extension is appended, so shot.bmp under JPEG becomes shot.bmp.jpg.
TEST(CaptureFileRules, PathKeepsAnAllowedExtensionElseGetsTheFirst) {
    const struct {
        const char *path, *uti, *result;
    } cases[] = {
        {"/a/shot.png", "public.png", "/a/shot.png"},
        {"/a/shot.PNG", "public.png", "/a/shot.PNG"},
        {"/a/shot", "public.png", "/a/shot.png"},
        {"/a/shot.jpg", "public.png", "/a/shot.jpg.png"},
        {"/a/shot.jpeg", "public.jpeg", "/a/shot.jpeg"},
        {"/a/shot.bmp", "public.jpeg", "/a/shot.bmp.jpg"},
        {"/a/my.model", "com.microsoft.bmp", "/a/my.model.bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapturePathWithExtension(QString::fromLatin1(c.path), QString::fromLatin1(c.uti)),
                  QString::fromLatin1(c.result));
}

// Both sides must lie in 1..16384 inclusive.
TEST(CaptureFileRules, SizeLimits) {
    EXPECT_TRUE(IsValidCaptureSize(1, 1));
    EXPECT_TRUE(IsValidCaptureSize(16384, 16384));
    EXPECT_FALSE(IsValidCaptureSize(0, 480));
    EXPECT_FALSE(IsValidCaptureSize(640, -1));
    EXPECT_FALSE(IsValidCaptureSize(16385, 480));
}

// Each test gets a temporary directory with its own defaults, a renderer adapter over the
// recording plug-in, and an ImageCapture parented to a plain window; every rendered frame is
// counted in frames and handed to the capture.
class Capture : public testing::Test {
protected:
    void SetUp() override {
        StartWindowTest(dir, defaults, plugin, BackgroundTexture);
        // A fatal failure in the start-up leaves the adapter and capture null; gtest then skips
        // the test body.
        if (HasFatalFailure())
            return;
        adapter = OpenAdapter(plugin);
        window = std::make_unique<QWidget>();
        capture = std::make_unique<ImageCapture>(adapter->requests(), *defaults, window.get());
        // The capture sees frames only through this connection, so a test that disconnects it must
        // feed frames itself.
        QObject::connect(adapter.get(), &LumaroamRenderer::didRenderImage, capture.get(),
                         [this](const QImage& image, const RenderInfo&, bool isDone) {
                             ++frames;
                             capture->frameArrived(image, isDone);
                         });
    }

    // A floor and a wall in two materials, seen from a camera in a 64 x 48 view.
    void UploadAndShow() {
        SceneInput& r = *adapter->sceneInput();
        r.appendMaterial(
            MaterialInfo{Vec3{0, 0, 0}, Vec3{0.7f, 0.7f, 0.7f}, Vec3{0, 0, 0}, 1, 0, 0, 0, 1, 0, 1, 0}, false,
            "");
        r.appendMaterial(
            MaterialInfo{Vec3{0, 0, 0}, Vec3{0.8f, 0.3f, 0.2f}, Vec3{0, 0, 0}, 1, 0, 0, 0, 1, 0, 1, 0}, false,
            "");
        auto vertex = [](float x, float y, float z, float nx, float nz) {
            ModelVertex v{};
            v.position[0] = x, v.position[1] = y, v.position[2] = z;
            v.normal[0] = nx, v.normal[2] = nz;
            return v;
        };
        // A 200 x 200 floor at z = 0 facing up and a wall at x = 50 facing back toward the camera,
        // which sits at x = -100 looking along +x.
        const ModelVertex vertices[] = {vertex(-100, -100, 0, 0, 1), vertex(100, -100, 0, 0, 1),
                                        vertex(100, 100, 0, 0, 1),   vertex(-100, 100, 0, 0, 1),
                                        vertex(50, -100, 0, -1, 0),  vertex(50, 100, 0, -1, 0),
                                        vertex(50, 100, 200, -1, 0), vertex(50, -100, 200, -1, 0)};
        const ModelFace faces[] = {
            {{0, 1, 2}, 0}, {{0, 2, 3}, 0}, {{4, 6, 5}, 1 | (1 << 16)}, {{4, 7, 6}, 1 | (1 << 16)}};
        // The light hangs 150 above the origin, between camera and wall, so both surfaces are lit.
        r.appendOmniLight({2000, 2000, 2000}, {0, 0, 150});
        r.startMesh();
        r.appendFaces(8, vertices, 4, faces);
        r.endMesh();
        adapter->prepareRendering();
        adapter->requests().setImageSize(QSize(64, 48), 0);
        // The count is taken before the request so the wait needs a frame of this render, not an
        // earlier one.
        const int before = frames;
        adapter->requests().render(Camera{{-100, 0, 70}, {1, 0, 0}, {0, 0, 1}, 0.8f, {50, 0, 70}},
                                   RenderMode::Settings, true);
        ASSERT_TRUE(WaitUntil([&] { return frames > before && !capture->isCapturingImage(); }));
        // Stopping leaves no render running to deliver frames into the next step of a test.
        adapter->requests().stop();
    }

    QSize ImageSize() const { return adapter->requests().imageSize(); }

    Camera RequestedCamera() const { return adapter->requests().requestedCamera(); }

    // Runs a capture into path and waits for its end; the value of captureEnded.
    bool CaptureInto(const QString& path) {
        QSignalSpy ended(capture.get(), &ImageCapture::captureEnded);
        if (!capture->startCapture(path))
            return ended.size() == 1 && ended[0][0].toBool();
        EXPECT_TRUE(capture->isCapturingImage());
        // A fixed-size render can take long, hence the 60-second limit.
        EXPECT_TRUE(WaitUntil([&] { return !ended.isEmpty(); }, 60000));
        return !ended.isEmpty() && ended[0][0].toBool();
    }

    QStringList FilesInDir() const {
        // Hidden files are listed so that a leftover temporary would show; the defaults file the
        // fixture keeps in the directory is removed.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("defaults.conf"));
        return files;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamRenderer> adapter;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ImageCapture> capture;
    int frames = 0;
};

TEST_F(Capture, FixedSizeWritesA640x480PngAndRestoresTheView) {
    UploadAndShow();
    // Size choice 1 is the fixed size, 640 x 480 here since no other size was stored.
    defaults->setValue(defaults::kImageCaptureSize, 1);
    const Camera before = RequestedCamera();
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    // A known umask of 022 makes the permission check at the end independent of the environment.
    const mode_t mask = umask(022);
    const bool captured = CaptureInto(path);
    umask(mask);
    ASSERT_TRUE(captured);

    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), QSize(640, 480));
    // Lit wall and floor, not an empty frame.
    EXPECT_NE(image.pixel(320, 100), image.pixel(320, 470));
    EXPECT_NE(qGray(image.pixel(320, 100)), 0);
    // After the capture the view is back at its own size and camera.
    EXPECT_EQ(ImageSize(), QSize(64, 48));
    EXPECT_EQ(RequestedCamera().position, before.position);
    EXPECT_EQ(RequestedCamera().direction, before.direction);
    EXPECT_EQ(RequestedCamera().fov, before.fov);
    EXPECT_FALSE(capture->isCapturingImage());
    EXPECT_EQ(capture->alert(), nullptr);
    EXPECT_EQ(FilesInDir(), QStringList{QStringLiteral("shot.png")});  // no temporary left
    // Readable by others as new files are, not owner-only as temporaries are.
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOther);
}

// With size choice 0 the captured image takes the view's 64 x 48 size, written in the format
// stored in the defaults.
TEST_F(Capture, ViewSizeInTheChosenFormat) {
    UploadAndShow();
    const struct {
        const char *uti, *file, *reader;
    } cases[] = {{"com.microsoft.bmp", "view.bmp", "bmp"}, {"public.jpeg", "view.jpg", "jpeg"}};
    for (const auto& c : cases) {
        defaults->setValue(defaults::kImageCaptureFormat, QString::fromLatin1(c.uti));
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(CaptureInto(path)) << c.uti;
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), QByteArray(c.reader));
        EXPECT_EQ(reader.size(), QSize(64, 48));
        EXPECT_EQ(ImageSize(), QSize(64, 48));
    }
}

TEST_F(Capture, FailuresAlertEndTheCaptureAndLeaveNoFile) {
    UploadAndShow();
    // An existing file in the directory shows that failures and cancel never touch other files.
    QFile existing(dir.filePath(QStringLiteral("keep.png")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    const struct {
        const char* name;
        int size, width, height;
        QString path;
    } cases[] = {
        {"zero width", 1, 0, 480, dir.filePath(QStringLiteral("a.png"))},
        {"too high", 1, 640, 16385, dir.filePath(QStringLiteral("b.png"))},
        {"missing folder", 0, 640, 480, dir.filePath(QStringLiteral("no/such/c.png"))},
        {"a folder's name", 0, 640, 480, dir.path()},
    };
    // Two cases fail the size check and two fail at writing: a missing folder and a path naming
    // the directory itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setValue(defaults::kImageCaptureSize, c.size);
        defaults->setValue(defaults::kImageCaptureWidth, c.width);
        defaults->setValue(defaults::kImageCaptureHeight, c.height);
        const int rendersBefore = frames;
        EXPECT_FALSE(CaptureInto(c.path));
        EXPECT_FALSE(capture->isCapturingImage());
        ASSERT_NE(capture->alert(), nullptr);
        EXPECT_EQ(capture->alert()->text(), QStringLiteral("There was an error saving the image."));
        EXPECT_EQ(capture->alert()->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(capture->alert()->isVisible());
        // Accepting the alert dismisses it before the next case.
        capture->alert()->accept();
        EXPECT_EQ(ImageSize(), QSize(64, 48));
        // The view renders again from the restored camera.
        EXPECT_TRUE(WaitUntil([&] { return frames > rendersBefore; }));
        adapter->requests().stop();
        EXPECT_EQ(FilesInDir(), QStringList{QStringLiteral("keep.png")});
    }

    // Cancelled over an existing file: the file keeps its contents.
    defaults->setValue(defaults::kImageCaptureSize, 0);
    QSignalSpy ended(capture.get(), &ImageCapture::captureEnded);
    // Cancelled before any frame arrives; captureEnded fires once, synchronously, with false.
    ASSERT_TRUE(capture->startCapture(existing.fileName()));
    capture->cancelImageCapture();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_FALSE(ended[0][0].toBool());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("old"));
    EXPECT_EQ(FilesInDir(), QStringList{QStringLiteral("keep.png")});
}

TEST_F(Capture, CancelRestoresAndTheNextCaptureStartsNormally) {
    UploadAndShow();
    defaults->setValue(defaults::kImageCaptureSize, 1);
    defaults->setValue(defaults::kImageCaptureWidth, 80);
    defaults->setValue(defaults::kImageCaptureHeight, 60);
    QSignalSpy ended(capture.get(), &ImageCapture::captureEnded);
    ASSERT_TRUE(capture->startCapture(dir.filePath(QStringLiteral("first.png"))));
    // Counts only done frames at the view size, to tell when the restored view's render has
    // arrived.
    int viewFrames = 0;
    QObject::connect(adapter.get(), &LumaroamRenderer::didRenderImage, capture.get(),
                     [&](const QImage& image, const RenderInfo&, bool isDone) {
                         viewFrames += isDone && image.size() == QSize(64, 48);
                     });
    ASSERT_NE(capture->progressSheet(), nullptr);
    EXPECT_EQ(capture->progressSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(capture->progressSheet()->labelText(), QStringLiteral("Rendering..."));
    // Emitting the sheet's canceled signal ends the capture at once: captureEnded has fired by the
    // next line.
    emit capture->progressSheet()->canceled();  // the sheet's Cancel button
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(capture->isCapturingImage());
    EXPECT_EQ(ImageSize(), QSize(64, 48));
    // A capture-sized frame arriving late is not taken.
    EXPECT_FALSE(capture->frameArrived(QImage(80, 60, QImage::Format_RGB888), true));
    // Frames come back in the order of their requests: once the restored view's frame is here, no
    // capture-sized frame is still on its way.
    ASSERT_TRUE(WaitUntil([&] { return viewFrames > 0; }));
    adapter->requests().stop();
    // Cancelled before any frame was taken, the capture wrote nothing.
    EXPECT_TRUE(FilesInDir().isEmpty());

    // The stored 80 x 60 size still applies to a new capture.
    ASSERT_TRUE(CaptureInto(dir.filePath(QStringLiteral("second.png"))));
    EXPECT_EQ(QImageReader(dir.filePath(QStringLiteral("second.png"))).size(), QSize(80, 60));
}

TEST_F(Capture, OnlyTheFirstDoneFrameOfTheCaptureSizeIsTaken) {
    UploadAndShow();
    // The test hands the frames in itself: the renderer's own capture frame would otherwise race
    // with them (mode 5 runs to its end even when stopped).
    QObject::disconnect(adapter.get(), &LumaroamRenderer::didRenderImage, capture.get(), nullptr);
    defaults->setValue(defaults::kImageCaptureSize, 1);
    ASSERT_TRUE(capture->startCapture(dir.filePath(QStringLiteral("x.png"))));
    // Stopping the render leaves the capture waiting for frames, which now come only from the
    // test.
    adapter->requests().stop();
    // Delivered before the capture's request had a turn of the event loop: an earlier request's.
    EXPECT_FALSE(capture->frameArrived(QImage(640, 480, QImage::Format_RGB888), true));
    // One turn of the event loop lets the capture's own request go out, so from here done frames
    // of the capture size count.
    QCoreApplication::processEvents();
    // Rejected in turn: a frame not yet done, then a done frame of the view size.
    EXPECT_FALSE(capture->frameArrived(QImage(640, 480, QImage::Format_RGB888), false));
    EXPECT_FALSE(capture->frameArrived(QImage(64, 48, QImage::Format_RGB888), true));
    QImage frame(640, 480, QImage::Format_RGB888);
    frame.fill(Qt::red);
    EXPECT_TRUE(capture->frameArrived(frame, true));
    // Once a frame is taken, another one, even an identical one, is refused.
    EXPECT_FALSE(capture->frameArrived(frame, true));
    // The sheet moves to 75 and the writing label once the frame is taken; the file is written
    // after that, so a spy set up now still sees the end.
    EXPECT_EQ(capture->progressSheet()->value(), 75);
    EXPECT_EQ(capture->progressSheet()->labelText(), QStringLiteral("Writing file..."));
    QSignalSpy ended(capture.get(), &ImageCapture::captureEnded);
    ASSERT_TRUE(WaitUntil([&] { return !ended.isEmpty(); }));
    EXPECT_TRUE(ended[0][0].toBool());
    // The written file holds the red frame, not a rendered one.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("x.png"))).pixel(5, 5), QColor(Qt::red).rgb());
}

TEST_F(Capture, SaveDialogAccessoryEditsTheDefaults) {
    // Built directly with no default name, the dialog reflects the defaults and writes every
    // change through to them.
    CaptureSaveDialog dialog(*defaults, QString(), window.get());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Capture an image"));
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("png"));
    EXPECT_EQ(dialog.formatList()->count(), 3);
    // Size choice 0 is the view size, which disables the width field while it still shows the
    // stored 640.
    EXPECT_EQ(dialog.sizeChoice()->checkedId(), 0);
    EXPECT_FALSE(dialog.widthField()->isEnabled());
    EXPECT_EQ(dialog.widthField()->value(), 640);

    // Index 2 is BMP: changing the format writes its identifier at once and switches the default
    // suffix and the name filter.
    dialog.formatList()->setCurrentIndex(2);
    EXPECT_EQ(defaults->stringValue(defaults::kImageCaptureFormat), QStringLiteral("com.microsoft.bmp"));
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("bmp"));
    EXPECT_TRUE(dialog.nameFilters().join(QString()).contains(QStringLiteral("*.bmp")));
    // Index 1 is JPEG; the filter then includes *.jpeg.
    dialog.formatList()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.nameFilters().join(QString()).contains(QStringLiteral("*.jpeg")));

    // Choosing the fixed size enables the fields, and the height set here goes straight into the
    // defaults.
    dialog.sizeChoice()->button(1)->click();
    EXPECT_EQ(defaults->intValue(defaults::kImageCaptureSize), 1);
    EXPECT_TRUE(dialog.widthField()->isEnabled());
    dialog.heightField()->setValue(300);
    EXPECT_EQ(defaults->intValue(defaults::kImageCaptureHeight), 300);

    // Accepting a name without the format's extension gives it one.
    dialog.setDirectory(dir.path());
    dialog.selectFile(dir.filePath(QStringLiteral("model")));
    static_cast<QDialog&>(dialog).accept();
    // JPEG is still selected, so the extensionless name gets its first extension, jpg.
    EXPECT_EQ(dialog.chosenPath(), dir.filePath(QStringLiteral("model.jpg")));
}

TEST_F(Capture, CaptureActionOpensOneWindowModalDialogAndNothingWhileDisabled) {
    // While disabled, the capture action does nothing at all.
    capture->setCaptureEnabled(false);
    capture->captureImage(QStringLiteral("House"));
    EXPECT_EQ(capture->saveDialog(), nullptr);
    capture->setCaptureEnabled(true);
    capture->captureImage(QStringLiteral("House"));
    ASSERT_NE(capture->saveDialog(), nullptr);
    CaptureSaveDialog* dialog = capture->saveDialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // A second request while the dialog is open reuses it instead of opening another.
    capture->captureImage(QStringLiteral("House"));
    EXPECT_EQ(capture->saveDialog(), dialog);
    dialog->reject();  // cancel: nothing happens
    EXPECT_FALSE(capture->isCapturingImage());
    // The dialog is released some time after rejection, not at once, so the test waits for the
    // pointer to clear.
    EXPECT_TRUE(WaitUntil([&] { return capture->saveDialog() == nullptr; }));
}

}  // namespace
