// The presets window: storage through the plug-in after every change, loading, the buttons'
// enabling rules, the table's keys and right click, the create sheets, path recording, CSV and
// scene import, and playback on the model's renderer. Each case on its own private session bus.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <map>

#include "WindowTestStart.h"
#include "app/CreatePresetSheet.h"
#include "app/LumaroamController.h"
#include "app/LumaroamPresetsController.h"
#include "app/LumaroamRenderer.h"
#include "app/LumaroamTableView.h"
#include "app/PresetStorage.h"
#include "app/PresetTableModel.h"
#include "app/RendererNavigationWorld.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/CsvImport.h"
#include "presets/PresetBuffer.h"
#include "presets/ViewPreset.h"

namespace {

using presets::PresetKind;

// Builds the key under which a preset's bytes are stored: "preset_" followed by the preset's id.
// MemoryStorage::put and the expected log lines both use it, so a test can name the buffer the
// controller should have written or removed.
QString BufferName(const std::wstring& id) {
    return QStringLiteral("preset_") + QString::fromStdWString(id);
}

// Serializes with WritePresetBuffer and copies the bytes into a QByteArray, the same form the
// controller hands to saveBuffer, so stored and saved buffers can be compared byte for byte.
QByteArray Bytes(const presets::Preset& preset) {
    const std::vector<uint8_t> b = presets::WritePresetBuffer(preset);
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// Reads a stored buffer back with ReadPresetBuffer, so a test can check the name that was actually
// written rather than the one held in memory.
std::shared_ptr<presets::Preset> Decode(const QByteArray& bytes) {
    return presets::ReadPresetBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                     size_t(bytes.size()));
}

// Makes a view at (x, 0, 70) with an identity orientation; only x varies, so views differ by
// position. editable false marks a preset the tests treat as imported (it may not be deleted or
// updated), and noCamera true marks one the key-frame sheets name as lacking camera settings.
std::shared_ptr<presets::ViewPreset> View(const std::wstring& name, float x, bool editable = true,
                                          bool noCamera = false) {
    auto v =
        std::make_shared<presets::ViewPreset>(name, Eigen::Vector3f(x, 0, 70), Eigen::Quaternionf::Identity(),
                                              false, 0, 0.8f, 0.0f, 70.0f, 0.0, 0.0, 0.0, 0.0f);
    v->editable = editable;
    v->noCamera = noCamera;
    return v;
}

// A store in memory that records what it is asked to do.
class MemoryStorage : public PresetStorage {
public:
    // An empty optional means the store has no order at all, and loading from such a store yields
    // an empty list; the first put creates the list.
    std::optional<QStringList> order;
    // Keyed by BufferName; an entry holding an empty array answers as missing in loadBuffer.
    std::map<QString, QByteArray> buffers;
    // Handed back unchanged by scenes(), so a test sets it directly before calling importScenes.
    std::vector<LRScene> sceneList;
    // Each write appends one entry, "order …", "save name" or "remove name", in call order, so a
    // test can compare the exact sequence of writes; put does not log, so the presets a test
    // starts with leave no entries.
    QStringList log;

    // Stores the bytes and appends the id to the order; putting the same preset twice appends its
    // id twice, which is how the loading test builds a repeated id.
    void put(const presets::Preset& p) {
        buffers[BufferName(p.id)] = Bytes(p);
        if (!order)
            order = QStringList{};
        order->push_back(QString::fromStdWString(p.id));
    }
    // Answers at once, inside the call, so initializeScene has finished loading by the time it
    // returns and the tests need no wait.
    void presetOrder(Answer<std::optional<QStringList>> done) override { done(order); }
    void setPresetOrder(const QStringList& o) override {
        order = o;
        log.push_back(QStringLiteral("order ") + o.join(QLatin1Char(' ')));
    }
    // A missing name and an empty buffer both answer nullopt, so the controller sees them the same
    // way.
    void loadBuffer(const QString& name, Answer<std::optional<QByteArray>> done) override {
        auto it = buffers.find(name);
        if (it == buffers.end() || it->second.isEmpty())
            return done(std::nullopt);
        done(it->second);
    }
    // Overwrites any earlier buffer of that name and logs the save.
    void saveBuffer(const QByteArray& b, const QString& name) override {
        buffers[name] = b;
        log.push_back(QStringLiteral("save ") + name);
    }
    void removeBuffer(const QString& name) override {
        buffers.erase(name);
        log.push_back(QStringLiteral("remove ") + name);
    }
    // The copy in sceneList is answered as is; import order follows the vector's order.
    void scenes(Answer<std::optional<std::vector<LRScene>>> done) override { done(sceneList); }
};

// The presets window alone, over a store in memory.
class PresetsWindow : public testing::Test {
protected:
    // The defaults file lives in the fresh temporary directory, so each test starts with no saved
    // settings; the controller gets a null model window here.
    void SetUp() override {
        EnsureWidgetsApplication();
        // A failed temporary directory would leave nowhere for the defaults file, so the test
        // stops here.
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
        pc = std::make_unique<LumaroamPresetsController>(*defaults, nullptr);
    }
    // Loads the given presets through the store.
    MemoryStorage& load(const std::vector<std::shared_ptr<presets::Preset>>& list) {
        // Ownership of the store passes to the controller; the returned reference stays valid only
        // until the controller is given another store.
        auto store = std::make_unique<MemoryStorage>();
        for (const auto& p : list)
            store->put(*p);
        MemoryStorage& s = *store;
        pc->setStorage(std::move(store));
        // Loading runs to completion here because MemoryStorage answers synchronously.
        pc->initializeScene();
        return s;
    }
    // Collects the names in list order, which is also the table's row order.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> n;
        for (const auto& p : pc->presetList())
            n.push_back(p->name);
        return n;
    }
    // Goes through the table view, so the controller's selection-driven enabling runs as it would
    // for a user's selection.
    void select(const std::vector<int>& rows) { pc->tableView()->selectRows(rows); }

