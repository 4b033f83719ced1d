/*
 * Keeps one offscreen RGBA8 framebuffer of the build's size and carries its drawn part to the
 * window. openPicture must come first: it loads the GL table and sets the framebuffer name and
 * size that showPicture and bindPicture use. Each frame, showPicture pads the drawn part's edges,
 * clears the window's buffer black and stretches the part into fitPicture's rectangle; after the
 * swap, bindPicture makes the picture the drawing target again.
 */
#include "picture.h"

#include "gl_functions.h"

namespace {

// GL's enum values for these names, spelled out since the shell includes no GL header.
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

// The framebuffer and its size.
unsigned framebuffer;
int pictureWidth, pictureHeight;

}  // namespace

PictureRectangle fitPicture(int width, int height, int windowWidth, int windowHeight) {
    const long long w = width, h = height;
    // Widened to 64 bits so windowWidth * height cannot overflow int. The picture is first fitted
    // to the window's width, then to its height if that is too tall: 1280x720 in a 1920x1200
    // window gives 1920x1080 at (0, 60).
    long long shownWidth = windowWidth, shownHeight = windowWidth * h / w;
    if (shownHeight > windowHeight) {
        shownHeight = windowHeight;
        shownWidth = windowHeight * w / h;
    }
    return {static_cast<int>((windowWidth - shownWidth) / 2), static_cast<int>((windowHeight - shownHeight) / 2),
            static_cast<int>(shownWidth), static_cast<int>(shownHeight)};
}

const char* openPicture(int width, int height) {
    loadGlFunctions();
    // Every entry this file calls is checked before any of them is used.
    if (!gl.genFramebuffers || !gl.genRenderbuffers || !gl.bindRenderbuffer || !gl.renderbufferStorage ||
        !gl.framebufferRenderbuffer || !gl.checkFramebufferStatus || !gl.viewport || !gl.bindFramebuffer ||
        !gl.blitFramebuffer || !gl.clearColor || !gl.clear)
        return "no framebuffer objects in the OpenGL context to draw the picture into";
    pictureWidth = width;
    pictureHeight = height;
    unsigned renderbuffer = 0;
    gl.genRenderbuffers(1, &renderbuffer);
    gl.bindRenderbuffer(glRenderbuffer, renderbuffer);
    gl.renderbufferStorage(glRenderbuffer, glRgba8, width, height);
    gl.genFramebuffers(1, &framebuffer);
    // GL_FRAMEBUFFER binds it for both reading and drawing, the state showPicture expects.
    gl.bindFramebuffer(glFramebuffer, framebuffer);
    gl.framebufferRenderbuffer(glFramebuffer, glColorAttachment0, glRenderbuffer, renderbuffer);
    if (gl.checkFramebufferStatus(glFramebuffer) != glFramebufferComplete)
        return "no framebuffer of the build's size in the OpenGL context to draw the picture into";
    gl.viewport(0, 0, width, height);
    return nullptr;
}

void showPicture(int drawnWidth, int drawnHeight, int windowWidth, int windowHeight) {
    // The smooth stretch reads half a pixel past the part drawn: the column
    // to its right and the row above it repeat its edges, so that nothing of
    // an earlier, larger frame shows along the picture's top and right.
    const int edgeWidth = drawnWidth < pictureWidth ? drawnWidth + 1 : drawnWidth;
    if (drawnWidth < pictureWidth)
        gl.blitFramebuffer(drawnWidth - 1, 0, drawnWidth, drawnHeight, drawnWidth, 0, edgeWidth, drawnHeight,
                                glColorBufferBit, glNearest);
    // This row copy spans edgeWidth columns, so the corner beside the padding column is filled
    // too: drawn 640x360 in a 1280x720 picture copies column 639 to 640, then row 359, 641 wide,
    // to row 360.
    if (drawnHeight < pictureHeight)
        gl.blitFramebuffer(0, drawnHeight - 1, edgeWidth, drawnHeight, 0, drawnHeight, edgeWidth,
                                drawnHeight + 1, glColorBufferBit, glNearest);
    const PictureRectangle shown = fitPicture(pictureWidth, pictureHeight, windowWidth, windowHeight);
    gl.bindFramebuffer(glReadFramebuffer, framebuffer);
    gl.bindFramebuffer(glDrawFramebuffer, 0);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(glColorBufferBit);
    gl.blitFramebuffer(0, 0, drawnWidth, drawnHeight, shown.x, shown.y, shown.x + shown.width,
                            shown.y + shown.height, glColorBufferBit, glLinear);
}

void bindPicture() { gl.bindFramebuffer(glFramebuffer, framebuffer); }
