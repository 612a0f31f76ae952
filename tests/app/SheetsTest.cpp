// The background sheet, the light and image panel with its named settings, and the eye-height
// popover, each against a renderer adapter whose plug-in is a recording one on a private bus.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <mutex>

#include "WindowTestSupport.h"
#include "WindowTestStart.h"
#include "app/BackgroundSheet.h"
#include "app/EyeHeightPopover.h"
#include "app/LightImagePanel.h"
#include "app/LumaroamRenderer.h"
#include "app/NamedLightSettings.h"
#include "app/UserDefaults.h"
#include "RendererTestSeam.h"

namespace {

class Sheets : public testing::Test {
protected:
    void SetUp() override {
        StartWindowTest(dir, defaults, plugin, BackgroundFine2);
        // StartWindowTest may fail fatally; the adapter is then not opened.
        if (HasFatalFailure())
            return;
        // Set before OpenAdapter, so the answer is in place for any gamma call made while the
        // adapter opens.
        plugin.answerWith(QStringLiteral("gamma"), {1.0});
        adapter = OpenAdapter(plugin);
    }

    QString DefaultsFile() const { return dir.filePath(QStringLiteral("defaults.conf")); }

    // The last factors the plug-in was told: sun, ambient, point, lem and the flag.
    std::vector<float> StoredFactors() const {
        // Returns an empty vector if setLightFactors was never called or its payload is too short.
        // Otherwise it gives four floats from the first 16 bytes and the flag byte at offset 16 as
        // 0 or 1.
        const ReceivedCall* call = plugin.last(QStringLiteral("setLightFactors"));
        if (!call)
            return {};
        const QByteArray b = call->arguments.value(0).toByteArray();
        if (b.size() < wire::kLightFactorsWireSize)
            return {};
        float f[4];
        std::memcpy(f, b.data(), 16);
        return {f[0], f[1], f[2], f[3], float(uint8_t(b[16]))};
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamRenderer> adapter;
};

class BackgroundSheetTest : public Sheets {
protected:
    void SetUp() override {
        Sheets::SetUp();
        // Three cube maps, with the second fine sky chosen and no texture.
        RendererTestSeam::OfferBackgrounds(*adapter, {L"asphalt_morning", L"beach", L"forest"});
    }
};

TEST_F(BackgroundSheetTest, OpensOnTheSkyTypeAndListsNoTextureInTheSkies) {
    BackgroundSheet sheet(adapter->background().backgroundChoices());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet.simulationCell()->isChecked());
    QComboBox* list = sheet.typePopUpButton();
    // The simulation list holds five skies and never the texture type. The current entry has data
    // 2, "Fine2".
    ASSERT_EQ(list->count(), 5);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_NE(list->itemData(i).toInt(), int(BackgroundTexture));
    EXPECT_EQ(list->currentData().toInt(), 2);
    EXPECT_EQ(list->currentText(), QStringLiteral("Fine2"));

