// The "3DS Modeller": its identity, parameter and load road; the models, materials,
// cameras and lights it makes of files the tests write; damaged files, which the
// structure check refuses before lib3ds reads them; and a render of a cube under an
// omni light checked against the Lambert closed form.
#include "Modeller/3DSModeller/3ds_modeller.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/registry/process.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"

#include "model_probe.h"
#include "tds_writer.h"
#include "xml_doubles.h"

#include <cmath>
#include <functional>

namespace {

using namespace tds_writer;
using Oxel::Handle;
using xml_testing::Folder;
using xml_testing::RecordingLog;

// A registry that tells when a module is made, and a log that tells each line: the
// tests read the modeller's progress at those moments.
class ProbeLinker : public Oxel::Linker {
public:
    // The hook runs before the module is made, so what it reads from the modeller is the state
    // left by the step before this one.
    Oxel::Object* NewObject(int index) const override {
        if (onNew) onNew(index);
        return Linker::NewObject(index);
    }
    std::function<void(int)> onNew;
};
class ProbeLog : public RecordingLog {
public:
    // The hook sees one write call, which may be a piece of a line, and runs before the text is
    // recorded: a take() inside it would not yet hold this text.
    Log& write(const char* text) override {
        if (onLine) onLine(text);
        return RecordingLog::write(text);
    }
    std::function<void(const std::string&)> onLine;
};

// Each test gets its own kernel, registry, log, scene and folder. log_ and linker_ are plain
// pointers for access; the connectors made in the constructor own the objects, so the tests must
// not delete them.
class TdsTest : public ::testing::Test {
protected:
    TdsTest() : log_(new ProbeLog), linker_(new ProbeLinker) {
        linker = x::iconnector<Oxel::Linker>::owning(linker_);
        kernel = std::make_unique<Oxel::Kernel>(linker, x::iconnector<x::Log>::owning(log_));
        // Registration writes to a log of its own, so its lines stay out of log_ and the tests can
        // compare the whole recorded text of a load.
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*linker, quiet);
        // The linker and the kernel refer to each other. This direction is set by hand here and
        // must be undone by hand in the destructor.
        linker->SetKernel(kernel.get());
        kernel->SetDefaultModules();
        kernel->SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    }
    // Members are destroyed in reverse order of declaration, so the kernel goes before the linker.
    // Without this reset the linker would hold a pointer to a dead kernel for that time.
    ~TdsTest() override { linker->SetKernel(nullptr); }

    Oxel::Scene* scene() {
        // The temporary connector ends with this statement; the raw pointer stays good because the
        // kernel still holds the scene. A load fills this same object rather than putting a new
        // one in its place, so a test may keep the pointer across loads.
        return x::iconnector_cast<Oxel::Scene>(kernel->GetActive(Oxel::Kernel::scenes)).get();
    }
    // Finds the modeller by its type, not by its name or row. It gives nullptr if the registry
    // made none; load() uses the result unchecked, and Identity is the test that asserts it.
    Oxel::C3DSModeller* modeller() {
        for (const Handle& h : kernel->GetList(Oxel::Kernel::modellers))
            if (auto* m = dynamic_cast<Oxel::C3DSModeller*>(h.get())) return m;
        return nullptr;
    }
    // Writes the file and loads it into the active scene through the modeller.
    bool load(const std::string& bytes, const std::string& name = "scene.3ds") {
        const std::string path = folder_.write(name, bytes);
        // Pictures are found beside the file, as when the kernel loads it.
        Oxel::SetSceneDirectory(x::string((folder_ / "").c_str()));
        // True means that the file was read, not that every model was made: a mesh naming a
        // material the file lacks still loads, and only the log tells.
        return modeller()->Load(x::string(path.c_str()), kernel->GetActive(Oxel::Kernel::scenes));
    }
    Oxel::Model* model(std::size_t i) { return model_probe::model_at(scene(), i); }
    std::vector<std::string> model_names() { return model_probe::model_names(scene()); }
    // The warnings of the modules a load looks up and this registry lacks.
    std::string lookup_warnings() {
        std::string text;
        // FindModule gives -1 for a module that is not registered. Asking the registry here keeps
        // the exact log comparison valid both with and without that module.
        if (linker->FindModule(x::string("Bump Mapping"), Oxel::type_intersection_modifier) == -1)
            text += "Warning: Can not retrieve \"Bump Mapping\"\n";
        return text;
    }
    void picture(const std::string& name) { model_probe::write_picture(*kernel, folder_ / name); }

    ProbeLog* log_;
    ProbeLinker* linker_;
    x::iconnector<Oxel::Linker> linker;
    std::unique_ptr<Oxel::Kernel> kernel;
    Folder folder_;
};

