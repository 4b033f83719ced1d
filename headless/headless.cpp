// Offscreen OpenGL renderer through EGL (see headless.h for its use).
// Display: Mesa's surfaceless platform first, then the default display, then
// the first EGL device. Context: desktop OpenGL, compatibility profile, made
// current with no surface; all drawing goes to a framebuffer object.
#include "headless.h"

// Renderer::open finds a display, makes a context current without a surface, checks the scene's
// OpenGL requirements, and records the largest side a target may have and a text naming the
// driver. The context stays current for the renderer's life, so every later GL call here goes to
// it. setTarget must come before draw and the read methods: they use its framebuffer and its
// width_ and height_, which are zero before any target and after a failed one. draw passes a
// program the pattern time at uniform location 0 and a resolution at location 1, covers the
// viewport with one rectangle and blocks in glFinish, so timing the call times the whole frame.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl_requirements.h"

namespace headless {

namespace {

// eglGetError reports and clears the calling thread's last EGL error, so this must run straight
// after the call that failed; the code is printed in hex with at least four digits.
std::string eglErrorText() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "EGL error 0x%04X", static_cast<unsigned>(eglGetError()));
    return buffer;
}

// Tries the display kinds in order; returns an initialised display or
// EGL_NO_DISPLAY with the reasons in `why`.
EGLDisplay openDisplay(std::string& why) {
    // Asked of EGL_NO_DISPLAY, the extension list is the client's, which is where the platform
    // kinds are named.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // May be null; both platform branches below check it before use.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));

    // Each failure adds "kind: reason" to `why`, joined by "; ", e.g. "surfaceless: none; default:
    // EGL error ..." when neither initialises.
    auto tryInitialise = [&](EGLDisplay display, const char* kind) -> EGLDisplay {
        if (display == EGL_NO_DISPLAY) {
            why += std::string(why.empty() ? "" : "; ") + kind + ": none";
            return EGL_NO_DISPLAY;
        }
        EGLint major = 0, minor = 0;
        if (eglInitialize(display, &major, &minor)) return display;
        why += std::string(why.empty() ? "" : "; ") + kind + ": " + eglErrorText();
        return EGL_NO_DISPLAY;
    };

    if (getPlatformDisplay && glListHas(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = tryInitialise(
            getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), "surfaceless");
        if (d != EGL_NO_DISPLAY) return d;
    }
    {
        EGLDisplay d = tryInitialise(eglGetDisplay(EGL_DEFAULT_DISPLAY), "default");
        if (d != EGL_NO_DISPLAY) return d;
    }
    // At most eight devices are asked for; they are tried in order and the first that initialises
    // is kept.
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (getPlatformDisplay && queryDevices && glListHas(clientExtensions, "EGL_EXT_platform_device")) {
        EGLDeviceEXT devices[8];
        EGLint count = 0;
        if (queryDevices(8, devices, &count)) {
            for (EGLint i = 0; i < count; ++i) {
                EGLDisplay d =
                    tryInitialise(getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr), "device");
                if (d != EGL_NO_DISPLAY) return d;
            }
        }
    }
    return EGL_NO_DISPLAY;
}

}  // namespace

std::unique_ptr<Renderer> Renderer::open(std::string& error) {
    // Every early return below drops r, and the destructor then ends whatever display_ and
    // context_ already hold.
    std::unique_ptr<Renderer> r(new Renderer());

    std::string why;
    EGLDisplay display = openDisplay(why);
    if (display == EGL_NO_DISPLAY) {
        error = "no EGL display (" + why + ")";
        return nullptr;
    }
    r->display_ = display;

    // The bound API is per thread and decides which kind of context eglCreateContext makes, so it
    // must come first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "no compatibility context: EGL offers no desktop OpenGL (" + eglErrorText() + ")";
        return nullptr;
    }

    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!glListHas(displayExtensions, "EGL_KHR_surfaceless_context")) {
        error = "no compatibility context: the EGL display cannot make a context current without a surface";
        return nullptr;
    }

    // With EGL_KHR_no_config_context the context gets no config; otherwise any desktop-GL config
    // will do, and surface type 0 asks for no surface kind since none is ever made.
    EGLConfig config = nullptr;
    if (!glListHas(displayExtensions, "EGL_KHR_no_config_context")) {
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
            error = "no compatibility context: no EGL configuration for desktop OpenGL";
            return nullptr;
        }
    }

    const EGLint contextAttributes[] = {
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        error = "no compatibility context (" + eglErrorText() + ")";
        return nullptr;
    }
    r->context_ = context;
    // No draw or read surface; this rests on EGL_KHR_surfaceless_context, checked above.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        error = "no compatibility context: it cannot be made current (" + eglErrorText() + ")";
        return nullptr;
    }

    // The scene's own requirements, as the full-screen programs check them.
    const auto lookup = [](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); };
    if (const char* missing = missingGlRequirement(lookup)) {
        const char* version = glVersionText(lookup);
        error = std::string("the OpenGL context (") + (version ? version : "none") + ") offers no " + missing +
                "; the scene needs " + glRequirements;
        return nullptr;
    }
    // Kept untyped and cast back in buildProgram; looked up only once the requirements have
    // passed.
    r->createShaderProgramv_ = lookup("glCreateShaderProgramv");

    GLint renderbufferMax = 0, textureMax = 0, viewportMax[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferMax);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureMax);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportMax);
    // The smallest of the driver's limits, so a target that passes setTarget's check fits as
    // renderbuffer, texture and viewport alike.
    r->maxSize_ = std::min({renderbufferMax, textureMax, viewportMax[0], viewportMax[1]});

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    r->description_ = std::string(version ? version : "?") + ", " + (renderer ? renderer : "?");

    // Float targets must come back as written, not clamped to [0, 1].
    glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
    glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
    // Rows are read back tightly packed, which is what readImage's row arithmetic assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return r;
}

