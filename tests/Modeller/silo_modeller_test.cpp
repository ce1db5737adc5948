// The Silo importer: the reader on texts the tests write (the format's cases and the
// damaged texts it must refuse or read soundly), and the "Silo Modeller": its
// identity, load road and log, the models, materials and area lights it makes, the
// sky frame, a save and reload through the XML modeller, and a render of a floor
// under a square area light against the closed form of its form factor.
#include "Modeller/SiloModeller/silo_modeller.h"
#include "core/kinds/render/camera.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"

#include "../allocation_counter.h"
#include "model_probe.h"
#include "xml_doubles.h"

#include <clocale>
#include <locale>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::SiloMaterial;
using Oxel::SiloShape;
using namespace model_probe;
using xml_testing::Engine;
using xml_testing::Folder;

using Groups = std::vector<std::vector<std::uint32_t>>;

struct Parsed {
    bool ok = false;
    std::vector<SiloMaterial> materials;
    std::vector<SiloShape> shapes;
    Oxel::SiloFault fault;
};
Parsed parse(const std::string& text) {
    Parsed p;
    p.ok = Oxel::ParseSiloText(text, p.materials, p.shapes, &p.fault);
    return p;
}

// Texts of the format's lines.
std::string mat(const std::string& name, const std::string& dif = "0.5 0.5 0.5 1", const std::string& emis = "0 0 0 1") {
    return "-Mat\n-dif " + dif + "\n-amb 0 0 0 1\n-spec 0 0 0 1\n-emis " + emis + "\n-shin 0\n-name " + name +
           "\n-endMat\n";
}
std::string face(std::initializer_list<unsigned> corners) {
    std::string f = "-face " + std::to_string(corners.size());
    for (unsigned c : corners) f += " " + std::to_string(c) + " " + std::to_string(c) + " 0.0 0.0";
    return f + "\n";
}
std::string verts(int n) {
    std::string v;
    for (int i = 0; i < n; ++i) v += "-vert " + std::to_string(i) + " " + std::to_string(i % 2) + " 0\n";
    return v;
}
std::string shape(const std::string& body, bool axis = true) {
    return "-Shape\n-shad 0\n-shadw 1\n" + body + (axis ? "-axis 0 0 0 1 0 0 0 1 0 0 0 1\n" : "") + "-endShape\n";
}
const std::string version = "-Version 1.0\n";

template <class T>
std::vector<T> as_vector(const x::array<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}
using Indices = std::vector<std::uint32_t>;
std::vector<float> rgb(const x::rgb_triple& c) { return {c.red, c.green, c.blue}; }

// --- the reader ---

