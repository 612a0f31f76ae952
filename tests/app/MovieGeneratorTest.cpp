// Movies of a camera preset through the model window: the real renderer renders the frames, the
// real encoder writes them, and the file is read back with libavformat.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <Eigen/Geometry>

#include <cmath>

#include "MovieProbe.h"
#include "WindowTestStart.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamWindow.h"
#include "app/MovieGenerator.h"
#include "app/MovieProgressSheet.h"
#include "app/MovieSaveDialog.h"
#include "app/UserDefaults.h"
#include "presets/CameraAnimationPreset.h"

namespace {

// A camera looking along +x at the room's red wall (x = 50) from x, half way up.
presets::CameraKeyFrame KeyFrame(double time, float x) {
    presets::CameraKeyFrame k;
    k.time = time;
    k.position = Eigen::Vector3f(x, 0, 60);
    // Key frames look along -x unrotated: half a turn about z looks along +x.
    k.orientation = Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI), Eigen::Vector3f::UnitZ()));
    k.fieldOfView = 0.6f;
    return k;
}

// Holds the first camera for `hold` seconds, then moves towards the wall until `end`.
std::shared_ptr<const presets::Preset> Path(double hold, double end) {
    auto preset = std::make_shared<presets::CameraAnimationPreset>(L"path", false, 0, 2451546.0, 0, 0, 0);
    preset->keyFrames = {KeyFrame(0, -80), KeyFrame(hold, -80), KeyFrame(end, -20)};
    return preset;
}

class MovieWindow : public testing::Test {
protected:
    void SetUp() override {
        StartWindowTest(dir, defaults, plugin, BackgroundTexture);
        if (HasFatalFailure())
            return;
        c = OpenController(plugin, *defaults);
        UploadRoomAndPrepare(*c);
        c->showWindow();
        generator = c->movieGenerator();
        ASSERT_NE(generator, nullptr);
        defaults->setValue(QStringLiteral("MovieWidth"), 64);
        defaults->setValue(QStringLiteral("MovieHeight"), 48);
        defaults->setValue(QStringLiteral("MovieFrameRate"), 10);
    }

    void TearDown() override {
        if (c)
            c->renderer()->requests().stop();
    }

    QSize windowImageSize() const { return c->renderer()->requests().imageSize(); }

    // The encoder's frames so far, seen through the sheet's progress bar.
    int framesShown() const {
        return generator->progressSheet() ? generator->progressSheet()->progressIndicator()->value() : -1;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamController> c;
    MovieGenerator* generator = nullptr;
};

TEST_F(MovieWindow, SavePanelSettingsGiveAWholeMovieAndTheWindowComesBack) {
    const QSize before = windowImageSize();
    QSignalSpy frames(c->renderer(), &LumaroamRenderer::didRenderImage);
    QSignalSpy finished(generator, &MovieGenerator::finished);

    // Hold 0.2 s, then move until 0.45 s: at 10 fps frames 0..4 (0.5 s is past the end), of which
    // 1 and 2 repeat frame 0.
    generator->generateMovie(Path(0.2, 0.45));
    MovieSaveDialog* dialog = generator->saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Generate a movie file"));
    EXPECT_TRUE(generator->isRunning());
    // The accessory writes the defaults: a QuickTime name, the preview off and on again.
    dialog->typeList()->setCurrentIndex(2);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("MovieType")),
              QStringLiteral("com.apple.quicktime-movie"));
    EXPECT_EQ(dialog->widthField()->value(), 64);
    dialog->frameRateField()->setValue(10);
    dialog->previewButton()->setChecked(false);
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("MovieShouldPreview")));
    dialog->previewButton()->setChecked(true);
    dialog->selectFile(dir.filePath(QStringLiteral("walk")));
    static_cast<QDialog*>(dialog)->accept();

    ASSERT_TRUE(c->isAnimationRunning());
    EXPECT_TRUE(c->blockSUInput());
    ASSERT_NE(generator->progressSheet(), nullptr);
    EXPECT_EQ(generator->progressSheet()->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 60000));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(generator->moviePath(), dir.filePath(QStringLiteral("walk.mov")));

    const ProbedMovie m = ProbeMovie(dir.filePath(QStringLiteral("walk.mov")).toStdString());
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.majorBrand, "isom");  // MPEG-4, whatever the extension
    EXPECT_EQ(m.codec, "h264");
    EXPECT_EQ(m.width, 64);
    EXPECT_EQ(m.height, 48);
    ASSERT_EQ(m.packetTimes.size(), 5u);
    for (size_t k = 0; k < m.packetTimes.size(); ++k)
        EXPECT_NEAR(m.packetTimes[k], k / 10.0, 1e-6) << k;
    EXPECT_NEAR(m.duration, 0.5, 1e-6);
    // Rendered pictures of the red wall, not empty frames.
    ASSERT_EQ(m.centreColours.size(), 5u);
    for (const auto& rgb : m.centreColours)
        EXPECT_GT(rgb[0], rgb[2] + 40);

    // The hold was rendered once: frames 0, 3 and 4 came from the renderer.
    int movieFrames = 0;
    for (const QList<QVariant>& f : frames)
        if (f[2].toBool() && f[0].value<QImage>().size() == QSize(64, 48))
            ++movieFrames;
    EXPECT_EQ(movieFrames, 3);

    EXPECT_FALSE(c->isAnimationRunning());
    EXPECT_FALSE(c->blockSUInput());
    EXPECT_FALSE(generator->isRunning());
    EXPECT_EQ(windowImageSize(), before);
    EXPECT_TRUE(WaitUntil([&] { return generator->progressSheet() == nullptr; }));
}

