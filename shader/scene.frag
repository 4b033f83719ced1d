#version 330
#extension GL_ARB_explicit_uniform_location : enable
// tarnwick's scene: a four-legged creature walking over sand dunes, leaving a
// trail of footprints, seen through a fixed sequence of eight-second shots.
// One fragment shader run for every pixel of one full-screen rectangle; every
// frame is a pure function of pattern time `v` and the resolution `z`.
// Read top to bottom: interface and globals, the noise and distance toolkit,
// the creature's rig and body, the ground, the world, marching and light, and
// last `main` with the shot timeline.
//
// Speed on a CPU rasteriser: a group of neighbouring pixels runs both sides of
// every `if` in lockstep, and only a loop stops early, once all of them are
// done. So the costly parts run in loops that turn as often as the neediest
// pixel of the group needs (the creature's evaluations in creatureLayer, the
// layered steps in trace), and cheap lower bounds decide what a step needs;
// each bound proves that what it leaves out would not change the result.
// Two more facts shape the code: a loop's body runs at least once, even where
// no pixel of the group needs it, and all of it, every turn; and the compiler
// folds constants into a point it knows (p plus a constant), so the same call
// on a point chosen at run time may round differently. Work is therefore left
// out by a test in front of an unchanged call; where a call is shared, its point
// is formed as the compiler forms a known one (creatureLayer's base + offset).

layout(location = 0) uniform float v;  // pattern time: playback position / 88200
layout(location = 1) uniform vec2 z;   // resolution in pixels
out vec4 f;

const vec3 sandColour = vec3(0.86, 0.7, 0.5);
const vec3 discColour = vec3(0.6, 0.3, 0.2);
const vec3 creatureColour = vec3(0.6, 0.5, 0.4);

// Per-pixel globals: `main` sets them before marching, the geometry reads them.
int sceneMode = 0;       // 1: one creature; 2: a second creature follows 25 units behind
float exposure;
float gaitPhase;         // walk phase in radians
vec3 creaturePos;
float discsOn = 0.0;
float dissolve = 0.0;    // 0 to 1: how far the second creature has come apart
vec3 rayDir;
vec3 lightPos;
vec3 joints[16];         // the posed skeleton, written by poseRig
vec2 jointsLow;          // (y, z) corners of the box around the posed joints,
vec2 jointsHigh;         // also written by poseRig
vec4 earBall;            // the ear's lens lies in this ball (centre, radius), by poseRig

// A flank plate of torsoTriangles with what its distance needs of the pose alone,
// worked out once per pixel by poseRig in triangleDist's own terms.
struct Plate {
    vec3 a, b, c;
    vec3 ba, cb, ac, nrm;
    vec3 sideBA, sideCB, sideAC;  // cross(ba, nrm), cross(cb, nrm), cross(ac, nrm)
    vec4 lengths2;                // dot2 of ba, cb, ac and nrm
};
Plate plates[3];

// Work counters, only in the profiling build, which defines SCENE_COUNTERS (1 or 2,
// the page of counters that `main` writes instead of the colour): per ray kind
// (view, normal, shadow), the evaluations of each layer of the world.
#ifdef SCENE_COUNTERS
const int duneWork = 0, printWork = 1, bodyWork = 2, furWork = 3;
int workKind = 0;  // 0 the view ray, 1 the scene normal, 2 the shadow ray
int work[12] = int[12](0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
int raySteps[3] = int[3](0, 0, 0);
int shadowInside[2] = int[2](0, 0);  // shadow samples inside a body that take the fur's taps: depth < 0.1, >= 0.1
#define COUNT_WORK(layer) work[4 * workKind + (layer)]++
#define COUNT_STEP() raySteps[workKind]++
#define SET_WORK_KIND(kind) workKind = (kind)
#else
#define COUNT_WORK(layer)
#define COUNT_STEP()
#define SET_WORK_KIND(kind)
#endif

// ---- Noise and distance toolkit ---------------------------------------------

vec2 hash2(vec2 p) {
    vec2 h = vec2(dot(p, vec2(127.1, 311.7)), dot(p, vec2(269.5, 183.3)));
    return -1.0 + 2.0 * fract(sin(h) * 43758.5453123);
}

float simplexNoise(vec2 p) {
    const float skew = 0.366025;
    const float unskew = 0.211324;
    vec2 i = floor(p + (p.x + p.y) * skew);
    vec2 x0 = p - i + (i.x + i.y) * unskew;
    vec2 o = x0.x < x0.y ? vec2(0.0, 1.0) : vec2(1.0, 0.0);  // step(x0.y, x0.x): ties take (1, 0)
    vec2 x1 = x0 - o + unskew;
    vec2 x2 = x0 - 1.0 + 0.422648;
    vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x1, x1), dot(x2, x2)), 0.0);
    m = m * m;
    m = m * m;
    return 70.0 * (m.x * dot(x0, hash2(i)) + m.y * dot(x1, hash2(i + o)) + m.z * dot(x2, hash2(i + 1.0)));
}

// Quadratic polynomial smooth minimum: min(a, b) once |a - b| >= k.
float smoothUnion(float a, float b, float k) {
    float h = clamp(0.5 + 0.5 * (b - a) / k, 0.0, 1.0);
    return mix(b, a, h) - k * h * (1.0 - h);
}

// Cuts the solid `cutter` away from the solid `kept`.
float smoothSubtract(float cutter, float kept, float k) {
    float h = clamp(0.5 - 0.5 * (kept + cutter) / k, 0.0, 1.0);
    return mix(kept, -cutter, h) + k * h * (1.0 - h);
}

float sphereDist(vec3 p, vec3 centre, float radius) {
    return length(p - centre) - radius;
}

float dot2(vec3 w) {
    return dot(w, w);
}

