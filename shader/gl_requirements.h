// What an OpenGL context must offer for the scene to be built and drawn the
// piece's way, stated once for the full-screen programs and the headless
// renderer: a compatibility profile (for the legacy glRects),
// glCreateShaderProgramv (OpenGL 4.1 or GL_ARB_separate_shader_objects) and
// the uniform setters. The profile is asked for, not guessed from the entry
// points: some drivers hand out an entry point for any name.
//
//   const char* version = glVersionText(lookup);    // null: no current context
//   if (const char* missing = missingGlRequirement(lookup))
//       "the OpenGL context (<version>) offers no <missing>; ... needs <glRequirements>"
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

// The calling convention of GL entry points called through pointers.
#if defined(_WIN32) && !defined(_WIN64)
#define GL_CALL __stdcall
#else
#define GL_CALL
#endif

// A GL entry point of the current context by name, null when there is none
// (those of OpenGL 1.0 and 1.1 included).
using GlProcedureLookup = void* (*)(const char* name);

// What the messages say the scene needs.
inline constexpr const char* glRequirements =
    "OpenGL 4.1 or GL_ARB_separate_shader_objects in a compatibility profile";

// The current context's version text ("4.5 (Compatibility Profile) Mesa ..."),
// or null when there is no current context.
inline const char* glVersionText(GlProcedureLookup lookup) {
    using GetString = const unsigned char*(GL_CALL*)(unsigned name);
    const auto getString = reinterpret_cast<GetString>(lookup("glGetString"));
    return getString ? reinterpret_cast<const char*>(getString(0x1F02)) : nullptr;  // GL_VERSION
}

// Whether `name` stands whole in the space-separated `list`.
inline bool glListHas(const char* list, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* p = list; list && (p = std::strstr(p, name)) != nullptr; p += length) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    }
    return false;
}

// Null when the current context offers all the scene needs; else what it
// lacks first: "current OpenGL context", "compatibility profile",
// "glCreateShaderProgramv", "glUseProgram", "glUniform1f", "glUniform2f" or
// "glRects".
inline const char* missingGlRequirement(GlProcedureLookup lookup) {
    using GetString = const unsigned char*(GL_CALL*)(unsigned name);
    using GetIntegerv = void(GL_CALL*)(unsigned name, int* value);
    constexpr unsigned extensionsName = 0x1F03;          // GL_EXTENSIONS
    constexpr unsigned profileMaskName = 0x9126;         // GL_CONTEXT_PROFILE_MASK
    constexpr int compatibilityProfileBit = 0x2;         // GL_CONTEXT_COMPATIBILITY_PROFILE_BIT
    const char* version = glVersionText(lookup);
    if (!version) return "current OpenGL context";
    int major = 0, minor = 0;
    std::sscanf(version, "%d.%d", &major, &minor);
    int profile = compatibilityProfileBit;  // what every context before 3.2 is
    if (major > 3 || (major == 3 && minor >= 2)) {
        const auto getIntegerv = reinterpret_cast<GetIntegerv>(lookup("glGetIntegerv"));
        profile = 0;
        if (getIntegerv) getIntegerv(profileMaskName, &profile);
    }
    const auto getString = reinterpret_cast<GetString>(lookup("glGetString"));
    const bool separable = major > 4 || (major == 4 && minor >= 1) ||
                           glListHas(reinterpret_cast<const char*>(getString(extensionsName)),
                                     "GL_ARB_separate_shader_objects");
    if (!(profile & compatibilityProfileBit)) return "compatibility profile";
    if (!separable) return "glCreateShaderProgramv";
    for (const char* name : {"glCreateShaderProgramv", "glUseProgram", "glUniform1f", "glUniform2f", "glRects"})
        if (!lookup(name)) return name;
    return nullptr;
}
