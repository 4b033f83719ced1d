// The drawing's scale (timing/frame_scale.h), which the programs' frame loop
// and the web page share, against renderers made up here: a frame costs a
// fixed part and a part for every pixel, and a display shows it at the next of
// its refreshes. The scale falls as far as the frames need and stays, stays
// full where drawing is quick, follows a heavy stretch down and back up, and
// never swings; started low it climbs quickly where the renderer keeps up;
// fixed scales, the pixel cap and the size drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "frame_scale.h"

using namespace timing;

namespace {

struct Frame {
    double ms;        // from the first frame
    double scale;     // it was drawn at
    double interval;  // until the next
};

// What a frame of that many pixels costs to draw at that moment (ms from the first frame).
using Cost = std::function<double(double pixels, double ms)>;

struct Display {
    int width = 1280, height = 720;
    double periodMs = 1000.0 / 60;
};

// Plays seconds of frames on the display; returns every frame.
std::vector<Frame> play(FrameScale& scale, const Cost& cost, double seconds, Display display = {}) {
    std::vector<Frame> frames;
    for (double ms = 1000; ms < 1000 + seconds * 1000;) {
        frameScaleNote(scale, ms);
        const FrameSize size = frameScaleSize(scale, display.width, display.height);
        const double refreshes = std::ceil(cost(double(size.width) * size.height, ms - 1000) / display.periodMs - 1e-9);
        const double interval = std::max(1.0, refreshes) * display.periodMs;
        frames.push_back({ms - 1000, scale.scale, interval});
        ms += interval;
    }
    return frames;
}

Cost perPixel(double msAtFull, double fixedMs = 1) {
    return [=](double pixels, double) { return fixedMs + msAtFull * pixels / (1280 * 720); };
}

int changes(const std::vector<Frame>& frames, double fromMs = 0, double toMs = INFINITY) {
    int count = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        count += frames[i].ms >= fromMs && frames[i].ms < toMs && frames[i].scale != frames[i - 1].scale;
    return count;
}

double fps(const std::vector<Frame>& frames, double fromMs, double toMs) {
    int inside = 0;
    for (const Frame& f : frames) inside += f.ms >= fromMs && f.ms < toMs;
    return inside / ((toMs - fromMs) / 1000);
}

double scaleAt(const std::vector<Frame>& frames, double ms) {
    double scale = frames.front().scale;
    for (const Frame& f : frames)
        if (f.ms <= ms) scale = f.scale;
    return scale;
}

constexpr double floorScale = 0.125;

// Renderers of every speed, from the full size or started low: where the
// scale settles, the frame rate it holds there, and that it is steady (after
// the first 20 s, never more than a try one level up and back in any 10 s,
// and in all at most a few such tries).
TEST(FrameScale, SettlesWhereTheFramesKeepUpAndHolds) {
    struct Case {
        const char* name;
        Cost cost;
        std::vector<double> settled;
        double holds;  // frames a second, at least
    };
    const Case cases[] = {
        {"quick (5 ms a frame at full)", perPixel(5), {1}, 59},
        {"a little slow (24 ms at full)", perPixel(24), {0.841, 0.707}, 55},
        {"four times too slow (70 ms at full)", perPixel(70), {0.5, 0.42}, 55},
        // The cost moving by two fifths either way every few seconds, as a
        // camera's view does: the scale may step, but does not swing.
        {"wobbling (40 ms at full, +-40%)",
         [](double pixels, double ms) { return perPixel(40 * (1 + 0.4 * std::sin(ms / 700)))(pixels, ms); },
         {0.595, 0.5, 0.42}, 45},
        {"400 ms at full", perPixel(400), {0.177}, 55},
        {"a software rasteriser at 1280x720 (1.5 s at full)", perPixel(1500), {floorScale}, 29},
        {"too slow even at the floor (20 s at full)", perPixel(20000), {floorScale}, 3},
    };
    for (const Case& c : cases) {
        for (const bool low : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (low ? ", started low" : ", from the full size"));
            FrameScale scale = low ? frameScaleStartingLow() : frameScaleAtFull();
            const std::vector<Frame> frames = play(scale, c.cost, 120);
            const double settled = frames.back().scale;
            EXPECT_NE(std::find(c.settled.begin(), c.settled.end(), settled), c.settled.end()) << settled;
            for (double from = 20000; from < 110000; from += 1000)
                EXPECT_LE(changes(frames, from, from + 10000), 2) << "in 10 s from " << from << " ms";
            EXPECT_LE(changes(frames, 20000), 8);
            EXPECT_GE(fps(frames, 20000, 120000), c.holds);
        }
    }
}