// Exact unsigned distance to a flat triangle: a plate of no thickness.
float triangleDist(vec3 p, vec3 a, vec3 b, vec3 c) {
    vec3 ba = b - a, pa = p - a;
    vec3 cb = c - b, pb = p - b;
    vec3 ac = a - c, pc = p - c;
    vec3 nrm = cross(ba, ac);
    float inside = sign(dot(cross(ba, nrm), pa)) + sign(dot(cross(cb, nrm), pb)) + sign(dot(cross(ac, nrm), pc));
    if (inside < 2.0)
        return sqrt(min(min(dot2(ba * clamp(dot(ba, pa) / dot2(ba), 0.0, 1.0) - pa),
                            dot2(cb * clamp(dot(cb, pb) / dot2(cb), 0.0, 1.0) - pb)),
                        dot2(ac * clamp(dot(ac, pc) / dot2(ac), 0.0, 1.0) - pc)));
    return sqrt(dot(nrm, pa) * dot(nrm, pa) / dot2(nrm));
}

// A lens turned about the axis from tip a to tip b, radius `width` at its middle.
float vesicaDist(vec3 p, vec3 a, vec3 b, float width) {
    vec3 c = (a + b) * 0.5;
    float l = length(b - a);
    vec3 u = (b - a) / l;
    float y = dot(p - c, u);
    vec2 q = vec2(length(p - c - y * u), abs(y));
    float r = 0.5 * l;
    float e = 0.5 * (r * r - width * width) / width;
    vec3 h = (r * q.x < e * (q.y - r)) ? vec3(0.0, r, 0.0) : vec3(-e, 0.0, e + width);
    return length(q - h.xy) - h.z;
}

// Capsule of radius 0.2 from a to b.
float limbDist(vec3 p, vec3 a, vec3 b) {
    vec3 pa = p - a, ba = b - a;
    float t = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * t) - 0.2;
}

// Segment whose radius narrows from 0.65 at a to 0.1 at b.
float taperedLimbDist(vec3 p, vec3 a, vec3 b) {
    vec3 pa = p - a, ba = b - a;
    float t = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * t) - mix(0.65, 0.1, t);
}

// At equal distances the second sample wins.
vec4 nearestOf(vec4 a, vec4 b) {
    return a.w < b.w ? a : b;
}

// Turns the first axis toward the second by `angle`.
mat2 rotation2(float angle) {
    return mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
}

// ---- Creature rig and body --------------------------------------------------
// The skeleton lies in the plane x = 0 of creature space as (z, y) pairs; the
// head toward -z, the tail toward +z.

const vec2 restPose[16] = vec2[16](
    vec2(0.0, 5.0),    // 0  root, on the back above the hind legs
    vec2(-6.0, 6.0),   // 1  head base
    vec2(-8.2, 6.0),   // 2  snout tip
    vec2(-4.0, 4.0),   // 3  front leg, top
    vec2(-5.0, 2.5),   // 4  front knee
    vec2(-6.0, 1.5),   // 5  front foot
    vec2(6.0, 5.0),    // 6  tail tip
    vec2(1.0, 5.0),    // 7  hip and tail root
    vec2(2.0, 3.0),    // 8  hind knee
    vec2(2.5, 1.0),    // 9  hind ankle
    vec2(2.0, 0.0),    // 10 hind foot
    vec2(0.0, 0.0),    // 11 unused
    vec2(-6.5, 6.0),   // 12 ear root
    vec2(-6.0, 7.5),   // 13 ear tip
    vec2(-1.0, 4.0),   // 14 belly
    vec2(-8.0, 5.6));  // 15 jaw tip

// (parent, child): each child turns with everything above it.
const ivec2 boneChain[9] = ivec2[9](
    ivec2(0, 1), ivec2(1, 2), ivec2(1, 3), ivec2(3, 4), ivec2(4, 5),
    ivec2(0, 7), ivec2(7, 8), ivec2(8, 9), ivec2(9, 10));

// (parent, child, rotation taken): joints carried along without a turn of their own.
const ivec3 attachList[4] = ivec3[4](ivec3(1, 12, 1), ivec3(12, 13, 1), ivec3(0, 14, 0), ivec3(2, 15, 2));

const ivec2 limbPairs[6] = ivec2[6](ivec2(3, 4), ivec2(4, 5), ivec2(0, 7), ivec2(7, 8), ivec2(8, 9), ivec2(9, 10));

const ivec3 torsoTriangles[3] = ivec3[3](ivec3(0, 1, 14), ivec3(14, 1, 3), ivec3(14, 7, 0));

// Poses the skeleton for `gaitPhase` into `joints`, once per pixel.
void poseRig() {
    float phi = gaitPhase;
    vec2 posedJoints[16] = restPose;
    mat2 jointRot[12];
    for (int i = 0; i < 12; i++)
        jointRot[i] = mat2(1.0);
    jointRot[0] = rotation2(0.15 * (cos(phi) + 1.0));  // body pitch
    jointRot[2] = rotation2(0.1 * (cos(phi) - 1.0));   // head nod
    jointRot[4] = rotation2(1.0 - 0.8 * (cos(phi) + 1.0));
    jointRot[5] = rotation2(0.5 * (1.0 - cos(phi)));
    jointRot[7] = rotation2(-0.3 * sin(phi));
    jointRot[8] = rotation2(0.3 * cos(phi));
    jointRot[9] = rotation2(cos(phi));

    for (int i = 0; i < 9; i++) {
        int a = boneChain[i].x, b = boneChain[i].y;
        jointRot[b] = jointRot[b] * jointRot[a];
        posedJoints[b] = posedJoints[a] + jointRot[b] * (restPose[b] - restPose[a]);
    }
    for (int i = 0; i < 4; i++) {
        ivec3 link = attachList[i];
        posedJoints[link.y] = posedJoints[link.x] + jointRot[link.z] * (restPose[link.y] - restPose[link.x]);
    }

    float bob = 0.25 - 0.3 * sin(phi);
    for (int k = 0; k < 16; k++)
        joints[k] = vec3(0.0, posedJoints[k].y + bob, posedJoints[k].x);

    jointsLow = joints[0].yz;
    jointsHigh = joints[0].yz;
    for (int k = 1; k < 16; k++) {
        jointsLow = min(jointsLow, joints[k].yz);
        jointsHigh = max(jointsHigh, joints[k].yz);
    }

    // A lens, thinner than it is long, lies within half its length of its middle.
    earBall = vec4(0.5 * (joints[12] + joints[13]), 0.5 * length(joints[13] - joints[12]));

    for (int i = 0; i < 3; i++) {
        vec3 a = joints[torsoTriangles[i].x], b = joints[torsoTriangles[i].y], c = joints[torsoTriangles[i].z];
        vec3 ba = b - a, cb = c - b, ac = a - c;
        vec3 nrm = cross(ba, ac);
        plates[i] = Plate(a, b, c, ba, cb, ac, nrm, cross(ba, nrm), cross(cb, nrm), cross(ac, nrm),
                          vec4(dot2(ba), dot2(cb), dot2(ac), dot2(nrm)));
    }
}