    // Declared first so it is destroyed last, after the controller and the defaults that write
    // into it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LumaroamPresetsController> pc;
};

// The order built below is A, an id with no buffer, one with an empty buffer, one with a truncated
// buffer, one with a changed first byte, B, and A's id again; only A and B are expected to load,
// in that order.
TEST_F(PresetsWindow, LoadingSkipsMissingEmptyMalformedAndUnknownBuffersAndRepeatedIds) {
    auto a = View(L"A", 1);
    auto b = View(L"B", 2);
    auto store = std::make_unique<MemoryStorage>();
    store->put(*a);
    // The id goes into the order but no buffer is stored for it.
    store->order->push_back(QStringLiteral("00000000-0000-0000-0000000000000001"));  // no buffer
    store->order->push_back(QStringLiteral("00000000-0000-0000-0000000000000002"));
    // A buffer that exists but is empty, which loadBuffer answers as missing.
    store->buffers[QStringLiteral("preset_00000000-0000-0000-0000000000000002")] = QByteArray();
    QByteArray truncated = Bytes(*b);
    // Cuts the last 20 bytes, so the buffer ends partway through B's data and must fail to decode.
    truncated.chop(20);
    store->order->push_back(QStringLiteral("00000000-0000-0000-0000000000000003"));
    store->buffers[QStringLiteral("preset_00000000-0000-0000-0000000000000003")] = truncated;
    QByteArray kind7 = Bytes(*b);
    // Overwrites the first byte of an otherwise whole buffer with 7; the test expects a buffer so
    // marked to be skipped.
    kind7[0] = 7;
    store->order->push_back(QStringLiteral("00000000-0000-0000-0000000000000004"));
    store->buffers[QStringLiteral("preset_00000000-0000-0000-0000000000000004")] = kind7;
    // B is put after the bad entries, so it lands at row 1 only if every bad entry before it is
    // skipped.
    store->put(*b);
    store->order->push_back(QString::fromStdWString(a->id));  // repeated: the first place counts
    pc->setStorage(std::move(store));
    pc->initializeScene();
    // Two names and two table rows, with B's name in the model's name column, show the list and
    // the model agree.
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_EQ(pc->tableModel()->rowCount(), 2);
    EXPECT_EQ(pc->tableModel()->index(1, PresetTableModel::PresetName).data().toString(),
              QStringLiteral("B"));

    // Without an order nothing loads, and loading again replaces the list.
    pc->setStorage(std::make_unique<MemoryStorage>());
    // The fresh store's order is an empty optional, so nothing is loaded and the earlier A and B
    // are gone.
    pc->initializeScene();
    EXPECT_TRUE(pc->presetList().empty());
}

TEST_F(PresetsWindow, ButtonsFollowTheSelection) {
    // A path preset with two key frames, the second at time 1.
    auto path = std::make_shared<presets::CameraAnimationPreset>(L"Path1", false, -1, 0, 0, 0, 0.0f);
    path->keyFrames.resize(2);
    path->keyFrames[1].time = 1;
    // A key-frame animation built from two views, 100 apart in x, with the 200 camera speed the
    // sheets also propose.
    auto keyAnimation = std::make_shared<presets::CameraKeyAnimationPreset>(
        std::vector<presets::ViewPreset>{*View(L"x", 0), *View(L"y", 100)}, L"Path2", false, -1, 200.0f, 0.0,
        0.0, 0.0, 0.0f, 1.0f, 1.0f);
    // Rows: 0 view, 1 imported view, 2 path, 3 key-frame animation, 4 view.
    load({View(L"View1", 0), View(L"Imported", 10, false), path, keyAnimation, View(L"View2", 20)});
    // One row of expectations per selection; keyFrame stands for both the key-frame and the tour
    // button.
    struct Case {
        std::vector<int> rows;
        bool keyFrame, up, down, del, movie, explode, update;
    };
    // Read across: row 0 cannot go up and row 4 cannot go down; the imported row 1 can be neither
    // deleted nor updated; the movie needs exactly one camera preset; explode needs the one
    // key-frame animation; update needs one editable view; the key-frame buttons need two or more
    // rows. {0, 2} is not contiguous, so neither move is allowed; {2, 3, 4} touches the bottom, so
    // only up is.
    const Case cases[] = {
        {{}, false, false, false, false, false, false, false},
        {{0}, false, false, true, true, false, false, true},
        {{1}, false, true, true, false, false, false, false},
        {{2}, false, true, true, true, true, false, false},
        {{3}, false, true, true, true, true, true, false},
        {{4}, false, true, false, true, false, false, true},
        {{0, 1}, true, false, true, false, false, false, false},
        {{2, 3, 4}, true, true, false, true, false, false, false},
        {{0, 2}, true, false, false, true, false, false, false},
    };
    // Each pass replaces the selection, so no case depends on the one before.
    for (const Case& c : cases) {
        select(c.rows);
        // Prints the rows, so a failing expectation names the selection that broke it.
        const std::string label = testing::PrintToString(c.rows);
        // The add-view button is on for every selection, the empty one included.
        EXPECT_TRUE(pc->addPresetViewButton()->isEnabled()) << label;
        EXPECT_EQ(pc->keyframeAnimationButton()->isEnabled(), c.keyFrame) << label;
        EXPECT_EQ(pc->tourAnimationButton()->isEnabled(), c.keyFrame) << label;
        EXPECT_EQ(pc->moveUpButton()->isEnabled(), c.up) << label;
        EXPECT_EQ(pc->moveDownButton()->isEnabled(), c.down) << label;
        EXPECT_EQ(pc->deleteButton()->isEnabled(), c.del) << label;
        EXPECT_EQ(pc->generateMovieButton()->isEnabled(), c.movie) << label;
        EXPECT_EQ(pc->validateExplode(), c.explode) << label;
        EXPECT_EQ(pc->validateUpdateView(), c.update) << label;
        EXPECT_EQ(pc->validateDeletePreset(), c.del) << label;
    }
    // An empty selection counts as contiguous; {2, 4} has a gap and does not.
    EXPECT_TRUE(IsSelectionContiguous({}));
    EXPECT_TRUE(IsSelectionContiguous({2, 3, 4}));
    EXPECT_FALSE(IsSelectionContiguous({2, 4}));

    // The movie request carries the selected camera preset.
    QSignalSpy movie(pc.get(), &LumaroamPresetsController::generateMovieRequested);
    // Row 3 is the key-frame animation, one of the selections that enables the movie.
    select({3});
    pc->generateMovie();
    ASSERT_EQ(movie.size(), 1);
    // Compares pointers, so the signal must carry the very object in the list at row 3.
    EXPECT_EQ(movie[0][0].value<std::shared_ptr<const presets::Preset>>().get(), pc->presetList()[3].get());
}

