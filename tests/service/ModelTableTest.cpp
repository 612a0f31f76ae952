// The places of the open models and who gives way for whom, without a bus: plain calls with the
// time given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/ModelTable.h"

namespace {

using namespace std::chrono_literals;
using Clock = ModelTable::Clock;
const Clock::time_point t0{};

// Opens a model of `process` (its connection named after it) at `when`; false when refused.
bool Open(ModelTable& table, const std::string& model, const std::string& process, Clock::time_point when,
          std::string* gaveWay = nullptr) {
    const ModelTable::Admission a = table.admit(model, "conn-" + process, process, when);
    if (gaveWay)
        *gaveWay = a.gaveWay ? a.gaveWay->model : std::string();
    if (a.granted)
        table.takeOver(model, "conn-" + process, process, when);
    return a.granted;
}

TEST(ModelTable, WhilePlacesAreFreeEveryoneGetsOneAndNothingGoesForBeingQuiet) {
    ModelTable table({.places = 3, .uploadWait = 30s});
    std::string gaveWay;
    ASSERT_TRUE(Open(table, "A1", "a", t0));
    ASSERT_TRUE(Open(table, "A2", "a", t0 + 1h));
    // A1 has been quiet for an hour, far past its wait: still, a place is free.
    ASSERT_TRUE(Open(table, "B1", "b", t0 + 1h, &gaveWay));
    EXPECT_EQ(gaveWay, "");
    EXPECT_EQ(table.size(), 3);
    EXPECT_TRUE(table.contains("A1"));
}

// Who gives way when every place is taken, worked out by hand step by step.
TEST(ModelTable, AProcessTakesAPlaceFromOneHoldingTwoMoreNeverAShownWindow) {
    ModelTable table({.places = 6, .uploadWait = 1h});
    // a holds four: a1 shown, a2 used last, a3 and a4 quiet since they opened; b holds two.
    const char* const held[] = {"a1", "a2", "a3", "a4"};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Open(table, held[i], "a", t0 + std::chrono::seconds(i + 1)));
    ASSERT_TRUE(Open(table, "b1", "b", t0 + 10s));
    ASSERT_TRUE(Open(table, "b2", "b", t0 + 11s));
    table.shown("a1");
    table.used("a2", t0 + 20s, true);
    const struct {
        const char* asker;
        const char* model;
        const char* gaveWay;  // empty: refused
    } steps[] = {
        {"c", "c1", "a3"},  // a 4, b 2, c 0: a's least recently used unshown model
        {"c", "c2", "a4"},  // a 3, c 1
        {"c", "c3", ""},    // a 2, b 2, c 2: an even share
        {"d", "d1", "b1"},  // a, b, c hold two each: the least recently used of a2 (20 s), b1 (10 s),
                            // b2, c1 and c2 (30 s and later)
        {"e", "e1", "a2"},  // a 2, c 2: a2 (20 s) before c1 (30 s)
        {"f", "f1", "c1"},  // c still holds two: its older one
        {"g", "g1", "b2"},  // everyone holds one: a process holding none still gets one, from the
                            // least recently used, b2 (11 s)
        {"g", "g2", ""},    // but one holding one gets no second
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].model);
        const ModelTable::Admission a = table.admit(steps[i].model, std::string("conn-") + steps[i].asker,
                                                    steps[i].asker, t0 + 30s + std::chrono::seconds(i));
        EXPECT_EQ(a.granted, *steps[i].gaveWay != 0);
        EXPECT_EQ(a.gaveWay ? a.gaveWay->model : "", steps[i].gaveWay);
        if (a.granted)
            table.takeOver(steps[i].model, std::string("conn-") + steps[i].asker, steps[i].asker,
                           t0 + 30s + std::chrono::seconds(i));
        else
            EXPECT_NE(a.refusal.find("6 models open"), std::string::npos) << a.refusal;
    }
    EXPECT_TRUE(table.contains("a1"));
    EXPECT_EQ(table.heldBy("a"), 1);
    for (const char* process : {"c", "d", "e", "f", "g"})
        EXPECT_EQ(table.heldBy(process), 1) << process;
    EXPECT_EQ(table.heldBy("b"), 0);
}