// triangleDist(p, plate's a, b, c), step for step, split between the work that
// both sides of the body share and the work of one side. Every joint lies in the
// plane x = 0, so the plate's edges and their side normals have no x part and its
// normal nothing but x: the inside test and the edges' offsets from p, but for
// their x (-p.x), are the same for every p.x (the x terms are products with 0).
struct PlateSide {
    bool inside;
    vec2 offsetBA, offsetCB, offsetAC;  // the y and z of each edge's nearest point less p
};

PlateSide plateSide(vec2 pyz, Plate t) {
    vec3 p = vec3(0.0, pyz);
    vec3 pa = p - t.a, pb = p - t.b, pc = p - t.c;
    float inside = sign(dot(t.sideBA, pa)) + sign(dot(t.sideCB, pb)) + sign(dot(t.sideAC, pc));
    return PlateSide(inside >= 2.0,
                     (t.ba * clamp(dot(t.ba, pa) / t.lengths2.x, 0.0, 1.0) - pa).yz,
                     (t.cb * clamp(dot(t.cb, pb) / t.lengths2.y, 0.0, 1.0) - pb).yz,
                     (t.ac * clamp(dot(t.ac, pc) / t.lengths2.z, 0.0, 1.0) - pc).yz);
}

float plateDist(vec3 p, Plate t, PlateSide s) {
    if (!s.inside)
        return sqrt(min(min(dot2(vec3(-p.x, s.offsetBA)), dot2(vec3(-p.x, s.offsetCB))),
                        dot2(vec3(-p.x, s.offsetAC))));
    return sqrt(dot(t.nrm, p - t.a) * dot(t.nrm, p - t.a) / t.lengths2.w);
}

// Signed distance from a creature-space point to the posed body.
float creatureDist(vec3 q) {
    const vec3 o = vec3(0.5, 0.0, 0.0);
    float d = 1e20;

    // Head: two cones toward the snout, two toward the jaw.
    d = smoothUnion(d, taperedLimbDist(q, joints[1] - o, joints[2] - 0.2 * o), 0.2);
    d = smoothUnion(d, taperedLimbDist(q, joints[1] + o, joints[2] + 0.2 * o), 0.2);
    d = smoothUnion(d, taperedLimbDist(q, joints[1], joints[15] - 0.2 * o), 0.2);
    d = smoothUnion(d, taperedLimbDist(q, joints[1], joints[15] + 0.2 * o), 0.2);

    // Ears: one thin lens, seen from either side. The lens formula is an exact
    // signed distance, so it is at least the distance to the ball around the lens
    // (less 0.01 for rounding); where that is not below d, min keeps d as it is.
    if (length(q - o - earBall.xyz) - earBall.w - 0.01 < d)
        d = min(d, vesicaDist(q - o, joints[12], joints[13], 0.03));
    if (length(q + o - earBall.xyz) - earBall.w - 0.01 < d)
        d = min(d, vesicaDist(q + o, joints[12], joints[13], 0.03));

    // Tail: its tip sways with the distance from the root, so it bends in a wave.
    float s = 0.3 * length(q - joints[0]);
    vec3 tailTip = joints[6] + vec3(0.0, 0.3 * s * sin(3.0 * (v + s)), 0.0);
    d = smoothUnion(d, vesicaDist(q, joints[7], tailTip, 0.3), 0.3);

    // Legs and flank plates, copied to both sides, feet closer than flanks.
    PlateSide flanks[3];
    for (int i = 0; i < 3; i++)
        flanks[i] = plateSide(q.yz, plates[i]);
    for (int side = -1; side <= 1; side += 2) {
        vec3 bent = vec3(q.x + float(side) * sin(0.1 * q.y + 0.3), q.y, q.z);
        for (int i = 0; i < 6; i++)
            d = smoothUnion(d, limbDist(bent, joints[limbPairs[i].x], joints[limbPairs[i].y]), 0.2);
        for (int i = 0; i < 3; i++)
            d = smoothUnion(d, plateDist(bent, plates[i], flanks[i]), 0.1);
    }

    // Crest, eyes, then large blends that fill neck, chest, belly and rump.
    d = smoothUnion(d, sphereDist(q, mix(joints[1], joints[13], 0.5), 0.0), 0.35);
    vec3 eyeLine = mix(joints[2], joints[1], 0.5);
    d = smoothUnion(d, sphereDist(q, eyeLine + vec3(0.25, 0.5, 0.0), 0.15), 0.35);
    d = smoothUnion(d, sphereDist(q, eyeLine + vec3(-0.25, 0.5, 0.0), 0.15), 0.35);
    d = smoothUnion(d, sphereDist(q, joints[1], 0.25), 2.0);
    d = smoothUnion(d, sphereDist(q, mix(joints[0], joints[14], 0.4), 0.5), 3.0);
    d = smoothUnion(d, sphereDist(q, mix(joints[14], joints[1], 0.6) + vec3(0.0, 0.5, 0.0), 0.5), 3.0);
    d = smoothUnion(d, sphereDist(q, mix(joints[0], joints[7], 0.7), 0.7), 2.0);
    return d;
}

// How far the fur moves a body per unit of its amount: 0.05 times the greatest
// |simplexNoise|, which its triplanar mix keeps. With gradients in [-1, 1]^2, a
// corner adds at most 70 (0.5 - r^2)^4 (|x| + |y|); over a whole cell the three
// corners' sum peaks below 1.0 (found on a fine grid, with its slope as margin);
// 1.05 leaves room for the rounding of large arguments.
const float furReach = 0.05 * 1.05;