TEST(SiloReader, Cases) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::uint32_t> materials;  // of the first shape
        Groups groups;
    };
    const Case cases[] = {
        {"two materials", shape(verts(4) + "-setmat 0\n" + face({0, 1, 2, 3}) + "-setmat 1\n" + face({1, 2, 3})),
         {0, 1}, {{0, 1, 2, 0, 2, 3}, {1, 2, 3}}},
        {"the last setmat before faces holds", shape(verts(3) + "-setmat 2\n-setmat 1\n" + face({0, 1, 2})), {1},
         {{0, 1, 2}}},
        {"a pentagon is a fan", shape(verts(5) + "-setmat 0\n" + face({4, 3, 2, 1, 0})), {0},
         {{4, 3, 2, 4, 2, 1, 4, 1, 0}}},
        {"two corners and a hole add nothing",
         shape(verts(4) + "-setmat 0\n" + face({0, 1}) + face({0, 1, 2}) + "-hole 3 1 0 0 0 2 0 0 0 3 0 0 0\n"), {0},
         {{0, 1, 2}}},
        {"a trailing setmat leaves an empty group", shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}) + "-setmat 3\n"),
         {0, 3}, {{0, 1, 2}, {}}},
        {"a returning material starts a group",
         shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}) + "-setmat 1\n" + face({0, 1, 2}) + "-setmat 0\n" +
               face({2, 1, 0})),
         {0, 1, 0}, {{0, 1, 2}, {0, 1, 2}, {2, 1, 0}}},
        // Mended: a face before any setmat goes to a group of material 0.
        {"a face before any setmat", shape(verts(3) + face({0, 1, 2}) + "-setmat 1\n" + face({2, 1, 0})), {0, 1},
         {{0, 1, 2}, {2, 1, 0}}},
        // Mended: lines of a shape come in any order.
        {"a vert after an edge", shape("-vert 0 0 0\n-edge 0 1\n-vert 1 0 0\n-setmat 0\n-vert 0 1 0\n" + face({0, 1, 2})),
         {0}, {{0, 1, 2}}},
        {"indices are kept as read", shape(verts(3) + "-setmat 0\n" + face({0, 1, 7})), {0}, {{0, 1, 7}}},
        {"cut off inside a face", "-Shape -shad 1 -shadw 0 " + verts(4) +
                                      "-setmat 0 -face 4 0 0 0 0 1 1 0 0 2 2 0 0 3 3 0",
         {0}, {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(version + c.text);
        ASSERT_TRUE(p.ok) << p.fault.what;
        ASSERT_EQ(p.shapes.size(), 1u);
        EXPECT_EQ(p.shapes[0].materials, c.materials);
        EXPECT_EQ(p.shapes[0].groups, c.groups);
    }
    // The vertices of "a vert after an edge" are all three.
    const Parsed p = parse(version + shape("-vert 0 0 0\n-edge 0 1\n-vert 1 0 0\n-setmat 0\n-vert 0 1 0\n"));
    ASSERT_EQ(p.shapes.size(), 1u);
    ASSERT_EQ(p.shapes[0].vertices.size(), 3u);
    EXPECT_EQ(p.shapes[0].vertices[2], x::vec3(0, 1, 0));
    EXPECT_EQ(p.shapes[0].edges, (std::vector<std::uint32_t>{0, 1}));
}

TEST(SiloReader, EmptyFilesAndMaterials) {
    for (const char* text : {"", "-Version 1.0\n", "-version 1.0", "  \r\n"}) {
        const Parsed p = parse(text);
        EXPECT_TRUE(p.ok) << text;
        EXPECT_TRUE(p.materials.empty());
        EXPECT_TRUE(p.shapes.empty());
    }
    // Keys are skipped by their length; names in quotes keep their blanks.
    const Parsed p = parse(version + mat("\"Red glass\"", "0.9 0.1 0.2 1", "0 0 0.5 1") + mat("plain") +
                           "-Mat\r\n-DIF 1 2 3 4\r\n-xyz 5 6 7 8\r\n-spec 0 0 0 1 -emis 0 0 0 1 -shin 12.5 -name 'x' -endMat\r\n" +
                           "-Mat -dif 0.25 0.75");
    ASSERT_TRUE(p.ok) << p.fault.what;
    ASSERT_EQ(p.materials.size(), 4u);
    EXPECT_STREQ(p.materials[0].name.c_str(), "Red glass");
    EXPECT_EQ(p.materials[0].diffuse[0], 0.9f);
    EXPECT_EQ(p.materials[0].emission[2], 0.5f);
    EXPECT_STREQ(p.materials[1].name.c_str(), "plain");
    EXPECT_EQ(p.materials[2].diffuse[3], 4.0f);
    EXPECT_EQ(p.materials[2].ambient[0], 5.0f);
    EXPECT_EQ(p.materials[2].shininess, 12.5f);
    EXPECT_STREQ(p.materials[2].name.c_str(), "x");
    // Cut off: the unread fields keep their defaults.
    EXPECT_EQ(p.materials[3].diffuse[1], 0.75f);
    EXPECT_EQ(p.materials[3].diffuse[2], 0.5f);
    EXPECT_EQ(p.materials[3].emission[3], 1.0f);
    // An unquoted name ends at its first blank; the rest stands where the end key
    // should, and the file is misread from there.
    const Parsed words = parse(version + mat("two words"));
    EXPECT_FALSE(words.ok);
    ASSERT_EQ(words.materials.size(), 1u);
    EXPECT_STREQ(words.materials[0].name.c_str(), "two");
}