TEST_F(PresetsWindow, EditingStoresEveryChange) {
    MemoryStorage& s = load({View(L"A", 0), View(L"B", 1), View(L"C", 2), View(L"D", 3), View(L"E", 4)});
    // Reads the id at a row now; the ids are fixed before any moves so later expectations can name
    // presets wherever they end up.
    auto id = [&](int row) { return QString::fromStdWString(pc->presetList()[size_t(row)]->id); };
    const QString a = id(0), b = id(1), c = id(2), d = id(3), e = id(4);

    // Rows 2-3 up: B ends at row 3; rows 1-2 stay selected. Only the order is stored.
    s.log.clear();
    // C and D move up past B, so the list becomes A, C, D, B, E, and the selection follows them to
    // rows 1 and 2.
    select({2, 3});
    pc->moveItemUp();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A", L"C", L"D", L"B", L"E"}));
    EXPECT_EQ(pc->tableView()->selectedRowList(), (std::vector<int>{1, 2}));
    // A move writes no buffer, only the new order, and only once.
    EXPECT_EQ(s.log,
              (QStringList{QStringLiteral("order ") + QStringList{a, c, d, b, e}.join(QLatin1Char(' '))}));
    // And down again.
    s.log.clear();
    // With rows 1 and 2 still selected, moving down restores A, B, C, D, E and the selection lands
    // on rows 2 and 3.
    pc->moveItemDown();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A", L"B", L"C", L"D", L"E"}));
    EXPECT_EQ(pc->tableView()->selectedRowList(), (std::vector<int>{2, 3}));
    EXPECT_EQ(s.log.size(), 1);

    // Renaming stores the preset, then the order.
    s.log.clear();
    // A rename to a non-empty name is accepted and saves the preset's buffer before the order.
    EXPECT_TRUE(pc->tableModel()->setData(pc->tableModel()->index(0, PresetTableModel::PresetName),
                                          QStringLiteral("Hall"), Qt::EditRole));
    // An empty name is refused: setData returns false and nothing is added to the log, which holds
    // only the two entries of the rename.
    EXPECT_FALSE(pc->tableModel()->setData(pc->tableModel()->index(0, PresetTableModel::PresetName),
                                           QString(), Qt::EditRole));
    EXPECT_EQ(s.log,
              (QStringList{QStringLiteral("save preset_") + a,
                           QStringLiteral("order ") + QStringList{a, b, c, d, e}.join(QLatin1Char(' '))}));
    // The saved bytes decode to the new name, so the buffer was rewritten, not just the row.
    EXPECT_EQ(Decode(s.buffers[QStringLiteral("preset_") + a])->name, L"Hall");

    // Deleting rows 1 and 3: D's buffer goes first, then B's, each followed by the order.
    s.log.clear();
    // Rows 1 and 3 are B and D; the log shows the higher row is removed first and the order is
    // stored after each removal.
    select({1, 3});
    pc->deleteItem();
    EXPECT_EQ(s.log, (QStringList{QStringLiteral("remove preset_") + d,
                                  QStringLiteral("order ") + QStringList{a, b, c, e}.join(QLatin1Char(' ')),
                                  QStringLiteral("remove preset_") + b,
                                  QStringLiteral("order ") + QStringList{a, c, e}.join(QLatin1Char(' '))}));
    // Row 0 still carries the rename made above.
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Hall", L"C", L"E"}));
}

TEST_F(PresetsWindow, ExplodeStoresItsViewsAndARestartFindsTheSameList) {
    // X appears both as its own preset and inside the animation, so exploding the animation would
    // give a second preset with X's id.
    auto x = View(L"X", 0);
    auto y = View(L"Y", 100);
    auto animation = std::make_shared<presets::CameraKeyAnimationPreset>(
        std::vector<presets::ViewPreset>{*x, *y}, L"Path1", false, -1, 200.0f, 0.0, 0.0, 0.0, 0.0f, 1.0f,
        1.0f);
    MemoryStorage& s = load({x, animation});
    s.log.clear();
    select({1});
    // Replaces the selected animation at row 1 with its views, in place.
    pc->explode();
    // X is still in the list: its copy gets a fresh id, Y's copy keeps Y's.
    ASSERT_EQ(names(), (std::vector<std::wstring>{L"X", L"X", L"Y"}));
    const auto& list = pc->presetList();
    // X's id is already at row 0, so its copy needs a fresh one; Y's id is not in the list, so its
    // copy keeps it.
    EXPECT_NE(list[1]->id, x->id);
    EXPECT_EQ(list[2]->id, y->id);
    // Both copies are editable, like views the user made.
    EXPECT_TRUE(list[1]->editable && list[2]->editable);
    // Four writes: the two saves and the removal checked below, and a fourth entry that is not
    // checked here.
    EXPECT_EQ(s.log.size(), 4);
    EXPECT_EQ(s.log[0], QStringLiteral("save ") + BufferName(list[1]->id));
    EXPECT_EQ(s.log[1], QStringLiteral("save ") + BufferName(y->id));
    EXPECT_EQ(s.log[2], QStringLiteral("remove ") + BufferName(animation->id));

    // A second window over the same store finds the exploded list.
    LumaroamPresetsController again(*defaults, nullptr);
    // Copies the whole store, order and buffers included, so the second controller loads exactly
    // what the first one left behind.
    auto copy = std::make_unique<MemoryStorage>(s);
    again.setStorage(std::move(copy));
    again.initializeScene();
    ASSERT_EQ(again.presetList().size(), 3u);
    // Same ids in the same places, and every entry is a plain view, so the animation did not come
    // back.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(again.presetList()[i]->id, list[i]->id);
        EXPECT_EQ(again.presetList()[i]->kind, PresetKind::View);
    }
}