// Whatever the renderer, a frame rate below 30 a second lasts no longer than
// a window or two while the scale can still fall.
TEST(FrameScale, FallsAtOnceAsFarAsTheFramesNeed) {
    for (const double msAtFull : {30.0, 60.0, 150.0, 500.0}) {
        SCOPED_TRACE(msAtFull);
        FrameScale scale = frameScaleAtFull();
        int slowAboveFloor = 0;
        for (const Frame& f : play(scale, perPixel(msAtFull), 30))
            slowAboveFloor += f.ms > 3000 && f.scale > floorScale && f.interval > 1000.0 / 30;
        EXPECT_EQ(slowAboveFloor, 0);
    }
}

// 12 ms a frame at full, four times that from 20 s to 40 s: down within a
// window and a half of the stretch, back at full after it.
TEST(FrameScale, FollowsAHeavyStretchDownAndBackUp) {
    const Cost heavy = [](double pixels, double ms) {
        return perPixel(ms >= 20000 && ms < 40000 ? 48 : 12)(pixels, ms);
    };
    FrameScale scale = frameScaleAtFull();
    const std::vector<Frame> frames = play(scale, heavy, 80);
    EXPECT_EQ(scaleAt(frames, 19900), 1);
    double downMs = INFINITY;
    for (const Frame& f : frames)
        if (f.ms >= 20000 && f.scale < 1) {
            downMs = f.ms;
            break;
        }
    EXPECT_LT(downMs, 21500);
    EXPECT_LE(scaleAt(frames, 39900), 0.595);
    EXPECT_GE(scaleAt(frames, 39900), 0.42);
    EXPECT_GE(fps(frames, 22000, 40000), 55);
    EXPECT_EQ(scaleAt(frames, 80000), 1);
}

// Quick frames, then a window made 16 times the pixels on a software
// renderer: the first long frame lowers the scale by itself, though the window
// it ends is full of quick ones.
TEST(FrameScale, ALongFrameIsAWindowByItself) {
    const Cost resized = [](double pixels, double ms) {
        return ms < 10000 ? perPixel(5)(pixels, ms) : perPixel(16 * 20000)(pixels, ms);
    };
    FrameScale scale = frameScaleAtFull();
    const std::vector<Frame> frames = play(scale, resized, 400);
    std::size_t firstLong = 0;
    while (frames[firstLong].ms < 10000) ++firstLong;
    std::size_t down = 0;
    while (down < frames.size() && frames[down].scale == 1) ++down;
    ASSERT_LT(down, frames.size());
    EXPECT_EQ(frames[down].ms, frames[firstLong].ms + frames[firstLong].interval);
    EXPECT_EQ(frames[down].scale, floorScale);
    EXPECT_EQ(changes(frames), 1);
}