// A lower bound of creatureDist at q, with the fur of the given amount. Each shape's
// value is at least its core's distance (point, segment, triangle; the lens formula
// is exact outside) less its radius, at most 1.2 beyond the joints' box B: cones
// 0.5 + 0.65, eyes 0.56 + 0.15, legs and flanks bent by up to 1 plus 0.2; the tail's
// tip also sways by up to 0.09 |q - joint 0|. The smooth unions take at most
// sum(k) / 4 = 3.7875, the fur furReach * amount; 0.01 is for rounding.
float creatureLowerBound(vec3 q, float furAmount) {
    float boxDist = length(vec3(q.x, max(max(jointsLow - q.yz, q.yz - jointsHigh), 0.0)));
    return boxDist - 0.09 * length(q - joints[0]) - 1.2 - 3.7875 - furReach * furAmount - 0.01;
}

// ---- Ground: dunes, footprints and discs ------------------------------------

// How far the dune surface lies below y = 0 at (p.x, p.z).
float terrainHeight(vec3 p) {
    float n = 0.02 * simplexNoise(p.xz) + 0.4 * simplexNoise(0.1 * p.xz);
    float ridge = n * smoothstep(0.02, 0.03, n) + 0.2 * n;
    return ridge * (sin(0.2 * p.z) + 0.2);
}

// One print in print space (x sideways, y up from the surface, toes toward +z).
float footprintDist(vec3 q) {
    float pad = triangleDist(q, vec3(0.0, 0.05, 0.0), vec3(0.12, -0.01, -0.2), vec3(-0.12, -0.01, -0.2)) - 0.1;
    float d = smoothSubtract(sphereDist(q, vec3(0.0, 0.0, -0.4), 0.1), pad, 0.1);
    const vec3 ball = vec3(0.0, 0.0, 0.1);
    for (int side = -1; side <= 1; side += 2) {
        float sx = float(side);
        vec3 outer = vec3(0.24 * sx, 0.0, -0.08);
        vec3 inner = vec3(0.1 * sx, 0.0, 0.1);
        vec3 toe = vec3(0.05 * sx, 0.0, 0.28);
        vec3 tip = vec3(-0.015 * sx, 0.0, 0.1);
        d = min(d, vesicaDist(q, outer, outer + toe, 0.06));
        d = min(d, vesicaDist(q, inner, inner + toe, 0.06));
        d = min(d, vesicaDist(q, outer + toe, outer + toe + tip, 0.04));
        d = min(d, vesicaDist(q, inner + toe, inner + toe + tip, 0.04));
        d = smoothUnion(d, sphereDist(q, outer + ball, 0.05), 0.1);
        d = smoothUnion(d, sphereDist(q, inner + ball, 0.05), 0.1);
    }
    return d;
}

// The plain dune at p: sand, and the height above the dune surface.
vec4 duneSample(vec3 p) {
    COUNT_WORK(duneWork);
    return vec4(sandColour, p.y + terrainHeight(p));
}

// The first print of p's 3-unit cell in print space, h above the dune surface, with
// the cell and the print's sideways shift; the second print lies secondPrint from it.
const vec3 secondPrint = vec3(0.8, 0.0, -0.5);
vec3 firstPrintPoint(vec3 p, float h, out float cell, out float lateralShift) {
    cell = round(p.z / 3.0);
    lateralShift = 0.5 * cos(5.0 * cell);
    return vec3(p.x + lateralShift, h, p.z - 3.0 * cell - 0.5);
}

// Carves two prints per 3-unit cell behind the creature, with a disc beside them.
// base is duneSample(p).
vec4 groundLayer(vec3 p, vec4 base) {
    if (p.z > creaturePos.z)
        return base;
    COUNT_WORK(printWork);
    float h = base.w;  // p.y + terrainHeight(p)
    float cell, lateralShift;
    vec3 q1 = firstPrintPoint(p, h, cell, lateralShift);
    float d1 = footprintDist(q1);
    vec3 q2 = q1 + secondPrint;
    float d2 = footprintDist(q2);
    float g = smoothSubtract(d1, base.w, 0.02);
    g = smoothSubtract(d2, g, 0.02);

    // Noise taken at the point itself gives the disc a ragged outline.
    float nd = simplexNoise(vec2(p.x + cell, p.z + lateralShift));
    vec3 squashed = vec3(q2.x, 5.0 * q2.y, q2.z);
    float disc = sphereDist(squashed, vec3(-0.1 + 0.1 * nd, -0.1, 0.3 * nd), (0.2 + 0.2 * nd) * discsOn);
    return g < disc ? vec4(base.xyz, g) : vec4(discColour, disc);
}

// A lower bound of footprintDist: every part lies within 0.1 of the box below (the
// pad's radius; lenses 0.06 and 0.04 about their axes, balls 0.05), the cutter only
// raises the pad, and the four unions with the balls take at most 4 * 0.1 / 4; 0.01
// is for rounding.
float footprintLowerBound(vec3 q) {
    vec3 outside = max(max(vec3(-0.29, -0.01, -0.2) - q, q - vec3(0.29, 0.05, 0.48)), 0.0);
    return length(outside) - 0.21;
}

// False where groundLayer returns base itself. With h = base.w >= 0.17: every part
// of a print lies within 0.1 of y <= 0.05 and the balls' unions take 0.1 more, so
// h + footprintDist >= 2h - 0.25 >= 0.02 and both carvings keep h exactly; the disc
// (|nd| < 2.8, so radius <= 0.76) is at least 5h + 0.1 - 0.76 > h, so g wins.
// Nearer the surface the same holds away from the prints: where footprintLowerBound
// + h >= 0.03 for both prints (0.01 more for the first carving's rounding), neither
// carves, and the disc, its centre in the box below (|nd| < 1.05) and its radius at
// most 0.41, stays above h where the distance to that box less 0.41 exceeds h + 0.01.
// (Written so that a NaN keeps the detail, as in groundLayer.)
bool groundDetailMayMatter(vec3 p, float h) {
    float cell, lateralShift;
    vec3 q1 = firstPrintPoint(p, h, cell, lateralShift);
    vec3 q2 = q1 + secondPrint;
    vec3 squashed = vec3(q2.x, 5.0 * q2.y, q2.z);
    vec3 discOutside = max(max(vec3(-0.205, -0.1, -0.315) - squashed, squashed - vec3(0.005, -0.1, 0.315)), 0.0);
    bool apart = footprintLowerBound(q1) + h >= 0.03 && footprintLowerBound(q2) + h >= 0.03 &&
                 length(discOutside) - 0.41 > h + 0.01;
    return !(p.z > creaturePos.z) && !(h >= 0.17) && !apart;
}

