#include "picture.h"

#include "gl_requirements.h"
#include "platform.h"

namespace {

using GlGenObjects = void(GL_CALL*)(int count, unsigned* names);
using GlBindObject = void(GL_CALL*)(unsigned target, unsigned name);
using GlRenderbufferStorage = void(GL_CALL*)(unsigned target, unsigned format, int width, int height);
using GlFramebufferRenderbuffer = void(GL_CALL*)(unsigned target, unsigned attachment, unsigned renderbufferTarget,
                                                 unsigned renderbuffer);
using GlCheckFramebufferStatus = unsigned(GL_CALL*)(unsigned target);
using GlViewport = void(GL_CALL*)(int x, int y, int width, int height);
using GlBlitFramebuffer = void(GL_CALL*)(int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1, int dy1,
                                         unsigned mask, unsigned filter);
using GlClearColor = void(GL_CALL*)(float red, float green, float blue, float alpha);
using GlClear = void(GL_CALL*)(unsigned mask);

constexpr unsigned glFramebuffer = 0x8D40;
constexpr unsigned glReadFramebuffer = 0x8CA8;
constexpr unsigned glDrawFramebuffer = 0x8CA9;
constexpr unsigned glRenderbuffer = 0x8D41;
constexpr unsigned glRgba8 = 0x8058;
constexpr unsigned glColorAttachment0 = 0x8CE0;
constexpr unsigned glFramebufferComplete = 0x8CD5;
constexpr unsigned glColorBufferBit = 0x4000;
constexpr unsigned glLinear = 0x2601;
constexpr unsigned glNearest = 0x2600;

struct Picture {
    unsigned framebuffer;
    int width, height;
    GlBindObject bindFramebuffer;
    GlBlitFramebuffer blitFramebuffer;
    GlClearColor clearColor;
    GlClear clear;
};

Picture picture;

template <class Procedure>
Procedure glProcedure(const char* name) {
    return reinterpret_cast<Procedure>(platformGlProcedure(name));
}

}  // namespace

PictureRectangle fitPicture(int width, int height, int windowWidth, int windowHeight) {
    const long long w = width, h = height;
    long long shownWidth = windowWidth, shownHeight = windowWidth * h / w;
    if (shownHeight > windowHeight) {
        shownHeight = windowHeight;
        shownWidth = windowHeight * w / h;
    }
    return {static_cast<int>((windowWidth - shownWidth) / 2), static_cast<int>((windowHeight - shownHeight) / 2),
            static_cast<int>(shownWidth), static_cast<int>(shownHeight)};
}

const char* openPicture(int width, int height) {
    const auto genFramebuffers = glProcedure<GlGenObjects>("glGenFramebuffers");
    const auto genRenderbuffers = glProcedure<GlGenObjects>("glGenRenderbuffers");
    const auto bindRenderbuffer = glProcedure<GlBindObject>("glBindRenderbuffer");
    const auto renderbufferStorage = glProcedure<GlRenderbufferStorage>("glRenderbufferStorage");
    const auto framebufferRenderbuffer = glProcedure<GlFramebufferRenderbuffer>("glFramebufferRenderbuffer");
    const auto checkFramebufferStatus = glProcedure<GlCheckFramebufferStatus>("glCheckFramebufferStatus");
    const auto viewport = glProcedure<GlViewport>("glViewport");
    picture = {0,
               width,
               height,
               glProcedure<GlBindObject>("glBindFramebuffer"),
               glProcedure<GlBlitFramebuffer>("glBlitFramebuffer"),
               glProcedure<GlClearColor>("glClearColor"),
               glProcedure<GlClear>("glClear")};
    if (!genFramebuffers || !genRenderbuffers || !bindRenderbuffer || !renderbufferStorage ||
        !framebufferRenderbuffer || !checkFramebufferStatus || !viewport || !picture.bindFramebuffer ||
        !picture.blitFramebuffer || !picture.clearColor || !picture.clear)
        return "no framebuffer objects in the OpenGL context to draw the picture into";
    unsigned renderbuffer = 0;
    genRenderbuffers(1, &renderbuffer);
    bindRenderbuffer(glRenderbuffer, renderbuffer);
    renderbufferStorage(glRenderbuffer, glRgba8, width, height);
    genFramebuffers(1, &picture.framebuffer);
    picture.bindFramebuffer(glFramebuffer, picture.framebuffer);
    framebufferRenderbuffer(glFramebuffer, glColorAttachment0, glRenderbuffer, renderbuffer);
    if (checkFramebufferStatus(glFramebuffer) != glFramebufferComplete)
        return "no framebuffer of the build's size in the OpenGL context to draw the picture into";
    viewport(0, 0, width, height);
    return nullptr;
}

void showPicture(int drawnWidth, int drawnHeight, int windowWidth, int windowHeight) {
    // The smooth stretch reads half a pixel past the part drawn: the column
    // to its right and the row above it repeat its edges, so that nothing of
    // an earlier, larger frame shows along the picture's top and right.
    const int edgeWidth = drawnWidth < picture.width ? drawnWidth + 1 : drawnWidth;
    if (drawnWidth < picture.width)
        picture.blitFramebuffer(drawnWidth - 1, 0, drawnWidth, drawnHeight, drawnWidth, 0, edgeWidth, drawnHeight,
                                glColorBufferBit, glNearest);
    if (drawnHeight < picture.height)
        picture.blitFramebuffer(0, drawnHeight - 1, edgeWidth, drawnHeight, 0, drawnHeight, edgeWidth,
                                drawnHeight + 1, glColorBufferBit, glNearest);
    const PictureRectangle shown = fitPicture(picture.width, picture.height, windowWidth, windowHeight);
    picture.bindFramebuffer(glReadFramebuffer, picture.framebuffer);
    picture.bindFramebuffer(glDrawFramebuffer, 0);
    picture.clearColor(0, 0, 0, 1);
    picture.clear(glColorBufferBit);
    picture.blitFramebuffer(0, 0, drawnWidth, drawnHeight, shown.x, shown.y, shown.x + shown.width,
                            shown.y + shown.height, glColorBufferBit, glLinear);
}

void bindPicture() { picture.bindFramebuffer(glFramebuffer, picture.framebuffer); }
