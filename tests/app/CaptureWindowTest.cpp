// Capture, sheets and panels reached through the model window: who blocks the plug-in, what an
// animation disables, and the window's buttons that open each piece.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "WindowTestSupport.h"
#include "WindowTestStart.h"
#include "app/BackgroundSheet.h"
#include "app/EyeHeightPopover.h"
#include "app/ImageCapture.h"
#include "app/LRFooterView.h"
#include "app/LightImagePanel.h"
#include "app/LumaroamController.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamWindow.h"
#include "app/UserDefaults.h"

namespace {

// Fixture: after StartWindowTest fills dir, defaults and plugin, each test gets a controller whose
// room is uploaded and prepared.
class WindowPieces : public testing::Test {
protected:
    void SetUp() override {
        StartWindowTest(dir, defaults, plugin, BackgroundTexture);
        // In gtest a fatal failure inside StartWindowTest does not end SetUp itself, so this
        // return keeps OpenController from running on an incomplete start.
        if (HasFatalFailure())
            return;
        c = OpenController(plugin, *defaults);
        UploadRoomAndPrepare(*c);
    }

    // Returns the first of all the window's buttons whose text matches the title exactly, or null
    // when no button has that title.
    QAbstractButton* HeaderButton(const QString& title) const {
        for (QAbstractButton* b : c->window()->findChildren<QAbstractButton*>())
            if (b->text() == title)
                return b;
        return nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamController> c;
};

TEST_F(WindowPieces, CaptureBlocksThePluginOnItsOwnAndKeepsTheViewsFrame) {
    // With size mode 1 and these dimensions, the saved PNG is expected at exactly 72 x 40 pixels.
    defaults->setValue(defaults::kImageCaptureSize, 1);
    defaults->setValue(defaults::kImageCaptureWidth, 72);
    defaults->setValue(defaults::kImageCaptureHeight, 40);
    c->setBlockSUInput(true);  // a movie export runs meanwhile
    // The view's frame before the capture, used afterwards to show that the capture's own frame
    // never replaced it.
    const QImage shown = c->renderView()->shownImage();

    // The button opens a save dialog that is modal to this window only.
    HeaderButton(QStringLiteral("Capture"))->click();
    CaptureSaveDialog* dialog = c->imageCapture()->saveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->selectFile(dir.filePath(QStringLiteral("room")));
    QSignalSpy ended(c->imageCapture(), &ImageCapture::captureEnded);
    // The cast calls QDialog's accept; the capture is already running when accept returns, as the
    // next assertion shows.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(c->imageCapture()->isCapturingImage());
    EXPECT_TRUE(c->blockSUInput());
    // While capturing, resizing the view must not redraw it.
    EXPECT_FALSE(c->renderView()->shouldUpdateOnResize());
    c->setBlockSUInput(false);  // the movie ends: the capture still blocks
    EXPECT_TRUE(c->blockSUInput());
    // The movie's block is taken again so that the capture's end can be seen to leave it in place.
    c->setBlockSUInput(true);

    // captureEnded's first argument reports success; rendering and writing the file are given up
    // to 60 seconds.
    ASSERT_TRUE(WaitUntil([&] { return !ended.isEmpty(); }, 60000));
    EXPECT_TRUE(ended[0][0].toBool());
    // The chosen name "room" gains the .png suffix.
    EXPECT_EQ(QImage(dir.filePath(QStringLiteral("room.png"))).size(), QSize(72, 40));
    EXPECT_EQ(c->renderView()->shownImage().size(), shown.size());  // the capture frame was not shown
    EXPECT_TRUE(c->blockSUInput());  // the capture's end does not end the movie's block
    c->setBlockSUInput(false);
    EXPECT_FALSE(c->blockSUInput());
    // With both blocks gone, redraws on resize resume.
    EXPECT_TRUE(c->renderView()->shouldUpdateOnResize());
}

TEST_F(WindowPieces, AnimationDisablesCaptureAndReload) {
    // While an animation runs, the buttons are disabled and the direct calls are refused as well:
    // no save dialog opens and no reload reaches the plug-in.
    c->willStartAnimation();
    EXPECT_FALSE(HeaderButton(QStringLiteral("Capture"))->isEnabled());
    EXPECT_FALSE(HeaderButton(QStringLiteral("Reload"))->isEnabled());
    c->captureImage();
    EXPECT_EQ(c->imageCapture()->saveDialog(), nullptr);
    EXPECT_FALSE(c->reload());
    EXPECT_EQ(plugin.count(QStringLiteral("reload")), 0);

    // Ending the animation re-enables capture; rejecting the dialog it opens closes it without
    // capturing.
    c->didEndAnimation();
    EXPECT_TRUE(HeaderButton(QStringLiteral("Capture"))->isEnabled());
    c->captureImage();
    ASSERT_NE(c->imageCapture()->saveDialog(), nullptr);
    c->imageCapture()->saveDialog()->reject();
}

TEST_F(WindowPieces, ButtonsOpenTheSheetsAndPanels) {
    // Eye height: one popover at a time, limited to the room's height.
    c->footerView()->eyeHeightButton()->click();
    EyeHeightPopover* popover = c->eyeHeightPopover();
    ASSERT_NE(popover, nullptr);
    // 200 is the prepared room's height.
    EXPECT_EQ(popover->maxEyeHeight(), 200.0f);
    // Showing it again returns the popover already open rather than a second one.
    c->showEyeHeightPopover();
    EXPECT_EQ(c->eyeHeightPopover(), popover);
    popover->close();
    // The controller's pointer clears only after events are processed, so the test waits for it.
    EXPECT_TRUE(WaitUntil([&] { return c->eyeHeightPopover() == nullptr; }));

    // Light and image panel: the toggle shows it on the adapter and closes it again.
    QAbstractButton* lightImage = HeaderButton(QStringLiteral("Light/Image"));
    lightImage->click();
    LightImagePanel* panel = c->lightImageSettingsPanel();
    EXPECT_TRUE(panel->isVisible());
    // The panel edits the renderer's own settings object.
    EXPECT_EQ(panel->representedObject(), &c->renderer()->settings());
    EXPECT_TRUE(lightImage->isChecked());
    lightImage->click();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(lightImage->isChecked());

    // Background: the sheet's choice reaches the renderer object and the plug-in.
    HeaderButton(QStringLiteral("Background"))->click();
    BackgroundSheet* sheet = c->backgroundSettingsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    sheet->textureCell()->setChecked(true);
    const int texture = sheet->typePopUpButton()->count() - 1;  // -1 without cube maps
    sheet->typePopUpButton()->setCurrentIndex(texture);
    sheet->ok();
    ASSERT_NE(plugin.last(QStringLiteral("setBackgroundType")), nullptr);
    // The plug-in gets type 8 and, as the texture, the index chosen in the pop-up.
    EXPECT_EQ(plugin.last(QStringLiteral("setBackgroundType"))->arguments.value(0).toInt(), 8);
    EXPECT_EQ(plugin.last(QStringLiteral("setBackgroundTexture"))->arguments.value(0).toInt(), texture);
    // As with the popover, the sheet pointer clears through the event loop.
    EXPECT_TRUE(WaitUntil([&] { return c->backgroundSettingsSheet() == nullptr; }));
    // Stops the renderer's request queue before the fixture is torn down.
    c->renderer()->requests().stop();
}

}  // namespace
