// The picture's framebuffer, shared by the backends: the piece draws into a
// framebuffer of the build's size (its lower left part, smaller where the
// frame rate asks for it), and at present time the part drawn is stretched
// smoothly into the middle of the window at the largest size that keeps the
// build's shape, the rest black. Its GL calls come from the shell's table
// (gl_functions.h), which openPicture loads from the context just made current.
//
//     if (const char* missing = openPicture(1280, 720)) fail(missing);
//     each frame, once drawn:
//     showPicture(drawnWidth, drawnHeight, windowWidth, windowHeight);
//     swap the window's buffers, then bindPicture();
#pragma once

// Where the picture goes in a window: x, y from its lower left corner.
struct PictureRectangle {
    int x, y, width, height;
};

// The largest rectangle of width x height's shape in the middle of the window.
PictureRectangle fitPicture(int width, int height, int windowWidth, int windowHeight);

// Loads the shell's GL table from the current context, then makes a
// framebuffer of width x height, bound for drawing, its viewport the whole;
// null, or one line saying what the context lacks.
const char* openPicture(int width, int height);

// Blits the lower left drawnWidth x drawnHeight of the picture into the
// window's back buffer (bound for drawing from then until bindPicture); the
// picture's framebuffer is bound for both reading and drawing when called.
void showPicture(int drawnWidth, int drawnHeight, int windowWidth, int windowHeight);

// Binds the picture's framebuffer for drawing again, after the swap.
void bindPicture();
