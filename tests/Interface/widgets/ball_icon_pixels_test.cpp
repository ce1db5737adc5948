// The ball icon of a texture: each pixel a real hit, so the textures that read the
// direction to the viewer, the normal or the mesh's edges show them.
#include "Interface/widgets/ball_icon_pixels.h"

#include "core/shading/procedural/fresnel_ramp_texture.h"
#include "core/shading/procedural/normal_ramp_texture.h"
#include "core/shading/textures/textures.h"
#include "core/shading/procedural/wireframe_texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr std::uint32_t side = 96;

float red(std::uint32_t p) { return float(p & 0xff); }

// The red channel of the texture's icon over that of a white ball's at the pixel:
// the texture's own factor there, the light and the ball's outline divided out.
float factor(const IconPixels& icon, const IconPixels& white, std::uint32_t column, std::uint32_t row) {
    return red(icon.at(column, row)) / red(white.at(column, row));
}

}  // namespace

// Pixel (48, 48) is the middle of the ball, facing the viewer; (74, 74) lies low on
// the right, where the view meets the surface at a cosine of about 0.53; (48, 13)
// is near the top, whose normal points up (+z), (48, 86) near the bottom, pointing
// down and a little towards the viewer.
TEST(BallIconPixels, ViewDirectionAndNormalReachTheTexture) {
    const x::ConstantTexture white(x::shading_color(1, 1, 1));
    const IconPixels lit = BallIconPixels(side, side, &white);
    const x::FresnelRampTexture fresnel;  // black to white by the cosine of the view
    const x::NormalRampTexture normal;    // black down to white up the model's z axis
    struct Case {
        const char* what;
        const x::texture* texture;
        std::uint32_t column, row;
        float low, high;
    } cases[] = {
        {"fresnel, facing", &fresnel, 48, 48, 0.95f, 1.01f},
        {"fresnel, oblique", &fresnel, 74, 74, 0.45f, 0.61f},
        {"normal ramp, top", &normal, 48, 13, 0.88f, 1.01f},
        {"normal ramp, bottom", &normal, 48, 86, 0.0f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IconPixels icon = BallIconPixels(side, side, c.texture);
        const float f = factor(icon, lit, c.column, c.row);
        EXPECT_GE(f, c.low);
        EXPECT_LE(f, c.high);
    }
}

// A wireframe on the ball's own tessellation: across the middle row both the wire's
// and the inner colour show, for the default lines and for lines ten times as thick
// (the ball grows with them).
TEST(BallIconPixels, WireframeDrawsTheBallsEdges) {
    const x::ConstantTexture white(x::shading_color(1, 1, 1));
    const IconPixels lit = BallIconPixels(side, side, &white);
    for (float thickness : {1.0f, 10.0f}) {
        SCOPED_TRACE(thickness);
        x::WireframeTexture wire;
        wire.thickness = wire.fadeout = thickness;
        const IconPixels icon = BallIconPixels(side, side, &wire);
        int wire_pixels = 0, inner_pixels = 0;
        for (std::uint32_t j = 12; j < 84; ++j) {
            const float f = factor(icon, lit, j, 48);
            wire_pixels += f < 0.2f;
            inner_pixels += f > 0.8f;
        }
        EXPECT_GE(wire_pixels, 6);
        EXPECT_GE(inner_pixels, 20);
    }
}

TEST(BallIconPixels, NoTextureGivesBlack) {
    const IconPixels icon = BallIconPixels(4, 4, nullptr);
    ASSERT_NE(icon.data(), nullptr);
    for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t j = 0; j < 4; ++j) EXPECT_EQ(icon.at(j, i), PackIconPixel(0, 0, 0));
}