// Started low, where the renderer is not known: the first frame is drawn at
// the bottom of the ladder, and the scale reaches the full size within about
// a second where the renderer keeps up, whether the display paces the frames
// (60 Hz) or not (a renderer far quicker than 144 Hz); a software renderer
// stays low from the first frame on.
TEST(FrameScale, StartedLowClimbsQuicklyWhereTheRendererKeepsUp) {
    struct Case {
        const char* name;
        Cost cost;
        Display display;
        double fullByMs;  // INFINITY: never full
        int atMostChanges;
    };
    const Case cases[] = {
        {"a GPU at 60 Hz (2 ms a frame at full)", perPixel(2, 0.2), {}, 1000, 6},
        {"a GPU at 144 Hz (2 ms at full)", perPixel(2, 0.2), {1920, 1080, 1000.0 / 144}, 1000, 6},
        {"unpaced (0.5 ms at full)", perPixel(0.5, 0.1), {1920, 1080, 0.01}, 200, 2},
        {"a software rasteriser (1.5 s at full)", perPixel(1500), {}, INFINITY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameScale scale = frameScaleStartingLow();
        const std::vector<Frame> frames = play(scale, c.cost, 20, c.display);
        EXPECT_EQ(frames.front().scale, floorScale);
        double fullAt = INFINITY;
        for (const Frame& f : frames)
            if (f.scale == 1) {
                fullAt = f.ms;
                break;
            }
        if (std::isinf(c.fullByMs)) EXPECT_TRUE(std::isinf(fullAt)) << fullAt;
        else EXPECT_LE(fullAt, c.fullByMs);
        EXPECT_LE(changes(frames), c.atMostChanges);
        EXPECT_EQ(frames.back().scale, std::isinf(c.fullByMs) ? floorScale : 1);
    }
}

// A climb that overshoots (a start cheaper than what follows, as a picture
// fading in from black is) comes down within a window or two of the slow
// frames, and then follows the usual rules: a few tries a level up, no swing.
TEST(FrameScale, AClimbThatOvershootsComesDownOnce) {
    const Cost fadingIn = [](double pixels, double ms) {
        return perPixel(ms < 2000 ? 7 : 70)(pixels, ms);
    };
    FrameScale scale = frameScaleStartingLow();
    const std::vector<Frame> frames = play(scale, fadingIn, 60);
    EXPECT_EQ(scaleAt(frames, 1900), 1);
    EXPECT_LE(scaleAt(frames, 3500), 0.5);
    EXPECT_FALSE(scale.climbing);
    EXPECT_LE(changes(frames, 20000), 4);
    EXPECT_GE(fps(frames, 3500, 60000), 55);
}

// A display of 144 Hz shows the headroom: the scale rises without tries.
TEST(FrameScale, RisesWithoutTriesWhereTheDisplayShowsTheHeadroom) {
    FrameScale scale = frameScaleAtLevel(lowestScaleLevel, false);
    const std::vector<Frame> frames = play(scale, perPixel(4), 25, {1280, 720, 1000.0 / 144});
    EXPECT_EQ(frames.back().scale, 1);
}

// A pause (a hidden page) is no frame: after a restart the gap does not count.
TEST(FrameScale, APauseIsNoFrame) {
    FrameScale scale = frameScaleAtFull();
    frameScaleNote(scale, 1000);
    frameScaleRestart(scale);
    for (double ms = 60000; ms < 62000; ms += 16) frameScaleNote(scale, ms);
    EXPECT_EQ(scale.scale, 1);
    EXPECT_EQ(scale.changes, 0u);
}

// A fixed scale holds on the slowest renderer, and still reports the rate;
// what is not a scale above 0 fixes nothing.
TEST(FrameScale, AFixedScaleHoldsAndReportsTheRate) {
    FrameScale scale = frameScaleFixed(1);
    const std::vector<Frame> frames = play(scale, perPixel(500), 20);
    EXPECT_EQ(changes(frames), 0);
    EXPECT_EQ(scale.scale, 1);
    EXPECT_NEAR(scale.fps, 2, 0.1);
    for (const double nothing : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        FrameScale adaptive = frameScaleAtFull();
        EXPECT_FALSE(frameScaleFix(adaptive, nothing)) << nothing;
        EXPECT_FALSE(adaptive.fixed);
    }
}

// The size drawn: the scale of the full size within the pixel cap, rounded
// down, never below a pixel a side, the shape kept.
TEST(FrameScale, TheSizeDrawn) {
    struct Case {
        double pixelCap;
        double fixedAt;  // 0: adaptive, at its start
        FrameSize full, drawn;
    };
    const double cap = 1920 * 1080;
    const Case cases[] = {
        {cap, 0, {1280, 720}, {1280, 720}},
        {cap, 0, {3840, 2160}, {1920, 1080}},
        {cap, 0, {3440, 1440}, {2225, 931}},  // the cap is on pixels: the shape stays
        {INFINITY, 0, {3840, 2160}, {3840, 2160}},
        {cap, 0.5, {1280, 720}, {640, 360}},
        {cap, 0.3, {1920, 1080}, {576, 324}},
        {cap, 0.5, {3840, 2160}, {960, 540}},
        {INFINITY, 0.5, {3840, 2160}, {1920, 1080}},
        {cap, 4, {1280, 720}, {1280, 720}},
        {cap, 0.0001, {1280, 720}, {1, 1}},
    };
    for (const Case& c : cases) {
        FrameScale scale = c.fixedAt ? frameScaleFixed(c.fixedAt) : frameScaleAtFull();
        scale.pixelCap = c.pixelCap;
        const FrameSize size = frameScaleSize(scale, c.full.width, c.full.height);
        EXPECT_EQ(size.width, c.drawn.width) << c.full.width << "x" << c.full.height << " at " << c.fixedAt;
        EXPECT_EQ(size.height, c.drawn.height) << c.full.width << "x" << c.full.height << " at " << c.fixedAt;
    }
    // Each level of the programs' 1280x720 and 1920x1080, at the bottom too.
    FrameScale lowest = frameScaleStartingLow();
    EXPECT_EQ(frameScaleSize(lowest, 1280, 720).width, 160);
    EXPECT_EQ(frameScaleSize(lowest, 1920, 1080).height, 135);
}

}  // namespace