TEST_F(MovieWindow, CancelLeavesAPlayableShorterFile) {
    QSignalSpy finished(generator, &MovieGenerator::finished);
    const QString path = dir.filePath(QStringLiteral("long.mp4"));
    ASSERT_TRUE(generator->startMovie(Path(0, 4.0), path));  // 41 frames
    ASSERT_TRUE(WaitUntil([&] { return framesShown() >= 3; }, 60000));
    generator->progressSheet()->cancelButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 60000));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(generator->alert(), nullptr);

    const ProbedMovie m = ProbeMovie(path.toStdString());
    ASSERT_TRUE(m.opened);
    EXPECT_GE(m.packetTimes.size(), 3u);
    EXPECT_LT(m.packetTimes.size(), 41u);
    for (size_t k = 0; k < m.packetTimes.size(); ++k)
        EXPECT_NEAR(m.packetTimes[k], k / 10.0, 1e-6) << k;
    EXPECT_EQ(m.centreColours.size(), m.packetTimes.size());
    EXPECT_FALSE(c->isAnimationRunning());
}

TEST_F(MovieWindow, UnwritableDestinationAlertsAndLeavesNoFile) {
    QSignalSpy finished(generator, &MovieGenerator::finished);
    const QSize before = windowImageSize();
    const QString path = dir.filePath(QStringLiteral("missing/folder/movie.mp4"));
    EXPECT_FALSE(generator->startMovie(Path(0, 1.0), path));
    ASSERT_NE(generator->alert(), nullptr);
    EXPECT_EQ(generator->alert()->text(), QStringLiteral("There was an error saving the movie."));
    EXPECT_EQ(generator->alert()->windowModality(), Qt::WindowModal);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(generator->isRunning());
    EXPECT_FALSE(c->isAnimationRunning());
    EXPECT_FALSE(c->blockSUInput());
    EXPECT_EQ(windowImageSize(), before);

    // A preset without key frames makes no movie and leaves no file either.
    const QString empty = dir.filePath(QStringLiteral("empty.mp4"));
    EXPECT_FALSE(generator->startMovie(std::make_shared<presets::CameraAnimationPreset>(), empty));
    EXPECT_FALSE(QFile::exists(empty));
    EXPECT_FALSE(c->isAnimationRunning());
    EXPECT_EQ(windowImageSize(), before);
}