// Numbers are read in the "C" locale whatever the program's locales say.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};
TEST(SiloReader, NumbersInTheCLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const std::locale global = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
    const Parsed p = parse(version + mat("m", "0.5 0.25 1e-1 1") + shape("-vert 1.5 -2.25 3e2\n"));
    std::setlocale(LC_ALL, previous.c_str());
    std::locale::global(global);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.materials[0].diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(p.materials[0].diffuse[2], 0.1f);
    EXPECT_EQ(p.shapes[0].vertices[0], x::vec3(1.5f, -2.25f, 300));
    if (!comma) GTEST_LOG_(INFO) << "no C library locale with a decimal comma is installed";
}

// Mended: an instance block ended by "-endInst" and a carriage return ends there,
// and a shape without an "axis" line ends at its "-endShape" word.
TEST(SiloReader, BlockEnds) {
    const std::string inst = "-Inst\r\n-shape 0\r\n-axis 1 2 3\r\n-endInst \r\n";
    const Parsed p = parse(version + inst + shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}), false) + mat("m") +
                           shape("-vert 1 1 1\n", false) + inst);
    ASSERT_TRUE(p.ok) << p.fault.what;
    ASSERT_EQ(p.shapes.size(), 2u);
    ASSERT_EQ(p.materials.size(), 1u);
    EXPECT_EQ(p.shapes[0].groups, (Groups{{0, 1, 2}}));
    EXPECT_EQ(p.shapes[1].vertices.size(), 1u);
    // An instance that never ends skips to the end of the file.
    const Parsed q = parse(version + "-Inst\n-endInstance\n" + shape(verts(3)));
    EXPECT_TRUE(q.ok);
    EXPECT_TRUE(q.shapes.empty());
}

TEST(SiloReader, FaultsNameWhatAndWhere) {
    struct Case {
        const char* what;
        std::string text;
        const char* fault;
        std::size_t line;
        std::size_t shapes;
    };
    const std::string good = shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}));  // 10 lines
    const Case cases[] = {
        {"unknown block", version + good + "-Light\n-endLight\n", "unknown block \"-Light\"", 12, 1},
        {"unknown shape line", version + "-Shape\n-shad 0\n-shadw 0\n-vertex 0 0 0\n-endShape\n",
         "unknown line \"-vertex\" in a shape", 5, 1},
        {"no number", version + good + "-Shape -shad 0 -shadw 0\n-vert 1 x 2\n-endShape\n", "\"x\" is no number", 13, 2},
        {"a vertex that is not finite", version + good + "-Shape -shad 0 -shadw 0\n-vert 1 inf 2\n-endShape\n",
         "\"inf\" is no number", 13, 2},
        {"a vertex beyond the floats", version + good + "-Shape -shad 0 -shadw 0\n-vert 1 2 -1e39\n-endShape\n",
         "\"-1e39\" is no number", 13, 2},
        {"an index that overflows", version + "-Shape -shad 0 -shadw 0 -setmat 4294967296\n", "\"4294967296\" is no number",
         2, 1},
        {"a count larger than the corners", version + shape("-setmat 0 -face 5 0 0 0 0 1 1 0 0 2 2 0 0\n"),
         "\"-axis\" is no number", 6, 1},
        {"a long instance line", version + "-Inst\n" + std::string(1000, 'x') + "\n-endInst\n",
         "a line of an instance is longer than 999 characters", 3, 0},
        {"a lone dash at the end", version + good + "-", "a block is cut off", 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.fault.what, c.fault);
        EXPECT_EQ(p.fault.line, c.line);
        EXPECT_EQ(p.shapes.size(), c.shapes);
    }
    // A 999-character line is still read.
    EXPECT_TRUE(parse(version + "-Inst\n" + std::string(999, 'x') + "\n-endInst\n").ok);
}