    // Texture mode with no cube map chosen selects nothing; choosing one is remembered per mode.
    sheet.textureCell()->setChecked(true);
    // In texture mode the list shows the three cube maps; texture -1 selects no entry.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_EQ(list->itemText(1), QStringLiteral("beach"));
    list->setCurrentIndex(1);
    sheet.simulationCell()->setChecked(true);
    // Switching modes restores each mode's own choice: sky 2, then cube map 1, then sky 4.
    EXPECT_EQ(list->currentData().toInt(), 2);
    list->setCurrentIndex(4);
    sheet.textureCell()->setChecked(true);
    EXPECT_EQ(list->currentIndex(), 1);
    sheet.simulationCell()->setChecked(true);
    EXPECT_EQ(list->currentData().toInt(), 4);
}

TEST_F(BackgroundSheetTest, OkInTextureModeStoresTypeEightAndTheIndex) {
    BackgroundSheet sheet(adapter->background().backgroundChoices());
    QSignalSpy accepted(&sheet, &QDialog::accepted);
    sheet.textureCell()->setChecked(true);
    sheet.typePopUpButton()->setCurrentIndex(2);
    sheet.ok();
    ASSERT_EQ(accepted.size(), 1);
    // The checks at the end show BackgroundTexture travels to the plug-in as type 8; index 2 is
    // "forest".
    EXPECT_EQ(sheet.backgroundType(), int(BackgroundTexture));
    EXPECT_EQ(sheet.selectedTextureIndex(), 2);

    adapter->background().applyBackground(sheet.backgroundType(), sheet.selectedTextureIndex());
    EXPECT_EQ(adapter->background().backgroundChoices().backgroundType, int(BackgroundTexture));
    EXPECT_EQ(adapter->background().backgroundChoices().textureIndex, 2);
    ASSERT_NE(plugin.last(QStringLiteral("setBackgroundType")), nullptr);
    EXPECT_EQ(plugin.last(QStringLiteral("setBackgroundType"))->arguments.value(0).toInt(), 8);
    EXPECT_EQ(plugin.last(QStringLiteral("setBackgroundTexture"))->arguments.value(0).toInt(), 2);
}

TEST_F(BackgroundSheetTest, SimulationOkTakesTheSelectedSkyAndCancelChangesNothing) {
    {
        BackgroundSheet sheet(adapter->background().backgroundChoices());
        sheet.typePopUpButton()->setCurrentIndex(0);
        // ok only sets the sheet's own result; nothing is applied here, so the second sheet still
        // opens on Fine2.
        sheet.ok();
        EXPECT_EQ(sheet.backgroundType(), int(BackgroundClearSky));
    }
    BackgroundSheet sheet(adapter->background().backgroundChoices());
    QSignalSpy rejected(&sheet, &QDialog::rejected);
    sheet.typePopUpButton()->setCurrentIndex(3);
    sheet.reject();
    EXPECT_EQ(rejected.size(), 1);
    EXPECT_EQ(adapter->background().backgroundChoices().backgroundType, int(BackgroundFine2));
    // No setBackgroundType reached the plug-in from either sheet, since neither result was
    // applied.
    EXPECT_EQ(plugin.count(QStringLiteral("setBackgroundType")), 0);
}

TEST_F(Sheets, NamedSettingsSurviveTwoPanels) {
    // Two windows, and a second store over the same file as another process would have.
    UserDefaults other(DefaultsFile());
    // Two panels over two stores of one file. Each save must merge with what the file holds, not
    // overwrite it with the panel's own list.
    LightImagePanel first(*defaults), second(other);
    first.setRepresentedObject(&adapter->settings());
    second.setRepresentedObject(&adapter->settings());
    EXPECT_TRUE(first.namedSettings().sortedSettingNames().isEmpty());

    adapter->settings().setSun(0.5f);
    first.settingNameComboBox()->setEditText(QStringLiteral("dusk"));
    first.saveSettings();
    adapter->settings().setSun(2.0f);
    second.settingNameComboBox()->setEditText(QStringLiteral("bright"));
    second.saveSettings();  // second never saw "dusk"
    first.settingNameComboBox()->setEditText(QStringLiteral("noon"));
    first.saveSettings();  // first never saw "bright"

    NamedLightSettings stored(*defaults);
    stored.reload();
    EXPECT_EQ(stored.sortedSettingNames(), (QStringList{"bright", "dusk", "noon"}));
    EXPECT_EQ(stored.record(QStringLiteral("dusk"))->sun, 0.5f);
    EXPECT_EQ(stored.record(QStringLiteral("bright"))->sun, 2.0f);

    // Deleting in one panel keeps what the other added.
    second.settingNameComboBox()->setEditText(QStringLiteral("noon"));
    second.deleteSettings();
    ASSERT_NE(second.deleteAlert(), nullptr);
    EXPECT_EQ(second.deleteAlert()->informativeText(),
              QStringLiteral("Are you sure you want to delete noon ?"));
    // The default button confirms the deletion. The name field is cleared, and the other panel's
    // entries survive.
    second.deleteAlert()->defaultButton()->click();
    EXPECT_TRUE(second.settingNameComboBox()->currentText().isEmpty());
    stored.reload();
    EXPECT_EQ(stored.sortedSettingNames(), (QStringList{"bright", "dusk"}));
    EXPECT_EQ(second.settingNameComboBox()->count(), 2);
}

TEST_F(Sheets, ChoosingANameAppliesItAndResetRestoresFactoryValues) {
    LightImagePanel panel(*defaults);
    panel.setRepresentedObject(&adapter->settings());
    // Fields in order: sun, ambient, point, lem, brightness, contrast, gamma, sky-colour ambient.
    // StoredFactors should then read {0.25, 0.5, 0.75, 1.5, 1} for the flag.
    LightSettingsRecord evening{0.25f, 0.5f, 0.75f, 1.5f, 0.125f, -0.25f, 1.8f, true};
    NamedLightSettings(*defaults).save(QStringLiteral("evening"), evening);
    NamedLightSettings(*defaults).save(QStringLiteral("afternoon"), LightSettingsRecord{});
    panel.show();  // showing reads the names again
    ASSERT_EQ(panel.settingNameComboBox()->count(), 2);
    // The entries are sorted: "afternoon" at 0, "evening" at 1.
    EXPECT_EQ(panel.settingNameComboBox()->itemText(1), QStringLiteral("evening"));

    panel.comboBoxSelectionDidChange(1);
    EXPECT_EQ(adapter->settings().sun(), 0.25f);
    EXPECT_EQ(adapter->settings().lem(), 1.5f);
    EXPECT_EQ(adapter->settings().contrast(), -0.25f);
    EXPECT_EQ(adapter->settings().gamma(), 1.8f);
    EXPECT_TRUE(adapter->settings().useSkyColorForAmbient());
    EXPECT_TRUE(panel.useSkyColorForAmbient());
    EXPECT_EQ(StoredFactors(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.5f, 1.0f}));

