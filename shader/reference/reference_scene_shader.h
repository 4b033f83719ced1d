// The scene shader as it was before its speed work, kept verbatim in
// reference_scene.frag: the picture that the fast text must reproduce. Embedded
// for the equality test and the shader benchmark only; the programs of the
// piece embed scene.frag alone.
#pragma once

extern const char referenceSceneShaderText[];
