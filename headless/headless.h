// Offscreen OpenGL renderer for the tools and the tests: opens a
// compatibility-profile context with no window through EGL (Mesa's llvmpipe
// needs no GPU and no display), builds a fragment-only program the way the
// full-screen programs do (glCreateShaderProgramv), draws one rectangle over an
// offscreen framebuffer and reads the pixels back.
//
// Use: open() once per process, buildProgram() per shader text, setTarget()
// for the image size and format, draw(), then readImage() (8-bit RGBA, rows
// top to bottom, ready for a PNG) or readFloats() (RGBA32F, GL's rows, bottom
// to top). Every call must come from the thread that called open().
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace headless {

enum class TargetFormat {
    rgba8,    // pictures
    rgba32f,  // tests that read back values
};

class Renderer {
public:
    // Opens the EGL display and a current compatibility context that offers
    // glCreateShaderProgramv and glRects. On failure returns null and sets
    // `error` to one line naming the missing piece.
    static std::unique_ptr<Renderer> open(std::string& error);

    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The largest width or height a target may have on this driver (the
    // smallest of the renderbuffer, texture and viewport limits).
    int maxTargetSize() const { return maxSize_; }

    // "4.5 (Compatibility Profile) Mesa ..." and the renderer's name.
    const std::string& driverDescription() const { return description_; }

    // Builds a separable program with only a fragment stage from `text`,
    // exactly as the full-screen programs do. Returns the program name, or 0
    // with the driver's program info log in `log`.
    unsigned buildProgram(const char* text, std::string& log);

    // (Re)creates the offscreen framebuffer. False with a reason in `error`
    // for a size that is not positive or beyond maxTargetSize().
    bool setTarget(int width, int height, TargetFormat format, std::string& error);

    // Draws one frame into the target: the program made current, uniform 0 set
    // to `patternTime`, uniform 1 to `resolution` (both by location, never by
    // name), one rectangle from (-1, -1) to (1, 1), then waits for the GL to
    // finish, so the time spent here is the frame's real cost.
    void draw(unsigned program, float patternTime, float resolutionX, float resolutionY);
    // The same with the resolution uniform set to the target's size.
    void draw(unsigned program, float patternTime);

    // The target as 8-bit RGBA, rows from the top of the image down.
    std::vector<unsigned char> readImage() const;
    // The target as RGBA floats, unclamped, rows from the bottom up as in GL
    // (index (y * width + x) * 4 for the pixel whose gl_FragCoord is (x+.5, y+.5)).
    std::vector<float> readFloats() const;

    // For tests only: the driver's location of a uniform (the programs never ask).
    int uniformLocation(unsigned program, const char* name) const;
    int activeUniformCount(unsigned program) const;

private:
    Renderer() = default;
    void releaseTarget();

    void* display_ = nullptr;
    void* context_ = nullptr;
    int maxSize_ = 0;
    std::string description_;
    void* createShaderProgramv_ = nullptr;
    unsigned framebuffer_ = 0;
    unsigned renderbuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace headless