// ---- The world ----------------------------------------------------------------

// The creature stands turned about y by 3.14 (not quite a half turn).
mat3 creatureFrame() {
    float c = cos(3.14), s = sin(3.14);
    return mat3(c, 0.0, s, 0.0, 1.0, 0.0, -s, 0.0, c);
}

// creaturePos is added after the turn: a larger creaturePos.y sinks the creature.
vec3 creatureSpace(vec3 p) {
    return transpose(creatureFrame()) * p + creaturePos;
}

// The normal under the fur: a four-tap tetrahedral difference of the first
// creature's field, with k = 0.577 (the scene normal's is 0.5773; both are meant).
const float creatureTapK = 0.577;
const vec3 creatureTap1 = vec3(creatureTapK, -creatureTapK, -creatureTapK);
const vec3 creatureTap2 = vec3(-creatureTapK, -creatureTapK, creatureTapK);
const vec3 creatureTap3 = vec3(-creatureTapK, creatureTapK, -creatureTapK);
const vec3 creatureTap4 = vec3(creatureTapK, creatureTapK, creatureTapK);

// The world point of tap i (1 to 4) around a.
vec3 creatureTapPoint(vec3 a, int i) {
    const float h = 5e-4;
    return a + (i == 1 ? h * creatureTap1 : i == 2 ? h * creatureTap2 : i == 3 ? h * creatureTap3 : h * creatureTap4);
}

float triplanarNoise(vec3 n, vec3 planeNoise) {
    vec3 w = max(abs(n), 1e-5);
    w /= w.x + w.y + w.z;
    return planeNoise.x * w.x + planeNoise.y * w.y + planeNoise.z * w.z;
}

// Where the fur's noise is taken for a body distance d at p: d along the view ray,
// stretched along z and wobbling with the gait; the three planes are its yz, xz, xy.
vec3 furNoisePoint(vec3 p, float d) {
    vec3 a = p + rayDir * d;
    a.z = 0.2 * a.z;
    a = a + 0.01 * sin(gaitPhase + 8.0 * a);
    return 8.0 * a;
}

// The fur: a fine noise relief near the creature's surface, from the body distance,
// the taps of the normal at p + rayDir * d and the three plane noises.
float furDisplace(float d, vec4 normalTaps, vec3 planeNoise, float amount) {
    if (d >= 0.5)
        return d;
    vec3 nrm = normalize(creatureTap1 * normalTaps.x + creatureTap2 * normalTaps.y + creatureTap3 * normalTaps.z +
                         creatureTap4 * normalTaps.w);
    return d - triplanarNoise(nrm, planeNoise) * 0.05 * amount;
}

// The first copy of the creature from `from` on (0 the first creature, 1 the
// second) that may come nearer than `nearest` at the creature-space point local
// of the first; 2 where none may (nearestOf would keep `nearest`; a NaN keeps them).
int nextCreatureCopy(int from, vec3 local, float nearest) {
    if (from == 0 && !(creatureLowerBound(local, 1.0) > nearest))
        return 0;
    if (sceneMode > 1 &&
        !(creatureLowerBound(local + vec3(0.0, 0.0, -25.0), 1.0 + 25.0 * dissolve) + 0.5 * dissolve > nearest))
        return 1;
    return 2;
}

// False where neither creature can be nearer than `nearest`.
bool creaturesMayBeNearer(vec3 p, float nearest) {
    return nextCreatureCopy(0, creatureSpace(p), nearest) < 2;
}

