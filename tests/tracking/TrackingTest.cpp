// Reading order and frame-to-frame tracking.
#include <gtest/gtest.h>

#include "tracking/Tracking.h"

namespace halvory {
namespace {

TEST(BlobBefore, ReadsInBandsOfFiftyPixels) {
    struct Case {
        Blob a, b;
        bool before;
    } cases[] = {
        {{100, 100, 0}, {300, 140, 0}, true},   // one band: x decides
        {{300, 100, 0}, {100, 160, 0}, true},   // 60 apart: y decides
        {{300, 100, 0}, {100, 150, 0}, false},  // exactly 50 is one band
        {{100, 100, 0}, {100, 120, 0}, false},  // same band, same x: a tie
        {{100, 120, 0}, {100, 100, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlobBefore(c.a, c.b), c.before) << c.a.x << "," << c.a.y << " vs " << c.b.x << "," << c.b.y;
}

TEST(SortReadingOrder, TiesKeepTheirOrderAndCyclesStayInsideTheList) {
    // Tie: same x within one band keeps list order.
    std::vector<Blob> tie = {{100, 120, 1}, {100, 100, 2}, {50, 300, 3}};
    SortReadingOrder(tie);
    EXPECT_EQ(tie[0].id, 1);
    EXPECT_EQ(tie[1].id, 2);
    EXPECT_EQ(tie[2].id, 3);

    // Cycle: (5,40) < (10,0), (0,80) < (5,40), (10,0) < (0,80).
    const Blob a{10, 0, 1}, b{5, 40, 2}, c{0, 80, 3};
    struct Case {
        std::vector<Blob> in;
        std::vector<int> ids;
    } cases[] = {
        {{a, b, c}, {2, 1, 3}},
        {{c, b, a}, {3, 2, 1}},
        {{b, c, a}, {3, 2, 1}},
    };
    for (Case& k : cases) {
        SortReadingOrder(k.in);
        ASSERT_EQ(k.in.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(k.in[i].id, k.ids[i]) << i;
    }
}

TEST(TrackBlobs, FirstRenderKeepsTheSelectionAsItComes) {
    const std::vector<Blob> selection = {{500, 500, 1}, {100, 100, 2}, {300, 100, 3}};
    const std::vector<Blob> final = TrackBlobs({}, selection, 0.0f);
    ASSERT_EQ(final.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(final[i].id, selection[i].id);
        EXPECT_EQ(final[i].x, selection[i].x);
    }
    EXPECT_TRUE(TrackBlobs(selection, {}, 0.0f).empty());
}

TEST(TrackBlobs, StepDependsOnSpeed) {
    struct Case {
        float speed;
        Blob target;
        float x, y;
    } cases[] = {
        {0.0f, {112, 116, 9}, 103, 104},   // step 5 along a 20-pixel move
        {0.0f, {103, 104, 9}, 103, 104},   // exactly one step: lands
        {50.0f, {100, 205, 9}, 100, 205},  // step 105 reaches
        {50.0f, {100, 206, 9}, 100, 205},
        {98.9f, {100, 302.8f, 9}, 100, 302.8f},
        {98.9f, {100, 400, 9}, 100, 100 + ((98.9f + 98.9f) + 5.0f) / 300.0f * 300.0f},
        {99.0f, {100, 5000, 9}, 100, 5000},  // no limit
    };
    for (const Case& c : cases) {
        const std::vector<Blob> previous = {{100, 100, 1}};
        const std::vector<Blob> final = TrackBlobs(previous, {c.target}, c.speed);
        ASSERT_EQ(final.size(), 1u);
        EXPECT_EQ(final[0].x, c.x) << c.speed;
        EXPECT_FLOAT_EQ(final[0].y, c.y) << c.speed;
        EXPECT_EQ(final[0].id, 1);  // ids stay with the tracked object
    }
}

TEST(TrackBlobs, ThreeGrowToFiveAndFiveShrinkToThree) {
    const std::vector<Blob> three = {{100, 100, 1}, {300, 100, 2}, {500, 100, 3}};
    const std::vector<Blob> five = {{110, 100, 11}, {310, 100, 12}, {510, 100, 13}, {700, 400, 14}, {50, 400, 15}};
    const std::vector<Blob> grown = TrackBlobs(three, five, 100.0f);
    ASSERT_EQ(grown.size(), 5u);
    // Stored three keep their ids; the selection's 4th and 5th join with theirs.
    const int grownIds[] = {1, 2, 3, 15, 14};
    const float grownX[] = {110, 310, 510, 50, 700};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(grown[i].id, grownIds[i]) << i;
        EXPECT_EQ(grown[i].x, grownX[i]) << i;
    }

    const std::vector<Blob> shrunk = TrackBlobs(five, three, 100.0f);
    ASSERT_EQ(shrunk.size(), 3u);
    // The last two in stored order are dropped before sorting.
    EXPECT_EQ(shrunk[0].id, 11);
    EXPECT_EQ(shrunk[1].id, 12);
    EXPECT_EQ(shrunk[2].id, 13);
    EXPECT_EQ(shrunk[0].x, 100.0f);
}

TEST(TrackBlobs, FinalListIsInReadingOrderOfThePositionsBeforeTheMove) {
    // Working list sorted by old positions; targets by new: rank pairs them.
    const std::vector<Blob> previous = {{900, 100, 1}, {100, 100, 2}};
    const std::vector<Blob> selection = {{50, 100, 7}, {950, 100, 8}};
    const std::vector<Blob> final = TrackBlobs(previous, selection, 0.0f);
    ASSERT_EQ(final.size(), 2u);
    EXPECT_EQ(final[0].id, 2);
    EXPECT_EQ(final[0].x, 95.0f);
    EXPECT_EQ(final[1].id, 1);
    EXPECT_EQ(final[1].x, 905.0f);
}

}  // namespace
}  // namespace halvory