// Mended: a corner count is not taken on trust: four thousand million corners near
// the end of a short file end at once, without a large allocation.
TEST(SiloReader, HugeCornerCountEndsWithTheFile) {
    const std::string text = version + "-Shape -shad 0 -shadw 0 " + verts(3) + "-setmat 0\n-face 4000000000 0 0 0 0 1 1 0 0 2 2 0 0";
    allocations::reset_largest();
    const Parsed p = parse(text);
    EXPECT_LT(allocations::largest.load(), std::size_t(4096));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.shapes[0].groups, (Groups{{0, 1, 2}}));
    // And one that meets the next line fails there.
    EXPECT_FALSE(parse(text + " -face 3 0 0 0 0 1 1 0 0 2 2 0 0\n").ok);
}

TEST(SiloReader, MissingFile) {
    std::vector<SiloMaterial> materials(1);
    std::vector<SiloShape> shapes(1);
    Oxel::SiloFault fault;
    EXPECT_FALSE(Oxel::ParseSiloFile(x::string("/nonexistent/x.sia"), materials, shapes, &fault));
    EXPECT_TRUE(materials.empty());
    EXPECT_TRUE(shapes.empty());
    EXPECT_EQ(fault.what, "the file cannot be read");
}

// --- the modeller ---

class SiloTest : public ::testing::Test {
protected:
    SiloTest() { engine_.kernel->SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene)); }
    Oxel::Scene* scene() {
        return x::iconnector_cast<Oxel::Scene>(engine_.kernel->GetActive(Oxel::Kernel::scenes)).get();
    }
    Oxel::CSiloModeller* modeller() {
        for (const Handle& h : engine_.kernel->GetList(Oxel::Kernel::modellers))
            if (auto* m = dynamic_cast<Oxel::CSiloModeller*>(h.get())) return m;
        return nullptr;
    }
    bool load(const std::string& text, const std::string& name = "scene.sia") {
        path_ = folder_.write(name, text);
        return modeller()->Load(x::string(path_.c_str()), engine_.kernel->GetActive(Oxel::Kernel::scenes));
    }
    Oxel::Model* model(std::size_t i) { return model_at(scene(), i); }
    std::string log() { return engine_.log->take(); }

    Engine engine_;
    Folder folder_;
    std::string path_;
};

TEST_F(SiloTest, Identity) {
    Oxel::CSiloModeller* m = modeller();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetModuleType(), 8);
    EXPECT_STREQ(m->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(m->GetName().c_str(), "Silo Modeller");
    EXPECT_EQ(m->GetParameterNames(nullptr).size(), 0u);
    Oxel::StringList extensions = m->GetLoadExtensions();
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_STREQ(extensions[0].c_str(), "sia");
    EXPECT_FALSE(m->CanSave(x::string("a.sia")));
    EXPECT_TRUE(m->GetSaveExtensions().empty());
    for (const char* yes : {"scene.SIA", "Scene.Sia", ".sia", "dir/x.sIa"}) EXPECT_TRUE(m->CanLoad(x::string(yes))) << yes;
    for (const char* no : {"sia", "x.si", "scene.sia.bak", ""}) EXPECT_FALSE(m->CanLoad(x::string(no))) << no;
    x::string status("kept");
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "kept");
    // Row 4 of the registry: after the XML, 3DS and OBJ modellers.
    const auto& linker = *engine_.linker;
    EXPECT_EQ(linker.FindModule(x::string("Silo Modeller"), 8), linker.FindModule(x::string("OBJ Modeller"), 8) + 1);
    EXPECT_EQ(linker.FindModule(x::string("XML Modeller"), 8), 0);
    EXPECT_EQ(linker.FindModule(x::string("Silo Modeller"), 8), 3);
}

