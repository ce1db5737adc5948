// The viewer test program's fixtures: one GL context in a 640 x 480 window under
// the X server (Xvfb in the test run), a started engine, and helpers to make engine
// objects, frame views and read the drawn pixels back.
#pragma once

#include "core/base/log.h"
#include "core/object/object.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "engine/kernel/kernel.h"
#include "core/geometry/mesh/mesh.h"
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"
#include "viewer/drawing/published_view.h"

#include <GL/gl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace viewer_test {

constexpr int frame_width = 640;
constexpr int frame_height = 480;

// The engine every test shares (built-in modules registered).
Oxel::Kernel& TestKernel();
// A new module of the registry by name and type; empty when there is none.
Oxel::Handle NewModule(const char* name, int type);
// A model with a new surface module of that name (type 15), and optionally a new
// material module.
x::iconnector<Oxel::Model> NewModel(const char* surface, const char* material = nullptr);

// The identity frame moved to a point.
x::transform At(float x, float y, float z);
void ExpectNear(const x::vec3& a, const x::vec3& b, float tolerance = 1e-5f);
// A model of the "Sphere" module with that radius at the frame.
x::iconnector<Oxel::Model> SphereModel(float radius, const x::transform& frame);
// A package of a sphere of radius 0.5 placed at the given points; one of `count`
// instances on a grid of five columns at unit spacing.
x::iconnector<Oxel::ModelPackage> PackageAt(std::initializer_list<x::vec3> points);
x::iconnector<Oxel::ModelPackage> PackageOf(unsigned count);

// Gives a module's texture channel ("Diffuse", "Radiance", ...) a constant colour.
void SetChannelColour(const Oxel::Handle& module, const char* channel, float r, float g, float b);
// The mesh of a model whose surface is a "Triangular Mesh".
x::TriangularIndexedMesh& MeshOf(const Oxel::Model& model);
// Fills a mesh with the square [x0, x0 + size] x [y0, y0 + size] at height z, two
// triangles facing +z, with vertex normals and one texture coordinate per vertex
// (the corners of the unit square) in the model's map channel.
void MakeSquare(Oxel::Model& model, float x0, float y0, float size, float z = 0);

// The drawing settings as the program started with them.
struct Settings {
    int render_style, instance_mode;
    bool hidden_line, wireframe_selection, coloured_wireframe, pick_instances, has_shader;
    std::uint8_t model_colour[3], package_colour[3];
};
const Settings& StartupSettings();
// Puts the drawing settings back to their start-up values when it goes.
struct SettingsGuard {
    ~SettingsGuard();
};

// Puts the published view back as it was when it goes.
struct ViewGuard {
    Oxel::GLPublishedView saved = Oxel::GLCurrentView;
    ~ViewGuard() { Oxel::GLCurrentView = saved; }
};

// A parallel view of that extent y from far away, for the length of a test: markers
// take the sizes of 1.5 x extent y.
struct ParallelView {
    explicit ParallelView(float extent_y = 2) {
        Oxel::GLCurrentView.parallel = true;
        Oxel::GLCurrentView.extent_y = extent_y;
        Oxel::GLCurrentView.eye = x::vec3(0, 0, 1000);
    }
    ViewGuard guard;
};

// A frame with the given view: the clear colour of the viewer, depth test on,
// lighting, texturing, blending and culling off, filled polygons, identity modelview.
void BeginFrame();
// An orthographic view over [-w/2, w/2] x [-h/2, h/2] of the world's x and y,
// looking down the z axis from above, offset by half a pixel so that the world's
// origin falls on the centre of pixel (320, 240). Published as a parallel view from
// (0, 0, 50) whose extent y is the visible height.
void LookDownOrtho(float width);
// A perspective view from a frame whose x axis is right, y down and z forward (the
// viewer's eye convention), with the vertical field of view in degrees; published
// with the focal factor of that field of view.
void LookThrough(const x::transform& eye, float field_of_view);
// Where the published view shows a world point: the window column and the row from
// the bottom, as GL numbers pixels (pixel (c, r) covers [c, c + 1) x [r, r + 1)).
x::vec2 ProjectToWindow(const x::vec3& point);
// Light 0 at the eye (directional along the view), white diffuse of the given
// strength, no ambient; lighting on.
void HeadLight(float strength);

// The frame's pixels, RGB bytes, rows bottom-up as GL reads them.
struct Frame {
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[3 * (std::size_t(y) * frame_width + x)]; }
    // Whether every pixel has the colour of the first.
    bool flat() const;
};
Frame ReadFrame();
// Writes the frame as PNG into the folder given by VIEWER_SHOT_DIR (nothing when unset).
void SaveFrame(const Frame& frame, const std::string& name);

// Keeps what the engine logs while alive (in place of the engine's log).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::string& text() const;

private:
    x::iconnector<x::Log> previous_;
    x::iconnector<x::Log> log_;
};

}  // namespace viewer_test