// The target is released while the context is still current, then the context is unbound and
// destroyed, then the display ended.
Renderer::~Renderer() {
    if (context_) {
        releaseTarget();
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    if (display_) eglTerminate(display_);
}

unsigned Renderer::buildProgram(const char* text, std::string& log) {
    auto createShaderProgramv = reinterpret_cast<PFNGLCREATESHADERPROGRAMVPROC>(createShaderProgramv_);
    // Compiles and links a one-stage fragment program in one call; compile failures show only as a
    // failed link.
    const GLuint program = createShaderProgramv(GL_FRAGMENT_SHADER, 1, &text);
    log.clear();
    if (program == 0) {
        log = "glCreateShaderProgramv returned no program";
        return 0;
    }
    // Compile errors surface only here: in the link status and the program's log.
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The length counts the terminating null, so 1 means an empty log; the resize trims any nulls
    // past the driver's text. A log is kept even when the program links.
    if (length > 1) {
        std::string text(static_cast<std::size_t>(length), '\0');
        glGetProgramInfoLog(program, length, nullptr, text.data());
        text.resize(std::strlen(text.c_str()));
        log = text;
    }
    if (!linked) {
        if (log.empty()) log = "the program did not link, and the driver gave no log";
        // A failed program is deleted and 0 returned, so callers can test the result alone.
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

void Renderer::releaseTarget() {
    // Zeroing the size as well makes draw and the read methods work on an empty target afterwards.
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
    framebuffer_ = renderbuffer_ = 0;
    width_ = height_ = 0;
}

bool Renderer::setTarget(int width, int height, TargetFormat format, std::string& error) {
    if (width <= 0 || height <= 0) {
        error = "the image size must be positive, not " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    if (width > maxSize_ || height > maxSize_) {
        error = "the image size " + std::to_string(width) + "x" + std::to_string(height) +
                " exceeds this driver's limit of " + std::to_string(maxSize_) + " pixels per side";
        return false;
    }
    // The old target goes first, so any failure below leaves no target rather than the previous
    // one.
    releaseTarget();
    glGenRenderbuffers(1, &renderbuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, format == TargetFormat::rgba8 ? GL_RGBA8 : GL_RGBA32F, width, height);
    // An allocation failure shows only as a GL error; the half-made target is released.
    if (glGetError() != GL_NO_ERROR) {
        releaseTarget();
        error = "the driver could not allocate a " + std::to_string(width) + "x" + std::to_string(height) + " image";
        return false;
    }
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        releaseTarget();
        error = "the driver cannot draw into a " + std::to_string(width) + "x" + std::to_string(height) +
                (format == TargetFormat::rgba8 ? " RGBA8" : " RGBA32F") + " framebuffer";
        return false;
    }
    // Drawing and reading both use the one colour attachment.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, width, height);
    width_ = width;
    height_ = height;
    return true;
}

// The program's uniforms must sit at locations 0 and 1; glRects from -1 to 1 covers all of clip
// space, so every pixel of the viewport is shaded once.
void Renderer::draw(unsigned program, float patternTime, float resolutionX, float resolutionY) {
    glUseProgram(program);
    glUniform1f(0, patternTime);
    glUniform2f(1, resolutionX, resolutionY);
    glRects(-1, -1, 1, 1);
    glFinish();
}

// The resolution follows the current target, e.g. (640, 360) after setTarget(640, 360, ...).
void Renderer::draw(unsigned program, float patternTime) {
    draw(program, patternTime, static_cast<float>(width_), static_cast<float>(height_));
}

// GL returns the bottom row first; the copy flips it so output row y is input row height_-1-y,
// e.g. row 0 from row 359 at a height of 360.
std::vector<unsigned char> Renderer::readImage() const {
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    std::vector<unsigned char> bottomUp(row * static_cast<std::size_t>(height_));
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<unsigned char> topDown(bottomUp.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(&topDown[static_cast<std::size_t>(y) * row],
                    &bottomUp[static_cast<std::size_t>(height_ - 1 - y) * row], row);
    return topDown;
}

// Not flipped: the bottom row comes first, four floats per pixel; values exceed [0, 1] only
// because read clamping was turned off in open.
std::vector<float> Renderer::readFloats() const {
    std::vector<float> values(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, values.data());
    return values;
}

// Returns -1 for a name that is absent or optimised away, as glGetUniformLocation does.
int Renderer::uniformLocation(unsigned program, const char* name) const {
    return glGetUniformLocation(program, name);
}

int Renderer::activeUniformCount(unsigned program) const {
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    return count;
}

}  // namespace headless