    panel.comboBoxSelectionDidChange(7);  // not a valid index: nothing
    EXPECT_EQ(adapter->settings().sun(), 0.25f);

    panel.resetAll();
    // Reset gives factors of 1 with the flag cleared, brightness 0, contrast 0 and gamma 1, and
    // empties the name.
    EXPECT_EQ(StoredFactors(), (std::vector<float>{1, 1, 1, 1, 0}));
    EXPECT_EQ(adapter->settings().brightness(), 0.0f);
    EXPECT_EQ(adapter->settings().contrast(), 0.0f);
    EXPECT_EQ(adapter->settings().gamma(), 1.0f);
    EXPECT_FALSE(panel.useSkyColorForAmbient());
    EXPECT_TRUE(panel.settingNameComboBox()->currentText().isEmpty());
}

TEST_F(Sheets, SaveOrDeleteWithoutANameChangesNothing) {
    LightImagePanel panel(*defaults);
    panel.setRepresentedObject(&adapter->settings());
    panel.saveSettings();
    panel.deleteSettings();
    EXPECT_EQ(panel.deleteAlert(), nullptr);
    // An invalid value means the key was never written.
    EXPECT_FALSE(defaults->value(NamedLightSettings::kDefaultsKey).isValid());

    // The first save creates the default with that one entry; Cancel in the alert keeps it.
    panel.settingNameComboBox()->setEditText(QStringLiteral("only"));
    panel.saveSettings();
    EXPECT_EQ(defaults->value(NamedLightSettings::kDefaultsKey).toMap().keys(), QStringList{"only"});
    panel.deleteSettings();
    ASSERT_NE(panel.deleteAlert(), nullptr);
    for (QAbstractButton* button : panel.deleteAlert()->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    // Cancel leaves the one entry in place.
    EXPECT_EQ(defaults->value(NamedLightSettings::kDefaultsKey).toMap().size(), 1);
}

TEST_F(Sheets, PanelControlsEditTheAdapterAndFollowIt) {
    LightImagePanel panel(*defaults);
    auto* gamma = panel.findChild<QDoubleSpinBox*>(QStringLiteral("Gamma"));
    ASSERT_NE(gamma, nullptr);
    // The spin box stays disabled until the panel represents a settings object. After that it
    // follows changes from either side.
    EXPECT_FALSE(gamma->isEnabled());  // no adapter yet
    panel.setRepresentedObject(&adapter->settings());
    EXPECT_TRUE(gamma->isEnabled());
    adapter->settings().setGamma(2.2f);
    EXPECT_DOUBLE_EQ(gamma->value(), 2.2);
    const int saves = plugin.count(QStringLiteral("setGamma"));
    gamma->setValue(1.5);
    EXPECT_EQ(adapter->settings().gamma(), 1.5f);
    // Exactly one setGamma is sent per edit in the spin box.
    EXPECT_EQ(plugin.count(QStringLiteral("setGamma")), saves + 1);
}

TEST(EyeHeightRules, ConstrainAndParse) {
    const struct {
        float value, maximum, result;
    } constrain[] = {{-3, 300, 0.5f}, {0, 300, 0}, {70, 300, 70}, {500, 300, 300}, {-1, 0.25f, 0.25f}};
    for (const auto& c : constrain)
        EXPECT_EQ(EyeHeightPopover::constrainEyeHeight(c.value, c.maximum), c.result) << c.value;

    EXPECT_EQ(EyeHeightPopover::formatEyeHeight(70), QStringLiteral("70.0\""));
    EXPECT_EQ(EyeHeightPopover::formatEyeHeight(1234.56f), QStringLiteral("1,234.6\""));
    const struct {
        const char* text;
        std::optional<float> value;
    } parse[] = {{"70.0\"", 70.0f},     {"1,234.5", 1234.5f}, {" 12 ", 12.0f},        {"-3", -3.0f},
                 {"abc", std::nullopt}, {"", std::nullopt},   {"2001", std::nullopt}, {"nan", std::nullopt}};
    for (const auto& p : parse)
        EXPECT_EQ(EyeHeightPopover::parseEyeHeight(QString::fromLatin1(p.text), 2000), p.value) << p.text;
}

TEST_F(Sheets, EyeHeightPopoverLimitsAndStoresTheHeight) {
    QWidget window;
    QPointer<EyeHeightPopover> popover = new EyeHeightPopover(adapter->settings(), 300.0f, &window);
    EXPECT_EQ(popover->eyeHeightTextField()->text(), QStringLiteral("70.0\""));
    EXPECT_EQ(popover->stepper()->maximum(), 300.0);

    // Negative input is constrained to 0.5 and then shown, set on the stepper and sent to the
    // plug-in.
    popover->eyeHeightTextField()->setText(QStringLiteral("-3"));
    popover->takeEyeHeightFromTextField();
    EXPECT_EQ(adapter->settings().eyeHeight(), 0.5f);
    EXPECT_EQ(popover->eyeHeightTextField()->text(), QStringLiteral("0.5\""));
    EXPECT_EQ(popover->stepper()->value(), 0.5);
    ASSERT_NE(plugin.last(QStringLiteral("setEyeHeight")), nullptr);
    EXPECT_EQ(plugin.last(QStringLiteral("setEyeHeight"))->arguments.value(0).toDouble(), 0.5);

    // Text that does not parse is replaced by the current height.
    popover->eyeHeightTextField()->setText(QStringLiteral("tall"));
    popover->takeEyeHeightFromTextField();
    EXPECT_EQ(popover->eyeHeightTextField()->text(), QStringLiteral("0.5\""));
    // Unlike a negative value, text above the model's maximum is refused, not clamped.
    popover->eyeHeightTextField()->setText(QStringLiteral("301"));  // beyond the model: refused
    popover->takeEyeHeightFromTextField();
    EXPECT_EQ(adapter->settings().eyeHeight(), 0.5f);
    EXPECT_EQ(popover->eyeHeightTextField()->text(), QStringLiteral("0.5\""));

    popover->stepper()->setValue(300.0);
    EXPECT_EQ(adapter->settings().eyeHeight(), 300.0f);
    EXPECT_EQ(popover->eyeHeightTextField()->text(), QStringLiteral("300.0\""));

    // Closing tells the window and lets the popover go.
    QSignalSpy closed(popover.data(), &EyeHeightPopover::popoverDidClose);
    popover->showAnchoredTo(&window);
    EXPECT_TRUE(popover->isVisible());
    popover->close();
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(WaitUntil([&] { return popover.isNull(); }));
}

}  // namespace