TEST_F(SiloTest, ModelsAndTheirNames) {
    // One group: "Shape #0"; a shape without groups takes its number; three groups.
    ASSERT_TRUE(load(version + mat("a") + mat("b") + shape(verts(3) + "-setmat 0\n" + face({0, 1, 2})) +
                     shape(verts(3)) +
                     shape(verts(4) + "-setmat 0\n" + face({0, 1, 2}) + "-setmat 1\n" + face({1, 2, 3}) + "-setmat 1\n") +
                     shape(verts(3) + "-setmat 7\n" + face({0, 1, 2}))));
    EXPECT_EQ(model_names(scene()),
              (std::vector<std::string>{"Shape #0", "Shape #2 @0", "Shape #2 @1", "Shape #2 @2", "Shape #3"}));
    EXPECT_EQ(scene()->activeModel.get(), scene()->models[0].get());
    EXPECT_STREQ(scene()->GetName().c_str(), "scene");
    // Group 2 of shape 2 has no faces: a mesh without triangles.
    EXPECT_EQ(as_vector(indices(model(1))), (Indices{0, 1, 2}));
    EXPECT_EQ(indices(model(2)).size(), 3u);
    EXPECT_TRUE(indices(model(3)).empty());
    EXPECT_EQ(module_of(model(3)->surface), "Triangular Mesh");
    // Every group's mesh holds all its shape's vertices, used or not, and the
    // indices as the file gives them; so does the group without faces.
    for (int m : {1, 2, 3}) {
        ASSERT_EQ(vertices(model(m)).size(), 4u) << m;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(vertices(model(m))[i], x::vec3(float(i), float(i % 2), 0)) << m;
    }
    EXPECT_EQ(as_vector(indices(model(2))), (Indices{1, 2, 3}));
    EXPECT_EQ(vertices(model(0)).size(), 3u);
    // Two groups of one material get materials of their own with its name.
    EXPECT_EQ(module_of(model(2)->material), "Whitted Material");
    EXPECT_NE(model(2)->material.get(), model(3)->material.get());
    EXPECT_STREQ(model(2)->material->GetName().c_str(), "b");
    EXPECT_STREQ(model(3)->material->GetName().c_str(), "b");
    // A material index past the materials leaves the model without material.
    EXPECT_TRUE(model(4)->material.empty());
    EXPECT_TRUE(model(4)->emittance.empty());
    // No smoothing asked: no normals.
    EXPECT_TRUE(normals(model(0)).empty());
}

