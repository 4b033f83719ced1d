// One headless GL context per test binary, opened on first use and shared by
// every test in it, with the programs it has built: each distinct shader text
// costs a long compile on llvmpipe, so the tests build as few as they can and
// reuse them.
#pragma once

#include <string>

#include "headless.h"

namespace shadertest {

struct GlSession {
    headless::Renderer* renderer = nullptr;  // null when no context could be had
    std::string error;                       // why, in one line
};

// The shared context; a test that gets a null renderer should fail with `error`.
GlSession& glSession();

// Builds `text` once per binary and returns the program (0 with the driver's
// log in `log` when it does not build).
unsigned programFor(const std::string& text, std::string& log);

// The scene shader text with its `main` renamed to sceneMain, followed by
// `appendix` (which defines the test's own main). The rename is placed after
// the text's leading preprocessor lines (#version, #extension).
std::string wrapSceneText(const std::string& sceneText, const std::string& appendix);

}  // namespace shadertest