TEST_F(PresetsWindow, TableKeysAndRightClick) {
    load({View(L"A", 0), View(L"B", 1), View(L"Imported", 2, false), View(L"D", 3)});
    LumaroamTableView* table = pc->tableView();
    // Shown and exposed first, so the rows have been laid out and the clicks below land on them.
    pc->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pc->window()));

    // Right click on an unselected row selects only it; on a selected row keeps the selection; on
    // empty space clears it.
    select({0, 1});
    // The centre of row 3 in column 1, computed from the table's own layout.
    const QPoint row3 = table->visualRect(pc->tableModel()->index(3, 1)).center();
    // Row 3 was not selected, so the click replaces the selection of rows 0 and 1 with row 3
    // alone.
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier, row3);
    EXPECT_EQ(table->selectedRowList(), std::vector<int>{3});
    // Each right click opens the context menu; it is closed before the next step.
    pc->contextMenu()->close();
    select({0, 1});
    const QPoint row1 = table->visualRect(pc->tableModel()->index(1, 1)).center();
    // Row 1 is part of the selection, so the click keeps both rows.
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier, row1);
    EXPECT_EQ(table->selectedRowList(), (std::vector<int>{0, 1}));
    // The menu's actions follow the kept selection: two editable views can be deleted but not
    // exploded.
    EXPECT_TRUE(pc->deleteAction()->isEnabled());
    EXPECT_FALSE(pc->explodeAction()->isEnabled());
    pc->contextMenu()->close();
    // A point 3 pixels above the bottom of the viewport, below the four rows, so it hits no row
    // and the selection is cleared.
    QTest::mouseClick(table->viewport(), Qt::RightButton, Qt::NoModifier,
                      QPoint(5, table->viewport()->height() - 3));
    EXPECT_TRUE(table->selectedRowList().empty());
    pc->contextMenu()->close();

    // Delete and Backspace delete an editable selection; an imported preset stays.
    select({2});
    // Row 2 is the imported view, so Delete leaves all four presets.
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(pc->presetList().size(), 4u);
    select({3});
    // Backspace deletes like Delete: D goes.
    QTest::keyClick(table, Qt::Key_Backspace);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"A", L"B", L"Imported"}));
    select({0});
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"B", L"Imported"}));
}