TEST_F(SiloTest, MaterialsAndLights) {
    ASSERT_TRUE(load(version + mat("glow", "0 0 0 1", "0 0 0.5 1") + mat("dark", "0.2 0.3 0.4 1", "0 0 0 1") +
                     mat("negative", "0.5 0.5 0.5 1", "-1 -2 0 1") +
                     shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}) + "-setmat 1\n" + face({0, 1, 2}) + "-setmat 2\n" +
                           face({0, 1, 2}))));
    ASSERT_EQ(scene()->models.size(), 3u);
    Oxel::Model* glow = model(0);
    EXPECT_EQ(module_of(glow->emittance), "Diffuse Light");
    EXPECT_STREQ(glow->emittance->GetChildName(0).c_str(), "./Radiance/Constant Texture");
    Handle radiance = glow->emittance->GetChild(0);
    EXPECT_EQ(module_of(radiance), "Constant Texture");
    EXPECT_EQ(rgb(colour_of(radiance)), (std::vector<float>{0, 0, 0.5f}));
    // Black diffuse, ambient and specular colours give no links.
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(module_of(channel(glow, c)), "none") << c;
    EXPECT_TRUE(model(1)->emittance.empty());
    EXPECT_EQ(module_of(channel(model(1), 1)), "Constant Texture");
    EXPECT_EQ(rgb(colour_of(channel(model(1), 1))), (std::vector<float>{0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(module_of(channel(model(1), 0)), "none");
    EXPECT_TRUE(model(2)->emittance.empty());
    EXPECT_EQ(log(), "Begining scene creation\nParsing sia file " + path_ + "\nSuccessfully created scene in 0 seconds\n");
}

TEST_F(SiloTest, SkyFrameAndNames) {
    struct Case {
        const char* name;
        const char* scene;
        std::string text;
        bool ok;
    };
    std::system(("mkdir -p '" + folder_ / "dir" + "'").c_str());
    const Case cases[] = {
        {"house.old.sia", "house.old", version, true},
        {".sia", ".sia", version, true},
        {"dir/.sia", "", version, true},
        {"bad.sia", "bad", version + "-Nothing\n", false},
    };
    // Names are taken as given: ".sia" is read from the folder as the working one.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(folder_.path().c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene()->EditGlobalSettings()->skyFrame = x::transform();
        folder_.write(c.name, c.text);
        EXPECT_EQ(modeller()->Load(x::string(c.name), engine_.kernel->GetActive(Oxel::Kernel::scenes)), c.ok);
        // The name as set; an empty one reads as the scene's default name.
        EXPECT_STREQ(scene()->GetNameRefConst()->c_str(), c.scene);
        const x::transform& sky = scene()->GetGlobalSettings()->skyFrame;
        EXPECT_EQ(sky.x_axis, x::vec3(1, 0, 0));
        EXPECT_EQ(sky.y_axis, x::vec3(0, 0, -1));
        EXPECT_EQ(sky.z_axis, x::vec3(0, 1, 0));
        EXPECT_EQ(sky.origin, x::vec3(0, 0, 0));
        EXPECT_EQ(sky.kind, x::transform::orthonormal);
    }
    EXPECT_EQ(::chdir(previous), 0);
    std::free(previous);
}

TEST_F(SiloTest, RefusedFileEmptiesTheScene) {
    // A scene with a model and a camera: the load empties it whatever the file holds.
    scene()->models.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
    scene()->cameras.push_back(Handle::owning(new Oxel::Camera));
    log();
    EXPECT_FALSE(load(version + shape(verts(3) + "-setmat 0\n" + face({0, 1, 2})) + "-Bogus\n", "broken.sia"));
    EXPECT_TRUE(scene()->models.empty());
    EXPECT_TRUE(scene()->cameras.empty());
    EXPECT_STREQ(scene()->GetName().c_str(), "broken");
    EXPECT_EQ(log(), "Begining scene creation\nParsing sia file " + path_ + "\nError: Can not read the Silo file " + path_ +
                         ": unknown block \"-Bogus\" (line 12)\nFailure in creating scene\n");
    // A missing file says so.
    EXPECT_FALSE(modeller()->Load(x::string((folder_ / "none.sia").c_str()), engine_.kernel->GetActive(Oxel::Kernel::scenes)));
    EXPECT_NE(log().find("Error: Can not read the Silo file " + folder_ / "none.sia" + ": the file cannot be read\n"
                         "Failure in creating scene\n"),
              std::string::npos);
    // Only a scene is filled, and nothing is logged otherwise.
    EXPECT_FALSE(modeller()->Load(x::string(path_.c_str()), Handle()));
    EXPECT_FALSE(modeller()->Load(x::string(path_.c_str()), Handle::owning(new Oxel::Model)));
    EXPECT_EQ(log(), "");
    // A good file loaded into a scene with cameras leaves only its models.
    scene()->cameras.push_back(Handle::owning(new Oxel::Camera));
    ASSERT_TRUE(load(version + shape(verts(3) + "-setmat 0\n" + face({0, 1, 2}))));
    EXPECT_EQ(scene()->models.size(), 1u);
    EXPECT_TRUE(scene()->cameras.empty());
}

// Mended: a triangle with an index past its shape's vertices is dropped, with one
// warning for the shape.
TEST_F(SiloTest, IndicesPastTheVerticesAreDropped) {
    ASSERT_TRUE(load(version + shape(verts(4) + "-setmat 0\n" + face({0, 1, 2, 3, 9}) + "-setmat 1\n" + face({4, 1, 2}) +
                                     face({3, 2, 1}))));
    ASSERT_EQ(scene()->models.size(), 2u);
    // The fan (0 1 2) (0 2 3) (0 3 9): its last triangle goes.
    EXPECT_EQ(as_vector(indices(model(0))), (Indices{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(as_vector(indices(model(1))), (Indices{3, 2, 1}));
    EXPECT_EQ(vertices(model(1)).size(), 4u);
    const std::string text = log();
    EXPECT_NE(text.find("Warning: Shape #0 loses 2 triangles whose vertex indices pass its 4 vertices\n"),
              std::string::npos)
        << text;
}

// Every group holds all its shape's vertices: groups times vertices beyond the bound
// are refused before any mesh is made.
TEST_F(SiloTest, GroupsTimesVerticesAreBounded) {
    std::vector<Oxel::SiloShape> shapes(1);
    const std::size_t side = 4097;  // 4097^2 > 2^24
    shapes[0].vertices.assign(side, x::vec3(0, 0, 0));
    shapes[0].groups.assign(side, {0, 1, 2});
    shapes[0].materials.assign(side, 0);
    Oxel::SiloSetup setup;
    setup.kernel = engine_.kernel.get();
    setup.log = &engine_.kernel->GetLog();
    setup.meshIndex = engine_.linker->FindModule(x::string("Triangular Mesh"), Oxel::type_surface);
    EXPECT_FALSE(Oxel::CreateSiloModels(*scene(), {}, shapes, setup));
    EXPECT_TRUE(scene()->models.empty());
    EXPECT_EQ(log(), "Error: The Silo groups would hold 16785409 vertices in all, more than the 16777216 allowed\n");
}

// Without the modules it makes, the load warns of each, in order, and still builds
// the models it can.
TEST(SiloModules, MissingModules) {
    auto recording = new xml_testing::RecordingLog;
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::Kernel kernel(linker, x::iconnector<x::Log>::owning(recording));
    Oxel::CSiloModeller::SetModuleKernel(&kernel);
    Folder folder;
    const std::string path =
        folder.write("a.sia", version + mat("glow", "1 1 1 1", "1 1 1 1") + shape(verts(3) + "-setmat 0\n" + face({0, 1, 2})));
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    Oxel::CSiloModeller m;
    EXPECT_TRUE(m.Load(x::string(path.c_str()), scene));
    Oxel::CSiloModeller::SetModuleKernel(nullptr);
    EXPECT_EQ(recording->take(),
              "Warning: Can not retrieve Triangular Mesh surface\nWarning: Can not retrieve \"Pinhole Camera\"\n"
              "Warning: Can not retrieve \"Diffuse Light\"\nWarning: Can not retrieve \"Omni Light\"\n"
              "Warning: Can not retrieve \"Spot Light\"\nWarning: Can not retrieve \"Bump Mapping\"\n"
              "Begining scene creation\nParsing sia file " + path + "\n"
              "Error: Can not set proper triangular mesh surface\nError: Could not create \"Diffuse Light\"\n"
              "Successfully created scene in 0 seconds\n");
    ASSERT_EQ(scene->models.size(), 1u);
    auto* model = static_cast<Oxel::Model*>(scene->models[0].get());
    EXPECT_TRUE(model->surface.empty());
    EXPECT_EQ(module_of(model->material), "Whitted Material");
    EXPECT_TRUE(model->emittance.empty());
}

// A room of two shapes, a floor and a lamp, with an emitting material.
std::string lamp_room(float height, float half) {
    const std::string h = std::to_string(height), a = std::to_string(half);
    return version + mat("\"Floor grey\"", "0.5 0.5 0.5 1") + mat("Lamp", "0 0 0 1", "1 1 1 1") +
           // The floor faces +y: its corners turn from -z to +z and on to +x.
           shape("-vert -10 0 -10\n-vert -10 0 10\n-vert 10 0 10\n-vert 10 0 -10\n-setmat 0\n" + face({0, 1, 2, 3})) +
           // The lamp faces -y.
           shape("-vert -" + a + " " + h + " -" + a + "\n-vert " + a + " " + h + " -" + a + "\n-vert " + a + " " + h + " " + a +
                 "\n-vert -" + a + " " + h + " " + a + "\n-setmat 1\n" + face({0, 1, 2, 3}));
}

TEST_F(SiloTest, SavedAndReloadedTheSame) {
    ASSERT_TRUE(load(lamp_room(2, 1)));
    ASSERT_EQ(scene()->models.size(), 2u);
    EXPECT_EQ(module_of(model(1)->emittance), "Diffuse Light");
    const std::string saved = folder_ / "saved.qzx";
    ASSERT_TRUE(engine_.kernel->Save(x::string(saved.c_str()), Oxel::Kernel::save_scene)) << engine_.log->text_;
    Engine other;
    ASSERT_TRUE(other.kernel->Load(x::string(saved.c_str()))) << other.log->text_;
    const std::string text = other.scene();
    EXPECT_EQ(text, engine_.scene());
    // The text holds what matters: both meshes, the named materials and the light.
    for (const char* part : {"Shape #0", "Shape #1", "Floor grey", "Lamp", "Diffuse Light", "Triangular Mesh"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    auto* reloaded = x::iconnector_cast<Oxel::Scene>(other.kernel->GetActive(Oxel::Kernel::scenes)).get();
    ASSERT_EQ(reloaded->models.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto* m = static_cast<Oxel::Model*>(reloaded->models[i].get());
        EXPECT_EQ(as_vector(vertices(m)), as_vector(vertices(model(i))));
        EXPECT_EQ(as_vector(indices(m)), as_vector(indices(model(i))));
    }
}

// The floor under the middle of a square lamp of side 2a at height h reads
// albedo x Le x F, F the form factor of the square seen from that point: four times
// that of an a x a rectangle seen from below its corner.
TEST_F(SiloTest, FloorUnderTheLampMatchesTheFormFactor) {
    const float h = 2, a = 1;
    ASSERT_TRUE(load(lamp_room(h, a)));
    Oxel::Object* made = engine_.linker->NewObject(engine_.linker->FindModule(x::string("Pinhole Camera"), Oxel::type_camera));
    ASSERT_NE(made, nullptr);
    Handle camera = Handle::owning(made);
    auto* cam = dynamic_cast<Oxel::Camera*>(made);
    ASSERT_NE(cam, nullptr);
    // Looking straight down at the floor from just under the lamp.
    cam->SetFrame(x::transform(x::vec3(1, 0, 0), x::vec3(0, 0, 1), x::vec3(0, -1, 0), x::vec3(0, 1.9f, 0),
                               x::transform::orthonormal));
    ASSERT_TRUE(cam->SetParameterByPath(x::string("Resolution"), x::any(x::string("24x24")), nullptr));
    scene()->cameras.push_back(camera);
    scene()->activeCamera = camera;
    scene()->EditGlobalSettings()->ambientLight = x::shading_color(0, 0, 0);
    x::float_image image;
    ASSERT_TRUE(engine_.kernel->Render(image)) << engine_.log->text_;
    ASSERT_EQ(image.columns(), 24u);
    double sum = 0;
    for (std::uint32_t y = 10; y < 14; ++y)
        for (std::uint32_t x = 10; x < 14; ++x) sum += image.at(x, y).g;
    const double A = a / h, s = std::sqrt(1 + A * A);
    const double corner = (2 * A / s * std::atan(A / s)) / (2 * 3.14159265358979);
    const double expected = 0.5 * 1.0 * 4 * corner;
    EXPECT_NEAR(sum / 16, expected, expected * 0.05);
}

}  // namespace
