// The scene shader: one GLSL 330 fragment shader text, NUL-terminated,
// embedded from scene.frag at build time. Uniform `v` (pattern time) sits at
// location 0, `z` (resolution) at location 1; the output is `f`.
#pragma once

extern const char sceneShaderText[];