using namespace model_probe;
// A Real parameter that must exist.
float real_of(Oxel::Object* o, const char* name) {
    x::any v;
    // This must be an EXPECT, as a gtest ASSERT returns without a value and cannot stand in a
    // function that returns a float. A missing parameter is recorded as a failure and the call
    // goes on.
    EXPECT_TRUE(o->GetParameter(x::string(name), v, nullptr)) << name;
    return model_probe::real(o, name);
}
// The tolerance is absolute and applies to each component. A failure is reported at the lines
// below, not at the caller's, so a caller that loops needs a trace to tell its cases apart.
void expect_near(const x::vec3& a, const x::vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Makes one triangle per entry of materials, each with three points of its own, facing +z. Entry
// 1, for example, has points (1,0,0), (2,0,0), (1,1,0) and the face {3, 4, 5}. An empty entry is a
// face without a material.
Mesh triangle_mesh(const std::string& name, const std::vector<std::string>& materials) {
    Mesh m;
    m.name = name;
    for (std::size_t i = 0; i < materials.size(); ++i) {
        const float x = float(i);
        m.points.push_back({x, 0, 0});
        m.points.push_back({x + 1, 0, 0});
        m.points.push_back({x, 1, 0});
        const unsigned b = unsigned(3 * i);
        m.faces.push_back({b, b + 1, b + 2});
    }
    m.materials = materials;
    return m;
}
Material named(const std::string& name) {
    Material m;
    m.name = name;
    return m;
}

// --- the module ---

TEST_F(TdsTest, Identity) {
    Oxel::C3DSModeller* m = modeller();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetModuleType(), Oxel::type_modeller);
    EXPECT_STREQ(m->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(m->GetName().c_str(), "3DS Modeller");
    Oxel::StringList extensions = m->GetLoadExtensions();
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_STREQ(extensions[0].c_str(), "3ds");
    EXPECT_FALSE(m->CanSave(x::string("a.3ds")));
    // The extension is matched without regard to case and needs its dot: ".3ds" alone passes,
    // "3ds" does not.
    for (const char* yes : {"scene.3DS", "Scene.3ds", ".3ds", "dir/x.3Ds"}) EXPECT_TRUE(m->CanLoad(x::string(yes))) << yes;
    for (const char* no : {"3ds", "x.3d", "scene.3ds.bak", ""}) EXPECT_FALSE(m->CanLoad(x::string(no))) << no;
    // Row 2 of the registry: right after the XML modeller.
    EXPECT_EQ(linker->FindModule(x::string("3DS Modeller"), Oxel::type_modeller),
              linker->FindModule(x::string("XML Modeller"), Oxel::type_modeller) + 1);
}

TEST_F(TdsTest, ImportScale) {
    Oxel::C3DSModeller m;
    Oxel::StringList names = m.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "Import Scale");
    x::any v;
    ASSERT_TRUE(m.GetParameter(x::string("Import Scale"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::real);
    EXPECT_EQ(v.get_real(), 0.01f);
    // x::any(1) holds an integer. The parameter takes a real and nothing is converted, so the call
    // is refused and the value stays 0.01. Names are matched with case, as "Import scale" shows
    // below.
    EXPECT_FALSE(m.SetParameter(x::string("Import Scale"), x::any(1), nullptr));
    EXPECT_EQ(m.importScale, 0.01f);
    EXPECT_FALSE(m.SetParameter(x::string("Import Scale"), x::any(x::string("1")), nullptr));
    EXPECT_TRUE(m.SetParameter(x::string("Import Scale"), x::any(1.0f), nullptr));
    EXPECT_EQ(m.importScale, 1.0f);
    EXPECT_FALSE(m.SetParameter(x::string("Import scale"), x::any(2.0f), nullptr));
    EXPECT_FALSE(m.GetParameter(x::string("Scale"), v, nullptr));
}

TEST_F(TdsTest, LoadRoadLogsAndProgress) {
    Oxel::C3DSModeller* m = modeller();
    const std::string path =
        folder_.write("cube.3ds", file({named("Red").chunk(), cube("Box", "Red").chunk(),
                                        camera("Cam", {0, -100, 0}, {0, 0, 0}, 0, 2400.0f / 45)}));
    // Only a scene is filled; nothing is logged otherwise.
    EXPECT_FALSE(m->Load(x::string(path.c_str()), Handle()));
    // A handle to an object of another class is refused just like an empty one, and before the
    // first log line is written.
    EXPECT_FALSE(m->Load(x::string(path.c_str()), Handle::owning(new Oxel::Material)));
    EXPECT_EQ(log_->take(), "");

    // The stage text at each line of the log.
    std::vector<std::string> stages;
    // The status can only be seen while Load runs, so it is sampled from inside the log calls. The
    // lambda refers to stages and m, which are locals of this test.
    log_->onLine = [&](const std::string& line) {
        x::string status;
        m->GetProgress(&status);
        // Cutting to 20 characters drops the times. "Parsing 3ds file " has 17, and the expected
        // entry below ends there, so the path comes in a write of its own, which starts with none
        // of these words and is skipped.
        for (const char* start : {"Parsing", "Successfully", "Begining", "Failure"})
            if (line.rfind(start, 0) == 0) stages.push_back(line.substr(0, 20) + "|" + status.c_str());
    };
    ASSERT_TRUE(m->Load(x::string(path.c_str()), kernel->GetActive(Oxel::Kernel::scenes))) << log_->text_;
    // The hook has to go before the next load, which would add to stages, and before this function
    // ends, as the log outlives the locals the lambda refers to.
    log_->onLine = nullptr;
    EXPECT_EQ(log_->take(), "Parsing 3ds file " + path + "\nSuccessfully parsed file in 0 seconds\n" +
                                lookup_warnings() +
                                "Begining scene creation\nSuccessfully created scene in 0 seconds\n");
    // The stage changes after the line that announces scene creation, so that line is still logged
    // under "Loading Scene".
    EXPECT_EQ(stages, (std::vector<std::string>{"Parsing 3ds file |Loading Scene",
                                                "Successfully parsed |Loading Scene",
                                                "Begining scene creat|Loading Scene",
                                                "Successfully created|Creating Models"}));
    // The status starts as "x" so that an empty result proves GetProgress wrote to it. After a
    // load both the number and the text are back at their idle values.
    x::string status("x");
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "");
    EXPECT_STREQ(scene()->GetName().c_str(), "cube");
    EXPECT_EQ(model_names(), std::vector<std::string>{"Box"});

    // A missing file: the first line only, false, and the scene as it was.
    const std::string missing = folder_ / "missing.3ds";
    EXPECT_FALSE(m->Load(x::string(missing.c_str()), kernel->GetActive(Oxel::Kernel::scenes)));
    // A file that cannot be opened gives no "Error: " line, unlike a damaged one, whose refusal is
    // logged.
    EXPECT_EQ(log_->take(), "Parsing 3ds file " + missing + "\n");
    EXPECT_STREQ(scene()->GetName().c_str(), "cube");
    EXPECT_EQ(scene()->models.size(), 1u);
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
}

// The progress is reset when Load returns, so it is read from hooks during the load: three times
// as a surface is about to be made and once at the closing log line.
TEST_F(TdsTest, ThreeMeshesMoveTheProgressToAThirdTwoThirdsAndOne) {
    Oxel::C3DSModeller* m = modeller();
    const int mesh = linker->FindModule(x::string("Triangular Mesh"), Oxel::type_surface);
    std::vector<float> seen;
    // Each model's surface is made after the previous model set the progress.
    linker_->onNew = [&](int index) {
        // The hook runs before the surface exists, so the first reading is 0 and the second,
        // before model B, shows the 1/3 that model A set.
        if (index == mesh) seen.push_back(m->GetProgress(nullptr));
    };
    log_->onLine = [&](const std::string& line) {
        if (line.rfind("Successfully created", 0) == 0) seen.push_back(m->GetProgress(nullptr));
    };
    ASSERT_TRUE(load(file({triangle_mesh("A", {""}).chunk(), triangle_mesh("B", {""}).chunk(),
                           triangle_mesh("C", {""}).chunk()})));
    linker_->onNew = nullptr;
    log_->onLine = nullptr;
    // Three surfaces and one closing line make four readings. The size is asserted first because
    // the lines below index into the vector.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], 0.0f);
    EXPECT_NEAR(seen[1], 1.0f / 3, 1e-6);
    EXPECT_NEAR(seen[2], 2.0f / 3, 1e-6);
    EXPECT_EQ(seen[3], 1.0f);
}

TEST_F(TdsTest, AFileReplacesTheSceneAndNamesIt) {
    Oxel::Scene* s = scene();
    s->SetName(x::string("old"));
    s->models.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
    s->cameras.push_back(Handle::owning(new Oxel::Camera));
    s->lights.push_back(x::iconnector<Oxel::Light>::owning(new Oxel::Light));
    s->EditGlobalSettings()->ambientLight = x::shading_color(0.5f, 0.5f, 0.5f);
    Light omni;
    omni.name = "Lamp";
    // On a system where the backslash is an ordinary character this is one long file name, yet the
    // scene must be called "car": the name starts after the last separator of either kind and
    // loses its extension.
    ASSERT_TRUE(load(file({named("Red").chunk(), cube("Box", "Red").chunk(), omni.chunk()}), "D:\\models\\car.3DS"));
    EXPECT_STREQ(s->GetName().c_str(), "car");
    EXPECT_EQ(model_names(), std::vector<std::string>{"Box"});
    EXPECT_TRUE(s->cameras.empty());
    ASSERT_EQ(s->lights.size(), 1u);
    EXPECT_STREQ(s->lights[0]->GetName().c_str(), "Lamp");
    // The active light must be the new one; a pointer left on the light that was added by hand
    // above would show here.
    EXPECT_EQ(s->activeLight, s->lights[0]);
    const x::shading_color ambient = s->GetGlobalSettings()->ambientLight;
    EXPECT_EQ(ambient.r + ambient.g + ambient.b, 0.0f);

    // A file of nothing empties the scene and names it.
    struct Case {
        const char* file;
        const char* name;
    };
    // Only the last dot of the file name starts the extension: "house.old.3ds" becomes
    // "house.old", and the dot in the directory "dir.d" does not cut "readme" short.
    for (const Case& c : {Case{"empty.3ds", "empty"}, Case{"house.old.3ds", "house.old"}, Case{"dir.d/readme", "readme"}}) {
        SCOPED_TRACE(c.file);
        // The directory must exist before load() writes the file into it.
        if (std::string(c.file).find('/') != std::string::npos) std::system(("mkdir -p '" + (folder_ / "dir.d") + "'").c_str());
        ASSERT_TRUE(load(file({}), c.file));
        EXPECT_STREQ(s->GetName().c_str(), c.name);
        EXPECT_TRUE(s->models.empty() && s->lights.empty() && s->cameras.empty());
    }
}

// --- meshes and models ---

TEST_F(TdsTest, OneModelPerMeshAndMaterial) {
    // Twelve faces of Red, and a point no face uses.
    Mesh box = cube("Box", "Red");
    box.points.push_back({9, 9, 9});
    ASSERT_TRUE(load(file({named("Red").chunk(), box.chunk()})));
    ASSERT_EQ(model_names(), std::vector<std::string>{"Box"});
    // The ninth point is dropped and the eight used ones stay shared between faces: 12 triangles
    // give 36 indices into 8 vertices.
    EXPECT_EQ(vertices(model(0)).size(), 8u);
    EXPECT_EQ(indices(model(0)).size(), 36u);
    EXPECT_STREQ(model(0)->material->GetModuleName().c_str(), "Whitted Material");
    EXPECT_STREQ(model(0)->material->GetName().c_str(), "Red");

    struct Case {
        std::vector<std::string> faces;
        std::vector<std::string> models;
        std::vector<std::size_t> triangles;
        bool complete;
    };
    const std::string R = "Red", B = "Blue", M = "Missing";
    // Parts are numbered by the first face that uses them, not by the order of materials: with
    // Blue on face 0, Box#0 is the blue part of 2 triangles. A part whose material is missing is
    // left out. Red, Missing, Red still yields "Box#0", while Missing, Missing, Red yields plain
    // "Box".
    for (const Case& c : {Case{{R, B, R, R, R, B, R, R, R, R, R, R}, {"Box#0", "Box#1"}, {10, 2}, true},
                          Case{{B, R, R, R, R, R, R, R, R, R, R, B}, {"Box#0", "Box#1"}, {2, 10}, true},
                          Case{{R, M, R}, {"Box#0"}, {2}, false},
                          Case{{M, M, R}, {"Box"}, {1}, false},
                          Case{{"", ""}, {"Box"}, {2}, true}}) {
        SCOPED_TRACE(c.faces.size());
        ASSERT_TRUE(load(file({named(R).chunk(), named(B).chunk(), triangle_mesh("Box", c.faces).chunk()})));
        EXPECT_EQ(model_names(), c.models);
        // The loop stops at the shorter of the two lists, so a wrong number of models fails in the
        // name check above rather than by reading past the end.
        for (std::size_t i = 0; i < c.triangles.size() && i < scene()->models.size(); ++i)
            EXPECT_EQ(indices(model(i)).size(), 3 * c.triangles[i]);
        const std::string text = log_->take();
        // A missing material does not make Load return false; the failure line in the log is the
        // sign of an incomplete scene, and it must be absent when all parts were made.
        EXPECT_EQ(text.find("Failure in creating scene\n") != std::string::npos, !c.complete) << text;
    }
    // Faces that name no material take the default grey, with an empty material name.
    EXPECT_STREQ(model(0)->material->GetNameRef()->c_str(), "");
    // model(0) is still the one from the last case, whose faces name no material. Channel 1 is the
    // diffuse one.
    const x::rgb_triple grey = colour_of(channel(model(0), 1));
    EXPECT_NEAR(grey.red, 150.0f / 255, 1e-6);
}

TEST_F(TdsTest, PositionsTexelsAndNormals) {
    Mesh m = triangle_mesh("T", {""});
    m.points[0] = {100, 0, 50};
    m.texels = {{0.25f, 0.75f}, {1, 0}, {0, 1}};
    ASSERT_TRUE(load(file({m.chunk()})));
    // The import scale of 0.01 turns the file's (100, 0, 50) into (1, 0, 0.5).
    expect_near(vertices(model(0))[0], x::vec3(1, 0, 0.5f));
    const Oxel::TextureCoordinates& uv = model(0)->GetMapChannel();
    ASSERT_EQ(uv.size(), 3u);
    EXPECT_EQ(uv[0].x, 0.25f);
    // The second texture coordinate changes its sign on import, 0.75 to -0.75, while the first is
    // taken as it is.
    EXPECT_EQ(uv[0].y, -0.75f);

    // The master scale multiplies; one that is no positive number counts as 1.
    ASSERT_TRUE(load(file({m.chunk()}, 2.0f)));
    // Both scales apply: 100 x 0.01 x 2 = 2.
    expect_near(vertices(model(0))[0], x::vec3(2, 0, 1));
    ASSERT_TRUE(load(file({m.chunk()}, -3.0f)));
    expect_near(vertices(model(0))[0], x::vec3(1, 0, 0.5f));
    EXPECT_NE(log_->take().find("Warning: The master scale -3 of "), std::string::npos);

    // Fewer texels than points: no texture coordinates.
    m.texels.pop_back();
    // Two texels for three points: the whole list is dropped, not just the missing entry.
    ASSERT_TRUE(load(file({m.chunk()})));
    EXPECT_TRUE(model(0)->GetMapChannel().empty());
}

TEST_F(TdsTest, APartThatSharesNoVertexCarriesItsOwnFacesNormals) {
    // Two triangles of no shared point, each in another plane, listed so that the
    // first face uses the last points: corner order is not point order.
    Mesh m;
    m.name = "Split";
    m.points = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{3, 4, 5}, {0, 1, 2}};  // +z, then +x
    m.materials = {"", ""};
    m.smoothing = {0, 0};
    ASSERT_TRUE(load(file({m.chunk()})));
    const auto& v = vertices(model(0));
    const auto& n = normals(model(0));
    // Here vertices and corners both number six, so this check cannot tell a normal per vertex
    // from one per corner; the loop below can.
    ASSERT_EQ(n.size(), v.size());
    const auto& idx = indices(model(0));
    // The normal is looked up through the index, as for a vertex. Were the normals stored in
    // corner order, corner 0 with index 3 would read the second face's +x where +z is expected.
    for (std::size_t c = 0; c < idx.size(); ++c)
        expect_near(n[idx[c]], c < 3 ? x::vec3(0, 0, 1) : x::vec3(1, 0, 0));

    // A smoothed cube's corner normals point along the diagonal; unsmoothed sides
    // keep their own normals. (lib3ds keeps meshes sorted by name: Flat first.)
    Mesh smooth = cube("Smooth", "");
    // All 12 faces share one smoothing bit, so the sides meeting at a corner are blended. Three
    // unit normals at right angles sum to a vector of length sqrt(3), hence each component is
    // 1/sqrt(3), about 0.577.
    smooth.smoothing.assign(12, 1);
    ASSERT_TRUE(load(file({smooth.chunk(), cube("Flat", "").chunk()})));
    ASSERT_EQ(model_names(), (std::vector<std::string>{"Flat", "Smooth"}));
    const float d = 1 / std::sqrt(3.0f);
    const auto& sv = vertices(model(1));
    const auto& sn = normals(model(1));
    const auto& si = indices(model(1));
    // This mesh carries one normal per corner of a triangle, 36 in all, so below sn is read with c
    // itself and only the position goes through the index.
    ASSERT_EQ(sn.size(), si.size());
    for (std::size_t c = 0; c < si.size(); ++c) {
        const x::vec3 p = sv[si[c]];
        expect_near(sn[c], x::vec3(p.x > 0 ? d : -d, p.y > 0 ? d : -d, p.z > 0 ? d : -d));
    }
    const auto& fn = normals(model(0));
    expect_near(fn[0], x::vec3(0, 0, -1));
}

