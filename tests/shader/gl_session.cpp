// Shared headless GL context and program cache for the shader tests.
#include "gl_session.h"

#include <map>
#include <memory>

namespace shadertest {

// The context is opened at most once per process, even when opening fails. opened is set first, so
// a failed open is not retried and session.error keeps its reason. owner keeps the renderer alive,
// and session.renderer only points at it.
GlSession& glSession() {
    static GlSession session;
    static std::unique_ptr<headless::Renderer> owner;
    static bool opened = false;
    if (!opened) {
        opened = true;
        owner = headless::Renderer::open(session.error);
        session.renderer = owner.get();
    }
    return session;
}

unsigned programFor(const std::string& text, std::string& log) {
    // Keyed on the full text, and failures are cached too: a broken text costs one compile and
    // returns 0 with the same log every time. With no renderer, 0 and an empty log are cached.
    static std::map<std::string, std::pair<unsigned, std::string>> built;
    auto found = built.find(text);
    if (found == built.end()) {
        std::string buildLog;
        unsigned program = 0;
        if (auto* renderer = glSession().renderer) program = renderer->buildProgram(text.c_str(), buildLog);
        found = built.emplace(text, std::make_pair(program, buildLog)).first;
    }
    log = found->second.second;
    return found->second.first;
}

std::string wrapSceneText(const std::string& sceneText, const std::string& appendix) {
    std::size_t end = 0;
    // Skips every leading line that begins with '#'.
    while (end < sceneText.size() && sceneText[end] == '#') {
        const std::size_t newline = sceneText.find('\n', end);
        end = newline == std::string::npos ? sceneText.size() : newline + 1;
    }
    return sceneText.substr(0, end) + "#define main sceneMain\n" + sceneText.substr(end) + "\n#undef main\n" +
           appendix;
}

}  // namespace shadertest
