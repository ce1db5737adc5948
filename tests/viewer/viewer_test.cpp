/*
 * Opens one X window with a GL context for the whole process, runs the tests in it and supplies
 * what they share: a kernel, ready-made models, cameras, a light, frame reading and log capture.
 * main() opens the window before it starts the kernel and the tests, because GL calls need a
 * current context. A drawing test clears with BeginFrame(), sets a camera with LookDownOrtho() or
 * LookThrough(), draws, and takes the pixels with ReadFrame(). The cameras fill both the GL
 * matrices and Oxel::GLCurrentView; ProjectToWindow() reads only the latter, so the two have to
 * agree.
 */
#include "viewer_test.h"

#include "../Interface/recording_log.h"
#include "engine/registry/process.h"
#include "engine/startup/startup.h"
#include "core/object/objectstack.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/published_view.h"
#include "viewer/drawing/texture_cache.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
// Last: the X headers define None, Bool and Status as macros.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace viewer_test {

namespace {

struct Window {
    Display* display = nullptr;
    ::Window window = 0;
    GLXContext context = nullptr;
};

// The static local gives open_window() one record that lasts until the process ends.
Window& window() {
    static Window w;
    return w;
}

// Returns false at the first step that fails, and main() then ends without running a test.
bool open_window() {
    Window& w = window();
    w.display = XOpenDisplay(nullptr);
    if (!w.display) return false;
    // GLX_RGBA and GLX_DOUBLEBUFFER stand alone, the other names are each followed by a minimum
    // size in bits, and None ends the list.
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        GLX_DEPTH_SIZE, 24, None};
    XVisualInfo* visual = glXChooseVisual(w.display, DefaultScreen(w.display), attributes);
    if (!visual) return false;
    ::Window root = RootWindow(w.display, visual->screen);
    XSetWindowAttributes a{};
    // The chosen visual may differ from the root window's, and X refuses to create such a window
    // without a colormap made for that visual.
    a.colormap = XCreateColormap(w.display, root, visual->visual, AllocNone);
    // Without this mask the server would not send the MapNotify that the loop below waits for.
    a.event_mask = StructureNotifyMask;
    w.window = XCreateWindow(w.display, root, 0, 0, frame_width, frame_height, 0, visual->depth, InputOutput,
                             visual->visual, CWColormap | CWEventMask, &a);
    XStoreName(w.display, w.window, "viewer_gl_test");
    XMapWindow(w.display, w.window);
    // Blocks until the window is mapped, since the pixels of a window that is not on screen are
    // undefined when read back.
    for (XEvent e;;) {
        XNextEvent(w.display, &e);
        if (e.type == MapNotify) break;
    }
    w.context = glXCreateContext(w.display, visual, nullptr, True);
    XFree(visual);
    return w.context && glXMakeCurrent(w.display, w.window, w.context);
}

}  // namespace

// Both statics are set up on the first call only, so every caller gets the same kernel, already
// initialised.
Oxel::Kernel& TestKernel() {
    static Oxel::Kernel kernel;
    static bool started = Oxel::InitializeApplicationKernel(kernel, x::string());
    (void)started;
    return kernel;
}

// Gives an empty handle when the linker has no module of that name and type, so callers have to
// expect one.
Oxel::Handle NewModule(const char* name, int type) {
    const Oxel::Linker& linker = TestKernel().GetLinker();
    int index = linker.FindModule(x::string(name), type);
    Oxel::Object* object = index < 0 ? nullptr : linker.NewObject(index);
    return object ? Oxel::Handle::owning(object) : Oxel::Handle();
}

// A null material leaves the model's material as the constructor set it.
x::iconnector<Oxel::Model> NewModel(const char* surface, const char* material) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model());
    model->surface = NewModule(surface, Oxel::type_surface);
    if (material) model->material = NewModule(material, Oxel::type_material);
    return model;
}

x::transform At(float x, float y, float z) {
    x::transform t;
    t.origin = x::vec3(x, y, z);
    return t;
}