TEST_F(PresetsWindow, SheetsRefuseTakenNamesAndKeyFrameSelectionsNeedViews) {
    // Editable, with the noCamera flag set.
    auto hidden = View(L"NoCam", 5, true, true);
    // Takes the name Path1, so the sheet's proposal skips it.
    auto path = std::make_shared<presets::CameraAnimationPreset>(L"Path1", false, -1, 0, 0, 0, 0.0f);
    load({View(L"View1", 0), View(L"View3", 1), path, hidden});

    // One view and one camera preset: the alert with an empty message.
    select({0, 2});
    // Row 2 is a path, not a view, so the key-frame animation is refused with the alert instead of
    // a sheet.
    pc->addKeyframeAnimation();
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Please select multiple View Presets."));
    EXPECT_TRUE(pc->alert()->informativeText().isEmpty());
    EXPECT_FALSE(pc->createPresetSheet());
    // Dismisses the alert so the next request can show its own.
    pc->alert()->done(0);
    // A view without camera settings is named.
    select({0, 3});
    // Both rows are views, but row 3 has no camera settings, and the informative text lists it by
    // name.
    pc->addTourAnimation();
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->informativeText(),
              QStringLiteral("Some View Presets might not have camera settings.\n  -> NoCam"));
    pc->alert()->done(0);

    // Two views: the camera-speed sheet proposes Path2 (Path1 is taken).
    select({0, 1});
    pc->addKeyframeAnimation();
    CreatePresetSheet* sheet = pc->createPresetSheet();
    ASSERT_TRUE(sheet);
    // Path1 is taken by the path preset, so the first free name is Path2.
    EXPECT_EQ(sheet->presetName(), QStringLiteral("Path2"));
    ASSERT_TRUE(sheet->cameraSpeedField());
    EXPECT_FALSE(sheet->recordTimeCheckbox());
    // No speed has been saved yet, so the field shows the default 200.
    EXPECT_EQ(sheet->cameraSpeedField()->text(), QStringLiteral("200"));
    // View1 is already a preset's name, so adding must fail and leave the sheet open.
    sheet->nameField()->setText(QStringLiteral("View1"));
    sheet->cameraSpeedField()->setText(QStringLiteral("50"));
    sheet->addPreset();
    ASSERT_TRUE(sheet->alert());
    EXPECT_EQ(sheet->alert()->text(), QStringLiteral("Specified name already exists."));
    EXPECT_TRUE(sheet->isVisible());
    sheet->alert()->done(0);
    // A free name; the speed of 50 entered earlier is still in the field.
    sheet->nameField()->setText(QStringLiteral("Walk"));
    sheet->addPreset();
    // The new animation is appended as row 4, holds the two selected views, and is selected.
    ASSERT_EQ(pc->presetList().size(), 5u);
    const auto& walk = static_cast<const presets::CameraKeyAnimationPreset&>(*pc->presetList()[4]);
    EXPECT_EQ(walk.name, L"Walk");
    EXPECT_EQ(walk.kind, PresetKind::KeyFrameAnimation);
    EXPECT_EQ(walk.viewPresets.size(), 2u);
    // Accepting the sheet saves the entered speed to the defaults, so the next sheet proposes 50.
    EXPECT_EQ(defaults->value(defaults::kPresetCreationCameraSpeed).toDouble(), 50.0);
    EXPECT_EQ(pc->tableView()->selectedRowList(), std::vector<int>{4});

    // Cancelling a camera-speed sheet leaves the speed alone; the tour sheet has the plain form.
    select({0, 1});
    pc->addKeyframeAnimation();
    ASSERT_TRUE(pc->createPresetSheet());
    pc->createPresetSheet()->cameraSpeedField()->setText(QStringLiteral("7"));
    // Cancelling discards the 7 entered in the field.
    pc->createPresetSheet()->cancel();
    EXPECT_EQ(defaults->value(defaults::kPresetCreationCameraSpeed).toDouble(), 50.0);
    EXPECT_EQ(pc->presetList().size(), 5u);
    select({0, 1});
    // A tour sheet has neither the speed field nor the record-time box.
    pc->addTourAnimation();
    ASSERT_TRUE(pc->createPresetSheet());
    EXPECT_FALSE(pc->createPresetSheet()->cameraSpeedField());
    EXPECT_FALSE(pc->createPresetSheet()->recordTimeCheckbox());
    // Accepts the proposed name; Walk took no Path name, so Path2 is still free.
    pc->createPresetSheet()->addPreset();
    EXPECT_EQ(pc->presetList().back()->kind, PresetKind::Tour);
    EXPECT_EQ(pc->presetList().back()->name, L"Path2");

    // A camera speed out of range in the settings file is not used.
    for (const QVariant& bad : {QVariant(-5.0), QVariant(0.0), QVariant(std::nan("")), QVariant(1e30),
                                QVariant(QStringLiteral("fast"))}) {
        defaults->setValue(defaults::kPresetCreationCameraSpeed, bad);
        EXPECT_EQ(defaults::PresetCameraSpeed(*defaults), 200.0f) << bad.toString().toStdString();
    }
}

TEST_F(PresetsWindow, NoFreeNameGivesTheAlert) {
    // Fills every name from Path1 through Path9999, so the name search finds nothing free.
    std::vector<std::shared_ptr<presets::Preset>> taken;
    for (int n = 1; n <= 9999; ++n)
        taken.push_back(std::make_shared<presets::CameraAnimationPreset>(L"Path" + std::to_wstring(n), false,
                                                                         -1, 0, 0, 0, 0.0f));
    taken.push_back(View(L"A", 0));
    taken.push_back(View(L"B", 1));
    load(taken);
    // The two views sit after the 9999 paths, at rows 9999 and 10000.
    select({9999, 10000});
    pc->addTourAnimation();
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Couldn't generate name for preset"));
    EXPECT_FALSE(pc->createPresetSheet());
}

TEST_F(PresetsWindow, CsvImportAlertsThenOffersThePath) {
    load({});
    const QString good = dir.filePath(QStringLiteral("walk.csv"));
    // A comment line, two key frames and a fourth line that does not start with a number.
    std::ofstream(good.toStdString()) << "# walk\n0,0,70,-1,0,70\n10,0,70,9,0,70\nx,1,2,3,4,5\n";
    pc->importPathFile(good);
    ASSERT_TRUE(pc->alert());
    // The bad line is reported by its number in the file, comment line counted.
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Cannot read a position at line 4."));
    EXPECT_FALSE(pc->createPresetSheet());
    pc->alert()->done(0);
    // The sheet is not shown with the alert; it comes only after the alert is dismissed, so the
    // test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return pc->createPresetSheet() != nullptr; }));
    CreatePresetSheet* sheet = pc->createPresetSheet();
    // The sheet is of the imported-path kind, which has no record-time box.
    EXPECT_EQ(sheet->type(), CreatePresetSheet::ImportedPathType);
    EXPECT_FALSE(sheet->recordTimeCheckbox());
    sheet->addPreset();
    ASSERT_EQ(pc->presetList().size(), 1u);
    const auto& path = static_cast<const presets::CameraAnimationPreset&>(*pc->presetList()[0]);
    EXPECT_EQ(path.name, L"Path1");
    // An imported path does not use recorded times.
    EXPECT_FALSE(path.useTime);
    EXPECT_EQ(path.mark, -1);
    ASSERT_EQ(path.keyFrames.size(), 2u);
    EXPECT_EQ(path.keyFrames[1].time, 0.5);

    // One key frame: the line's alert, then the count alert; nothing is offered.
    const QString one = dir.filePath(QStringLiteral("one.csv"));
    // One good key frame, then a line of five fields.
    std::ofstream(one.toStdString()) << "0,0,70,-1,0,70\n1,2,3,4,5\n";
    pc->importPathFile(one);
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Invalid format at line 2."));
    pc->alert()->done(0);
    // After the line's alert is dismissed, the count alert follows on its own, so the test waits
    // for it.
    ASSERT_TRUE(WaitUntil([&] {
        return pc->alert() && pc->alert()->text() == QStringLiteral("Keyframe count must be at least 2.");
    }));
    EXPECT_FALSE(pc->createPresetSheet());
    // A missing file gives no line alert, only the count alert.
    pc->importPathFile(dir.filePath(QStringLiteral("missing.csv")));
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Keyframe count must be at least 2."));
    pc->alert()->done(0);

    // A link to a good path is refused with its own reason, not the count's.
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    // A symbolic link to the good file, which alone would have loaded.
    ASSERT_TRUE(QFile::link(good, link));
    pc->importPathFile(link);
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(),
              QStringLiteral("The file is a symbolic link: choose the file it points to."));
    pc->alert()->done(0);
    // Lets whatever was queued behind the dismissed alert run; neither a count alert nor a sheet
    // may appear.
    QCoreApplication::processEvents();
    EXPECT_TRUE(!pc->alert() || !pc->alert()->isVisible());
    EXPECT_FALSE(pc->createPresetSheet());
}