// Adds the creature, and where sceneMode > 1 the same body 25 units behind,
// brightening and breaking up as it dissolves, to the nearest sample so far.
// One body evaluation per pass: for each copy that its bound does not rule out,
// its body, then, where the fur applies (body distance below 0.5) and may bring
// the copy nearer than the nearest so far, the four taps of its normal, the
// first three passes also taking one plane of the fur's noise.
//
// For a shadow ray's sample (shadowT > 0, its t, and the ray's res so far) the
// taps are also left out where the copy's range [lo, hi] (the body less and plus
// the fur's greatest reach) proves that the sample changes the ray as its exact
// value would: hi <= 0.005, so the step is the smallest whatever the sample is,
// and lo / (0.5 t) >= res, so res stays. The copy then enters as lo, which keeps
// both facts for the sample as a whole; its colour is not used by shadow rays.
//
// The point is base + offset, the second creature's base + (offset + its 25 units),
// as the compiler forms them for a constant offset, whose shifts it adds together
// first: the scene normal's taps pass their offset from the lit point (one of four
// constants), and the point must be formed alike wherever the layer runs.
vec4 creatureLayer(vec3 base, vec3 offset, vec4 nearest, float shadowT, float shadowRes) {
    vec3 p = base + offset;
    vec3 local = creatureSpace(p);
    int copy = nextCreatureCopy(0, local, nearest.w);  // 0 the first creature, 1 the second, 2 done
    int stage = 0;  // 0 the body, 1 to 4 the normal's taps
    float body = 0.0;
    vec3 tapCentre = vec3(0.0);
    vec3 noisePoint = vec3(0.0);
    vec4 taps = vec4(0.0);
    vec3 planeNoise = vec3(0.0);
    for (int pass = 0; pass < 10; pass++) {
        vec3 q = stage > 0 ? creatureSpace(creatureTapPoint(tapCentre, stage))
               : copy == 0 ? local : local + vec3(0.0, 0.0, -25.0);
        float d = creatureDist(q);
        COUNT_WORK(stage == 0 ? bodyWork : furWork);
        float n = simplexNoise(stage == 1 ? noisePoint.yz : stage == 2 ? noisePoint.xz : noisePoint.xy);

        bool finished = false;
        bool farther = false;  // the copy cannot come below nearest.w
        bool settled = false;  // a shadow ray's step and res do not need the fur
        float lo = 0.0;
        if (stage == 0) {
            body = d;
            // The fur moves the body by at most furReach * amount;
            // the second copy also rises by 0.5 * dissolve. 0.01 is for rounding.
            float amount = copy == 0 ? 1.0 : 1.0 + 25.0 * dissolve;
            float lift = copy == 0 ? 0.0 : 0.5 * dissolve;
            lo = d - furReach * amount - 0.01 + lift;
            farther = lo > nearest.w;
            settled = shadowT > 0.0 && d + furReach * amount + 0.01 + lift <= 0.005 &&
                      lo / (0.5 * shadowT) >= shadowRes;
            finished = d >= 0.5 || farther || settled;
#ifdef SCENE_COUNTERS
            if (shadowT > 0.0 && !finished && d < 0.0)
                shadowInside[d < -0.1 ? 1 : 0]++;
#endif
            vec3 furOrigin = copy == 0 ? p : base + (offset + vec3(0.0, 0.0, -25.0));
            tapCentre = furOrigin + rayDir * d;
            noisePoint = furNoisePoint(furOrigin, d);
        } else {
            if (stage == 1) { taps.x = d; planeNoise.x = n; }
            if (stage == 2) { taps.y = d; planeNoise.y = n; }
            if (stage == 3) { taps.z = d; planeNoise.z = n; }
            if (stage == 4) taps.w = d;
            finished = stage == 4;
        }
        stage++;
        if (finished) {
            if (farther) {
                // nearestOf would keep nearest.
            } else if (settled) {
                nearest = nearestOf(nearest, vec4(creatureColour, lo));
            } else if (copy == 0) {
                nearest = nearestOf(nearest, vec4(creatureColour, furDisplace(body, taps, planeNoise, 1.0)));
            } else {
                float relief = furDisplace(body, taps, planeNoise, 1.0 + 25.0 * dissolve);
                nearest = nearestOf(nearest, vec4(creatureColour, relief) + 0.5 * dissolve);
            }
            copy = copy == 0 ? nextCreatureCopy(1, local, nearest.w) : 2;
            stage = 0;
        }
        if (copy == 2)
            break;
    }
    return nearest;
}

// The first tap after `tap` that a layer may change (`near`); 4 where there is none.
int nextNearTap(bvec4 near, int tap) {
    return tap < 0 && near.x ? 0 : tap < 1 && near.y ? 1 : tap < 2 && near.z ? 2 : tap < 3 && near.w ? 3 : 4;
}

// ---- Marching and light ---------------------------------------------------------

// The scene normal's four taps around the lit point (k = 0.5773 here, 0.577 in the
// creature's own normal: both are meant): where each lies from the point, each
// tap's sample, and which taps the creatures may change.
const float normalK = 0.5773;
const vec3 normalTap1 = vec3(normalK, -normalK, -normalK), normalTap2 = vec3(-normalK, -normalK, normalK);
const vec3 normalTap3 = vec3(-normalK, normalK, -normalK), normalTap4 = vec3(normalK, normalK, normalK);
vec4 normalSample1, normalSample2, normalSample3, normalSample4;
bvec4 normalTapNear = bvec4(false);

// Tap i's offset from the lit point, 0 for i = 4 (no tap), and its sample; chosen
// by selects, which cost a group less than an array indexed per pixel.
vec3 normalTapOffset(int i) {
    return i == 0 ? 0.0005 * normalTap1 : i == 1 ? 0.0005 * normalTap2 : i == 2 ? 0.0005 * normalTap3
         : i == 3 ? 0.0005 * normalTap4 : vec3(0.0);
}

vec4 normalSample(int i) {
    return i == 0 ? normalSample1 : i == 1 ? normalSample2 : i == 2 ? normalSample3 : normalSample4;
}

void setNormalSample(int i, vec4 value) {
    if (i == 0) normalSample1 = value;
    if (i == 1) normalSample2 = value;
    if (i == 2) normalSample3 = value;
    if (i == 3) normalSample4 = value;
}

// A view ray (colour, marchSteps) or a shadow ray (res, reach) being traced;
// t is the distance along dir. A shadow ray from a lit point first takes the
// creatures' part of the scene normal's taps there (tap: the next one that needs
// it, 4 when none is left), so that one creature loop serves both.
struct Ray {
    vec3 origin;
    vec3 dir;
    float t;
    int steps;
    bool done;
    bool shadow;
    vec3 colour;
    float marchSteps;
    float res;
    float reach;
    int tap;
};

// One step with the sample s at origin + dir * t.
void advance(inout Ray r, vec4 s) {
    COUNT_STEP();
    r.steps++;
    if (r.shadow) {
        r.res = min(r.res, s.w / (0.5 * r.t));
        r.t += clamp(s.w, 0.005, 1.0);
        r.done = r.res < -1.0 || r.t > r.reach || r.steps == 128 || !(r.t < r.reach);
    } else {
        r.colour = s.xyz;
        r.t += s.w;
        r.marchSteps += 0.01;
        r.done = r.t > 300.0 || s.w < 0.01 || r.steps == 128;
    }
}

