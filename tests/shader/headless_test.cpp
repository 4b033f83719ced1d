// The headless renderer's own behaviour: a text that does not compile comes
// back as no program with the driver's log; sizes it cannot draw are refused;
// the image rows come out top first; uniforms reach the program by location.
#include <gtest/gtest.h>

#include "gl_session.h"

namespace {

using shadertest::glSession;

TEST(HeadlessRenderer, TextThatDoesNotCompileGivesTheDriversLog) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    const unsigned program =
        session.renderer->buildProgram("#version 330\nout vec4 f;\nvoid main() { f = undeclaredThing; }\n", log);
    EXPECT_EQ(program, 0u);
    EXPECT_NE(log.find("undeclaredThing"), std::string::npos) << log;
}

TEST(HeadlessRenderer, RefusesSizesItCannotDraw) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    const int limit = session.renderer->maxTargetSize();
    ASSERT_GT(limit, 0);
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{0, 10}, Case{10, 0}, Case{-4, 10}, Case{limit + 1, 1}, Case{1, limit + 1}}) {
        std::string error;
        EXPECT_FALSE(session.renderer->setTarget(c.width, c.height, headless::TargetFormat::rgba8, error))
            << c.width << "x" << c.height;
        EXPECT_FALSE(error.empty());
    }
}

// A small text of its own: red where the pixel lies in the top half, the
// uniforms in green and blue. The image must come out top row first, and the
// values set by location must arrive.
TEST(HeadlessRenderer, ImageRowsTopFirstAndUniformsByLocation) {
    auto& session = glSession();
    ASSERT_NE(session.renderer, nullptr) << session.error;
    std::string log;
    const unsigned program = shadertest::programFor(
        "#version 330\n#extension GL_ARB_explicit_uniform_location : enable\n"
        "layout(location = 0) uniform float v;\nlayout(location = 1) uniform vec2 z;\nout vec4 f;\n"
        "void main() { f = vec4(gl_FragCoord.y > 0.5 * z.y ? 1.0 : 0.0, v, z.x / 100.0, 1.0); }\n",
        log);
    ASSERT_NE(program, 0u) << log;
    std::string error;
    ASSERT_TRUE(session.renderer->setTarget(4, 4, headless::TargetFormat::rgba8, error)) << error;
    session.renderer->draw(program, 0.5f, 40.0f, 4.0f);
    const std::vector<unsigned char> image = session.renderer->readImage();
    ASSERT_EQ(image.size(), 4u * 4u * 4u);
    EXPECT_EQ(image[0], 255) << "first row of the image is the top";
    EXPECT_EQ(image[(3 * 4) * 4], 0) << "last row of the image is the bottom";
    EXPECT_NEAR(image[1], 128, 1) << "v at location 0";
    EXPECT_NEAR(image[2], 102, 1) << "z at location 1";
}

}  // namespace
