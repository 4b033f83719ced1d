// The GL entry points the shell calls, reached through platformGlProcedure:
// their types, the one table of those it keeps, and the lookup by name of
// those it does not. The shell needs no GL header: it names its few types and
// constants itself.
//
// The table holds what the shell treats as linked: OpenGL 1.0's glRects and
// glViewport, and the picture's framebuffer calls (picture.h). It is loaded
// once, when the window's context has just been made current (openPicture
// does it; the tests' fake platform in its platformOpenWindow).
//
// The scene program's entry points are the exception, kept so on purpose:
// the piece reaches each by name at every use and holds no pointer to it
// (glCreateShaderProgramv once at start-up; glUseProgram, glUniform1f and
// glUniform2f in every frame), which its tests hold it to
// (tests/shell/piece_test.cpp).
//
//   loadGlFunctions();
//   gl.viewport(0, 0, width, height);
//   glProcedure<GlUseProgram>("glUseProgram")(program);
#pragma once

#include "gl_requirements.h"
#include "platform.h"

using GlCreateShaderProgramv = unsigned(GL_CALL*)(unsigned type, int count, const char* const* texts);
using GlGetProgramiv = void(GL_CALL*)(unsigned program, unsigned name, int* value);
using GlGetProgramInfoLog = void(GL_CALL*)(unsigned program, int size, int* length, char* log);
using GlUseProgram = void(GL_CALL*)(unsigned program);
using GlUniform1f = void(GL_CALL*)(int location, float value);
using GlUniform2f = void(GL_CALL*)(int location, float x, float y);
using GlRects = void(GL_CALL*)(short x1, short y1, short x2, short y2);
using GlViewport = void(GL_CALL*)(int x, int y, int width, int height);
using GlGenObjects = void(GL_CALL*)(int count, unsigned* names);
using GlBindObject = void(GL_CALL*)(unsigned target, unsigned name);
using GlRenderbufferStorage = void(GL_CALL*)(unsigned target, unsigned format, int width, int height);
using GlFramebufferRenderbuffer = void(GL_CALL*)(unsigned target, unsigned attachment, unsigned renderbufferTarget,
                                                 unsigned renderbuffer);
using GlCheckFramebufferStatus = unsigned(GL_CALL*)(unsigned target);
using GlBlitFramebuffer = void(GL_CALL*)(int sx0, int sy0, int sx1, int sy1, int dx0, int dy0, int dx1, int dy1,
                                         unsigned mask, unsigned filter);
using GlClearColor = void(GL_CALL*)(float red, float green, float blue, float alpha);
using GlClear = void(GL_CALL*)(unsigned mask);

// The entry point of that name in the current context, as its type; null
// where the context has none.
template <class Procedure>
Procedure glProcedure(const char* name) {
    return reinterpret_cast<Procedure>(platformGlProcedure(name));
}

// Each entry null where the context lacks it.
struct GlFunctions {
    GlRects rects;
    GlViewport viewport;
    GlGenObjects genFramebuffers;
    GlGenObjects genRenderbuffers;
    GlBindObject bindFramebuffer;
    GlBindObject bindRenderbuffer;
    GlRenderbufferStorage renderbufferStorage;
    GlFramebufferRenderbuffer framebufferRenderbuffer;
    GlCheckFramebufferStatus checkFramebufferStatus;
    GlBlitFramebuffer blitFramebuffer;
    GlClearColor clearColor;
    GlClear clear;
};

inline GlFunctions gl;

// Fills `gl` from the current context.
inline void loadGlFunctions() {
    gl = {
        .rects = glProcedure<GlRects>("glRects"),
        .viewport = glProcedure<GlViewport>("glViewport"),
        .genFramebuffers = glProcedure<GlGenObjects>("glGenFramebuffers"),
        .genRenderbuffers = glProcedure<GlGenObjects>("glGenRenderbuffers"),
        .bindFramebuffer = glProcedure<GlBindObject>("glBindFramebuffer"),
        .bindRenderbuffer = glProcedure<GlBindObject>("glBindRenderbuffer"),
        .renderbufferStorage = glProcedure<GlRenderbufferStorage>("glRenderbufferStorage"),
        .framebufferRenderbuffer = glProcedure<GlFramebufferRenderbuffer>("glFramebufferRenderbuffer"),
        .checkFramebufferStatus = glProcedure<GlCheckFramebufferStatus>("glCheckFramebufferStatus"),
        .blitFramebuffer = glProcedure<GlBlitFramebuffer>("glBlitFramebuffer"),
        .clearColor = glProcedure<GlClearColor>("glClearColor"),
        .clear = glProcedure<GlClear>("glClear"),
    };
}