// A path with more frames than a movie may have is refused with an alert before the encoder makes
// its file: the refusal, not the missing folder, is what the user is told, and a file already at
// the destination stays as it was.
TEST_F(MovieWindow, APathOfTooManyFramesIsRefusedBeforeAnyFileIsMade) {
    QSignalSpy finished(generator, &MovieGenerator::finished);
    const QSize before = windowImageSize();
    const double end = 1.0e6;  // ten million frames at ten a second
    const QString missing = dir.filePath(QStringLiteral("missing/folder/movie.mp4"));
    EXPECT_FALSE(generator->startMovie(Path(0, end), missing));
    ASSERT_NE(generator->alert(), nullptr);
    EXPECT_EQ(generator->alert()->text(), QStringLiteral("There was an error saving the movie."));
    EXPECT_EQ(
        generator->alert()->informativeText(),
        QStringLiteral("The path lasts 1000000.0 seconds: at 10 frames per second and a camera speed of 1 "
                       "its movie would have 10000000 frames, more than the 1000000 a movie may have. "
                       "Raise the camera speed or lower the frame rate."));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());

    // The longest path a CSV file may hold (150,000 key frames half a second apart) at 15 frames a
    // second: 74,999.5 s × 15 = 1,124,992.5, so frames 0 to 1,124,992.
    defaults->setValue(QStringLiteral("MovieFrameRate"), 15);
    EXPECT_FALSE(generator->startMovie(Path(0, 74999.5), missing));
    ASSERT_NE(generator->alert(), nullptr);
    EXPECT_EQ(
        generator->alert()->informativeText(),
        QStringLiteral("The path lasts 74999.5 seconds: at 15 frames per second and a camera speed of 1 "
                       "its movie would have 1124993 frames, more than the 1000000 a movie may have. "
                       "Raise the camera speed or lower the frame rate."));
    defaults->setValue(QStringLiteral("MovieFrameRate"), 10);

    const QString existing = dir.filePath(QStringLiteral("existing.mp4"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older movie");
    }
    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_FALSE(generator->startMovie(Path(0, end), existing));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("an older movie"));
    EXPECT_FALSE(generator->isRunning());
    EXPECT_FALSE(c->isAnimationRunning());
    EXPECT_FALSE(c->blockSUInput());
    EXPECT_EQ(windowImageSize(), before);
}

// Closing the window and reloading the model both take the renderer object from the movie.
TEST_F(MovieWindow, ClosingTheWindowOrReloadingFinalisesTheFile) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "reload");
        QSignalSpy finished(generator, &MovieGenerator::finished);
        const QString path =
            dir.filePath(close ? QStringLiteral("closed.mp4") : QStringLiteral("reloaded.mp4"));
        ASSERT_TRUE(generator->startMovie(Path(0, 4.0), path));
        ASSERT_TRUE(WaitUntil([&] { return framesShown() >= 2; }, 60000));
        if (close) {
            c->window()->close();
        } else {
            EXPECT_TRUE(c->reload());
            EXPECT_EQ(plugin.count(QStringLiteral("reload")), 1);
        }
        // The animation is gone at once; the file is finalised on the encoder's thread.
        EXPECT_FALSE(c->isAnimationRunning());
        ASSERT_TRUE(WaitUntil([&] { return !finished.isEmpty(); }, 60000));
        EXPECT_TRUE(finished[0][0].toBool());
        EXPECT_FALSE(generator->isRunning());

        const ProbedMovie m = ProbeMovie(path.toStdString());
        ASSERT_TRUE(m.opened);
        EXPECT_GE(m.packetTimes.size(), 2u);
        EXPECT_LT(m.packetTimes.size(), 41u);
        EXPECT_EQ(m.centreColours.size(), m.packetTimes.size());
        if (!close) {
            // The reloaded renderer object is empty until the plug-in sends the model again.
            UploadRoomAndPrepare(*c);
        }
    }
}

}  // namespace
