// The frame's latency (timing/frame_latency.h) against displays made up here:
// a frame takes its drawing time, its swap returns at the next vertical blank
// after that (the display paces the loop), and it is shown a number of
// refreshes later (0: at that blank; 1: a compositor's frame later). Where the
// display tells, it reports each frame shown a refresh after it was. Held in
// every case: the figure never moves by more than an eighth of the time
// between reads (so the position drawn never goes back), and once settled it
// is within the dead band of what the frames really took.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame_latency.h"

using namespace timing;

namespace {

struct Display {
    double refreshMs;
    int lateRefreshes;  // a compositor's frames between the swap and the screen
};

struct Case {
    const char* name;
    Display before, after;  // the display changes at frame `changeAt`
    int changeAt;
    int toldUntil;   // frames whose feedback comes (-1: every frame; 0: none)
    int stallAt;     // a frame that takes two seconds to draw (-1: none)
    int oneLateEvery;  // every so many frames one is shown a refresh later (0: none)
    double settledBeforeMs, settledAfterMs;  // the figure expected just before the change, and at the end
};

struct Played {
    std::vector<double> aheadMs, readMs, trueMs;  // per frame: the figure, the read, the frame's real latency
    FrameLatencyPath path;
};

Played play(const Case& c, int frameCount) {
    FrameLatency latency{};
    frameLatencyOpen(latency, std::llround(c.before.refreshMs * 1000));
    Played run{};
    struct Pending {
        std::uint32_t number;
        double shownMs, tellAtMs, refreshMs;
    };
    std::vector<Pending> pending;
    double nowMs = 1000;
    for (int frame = 0; frame < frameCount; ++frame) {
        const Display& display = frame < c.changeAt ? c.before : c.after;
        const double readMs = nowMs;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->tellAtMs > readMs) { ++it; continue; }
            frameLatencyShown(latency, it->number, std::llround(it->shownMs * 1000), std::llround(it->refreshMs * 1000));
            it = pending.erase(it);
        }
        run.aheadMs.push_back(frameLatencyAhead(latency, std::llround(readMs * 1000)) / 1000.0);
        const double drawMs = frame == c.stallAt ? 2000 : 5;
        const double swapMs = std::ceil((readMs + drawMs) / display.refreshMs) * display.refreshMs;
        const bool late = c.oneLateEvery > 0 && frame % c.oneLateEvery == 0;
        const double shownMs = swapMs + (display.lateRefreshes + late) * display.refreshMs;
        const std::uint32_t number = frameLatencyDrawn(latency, std::llround(readMs * 1000), std::llround(swapMs * 1000));
        if (c.toldUntil < 0 || frame < c.toldUntil)
            pending.push_back({number, shownMs, shownMs + display.refreshMs, display.refreshMs});
        run.readMs.push_back(readMs);
        run.trueMs.push_back(shownMs - readMs);
        nowMs = swapMs;
    }
    run.path = frameLatencyPath(latency);
    return run;
}

TEST(FrameLatency, FollowsTheDisplayWithoutJumpsAndNeverTakesTheClockBack) {
    constexpr double hz60 = 1000.0 / 60, hz144 = 1000.0 / 144;
    const Case cases[] = {
        // Read at one blank, swapped at the next, shown there.
        {"a steady refresh", {hz60, 0}, {hz60, 0}, 400, -1, -1, 0, hz60, hz60},
        // Now and then a frame misses the compositor's: the figure is the usual one.
        {"a compositor one refresh late", {hz60, 1}, {hz60, 1}, 400, -1, -1, 4, 2 * hz60, 2 * hz60},
        // Told two refreshes late, then nothing: the told figure stays (the
        // learned one, a refresh after the swap, would be one refresh less).
        {"feedback that stops", {hz60, 2}, {hz60, 2}, 400, 100, -1, 0, 3 * hz60, 3 * hz60},
        {"a refresh that changes", {hz60, 1}, {hz144, 1}, 200, -1, -1, 0, 2 * hz60, 2 * hz144},
        {"a stall", {hz60, 1}, {hz60, 1}, 400, -1, 200, 0, 2 * hz60, 2 * hz60},
        // Nothing told: the drawing plus one refresh.
        {"no feedback, learned", {hz60, 0}, {hz60, 0}, 400, 0, -1, 0, 2 * hz60, 2 * hz60},
    };
    constexpr int frameCount = 400;
    const double deadBandMs = frameLatencyDeadBand / 1000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = play(c, frameCount);
        EXPECT_EQ(run.path, c.toldUntil == 0 ? FrameLatencyPath::learned : FrameLatencyPath::feedback);
        for (int i = 1; i < frameCount; ++i) {
            const double elapsed = run.readMs[i] - run.readMs[i - 1];
            ASSERT_LE(std::abs(run.aheadMs[i] - run.aheadMs[i - 1]), elapsed / frameLatencySlewShare + 0.001)
                << "frame " << i;
            ASSERT_GT(run.readMs[i] + run.aheadMs[i], run.readMs[i - 1] + run.aheadMs[i - 1]) << "frame " << i;
        }
        // Settled within a second of the start and of the change.
        const int settled = 60, changed = c.changeAt < frameCount ? c.changeAt : frameCount;
        for (int i = settled; i < changed; ++i)
            ASSERT_NEAR(run.aheadMs[i], c.settledBeforeMs, deadBandMs + 0.001) << "frame " << i;
        const int settledAfter = c.changeAt < frameCount ? c.changeAt + 144 : settled;
        for (int i = settledAfter; i < frameCount; ++i)
            ASSERT_NEAR(run.aheadMs[i], c.settledAfterMs, deadBandMs + 0.001) << "frame " << i;
        if (c.toldUntil != 0 && c.stallAt < 0 && c.oneLateEvery == 0) {
            // Where the display told, the figure is what the frames took.
            for (int i = settled; i < changed; ++i) ASSERT_NEAR(run.aheadMs[i], run.trueMs[i], deadBandMs + 0.001);
        }
    }
}

TEST(FrameLatency, PassesOverWordOfFramesNotDrawnOrLongGone) {
    FrameLatency latency{};
    frameLatencyOpen(latency, 0);
    EXPECT_EQ(latency.refresh, frameLatencyDefaultRefresh);
    frameLatencyShown(latency, 0, 5000, 10000);  // no frame drawn yet
    EXPECT_EQ(frameLatencyPath(latency), FrameLatencyPath::learned);
    for (int i = 0; i < 40; ++i) frameLatencyDrawn(latency, i * 1000, i * 1000 + 500);
    frameLatencyShown(latency, 3, 90000, 10000);  // 37 frames ago
    frameLatencyShown(latency, 40, 90000, 10000);  // not drawn
    EXPECT_EQ(latency.told, 0u);
    frameLatencyShown(latency, 39, 39000, 10000);  // shown before its swap returned: no time at all
    EXPECT_EQ(latency.told, 1u);
    EXPECT_EQ(latency.shownAfter[0], 0);
    EXPECT_EQ(latency.refresh, 10000);
}

}  // namespace