// A path of more key frames than the cap: its alert alone, no count alert, nothing offered.
TEST_F(PresetsWindow, CsvImportOfTooManyKeyFramesIsRefusedWithItsAlertAlone) {
    load({});
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    {
        std::ofstream file(path.toStdString());
        // Writes one line more than kCsvMaxKeyFrames, each with a distinct position; the expected
        // text assumes the cap is 150000.
        for (size_t i = 0; i <= presets::kCsvMaxKeyFrames; ++i)
            file << i << ",0,70," << i + 1 << ",0,70\n";
    }
    pc->importPathFile(path);
    ASSERT_TRUE(pc->alert());
    // Keeps a guarded pointer to the alert, which becomes null if the alert is deleted.
    QPointer<QMessageBox> alert = pc->alert();
    EXPECT_EQ(alert->text(),
              QStringLiteral("Too many key frames at line 150001: a path holds at most 150000."));
    alert->done(0);
    // What would follow the alert is queued behind its end.
    QCoreApplication::processEvents();
    EXPECT_TRUE(!pc->alert() || !pc->alert()->isVisible());
    EXPECT_FALSE(pc->createPresetSheet());
    // No part of the long path is kept.
    EXPECT_TRUE(pc->presetList().empty());
}

TEST_F(PresetsWindow, SceneImportNamesAndStores) {
    // An existing view already has the scene name Entrance.
    MemoryStorage& s = load({View(L"Entrance", 0)});
    LRScene scene;
    scene.name = QStringLiteral("Entrance");
    scene.eye = {1, 2, 3};
    scene.direction = {1, 0, 0};
    scene.fovY = 0.7f;
    LRScene garden = scene;
    garden.name = QStringLiteral("Garden");
    LRScene broken = scene;
    broken.name = QStringLiteral("Broken");
    // A zero direction; the scene called Broken is expected to be skipped.
    broken.direction = {0, 0, 0};
    // Entrance twice, Garden and Broken: duplicates of a taken name get "(1)", "(2)" in turn, and
    // Broken adds nothing.
    s.sceneList = {scene, garden, scene, broken};
    s.log.clear();
    pc->importScenes();
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"Entrance", L"Entrance (1)", L"Garden", L"Entrance (2)"}));
    // Six writes for the three imported presets, and the stored order holds all four presets.
    EXPECT_EQ(s.log.size(), 6);
    EXPECT_EQ(s.order->size(), 4);
    // The stored buffer of the last import carries its suffixed name.
    EXPECT_EQ(Decode(s.buffers[BufferName(pc->presetList()[3]->id)])->name, L"Entrance (2)");
    // The last imported preset is selected.
    EXPECT_EQ(pc->tableView()->selectedRowList(), std::vector<int>{3});
}

// --- With the model window, its renderer and the recording plug-in ------------------------------------

class PresetsModelWindow : public testing::Test {
protected:
    void SetUp() override {
        // Starts the window test over the fake plug-in, which records each call made to it.
        StartWindowTest(dir, defaults, plugin, 8);
        c = OpenController(plugin, *defaults);
        UploadRoomAndPrepare(*c);
        pc = c->presetsController();
        // Loading through the plug-in does not finish inside SetUp, so every test starts only
        // after it has.
        ASSERT_TRUE(WaitUntil([&] { return !pc->isLoadingPresets(); }));
    }
    void look(const Vec3& position, const Vec3& direction) {
        // Asks the renderer to show a camera at position looking along direction, with up along z,
        // field of view 0.8 and its target one unit ahead.
        c->renderer()->requests().render(Camera{position, direction, {0, 0, 1}, 0.8f, position + direction},
                                         RenderMode::Navigation);
    }
    // Adds a view of the current camera through the sheet.
    void addView() {
        pc->addPresetView();
        ASSERT_TRUE(pc->createPresetSheet());
        pc->createPresetSheet()->addPreset();
    }
    // The last saveBufferWithName call the plug-in received, or null if none; argument 0 is the
    // bytes and argument 1 the buffer name.
    const ReceivedCall* lastSave() const { return plugin.last(QStringLiteral("saveBufferWithName")); }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakePlugin plugin;
    std::unique_ptr<LumaroamController> c;
    LumaroamPresetsController* pc = nullptr;
};