// Steps until done, sampling the world in layers: the innermost loop takes the
// steps where the plain dune is the whole sample, the middle one adds prints and
// discs, the last one the creatures, each only where the layer may matter.
// A ray leaves each loop as soon as it is done, by a break at the end of the
// turn: a loop left by its test at the top turns once more, masked, for the group.
// The normal's taps that wait for the creatures go first, through the last loop,
// even for a ray that is done from the start. Every turn of the outer loop takes
// a step but the one that may end with the taps: hence 129 turns for 128 steps.
void trace(inout Ray r) {
    for (int outer = 0; outer < 129 && (!r.done || r.tap < 4); outer++) {
        vec3 q = vec3(0.0);
        vec4 s = vec4(0.0);
        for (int middle = 0; middle < 128 && !r.done; middle++) {
            bool detail = false;
            for (int inner = 0; inner < 128 && !r.done; inner++) {
                q = r.origin + r.dir * r.t;
                s = duneSample(q);
                detail = groundDetailMayMatter(q, s.w);
                if (detail || r.tap < 4 || creaturesMayBeNearer(q, s.w))
                    break;
                advance(r, s);
                if (r.done)
                    break;
            }
            if (r.done)
                break;
            if (detail)
                s = groundLayer(q, s);
            if (r.tap < 4 || creaturesMayBeNearer(q, s.w))
                break;
            advance(r, s);
            if (r.done)
                break;
        }
        if (r.done && r.tap >= 4)
            break;
        // Steps near a creature stay in this loop while the ground's detail cannot
        // matter: they skip the middle loop's turn, and with it the ground layer,
        // which a group pays whether a pixel needs it or not. A tap's turn leaves
        // the ray where it is; its point is formed as the normal's own.
        for (int creature = 0; creature < 128; creature++) {
            bool tapTurn = r.tap < 4;
            SET_WORK_KIND(tapTurn ? 1 : r.shadow ? 2 : 0);
            vec4 nearest = creatureLayer(tapTurn ? r.origin : q, normalTapOffset(r.tap),
                                         tapTurn ? normalSample(r.tap) : s, !tapTurn && r.shadow ? r.t : 0.0, r.res);
            SET_WORK_KIND(r.shadow ? 2 : 0);
            if (tapTurn) {
                setNormalSample(r.tap, nearest);
                r.tap = nextNearTap(normalTapNear, r.tap);
                if (r.tap >= 4 && (r.done || !creaturesMayBeNearer(q, s.w)))
                    break;
            } else {
                advance(r, nearest);
                if (r.done)
                    break;
                q = r.origin + r.dir * r.t;
                s = duneSample(q);
                if (groundDetailMayMatter(q, s.w) || !creaturesMayBeNearer(q, s.w))
                    break;
            }
        }
        if (r.done && r.tap >= 4)
            break;
    }
}

// Sphere-traces along rayDir; returns the last sample's colour and the distance.
vec4 marchRay(vec3 origin, out float marchSteps) {
    SET_WORK_KIND(0);
    Ray r = Ray(origin, rayDir, 0.0, 0, false, false, vec3(0.0), 0.0, 1.0, 0.0, 4);
    trace(r);
    marchSteps = r.marchSteps;
    return vec4(r.colour, r.t);
}

// The ground's part of the scene normal's taps around p: the dune at each, and
// the ground layer at those it may change, in one loop over the taps that need
// it, which ends after the last such tap of the group's neediest pixel (four
// calls would be four loops, each turning at least once). Also marks the taps
// that the creatures may change, which the shadow ray from p takes.
void groundNormalTaps(vec3 p) {
    SET_WORK_KIND(1);
    vec3 taps[4] = vec3[4](p + normalTapOffset(0), p + normalTapOffset(1), p + normalTapOffset(2),
                           p + normalTapOffset(3));
    vec4 s[4] = vec4[4](duneSample(taps[0]), duneSample(taps[1]), duneSample(taps[2]), duneSample(taps[3]));
    bvec4 detail = bvec4(groundDetailMayMatter(taps[0], s[0].w), groundDetailMayMatter(taps[1], s[1].w),
                         groundDetailMayMatter(taps[2], s[2].w), groundDetailMayMatter(taps[3], s[3].w));
    int tap = nextNearTap(detail, -1);
    for (int i = 0; i < 4; i++) {
        if (tap >= 4)
            break;  // a pixel whose taps need none of it waits without work
        s[tap] = groundLayer(taps[tap], s[tap]);
        tap = nextNearTap(detail, tap);
        if (tap >= 4)
            break;
    }
    normalSample1 = s[0];
    normalSample2 = s[1];
    normalSample3 = s[2];
    normalSample4 = s[3];
    normalTapNear = bvec4(creaturesMayBeNearer(taps[0], s[0].w), creaturesMayBeNearer(taps[1], s[1].w),
                          creaturesMayBeNearer(taps[2], s[2].w), creaturesMayBeNearer(taps[3], s[3].w));
}

// The scene normal from its four finished taps.
vec3 sceneNormal() {
    return normalize(normalTap1 * normalSample1.w + normalTap2 * normalSample2.w + normalTap3 * normalSample3.w +
                     normalTap4 * normalSample4.w);
}

// The soft shadow toward the light from p; after groundNormalTaps(p), it also
// finishes the normal's taps.
float softShadow(vec3 origin, vec3 dir, float reach) {
    SET_WORK_KIND(2);
    Ray r = Ray(origin, dir, 0.2, 0, !(0.2 < reach), true, vec3(0.0), 0.0, 1.0, reach,
                nextNearTap(normalTapNear, -1));
    trace(r);
    float res = r.res;
    return 0.5 * (1.0 + res) * (1.0 + res) * (2.0 - res);
}

// One scalar: a sharpened direct term under the soft shadow, plus an ambient 0.5.
float lightSurface(vec3 p) {
    groundNormalTaps(p);
    vec3 toLight = lightPos - p;
    vec3 l = normalize(toLight);
    float shadow = softShadow(p, l, 0.2 * length(toLight));
    vec3 n = sceneNormal();
    float ndl = dot(n, l);
    float direct = pow(0.5 * smoothstep(-1.0, 2.0, ndl) + 0.2 * ndl + 0.3 + 0.03 * p.y, 4.5);
    direct *= min(pow(shadow, 2.4), 1.0);
    return direct + 0.5 * (0.5 + 0.5 * dot(n, vec3(0.0, 1.0, 0.0))) + 0.5 * (0.5 + 0.5 * dot(n, vec3(0.0, -1.0, 0.0)));
}

// ---- Frame entry and shot timeline ----------------------------------------------