// --- materials ---

TEST_F(TdsTest, MaterialRules) {
    // The picture lies in the folder the scene files are written to, so the maps that name it are
    // found. "lost.bmp" is never written, which makes it the missing map.
    picture("wood.bmp");
    struct Case {
        const char* what;
        Material material;
        bool texels;
        // Expected modules of ambient, diffuse, specular, reflection, refraction.
        std::vector<std::string> modules;
        // Extra checks on the model that was loaded; it may be empty, and the loop then skips it.
        std::function<void(Oxel::Model*)> check;
    };
    // Each material is called "M" because the mesh in the loop below asks for that name. The edit
    // starts from the writer's defaults.
    auto with = [](std::function<void(Material&)> edit) {
        Material m;
        m.name = "M";
        edit(m);
        return m;
    };
    const std::string C = "Constant Texture", W = "Weighted Texture", B = "Bitmap Texture", N = "none";
    // Position i in modules is channel i. A map needs texels on the mesh: without them the bitmap
    // and the "auto" reflection both vanish and the plain colour stays. A map at 100% replaces the
    // colour, at 60% it is weighted with it. "None" leaves the diffuse 0.5 untouched, while a lost
    // picture at 60% still takes its share, leaving 0.5 x 0.4 = 0.2.
    const std::vector<Case> cases = {
        {"shininess and strength",
         with([](Material& m) {
             m.shininess = 25, m.strength = 50, m.specular = {0.9f, 0.9f, 0.9f}, m.diffuse = {0.5f, 0.2f, 0.1f};
         }),
         false, {N, C, C, N, N},
         [](Oxel::Model* m) {
             EXPECT_NEAR(real_of(m->material.get(), "Shininess"), 32, 1e-4);
             // The specular colour 0.9 times the strength 50% times 4/34 gives 1.8/34 = 0.0529.
             // The line below pins the same result as a plain number.
             EXPECT_NEAR(colour_of(channel(m, 2)).red, 0.9 * 0.5 * 4 / 34, 1e-6);
             EXPECT_NEAR(colour_of(channel(m, 2)).red, 0.0529, 1e-4);
             EXPECT_EQ(colour_of(channel(m, 1)).green, 0.2f);
         }},
        {"no strength, no specular", with([](Material& m) { m.specular = {1, 1, 1}; }), false, {N, C, N, N, N}, nullptr},
        {"texture1 at 100%", with([](Material& m) { m.ambient = {0.1f, 0.1f, 0.1f}, m.maps = {map(MAT_TEXMAP, "wood.bmp", 100)}; }),
         true, {B, B, N, N, N},
         [](Oxel::Model* m) {
             // Two textures on the same cached images.
             auto* a = dynamic_cast<x::BitmapTexture*>(channel(m, 0).get());
             auto* d = dynamic_cast<x::BitmapTexture*>(channel(m, 1).get());
             // A failed ASSERT leaves only this lambda, not the test, but that is enough to keep
             // the lines below from using a null pointer.
             ASSERT_TRUE(a && d);
             EXPECT_NE(a, d);
             EXPECT_FALSE(a->color.empty());
             EXPECT_EQ(a->color.get(), d->color.get());
         }},
        {"texture1 at 60%", with([](Material& m) { m.ambient = {0.1f, 0.1f, 0.1f}, m.maps = {map(MAT_TEXMAP, "wood.bmp", 60)}; }),
         true, {W, W, N, N, N}, nullptr},
        {"maps without texels", with([](Material& m) { m.maps = {map(MAT_TEXMAP, "wood.bmp", 100), map(MAT_REFLMAP, "auto", 30)}; }),
         false, {N, C, N, N, N}, nullptr},
        {"auto reflection at 30%", with([](Material& m) { m.maps = {map(MAT_REFLMAP, "auto", 30)}; }), true,
         {N, C, N, C, N}, [](Oxel::Model* m) { EXPECT_NEAR(colour_of(channel(m, 3)).green, 0.3, 1e-6); }},
        {"None in the diffuse channel", with([](Material& m) { m.maps = {map(MAT_TEX2MAP, "None", 40)}; }), true,
         {N, C, N, N, N}, [](Oxel::Model* m) { EXPECT_NEAR(colour_of(channel(m, 1)).red, 0.5, 1e-6); }},
        {"missing map at 60%", with([](Material& m) { m.maps = {map(MAT_TEXMAP, "lost.bmp", 60)}; }), true,
         {N, C, N, N, N}, [](Oxel::Model* m) { EXPECT_NEAR(colour_of(channel(m, 1)).red, 0.5 * 0.4, 1e-6); }},
        {"reflection map at 50%", with([](Material& m) { m.maps = {map(MAT_REFLMAP, "wood.bmp", 50)}; }), true,
         {N, C, N, "Combined Texture", N}, nullptr},
        {"transparency 40%",
         with([](Material& m) { m.transparency = 40, m.ambient = {0.5f, 0.5f, 0.5f}; }), false, {C, C, N, N, C},
         [](Oxel::Model* m) {
             // Transparency 40% goes to the refraction channel as 0.4, and the ambient and diffuse
             // colours keep the other 0.6: 0.5 x 0.6 = 0.3. At 100% nothing is left for them, so
             // the next case expects those channels to be empty.
             EXPECT_NEAR(colour_of(channel(m, 4)).blue, 0.4, 1e-6);
             EXPECT_NEAR(colour_of(channel(m, 0)).red, 0.5 * 0.6, 1e-6);
             EXPECT_NEAR(colour_of(channel(m, 1)).red, 0.5 * 0.6, 1e-6);
         }},
        {"transparency 100%", with([](Material& m) { m.transparency = 100, m.ambient = {0.5f, 0.5f, 0.5f}; }), false,
         {N, N, N, N, C}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh mesh = triangle_mesh("Part", {"M"});
        if (c.texels) mesh.texels = {{0, 0}, {1, 0}, {0, 1}};
        // The streamed log is evaluated only when the assertion fails, so a passing case does not
        // empty the log.
        ASSERT_TRUE(load(file({c.material.chunk(), mesh.chunk()}))) << log_->take();
        Oxel::Model* m = model(0);
        ASSERT_STREQ(m->material->GetModuleName().c_str(), "Whitted Material");
        for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(module_of(channel(m, i)), c.modules[i]) << "channel " << i;
        if (c.check) c.check(m);
    }
}

// What is expected depends on the registry: with the module missing, the first branch checks the
// warning and returns; with it present, a map at 100% makes a modifier of strength 1 and one at
// 30% makes none.
TEST_F(TdsTest, BumpMapsOnlyAtAHundredPercent) {
    picture("bump.bmp");
    if (linker->FindModule(x::string("Bump Mapping"), Oxel::type_intersection_modifier) == -1) {
        // Until the module exists, the load warns and makes no modifier.
        Material m = named("M");
        m.maps = {map(MAT_BUMPMAP, "bump.bmp", 100)};
        Mesh mesh = triangle_mesh("Part", {"M"});
        mesh.texels = {{0, 0}, {1, 0}, {0, 1}};
        ASSERT_TRUE(load(file({m.chunk(), mesh.chunk()})));
        EXPECT_NE(log_->take().find("Warning: Can not retrieve \"Bump Mapping\"\n"), std::string::npos);
        EXPECT_TRUE(model(0)->intersectionModifier.empty());
        return;
    }
    for (unsigned p : {100u, 30u}) {
        Material m = named("M");
        m.maps = {map(MAT_BUMPMAP, "bump.bmp", p)};
        Mesh mesh = triangle_mesh("Part", {"M"});
        mesh.texels = {{0, 0}, {1, 0}, {0, 1}};
        ASSERT_TRUE(load(file({m.chunk(), mesh.chunk()})));
        if (p == 100) {
            ASSERT_FALSE(model(0)->intersectionModifier.empty());
            EXPECT_STREQ(model(0)->intersectionModifier->GetModuleName().c_str(), "Bump Mapping");
            EXPECT_EQ(real_of(model(0)->intersectionModifier.get(), "Strength"), 1.0f);
        } else {
            EXPECT_TRUE(model(0)->intersectionModifier.empty());
        }
    }
}

// --- cameras and lights ---

TEST_F(TdsTest, Cameras) {
    // The last argument is the lens; lib3ds turns it into a field of view of 2400 / lens degrees,
    // so 2400/45 stands for 45 degrees. The names are in alphabetical order as well as file order,
    // so the indices below hold either way.
    ASSERT_TRUE(load(file({camera("A Front", {0, -100, 0}, {0, 0, 0}, 0, 2400.0f / 45),
                           camera("B Down", {0, 0, 100}, {0, 0, 0}, 0, 2400.0f / 45),
                           camera("C Rolled", {0, -100, 0}, {0, 0, 0}, 90, 2400.0f / 45),
                           camera("D Blind", {5, 5, 5}, {5, 5, 5}, 0, 2400.0f / 45)})));
    Oxel::Scene* s = scene();
    ASSERT_EQ(s->cameras.size(), 4u);
    EXPECT_EQ(s->activeCamera, s->cameras[0]);
    auto* front = dynamic_cast<Oxel::Camera*>(s->cameras[0].get());
    ASSERT_NE(front, nullptr);
    EXPECT_STREQ(front->GetName().c_str(), "A Front");
    EXPECT_STREQ(front->GetModuleName().c_str(), "Pinhole Camera");
    const x::transform& f = front->GetFrameConst();
    expect_near(f.origin, x::vec3(0, -1, 0));
    // The frame looks along z, here from (0, -1, 0) towards the origin. Its y axis points down in
    // the world, which keeps x, y and z right-handed.
    expect_near(f.x_axis, x::vec3(1, 0, 0));
    expect_near(f.y_axis, x::vec3(0, 0, -1));
    expect_near(f.z_axis, x::vec3(0, 1, 0));
    // Half the film height of 25 over the tangent of half the 45 degree view: 12.5 / 0.4142 =
    // 30.18.
    EXPECT_NEAR(real_of(front, "Focal Length (mm)"), 12.5 / std::tan(22.5 * 3.14159265358979 / 180), 1e-3);
    EXPECT_NEAR(real_of(front, "Focal Length (mm)"), 30.18, 0.01);
    EXPECT_EQ(real_of(front, "Film Height (mm)"), 25.0f);
    x::any v;
    ASSERT_TRUE(front->GetParameter(x::string("Resolution"), v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "200x200");

    // Straight down: a usable right-handed frame that looks along -z.
    const x::transform& d = static_cast<Oxel::Camera*>(s->cameras[1].get())->GetFrameConst();
    expect_near(d.z_axis, x::vec3(0, 0, -1));
    // The view runs along the world's vertical, so the up direction fixes no x axis. The test
    // therefore asks for unit length and handedness, not for one particular x.
    EXPECT_NEAR(x::length(d.x_axis), 1, 1e-5);
    EXPECT_NEAR(x::length(d.y_axis), 1, 1e-5);
    expect_near(x::cross(d.x_axis, d.y_axis), d.z_axis);
    // A roll stored as 90 degrees turns x into -y and y into x.
    const x::transform& r = static_cast<Oxel::Camera*>(s->cameras[2].get())->GetFrameConst();
    // Compared with the unrolled camera, whose y is (0, 0, -1): the new x is minus that, (0, 0,
    // 1), and the new y is the old x.
    expect_near(r.x_axis, x::vec3(0, 0, 1));
    expect_near(r.y_axis, x::vec3(1, 0, 0));
    // A target at the position still gives a frame.
    const x::transform& b = static_cast<Oxel::Camera*>(s->cameras[3].get())->GetFrameConst();
    // No direction can be derived from equal points, so only the lengths are checked: a division
    // by zero would show up as NaN, which fails EXPECT_NEAR.
    EXPECT_NEAR(x::length(b.x_axis), 1, 1e-5);
    EXPECT_NEAR(x::length(b.z_axis), 1, 1e-5);
}

TEST_F(TdsTest, Lights) {
    Light omni;
    omni.name = "A Omni";
    omni.position = {100, 0, 0};
    omni.colour = {1, 0.5f, 0.25f};
    Light off = omni;
    off.name = "B Off";
    off.off = true;
    off.multiplier = 0;
    Light wide;
    wide.name = "C Wide";
    wide.spot = true;
    wide.shadowed = true;
    wide.position = {0, 0, 100};
    wide.fall = 200;
    Light narrow = wide;
    narrow.name = "D Narrow";
    // Exactly 180 is the largest fall-off that passes without a warning; 200 above it is warned
    // about.
    narrow.fall = 180;
    narrow.colour = {0, 0, 0};
    // A light without a multiplier chunk: 3D Studio's default 1 (lib3ds gives 0).
    Light plain;
    plain.name = "E Plain";
    plain.hasMultiplier = false;
    ASSERT_TRUE(load(file({omni.chunk(), off.chunk(), wide.chunk(), narrow.chunk(), plain.chunk()})));
    const std::string text = log_->take();
    EXPECT_NE(text.find("Warning: Spot light \"C Wide\" has fall-off over 180 degrees.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"D Narrow\" has fall-off"), std::string::npos) << text;
    Oxel::Scene* s = scene();
    ASSERT_EQ(s->lights.size(), 5u);
    auto light = [&](std::size_t i) { return static_cast<Oxel::Light*>(s->lights[i].get()); };
    // The engine's multiplier is pi times the file's, so the default of 1 arrives as 3.1415927 and
    // the 0 of "B Off" stays 0.
    EXPECT_NEAR(light(4)->multiplier, 3.1415927f, 1e-6);
    EXPECT_STREQ(light(0)->GetName().c_str(), "A Omni");
    EXPECT_STREQ(light(0)->emittance->GetModuleName().c_str(), "Omni Light");
    EXPECT_NEAR(light(0)->multiplier, 3.1415927f, 1e-6);
    EXPECT_TRUE(light(0)->enabled);
    // The flag is the reverse of the file's: a light not marked as shadowed casts no shadows, and
    // "C Wide", which is marked, has noShadow false.
    EXPECT_TRUE(light(0)->noShadow);
    expect_near(light(0)->frame.origin, x::vec3(1, 0, 0));
    EXPECT_FALSE(light(1)->enabled);
    EXPECT_EQ(light(1)->multiplier, 0.0f);
    EXPECT_STREQ(light(2)->emittance->GetModuleName().c_str(), "Spot Light");
    EXPECT_FALSE(light(2)->noShadow);
    // The warning changes nothing in the value: 200 is passed on and not cut to 180.
    EXPECT_NEAR(real_of(light(2)->emittance.get(), "Fall Off"), 200, 1e-3);
    expect_near(light(2)->frame.z_axis, x::vec3(0, 0, -1));
    expect_near(light(2)->frame.origin, x::vec3(0, 0, 1));
    EXPECT_NEAR(real_of(light(3)->emittance.get(), "Fall Off"), 180, 1e-3);
    x::any attenuation;
    ASSERT_TRUE(light(0)->emittance->GetParameter(x::string("Attenuation"), attenuation, nullptr));
    EXPECT_STREQ(attenuation.get_string().c_str(), "None");
}

// --- the render ---

// A cube of side 2 on the origin under an omni light straight above it and a spot
// light that shines upward, seen from above. The top is a Lambert surface of albedo
// a = 0.5 lit by a light of colour c = 0.8 and 3DS multiplier 1 (the engine's
// Multiplier pi, no attenuation): its radiance is a c cos(theta), which at the
// point below the light is 0.4.
TEST_F(TdsTest, ACubeUnderAnOmniLightRendersTheLambertValue) {
    Material grey = named("Grey");
    grey.diffuse = {0.5f, 0.5f, 0.5f};
    Light omni;
    omni.name = "Omni";
    // With the import scale the light stands at z = 2, one unit above the top of the cube at z =
    // 1.
    omni.position = {0, 0, 200};
    omni.colour = {0.8f, 0.8f, 0.8f};
    Light spot;
    spot.name = "Spot";
    spot.spot = true;
    spot.position = {0, 0, 500};
    // The spot sits at z = 5 and aims at z = 10, away from the cube. It must add nothing, so any
    // light it did give to the top would spoil the expected 0.4.
    spot.target = {0, 0, 1000};
    spot.hot = 10, spot.fall = 20;
    ASSERT_TRUE(load(file({grey.chunk(), cube("Box", "Grey", 100).chunk(), omni.chunk(), spot.chunk(),
                           camera("Above", {0, 0, 600}, {0, 0, 0}, 0, 2400.0f / 40)})));
    auto* cam = dynamic_cast<Oxel::Camera*>(scene()->activeCamera.get());
    ASSERT_NE(cam, nullptr);
    // An odd size has a middle pixel, (20, 20), whose centre lies on the camera axis and so sees
    // the point right below the light.
    ASSERT_TRUE(cam->SetParameterByPath(x::string("Resolution"), x::any(x::string("41x41")), nullptr));
    const std::string script = folder_.write(
        "plain.qst", "set \"./Ray Tracers/Standard Ray Tracer/Antialiasing\" String None\n");
    ASSERT_TRUE(Oxel::ParseScript(x::string(script.c_str()), kernel.get(), true, nullptr, nullptr));
    x::float_image image;
    ASSERT_TRUE(kernel->Render(image)) << log_->text_;
    ASSERT_EQ(image.columns(), 41u);
    EXPECT_NEAR(image.at(20, 20).g, 0.4f, 0.4f * 0.01f);
    // Off the axis, the closed form at the point the pixel sees.
    const x::vec3 light(0, 0, 2);
    // Both points lie on the top at z = 1. For (0.6, 0, 1) the distance to the light is sqrt(0.36
    // + 1) = 1.166, the cosine 1 / 1.166 = 0.857 and the expected value 0.343.
    for (const x::vec3& p : {x::vec3(0.6f, 0, 1), x::vec3(-0.4f, 0.5f, 1)}) {
        x::vec2 pixel;
        ASSERT_TRUE(cam->WorldToPixel(p, pixel));
        // Cutting off the fraction picks the pixel that holds the point, but the pixel's own ray
        // may meet the top slightly beside it; hence 3% here against 1% at the centre.
        const auto column = std::uint32_t(pixel.x), row = std::uint32_t(pixel.y);
        const float cosine = (light.z - p.z) / x::length(light - p);
        EXPECT_NEAR(image.at(column, row).g, 0.4f * cosine, 0.4f * 0.03f) << column << " " << row;
    }
    // The floor around the cube is empty: black.
    EXPECT_EQ(image.at(0, 0).g, 0.0f);
}

// --- damaged files ---

// A scene with every kind of chunk the importer reads.
std::string seed_scene() {
    Material m = named("Red");
    // The damage test never writes this picture. A lost map does not make a load fail, so the seed
    // still loads.
    m.maps = {map(MAT_TEXMAP, "wood.bmp", 60)};
    Mesh box = cube("Box", "Red");
    box.texels.assign(8, {0.5f, 0.5f});
    Light spot;
    spot.name = "Spot";
    spot.spot = true;
    spot.position = {0, 0, 100};
    return file({m.chunk(), box.chunk(), camera("Cam", {0, -100, 0}, {0, 0, 0}, 0, 50), spot.chunk()}, 1.0f,
                {Chunk(0xB00A, u16(5) + name("k") + u32(100))});
}

// The header offsets of every chunk of a file, walked as plain containers where
// a chunk's bytes parse as chunks.
void chunk_offsets(const std::string& f, std::size_t begin, std::size_t end, std::vector<std::size_t>& out, int depth) {
    std::size_t cur = begin;
    // A header takes 6 bytes: a 2-byte id and a 4-byte length that counts the header too. The
    // depth limit bounds the recursion when ordinary data happens to look like nested chunks.
    while (depth < 12 && cur + 6 <= end) {
        // The length is little-endian. Each byte goes through uint8_t so that values from 0x80 up
        // are not sign-extended, and the top byte is widened to unsigned before the shift by 24,
        // which could overflow an int.
        const std::uint32_t length = std::uint8_t(f[cur + 2]) | std::uint8_t(f[cur + 3]) << 8 |
                                     std::uint8_t(f[cur + 4]) << 16 | std::uint32_t(std::uint8_t(f[cur + 5])) << 24;
        // A length under 6 cannot be a chunk, and 0 would keep the loop on the same spot for good.
        // One that runs past the parent means these bytes are plain data; offsets found so far are
        // kept.
        if (length < 6 || length > end - cur) return;
        out.push_back(cur);
        chunk_offsets(f, cur + 6, cur + length, out, depth + 1);
        cur += length;
    }
}

TEST_F(TdsTest, DamagedFilesGiveAnErrorOrOnlyWhatIsSound) {
    const std::string seed = seed_scene();
    // The undamaged seed must load first; otherwise the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(load(seed)) << log_->take();
    log_->take();
    std::vector<std::size_t> offsets;
    chunk_offsets(seed, 0, seed.size(), offsets, 0);
    // Guards the loop below: with few offsets found, the test would pass while trying almost
    // nothing.
    ASSERT_GT(offsets.size(), 20u);

    std::vector<std::pair<std::string, std::string>> damaged;
    for (std::size_t at : offsets) {
        const std::string where = " at " + std::to_string(at);
        damaged.emplace_back("cut" + where, seed.substr(0, at));
        damaged.emplace_back("cut inside the header" + where, seed.substr(0, at + 3));
        // 0 and 5 are shorter than a header, the third reaches one byte past the end of the file,
        // and the last would wrap a 32-bit sum of offset and length.
        for (std::uint32_t length : {0u, 5u, std::uint32_t(seed.size() - at + 1), 0xFFFFFFFFu}) {
            std::string f = seed;
            f.replace(at + 2, 4, u32(length));
            damaged.emplace_back("length " + std::to_string(length) + where, f);
        }
        // A count of 65535 in the first word of the chunk's data.
        if (at + 8 <= seed.size()) {
            std::string f = seed;
            // In a list chunk these two bytes are the count. In a plain container they are the id
            // of its first child, which then becomes an unknown chunk.
            f.replace(at + 6, 2, u16(0xFFFF));
            damaged.emplace_back("count 65535" + where, f);
        }
    }
    // Nesting 1,000 deep, of objects and of unknown chunks.
    Chunk deep(NAMED_OBJECT, name("n"));
    Chunk unknown(0x1234);
    // Each round wraps the chunk so far in a new one, so both end up 1,000 levels deeper. A reader
    // that recurses without a limit would use stack for every level.
    for (int i = 0; i < 1000; ++i) {
        deep = Chunk(MDATA, "", {deep});
        unknown = Chunk(0x1234, "", {unknown});
    }
    damaged.emplace_back("nested data", Chunk(MAIN, "", {deep}).bytes());
    damaged.emplace_back("nested unknown", file({unknown}));
    // Face indices past the points; a group naming a face past the faces; short texel
    // and smoothing lists; a name without its end; numbers that are not finite.
    Mesh past = triangle_mesh("P", {""});
    // The mesh has points 0 to 2, so 3 is the first index out of range.
    past.faces[0][2] = 3;
    damaged.emplace_back("face past the points", file({past.chunk()}));
    Mesh shortTexels = triangle_mesh("S", {""});
    shortTexels.texels = {{0, 0}};
    damaged.emplace_back("short texels", file({shortTexels.chunk()}));
    Mesh shortSmooth = triangle_mesh("S", {"", ""});
    shortSmooth.smoothing = {1};
    damaged.emplace_back("short smoothing", file({shortSmooth.chunk()}));
    // The mesh has one face, number 0, while its group lists one entry that names face 1.
    damaged.emplace_back("group past the faces",
                         file({Chunk(NAMED_OBJECT, name("G"),
                                     {Chunk(TRI_OBJECT, "",
                                            {Chunk(POINTS, u16(3) + floats({0, 0, 0, 1, 0, 0, 0, 1, 0})),
                                             Chunk(FACES, u16(1) + u16(0) + u16(1) + u16(2) + u16(0),
                                                   {Chunk(MAT_GROUP, name("Red") + u16(1) + u16(1))})})})}));
    // With the order turned round, the number of points is not yet known when the face list is
    // met.
    damaged.emplace_back("faces before points",
                         file({Chunk(NAMED_OBJECT, name("F"),
                                     {Chunk(TRI_OBJECT, "",
                                            {Chunk(FACES, u16(1) + u16(0) + u16(1) + u16(2) + u16(0)),
                                             Chunk(POINTS, u16(3) + floats({0, 0, 0, 1, 0, 0, 0, 1, 0}))})})}));
    // The closing zero is added by hand, so the name is well formed and its length is what is
    // being tried.
    damaged.emplace_back("long name", file({Chunk(NAMED_OBJECT, std::string(200, 'n') + '\0')}));
    // "Red" is written without name(), so its chunk ends before any closing zero; a reader must
    // stop at the chunk's end.
    damaged.emplace_back("unended name", file({Chunk(MAT_ENTRY, "", {Chunk(MAT_NAME, "Red")})}));
    Mesh nan = triangle_mesh("N", {""});
    nan.points[1][0] = std::nanf("");
    damaged.emplace_back("not finite", file({nan.chunk()}));
    Light inf;
    inf.name = "L";
    inf.multiplier = INFINITY;
    damaged.emplace_back("infinite multiplier", file({inf.chunk()}));
    damaged.emplace_back("no 3DS file", std::string("not a 3ds file at all"));
    damaged.emplace_back("empty", std::string());

    int refused = 0;
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.first);
        // A load that succeeds renames the scene to "damaged", so finding "before" afterwards
        // shows that a refused file left the name alone.
        scene()->SetName(x::string("before"));
        const bool loaded = load(d.second, "damaged.3ds");
        const std::string text = log_->take();
        if (!loaded) {
            ++refused;
            // One "Error: " line naming the file, after the first line.
            const std::size_t e = text.find("Error: ");
            ASSERT_NE(e, std::string::npos) << text;
            EXPECT_NE(text.find("damaged.3ds", e), std::string::npos) << text;
            // The first line break after "Error: " must be the last character of the log: one
            // error line, and nothing after it.
            EXPECT_EQ(text.find('\n', e) + 1, text.size()) << text;
            EXPECT_STREQ(scene()->GetName().c_str(), "before");
        } else {
            // What loads is whole: indices inside the vertices, normals per corner.
            for (std::size_t i = 0; i < scene()->models.size(); ++i) {
                Oxel::Model* m = model(i);
                for (std::uint32_t k : indices(m)) EXPECT_LT(k, vertices(m).size());
                const std::size_t n = normals(m).size();
                // Both layouts of normals are valid, one per corner or one per vertex. A count
                // that fits neither would leave some corner without its normal.
                EXPECT_TRUE(n == indices(m).size() || n == vertices(m).size());
            }
        }
    }
    // Not all damage must be refused, as some of it still leaves a readable file. This floor keeps
    // the test from passing when the structure check lets nearly everything through.
    EXPECT_GT(refused, int(damaged.size() / 2));

    // The faults are named: chunk, offset, what.
    EXPECT_FALSE(load(file({past.chunk()}), "past.3ds"));
    const std::string text = log_->take();
    // 0x4120 is the id of the face list, the chunk that holds the bad index. The check stops
    // before the offset itself, so a change in what the writer puts ahead of it does not break the
    // test.
    EXPECT_NE(text.find("Error: Damaged 3DS file " + (folder_ / "past.3ds") + ": chunk 0x4120 at byte "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("face 0 names point 3 of 3"), std::string::npos) << text;
}

}  // namespace