TEST_F(PresetsModelWindow, ViewsAreStoredThroughThePluginAndUpdatesMoveToANewBuffer) {
    // View1 is made from this camera, so its position, field of view and eye height come from it.
    look({-50, 0, 70}, {1, 0, 0});
    addView();
    ASSERT_EQ(pc->presetList().size(), 1u);
    const auto& view = static_cast<const presets::ViewPreset&>(*pc->presetList()[0]);
    EXPECT_EQ(view.name, L"View1");
    EXPECT_EQ(view.position, Eigen::Vector3f(-50, 0, 70));
    EXPECT_FLOAT_EQ(view.fieldOfView, 0.8f);
    EXPECT_EQ(view.eyeHeight, c->eyeHeight());
    ASSERT_TRUE(lastSave());
    EXPECT_EQ(lastSave()->arguments.value(1).toString(), BufferName(view.id));
    // The bytes sent to the plug-in decode to the preset just created.
    EXPECT_EQ(Decode(lastSave()->arguments.value(0).toByteArray())->name, L"View1");
    ASSERT_TRUE(plugin.last(QStringLiteral("setPresetOrder")));
    EXPECT_EQ(plugin.last(QStringLiteral("setPresetOrder"))->arguments.value(0).toStringList(),
              QStringList{QString::fromStdWString(view.id)});

    // A second view with row 0 selected goes to row 1.
    look({-20, 10, 70}, {0, 1, 0});
    // A new view goes in after the selected row and is then selected.
    pc->tableView()->selectRows({0});
    addView();
    ASSERT_EQ(pc->presetList().size(), 2u);
    EXPECT_EQ(pc->presetList()[1]->name, L"View2");
    EXPECT_EQ(pc->tableView()->selectedRowList(), std::vector<int>{1});

    // Updating row 0 stores it under a new id and removes the old buffer.
    pc->tableView()->selectRows({0});
    const std::wstring oldId = pc->presetList()[0]->id;
    // Counts removals before the update, so exactly one more can be checked after it.
    const int removes = plugin.count(QStringLiteral("removeAttributeWithName"));
    pc->updateView();
    const auto& updated = static_cast<const presets::ViewPreset&>(*pc->presetList()[0]);
    // The updated view gets a new id and buffer under the same name, and the old buffer is
    // removed.
    EXPECT_NE(updated.id, oldId);
    EXPECT_EQ(updated.name, L"View1");
    EXPECT_EQ(updated.position, Eigen::Vector3f(-20, 10, 70));
    EXPECT_EQ(lastSave()->arguments.value(1).toString(), BufferName(updated.id));
    ASSERT_EQ(plugin.count(QStringLiteral("removeAttributeWithName")), removes + 1);
    EXPECT_EQ(plugin.last(QStringLiteral("removeAttributeWithName"))->arguments.value(0).toString(),
              BufferName(oldId));
}

TEST_F(PresetsModelWindow, RecordingKeepsOneKeyFramePerCameraChange) {
    look({-50, 0, 70}, {1, 0, 0});
    // Starting a recording disables adding views until it stops.
    pc->recordCameraMovement();
    ASSERT_TRUE(pc->isRecordingPath());
    EXPECT_FALSE(pc->addPresetViewButton()->isEnabled());
    // The camera has not changed, so no key frame is added.
    pc->cameraDidMove();  // same camera
    // The position changes: a second key frame.
    look({-40, 0, 70}, {1, 0, 0});
    pc->cameraDidMove();
    // Only the direction changes, which still counts: a third key frame.
    look({-40, 0, 70}, {0, 1, 0});
    pc->cameraDidMove();
    // Stopping the recording opens the recorded-path sheet at once.
    pc->recordCameraMovement();
    EXPECT_FALSE(pc->isRecordingPath());
    EXPECT_TRUE(pc->addPresetViewButton()->isEnabled());
    CreatePresetSheet* sheet = pc->createPresetSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->type(), CreatePresetSheet::RecordedPathType);
    ASSERT_TRUE(sheet->recordTimeCheckbox());
    // The record-time box starts checked, and the path keeps the recorded times.
    EXPECT_TRUE(sheet->recordTimeCheckbox()->isChecked());
    EXPECT_EQ(sheet->presetName(), QStringLiteral("Path1"));
    sheet->addPreset();
    ASSERT_EQ(pc->presetList().size(), 1u);
    const auto& path = static_cast<const presets::CameraAnimationPreset&>(*pc->presetList()[0]);
    EXPECT_EQ(path.kind, PresetKind::CameraAnimation);
    EXPECT_TRUE(path.useTime);
    ASSERT_EQ(path.keyFrames.size(), 3u);
    EXPECT_EQ(path.keyFrames[0].position, Eigen::Vector3f(-50, 0, 70));
    EXPECT_EQ(path.keyFrames[1].position, Eigen::Vector3f(-40, 0, 70));
    // Times never run backwards along the path.
    EXPECT_LE(path.keyFrames[1].time, path.keyFrames[2].time);

    // Cancelling the sheet drops the recording.
    pc->recordCameraMovement();
    pc->recordCameraMovement();
    ASSERT_TRUE(pc->createPresetSheet());
    pc->createPresetSheet()->cancel();
    EXPECT_EQ(pc->presetList().size(), 1u);
}