void main() {
    sceneMode = 1;
    float T = v;
    float localTime = T;
    float shotPhase = mod(T, 4.0);
    float shotIndex = (T - shotPhase) / 4.0;
    exposure = smoothstep(0.5, 1.0, 0.5 * T);
    float speedFactor = 0.5;
    if (shotIndex < 3.0)
        speedFactor = 0.2;
    creaturePos = vec3(0.2 * sin(T), 1.0, -150.0 + 32.0 * speedFactor * T);
    gaitPhase = 4.0 * T;

    // Lens jitter, vignette and grain.
    vec2 screenPos = (2.0 * gl_FragCoord.xy - z) / z.y;
    float rho = length(vec2(0.6 * screenPos.x, screenPos.y)) + 0.1;
    screenPos += hash2(screenPos) * rho * 0.01;
    float frameGain = 1.0 - 0.2 * rho - 0.1 * hash2(screenPos).x;

    // The shot table.
    vec3 eye, target;
    float s = shotPhase;
    if (shotIndex < 3.0) {  // 0-2: following the creature from behind and above
        eye = creaturePos + vec3(-2.0 + sin(speedFactor), 2.0 + 0.4 * localTime, -50.0);
        target = creaturePos + vec3(0.0, -30.0 + localTime, 3.0);
        exposure *= 2.0;
    } else if (shotIndex < 4.0) {  // 3: from the side, high
        eye = creaturePos + vec3(-34.0, 28.0, -6.0 - s);
        target = creaturePos + vec3(34.0, 5.0, 6.0 - s);
    } else if (shotIndex < 5.0) {  // 4: low, with a wipe to the second creature from the left
        eye = creaturePos + vec3(-54.0, 16.0, -4.0 - 4.0 * s);
        target = creaturePos + vec3(-8.0, 6.0, 5.0 - 4.0 * s);
        if (screenPos.x < -2.0 + 0.48 * s) {
            sceneMode = 2;
            gaitPhase -= 2.2;
        }
    } else if (shotIndex < 6.0) {  // 5: alongside, the wipe running on
        eye = creaturePos + vec3(-14.0, 0.0, 24.0 - 4.0 * s);
        target = creaturePos + vec3(1.0, 3.0, -5.0 - 4.0 * s);
        if (screenPos.x < -0.3 + 0.28 * s) {
            sceneMode = 2;
            gaitPhase -= 2.2;
        }
    } else if (shotIndex < 8.0) {  // 6-7: far away, darkening, then the flash
        eye = creaturePos + vec3(-125.0, 3.0, -85.0);
        target = creaturePos + vec3(25.0, 3.0, -25.0);
        localTime = T - 28.0;
        float flash = smoothstep(3.5, 4.0, localTime);
        if (flash > 0.0 || screenPos.x < 0.3) {
            sceneMode = 2;
            gaitPhase += 1.5;
        }
        frameGain = frameGain - 0.1 * (localTime + 4.0) * length(screenPos) + 4.0 * sin(3.14 * flash * flash);
        exposure += 0.5 * sin(3.14 * flash * flash);
    } else if (shotIndex < 10.0) {  // 8-9: discs appear, the second creature dissolves, all sinks and fades
        sceneMode = 2;
        float q = T - 32.0;
        discsOn = 1.0;
        dissolve = smoothstep(0.5, 1.5, 0.5 * q);
        gaitPhase *= 0.2;
        creaturePos *= 0.2;
        eye = creaturePos + vec3(-25.0, 3.0, -5.0);
        target = creaturePos + vec3(-25.0, 3.0, -15.0);
        creaturePos.y += q;
        exposure = max(0.0, 1.0 - 0.2 * q);
    } else if (shotIndex < 13.0) {  // 10-12: aerial, over the trail of prints
        localTime = T - 40.0;
        eye = 0.1 * creaturePos + vec3(-2.0 + sin(speedFactor), 2.0 + localTime, -40.0);
        target = 0.1 * creaturePos + vec3(1.0, -30.0, 3.0);
        discsOn = 1.0;
        exposure = 2.0;
    } else {  // 13 on: the eye falls behind, brightening to the end
        discsOn = 1.0;
        float q = 0.1 * (T - 52.5);
        creaturePos.x -= 2.0;
        exposure = 2.0 + q;
        vec3 m = creaturePos * (1.0 - 0.2 * q);
        eye = m + vec3(-24.0, 20.0 * (1.0 - 0.2 * q), -35.0 - q);
        target = mix(creaturePos, m, 0.2) + vec3(10.0, 3.0, -5.0 + 2.0 * q);
    }

    // Exposure and camera shake.
    frameGain *= exposure;
    target.y += 0.08 * cos(8.0 * localTime);
    target.x *= 0.04 * sin(4.0 * localTime);  // multiplies, as meant: the aim swings about x = 0

    // Camera basis, light and view ray.
    vec3 forward = normalize(target - eye);
    vec3 right = normalize(cross(forward, vec3(0.0, 1.0, 0.0)));
    vec3 up = normalize(cross(right, forward));
    lightPos = vec3(creaturePos.x, 25.0, creaturePos.z - 25.0);
    rayDir = normalize(screenPos.x * right + screenPos.y * up + 5.0 * forward);

    // With no exposure the frame gain is 0: every pixel is black, whatever it shows.
    if (exposure == 0.0) {
        f = vec4(0.0);
        return;
    }

    // Pose, march and light.
    poseRig();
    float marchSteps;
    vec4 hit = marchRay(eye, marchSteps);
    if (hit.w < 300.0) {
        vec3 p = eye + rayDir * hit.w;
        hit *= lightSurface(p);
    }

    // Step-count tint toward the sand colour, then the frame gain.
    hit.xyz = mix(hit.xyz, hit.xyz * marchSteps * sandColour * 2.0, 0.8);
    hit *= frameGain;
    f = hit;
#ifdef SCENE_COUNTERS
    // Two counts of up to 4095 in each channel (exact in a float).
#define PACK(a, b) float(min(a, 4095) * 4096 + min(b, 4095))
#if SCENE_COUNTERS == 1
    f = vec4(PACK(raySteps[0], raySteps[2]), PACK(work[0], work[1]), PACK(work[2], work[3]), PACK(work[6], work[7]));
#else
    f = vec4(PACK(work[4], work[5]), PACK(work[8], work[9]), PACK(work[10], work[11]), PACK(shadowInside[0], shadowInside[1]));
#endif
#endif
}