void ExpectNear(const x::vec3& a, const x::vec3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

x::iconnector<Oxel::Model> SphereModel(float radius, const x::transform& frame) {
    x::iconnector<Oxel::Model> m = NewModel("Sphere");
    // A failure here is recorded but does not stop the helper, so the model is returned in any
    // case.
    EXPECT_TRUE(m->surface->SetParameterByPath(x::string("Radius"), x::any(radius), nullptr));
    m->frame = frame;
    return m;
}

// Every instance uses the one sphere of radius 0.5, and each point adds only a frame. An empty
// list gives a package without instances, which PackageOf() starts from.
x::iconnector<Oxel::ModelPackage> PackageAt(std::initializer_list<x::vec3> points) {
    auto p = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    p->instancedModel = SphereModel(0.5f, x::transform());
    for (const x::vec3& q : points) p->instanceFrames.push_back(At(q.x, q.y, q.z));
    return p;
}

x::iconnector<Oxel::ModelPackage> PackageOf(unsigned count) {
    auto p = PackageAt({});
    // Fills rows of five, one unit apart: instance 7 lands at (2, 1, 0). Spheres of radius 0.5 at
    // this spacing touch but do not overlap.
    for (unsigned i = 0; i < count; ++i) p->instanceFrames.push_back(At(float(i % 5), float(i / 5), 0));
    return p;
}

void SetChannelColour(const Oxel::Handle& module, const char* channel, float r, float g, float b) {
    Oxel::ObjectStack stack(&TestKernel());
    const std::string path = std::string("./") + channel + "/";
    // The command has to run first, as the path set next leads through the constant texture. For a
    // channel "X" the paths are "./X/Set Constant Texture" and "./X/Constant Texture/Color". A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(module->ExecuteCommandByPath(x::string((path + "Set Constant Texture").c_str()), &stack)) << path;
    ASSERT_TRUE(module->SetParameterByPath(x::string((path + "Constant Texture/Color").c_str()),
                                           x::any(x::rgb_triple{r, g, b}), &stack))
        << path;
}

x::TriangularIndexedMesh& MeshOf(const Oxel::Model& model) {
    auto* mesh = dynamic_cast<x::TriangularIndexedMesh*>(model.GetSurface()->GetGeometry());
    if (!mesh) {
        // A reference has to be returned even on failure, so the test is marked as failed and gets
        // a shared stand-by mesh instead of a null dereference.
        ADD_FAILURE() << "the model's surface is no mesh";
        static x::TriangularIndexedMesh none;
        return none;
    }
    return *mesh;
}

// Replaces the model's mesh with a square whose lowest corner is (x0, y0), facing +z. With x0 = -1
// and size = 2, x runs from -1 to 1 while the texture coordinate runs from 0 to 1.
void MakeSquare(Oxel::Model& model, float x0, float y0, float size, float z) {
    x::TriangularIndexedMesh& mesh = MeshOf(model);
    x::array<x::vec3> vertices, normals;
    x::array<std::uint32_t> indices;
    auto channel = x::iconnector<Oxel::TextureCoordinates>::owning(new Oxel::TextureCoordinates);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        vertices.push_back(x::vec3(x0 + c[0] * size, y0 + c[1] * size, z));
        normals.push_back(x::vec3(0, 0, 1));
        // One entry per vertex, in the same order as the vertices, so the triangle indices fit
        // both lists.
        channel->push_back(x::vec2{c[0], c[1]});
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(i);
    x::Log quiet;
    ASSERT_TRUE(mesh.set_lists(vertices, indices, normals, quiet));
    model.mapChannel = channel;
}

namespace {
Settings current_settings() {
    Settings s{Oxel::GLRenderStyle,   Oxel::GLInstanceMode,     Oxel::GLHiddenLineMode,
               Oxel::GLWireframeSelection, Oxel::GLColoredWireframe, Oxel::GLPickInstances,
               !Oxel::GLModelShader().empty(), {}, {}};
    for (int k = 0; k < 3; ++k) s.model_colour[k] = Oxel::GLModelColor[k], s.package_colour[k] = Oxel::GLPackageColor[k];
    return s;
}
// Taken before anything else runs.
const Settings startup = current_settings();
}  // namespace

const Settings& StartupSettings() { return startup; }

// Runs at the end of the scope, also when a failed ASSERT returns early, so changed settings do
// not reach the next test.
SettingsGuard::~SettingsGuard() { Oxel::ResetDrawingSettings(); }

// Sets each piece of state explicitly, because earlier tests share the context and may have left
// culling, line mode or lighting on.
void BeginFrame() {
    glViewport(0, 0, frame_width, frame_height);
    glClearColor(0.45f, 0.475f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void LookDownOrtho(float width) {
    // World units per pixel. The shifted left edge puts x = 0 at frame_width / 2 + 0.5 pixels from
    // the left, the middle of a pixel and not the border between two.
    const double pixel = double(width) / frame_width;
    const double half_w = 0.5 * width, half_h = 0.5 * pixel * frame_height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half a pixel to the left and down: x = 0 and y = 0 land on a pixel centre.
    glOrtho(-half_w - 0.5 * pixel, half_w - 0.5 * pixel, -half_h - 0.5 * pixel, half_h - 0.5 * pixel, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    Oxel::GLPublishedView& v = Oxel::GLCurrentView;
    v.x_axis = x::vec3(1, 0, 0);
    // The viewer's frame has y down and z forward, so looking down at the xy plane gives -y and -z
    // here.
    v.y_axis = x::vec3(0, -1, 0);
    v.z_axis = x::vec3(0, 0, -1);
    v.eye = x::vec3(0, 0, 50);
    v.parallel = true;
    v.focal_factor = 1;
    v.viewport_width = frame_width;
    v.viewport_height = frame_height;
    v.extent_x = width;
    v.extent_y = float(2 * half_h);
    v.extent_z = width;
    v.film_aspect = float(frame_width) / frame_height;
}

// The eye's axes point right, down and forward, and field_of_view is the full vertical angle in
// degrees.
void LookThrough(const x::transform& eye, float field_of_view) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half the height of the near plane at distance 0.05: 90 degrees gives tan 45 = 1 and so 0.05.
    const double top = 0.05 * std::tan(0.5 * field_of_view * 3.14159265358979 / 180);
    const double right = top * frame_width / frame_height;
    glFrustum(-right, right, -top, top, 0.05, 200);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL's eye looks down its -z with y up: the viewer's frame with y and z negated.
    x::transform gl_eye(eye.x_axis, -eye.y_axis, -eye.z_axis, eye.origin, x::transform::orthonormal);
    // The modelview matrix takes world points into the eye's frame, which is the inverse of the
    // eye's own placement.
    Oxel::MultFrame(gl_eye.inverse());
    Oxel::GLPublishedView& v = Oxel::GLCurrentView;
    v.x_axis = eye.x_axis;
    v.y_axis = eye.y_axis;
    v.z_axis = eye.z_axis;
    v.eye = eye.origin;
    // The extents keep their earlier values, which ProjectToWindow() does not read for a
    // perspective view.
    v.parallel = false;
    // The image plane lies focal_factor viewport heights in front of the eye.
    v.focal_factor = float(0.5 / std::tan(0.5 * field_of_view * 3.14159265358979 / 180));
    v.viewport_width = frame_width;
    v.viewport_height = frame_height;
    v.film_aspect = float(frame_width) / frame_height;
}

// Counts pixels from the lower left corner, as Frame does, which is why the distance along the
// downward axis is subtracted.
x::vec2 ProjectToWindow(const x::vec3& point) {
    const Oxel::GLPublishedView& v = Oxel::GLCurrentView;
    const x::vec3 d = point - v.eye;
    const float h = float(v.viewport_height), w = float(v.viewport_width);
    const float right = x::dot(d, v.x_axis), down = x::dot(d, v.y_axis);
    if (v.parallel) {
        // LookDownOrtho's view: the origin at a pixel's centre.
        const float scale = h / v.extent_y;
        return x::vec2{0.5f * w + 0.5f + right * scale, 0.5f * h + 0.5f - down * scale};
    }
    // The depth is the divisor, so the point has to lie in front of the eye. At 90 degrees
    // focal_factor is 0.5, and a point as far to the right as it is deep lands half a viewport
    // height right of the centre.
    const float scale = v.focal_factor * h / x::dot(d, v.z_axis);
    return x::vec2{0.5f * w + right * scale, 0.5f * h - down * scale};
}

void HeadLight(float strength) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL transforms a light's position by the modelview matrix current at that moment. The
    // identity fixes the light to the eye, whatever camera is set, and w = 0 makes it a direction.
    glLoadIdentity();
    const GLfloat direction[4] = {0, 0, 1, 0};
    const GLfloat diffuse[4] = {strength, strength, strength, 1};
    const GLfloat black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    // GL's default scene ambient is 0.2, which would brighten faces turned away from the light.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glPopMatrix();
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
}

bool Frame::flat() const {
    // Compares each byte with the same channel of the first pixel: byte 7 with byte 1, both green.
    // A frame with no pixels counts as flat.
    for (std::size_t i = 3; i < rgb.size(); ++i)
        if (rgb[i] != rgb[i % 3]) return false;
    return true;
}

Frame ReadFrame() {
    Frame f;
    f.rgb.resize(std::size_t(3) * frame_width * frame_height);
    glFinish();
    // Nothing here swaps the buffers, so the finished picture is still in the back buffer.
    glReadBuffer(GL_BACK);
    // The default alignment of 4 pads rows whose length is no multiple of 4, and the padded rows
    // would run past the end of rgb.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame_width, frame_height, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    return f;
}

void SaveFrame(const Frame& frame, const std::string& name) {
    const char* folder = std::getenv("VIEWER_SHOT_DIR");
    // Pictures are written only on request: with the variable unset or empty, nothing happens.
    if (!folder || !*folder) return;
    FIBITMAP* bitmap = FreeImage_Allocate(frame_width, frame_height, 24);
    for (int y = 0; y < frame_height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);  // row 0 is the bottom, as GL's
        for (int x = 0; x < frame_width; ++x) {
            const std::uint8_t* p = frame.at(x, y);
            // FreeImage's channel order depends on the platform, so its index constants place the
            // three bytes.
            line[3 * x + FI_RGBA_RED] = p[0];
            line[3 * x + FI_RGBA_GREEN] = p[1];
            line[3 * x + FI_RGBA_BLUE] = p[2];
        }
    }
    const std::string path = std::string(folder) + "/" + name + ".png";
    FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
}

// Keeps the current log before replacing it. Nested captures have to end in reverse order, or a
// destructor would put back the wrong log.
LogCapture::LogCapture() : previous_(Oxel::GlobalLog), log_(x::iconnector<x::Log>::owning(new RecordingLog)) {
    Oxel::GlobalLog = log_;
}

LogCapture::~LogCapture() { Oxel::GlobalLog = previous_; }

// The cast holds because the constructor always puts a RecordingLog into log_.
const std::string& LogCapture::text() const { return static_cast<RecordingLog*>(log_.get())->text; }

}  // namespace viewer_test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!viewer_test::open_window()) {
        std::fprintf(stderr, "viewer_gl_test: no GL context (is DISPLAY set to a running X server?)\n");
        return 1;
    }
    viewer_test::TestKernel();
    const int result = RUN_ALL_TESTS();
    // Deleting textures needs the GL context, so the cache is emptied while it is still current,
    // before static objects are destroyed.
    Oxel::GLTextureCache::Instance().Release();
    // The window and its context go with the process: closing the display unloads
    // the GL driver, whose own allocations then show as leaks of an unknown library.
    return result;
}