TEST_F(PresetsModelWindow, OneAnimationAtATimeEscStopsItAndADetachEndsIt) {
    look({-50, 0, 70}, {1, 0, 0});
    addView();
    look({-80, 20, 70}, {1, 0, 0});
    addView();
    // The path recorded next is inserted after row 1, so it lands at row 2.
    pc->tableView()->selectRows({1});
    pc->recordCameraMovement();
    look({-70, 20, 70}, {1, 0, 0});
    pc->cameraDidMove();
    pc->recordCameraMovement();
    pc->createPresetSheet()->addPreset();
    ASSERT_EQ(pc->presetList().size(), 3u);

    // A fly-to runs: the movie and a second animation are refused.
    pc->tableView()->selectRows({0});
    // A fly-to to the view at row 0; the controller and the model window both report a running
    // animation.
    pc->activatePreset();
    ASSERT_TRUE(pc->isAnimationRunning());
    EXPECT_TRUE(c->isAnimationRunning());
    pc->tableView()->selectRows({2});
    // While an animation runs, the movie is refused even for the path at row 2, and a second
    // activation starts nothing.
    EXPECT_FALSE(pc->generateMovieButton()->isEnabled());
    QSignalSpy movie(pc, &LumaroamPresetsController::generateMovieRequested);
    pc->generateMovie();
    EXPECT_EQ(movie.size(), 0);
    QSignalSpy ended(pc, &LumaroamPresetsController::animationStateChanged);
    pc->activatePreset();
    EXPECT_EQ(ended.size(), 0);
    // Esc reaches it through the model window and ends it at the next frame.
    c->cancelOperation();
    ASSERT_TRUE(WaitUntil([&] { return !pc->isAnimationRunning(); }));
    EXPECT_FALSE(c->isAnimationRunning());
    // The movie button comes back once nothing runs.
    EXPECT_TRUE(pc->generateMovieButton()->isEnabled());

    // A fly-to left alone lands on the view.
    pc->tableView()->selectRows({0});
    pc->activatePreset();
    // A longer wait, long enough for a whole fly-to.
    ASSERT_TRUE(WaitUntil([&] { return !pc->isAnimationRunning(); }, 20000));
    // The camera last requested of the renderer is where the fly-to ended, at row 0's x of -50.
    const Camera landed = c->renderer()->requests().requestedCamera();
    EXPECT_NEAR(landed.position.x, -50.0f, 1e-3f);

    // The renderer about to go ends a running playback at once.
    pc->tableView()->selectRows({2});
    // Playback of the recorded path at row 2.
    pc->activatePreset();
    ASSERT_TRUE(pc->isAnimationRunning());
    // Detaching ends the playback within the call, so no wait is needed.
    pc->detachRenderer();
    EXPECT_FALSE(pc->isAnimationRunning());
    EXPECT_FALSE(c->isAnimationRunning());
}

TEST_F(PresetsModelWindow, ThePresetsButtonShowsAndHidesTheWindow) {
    // Each call flips the window's visibility.
    c->togglePresetPanel();
    EXPECT_TRUE(pc->window()->isVisible());
    c->togglePresetPanel();
    EXPECT_FALSE(pc->window()->isVisible());
}

// A store that offers more presets than a model may hold in memory: those past the total are
// refused, the others (a small one after them too) load, and the alert on the model window names
// the model. Each large buffer is a view of a 16 Mi-character name: 16 MiB stored, 64 MiB held,
// so the fourth one would take the model past 256 MiB.
TEST_F(PresetsWindow, StoredPresetsPastTheModelsTotalAreRefusedWithAnAlertNamingIt) {
    // A local model window, whose address the alert is checked against at the end.
    QWidget modelWindow;
    // Replaces the fixture's controller with one given the model window.
    pc = std::make_unique<LumaroamPresetsController>(*defaults, &modelWindow);
    // The label callback supplies the model name the alert and the log show.
    pc->setModelLabel([] { return QStringLiteral("Villa"); });
    // The stored form of a view whose name is n copies of c: a marker name is replaced in place,
    // its length before it (in the stream's byte order) with it.
    const QByteArray marker("@marker@");
    // Serializes the view under an 8-character marker name, finds the marker, and replaces the 4
    // bytes of length before it together with the marker by a new length and n copies of c.
    auto longNamed = [&](const std::shared_ptr<presets::ViewPreset>& view, quint32 n, char c) {
        view->name = L"@marker@";
        QByteArray bytes = Bytes(*view);
        const qsizetype at = bytes.indexOf(marker);
        EXPECT_GE(at, 4);
        // The first length byte tells the byte order: the 8 of the marker name is 00 00 00 08 when
        // big-endian, so that byte is 0, and 08 00 00 00 when little-endian, so it is 8.
        const bool bigEndian = bytes[at - 4] == 0;
        QByteArray length(4, '\0');
        for (int i = 0; i < 4; ++i)
            length[bigEndian ? 3 - i : i] = char((n >> (8 * i)) & 0xFF);
        bytes.replace(at - 4, 4 + marker.size(), length + QByteArray(qsizetype(n), c));
        return bytes;
    };
    auto store = std::make_unique<MemoryStorage>();
    std::vector<std::wstring> ids;
    // Six large views named all a's through all f's; put adds each id to the order, then the
    // buffer is replaced by its long-named form.
    for (int i = 0; i < 6; ++i) {
        auto view = View(L"", float(i));
        ids.push_back(view->id);
        store->put(*view);
        store->buffers[BufferName(view->id)] = longNamed(view, quint32(16) << 20, char('a' + i));
    }
    // A small view stored after all the large ones.
    store->put(*View(L"Entrance", 9));
    pc->setStorage(std::move(store));
    // Captures the error output so the log line written during loading can be checked.
    testing::internal::CaptureStderr();
    pc->initializeScene();
    const std::string log = testing::internal::GetCapturedStderr();

    // The first three large views and the small Entrance load; the last three large ones are
    // refused.
    ASSERT_EQ(pc->presetList().size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pc->presetList()[size_t(i)]->id, ids[size_t(i)]);
        EXPECT_EQ(pc->presetList()[size_t(i)]->name, std::wstring(size_t(16) << 20, wchar_t(L'a' + i)));
    }
    EXPECT_EQ(pc->presetList()[3]->name, L"Entrance");
    ASSERT_TRUE(pc->alert());
    EXPECT_EQ(pc->alert()->text(), QStringLiteral("Some presets of the model \"Villa\" were not loaded."));
    EXPECT_EQ(
        pc->alert()->informativeText(),
        QStringLiteral("3 of its stored presets would take its presets past 256 MiB in memory, the most a "
                       "model's presets may take together."));
    // The alert is parented to the model window the controller was given.
    EXPECT_EQ(pc->alert()->parentWidget(), &modelWindow);
    EXPECT_NE(log.find("Presets of model \"Villa\": 3 stored presets not loaded"), std::string::npos) << log;
    // Destroys the controller here, while the local model window it was given still exists;
    // otherwise the controller would outlive that window.
    pc.reset();
}

}  // namespace