TEST(ModelTable, AQuietModelPastItsWaitGivesWayToAProcessHoldingNoMore) {
    ModelTable table({.places = 4, .uploadWait = 30s});
    ASSERT_TRUE(Open(table, "q1", "q", t0));  // quiet
    ASSERT_TRUE(Open(table, "u1", "u", t0));  // uploading
    ASSERT_TRUE(Open(table, "b1", "b", t0 + 1s));
    ASSERT_TRUE(Open(table, "n1", "n", t0 + 2s));
    table.used("u1", t0 + 3s, true);
    table.used("n1", t0 + 35s, false);  // called, but sent no scene input
    std::string gaveWay;
    // Everyone holds one: before the wait is over nothing may go.
    EXPECT_FALSE(Open(table, "b2", "b", t0 + 29s));
    // Past it, the model quiet longest goes, with the reason.
    ASSERT_TRUE(Open(table, "b2", "b", t0 + 40s, &gaveWay));
    EXPECT_EQ(gaveWay, "q1");
    const auto why = table.dropReason("q1", "conn-q");
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("no scene input within 30 s"), std::string::npos) << *why;
    // b now holds two, more than n: n's quiet model is not b's to take.
    EXPECT_FALSE(Open(table, "b3", "b", t0 + 41s));
    EXPECT_TRUE(table.contains("n1"));
    EXPECT_TRUE(table.contains("u1"));
}

TEST(ModelTable, HandshakesInProgressHoldTheirPlaceAndNeverGiveWay) {
    ModelTable table({.places = 2, .uploadWait = 0s});
    ASSERT_TRUE(table.admit("a1", "conn-a", "a", t0).granted);  // not opened yet
    ASSERT_TRUE(table.admit("a2", "conn-a", "a", t0).granted);
    EXPECT_FALSE(table.admit("b1", "conn-b", "b", t0 + 1h).granted);
    // A failed handshake frees its place.
    table.remove("a2");
    EXPECT_TRUE(table.admit("b1", "conn-b", "b", t0 + 1h).granted);
}

// The reason of a model that gave way goes to the connection that held it, until the model comes
// back; the table keeps a bounded number of them.
TEST(ModelTable, ADroppedModelsReasonIsKeptForItsConnectionUntilItComesBack) {
    ModelTable table({.places = 1, .uploadWait = 0s, .rememberedDrops = 2});
    std::string gaveWay;
    ASSERT_TRUE(Open(table, "m1", "p", t0));
    ASSERT_TRUE(Open(table, "n1", "q", t0 + 1s, &gaveWay));
    EXPECT_EQ(gaveWay, "m1");
    EXPECT_TRUE(table.dropReason("m1", "conn-p"));
    EXPECT_FALSE(table.dropReason("m1", "conn-q"));  // someone else's model: nothing said
    EXPECT_FALSE(table.dropReason("n1", "conn-q"));

    // Its plug-in opens it again (taking n1's place in turn): it is no longer dropped.
    ASSERT_TRUE(Open(table, "m1", "p", t0 + 2s, &gaveWay));
    EXPECT_EQ(gaveWay, "n1");
    EXPECT_FALSE(table.dropReason("m1", "conn-p"));
    // Past the two remembered, the oldest reason is forgotten.
    ASSERT_TRUE(Open(table, "n2", "q", t0 + 3s, &gaveWay));  // m1 goes
    ASSERT_TRUE(Open(table, "m2", "p", t0 + 4s, &gaveWay));  // n2 goes
    EXPECT_FALSE(table.dropReason("n1", "conn-q"));
    EXPECT_TRUE(table.dropReason("m1", "conn-p"));
    EXPECT_TRUE(table.dropReason("n2", "conn-q"));
}

TEST(ModelTable, ATakenOverModelIsTheNewProcesssAndKeepsItsShownWindow) {
    ModelTable table({.places = 3, .uploadWait = 0s});
    ASSERT_TRUE(Open(table, "m", "old", t0));
    table.shown("m");
    table.takeOver("m", "conn-new", "new", t0 + 1s);
    EXPECT_EQ(table.heldBy("old"), 0);
    EXPECT_EQ(table.heldBy("new"), 1);
    ASSERT_TRUE(Open(table, "n1", "new", t0 + 2s));
    ASSERT_TRUE(Open(table, "n2", "new", t0 + 3s));
    std::string gaveWay;
    // new holds three, one of them shown: its least recently used unshown one goes.
    ASSERT_TRUE(Open(table, "x", "other", t0 + 4s, &gaveWay));
    EXPECT_EQ(gaveWay, "n1");
    EXPECT_TRUE(table.contains("m"));
}

}  // namespace
