// The "OBJ Modeller": its parameters and load road, the models, meshes and
// materials it builds, files in the shapes that common exporters write (each saved
// as a scene file and read back), and files it must refuse.
#include "Modeller/OBJModeller/obj_modeller.h"
#include "core/kinds/render/camera.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include "model_probe.h"
#include "xml_doubles.h"

#include <cmath>
#include <thread>

namespace {

using namespace xml_testing;
using Oxel::Handle;

// An engine as the program starts one, with a folder for the test's files.
class ObjTest : public ::testing::Test {
protected:
    // Looks the active scene up on every call, so that a test which loads several files reads the
    // scene active now and not one from before the last load.
    Oxel::Scene* scene() {
        return x::iconnector_cast<Oxel::Scene>(engine_.kernel->GetActive(Oxel::Kernel::scenes)).get();
    }
    // Finds the registered modeller by its type. This is the instance the kernel loads through, so
    // importScale and groupByMaterial set on it act on the next load(). Null when none is
    // registered.
    Oxel::COBJModeller* modeller() {
        for (const Handle& h : engine_.kernel->GetList(Oxel::Kernel::modellers))
            if (auto* m = dynamic_cast<Oxel::COBJModeller*>(h.get())) return m;
        return nullptr;
    }
    // Writes the files, then loads the first through the kernel.
    bool load(const std::vector<std::pair<std::string, std::string>>& files) {
        // Everything is on disk before the load starts, because the OBJ file names its material
        // library and the importer opens that while it reads. The list must not be empty: front()
        // is the file that gets loaded.
        for (const auto& f : files) folder_.write(f.first, f.second);
        return engine_.kernel->Load(x::string((folder_ / files.front().first).c_str()));
    }
    // Fails the test and gives the default model when i is past the end, so a wrong model count
    // shows as failed expectations and not as a read outside the list.
    Oxel::Model* model(std::size_t i) { return model_probe::model_at(scene(), i); }
    // The qualification is needed: inside the class the plain name would find this member again
    // and not the function of model_probe.
    std::vector<std::string> model_names() { return model_probe::model_names(scene()); }
    // A 2 x 2 picture beside the files.
    void picture(const std::string& name) { model_probe::write_picture(*engine_.kernel, folder_ / name); }

    // Googletest builds a new fixture for each test, so modeller settings, log text and the active
    // scene do not carry over from one TEST_F to the next.
    Engine engine_;
    Folder folder_;
};

using namespace model_probe;
// Three indices make a triangle. A model without a surface or without an index list gives 0, since
// list() falls back to an empty array.
std::size_t triangles(Oxel::Model* m) { return indices(m).size() / 3; }

// Takes a Handle where model_probe::real takes an object pointer. This declaration hides the other
// one from unqualified lookup in this namespace, so the inner call must name model_probe.
float real(const Handle& h, const char* name) { return model_probe::real(h.get(), name); }

// Positions 1 to 4 of a unit square in the plane z = 0, counter-clockwise seen from +z. The text
// ends in a line end so that statements can follow it directly, and users wrap it in std::string
// because two plain character pointers cannot be added.
const char* const square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// --- the module ---

TEST_F(ObjTest, Identity) {
    Oxel::COBJModeller* m = modeller();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetModuleType(), Oxel::type_modeller);
    EXPECT_STREQ(m->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(m->GetName().c_str(), "OBJ Modeller");
    Oxel::StringList names = m->GetParameterNames(nullptr);
    // Stops the test on a wrong count, since the next lines index the list.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0].c_str(), "Import Scale");
    EXPECT_STREQ(names[1].c_str(), "Group by Material");
    Oxel::StringList extensions = m->GetLoadExtensions();
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_STREQ(extensions[0].c_str(), "obj");
    // The modeller only reads: even its own extension is refused for saving.
    EXPECT_FALSE(m->CanSave(x::string("a.obj")));
    // The match ignores case and looks at the last extension alone. An empty stem as in ".obj"
    // passes, while "obj" without the dot and "model.obj.bak" do not.
    for (const char* yes : {"model.OBJ", "a.Obj", ".obj", "dir/x.obj"}) EXPECT_TRUE(m->CanLoad(x::string(yes))) << yes;
    for (const char* no : {"obj", "model.obj.bak", "a.ob", "a.3ds"}) EXPECT_FALSE(m->CanLoad(x::string(no))) << no;
    // The modeller stands after the XML and 3DS modellers in the registry.
    EXPECT_EQ(engine_.linker->FindModule(x::string("OBJ Modeller"), Oxel::type_modeller),
              engine_.linker->FindModule(x::string("3DS Modeller"), Oxel::type_modeller) + 1);
}

TEST_F(ObjTest, Parameters) {
    // A modeller of its own, outside the engine's list, so the defaults are seen untouched and the
    // changes below reach no load.
    Oxel::COBJModeller m;
    x::any v;
    ASSERT_TRUE(m.GetParameter(x::string("Import Scale"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::real);
    EXPECT_EQ(v.get_real(), 1.0f);
    // Types must match exactly: the integer 2 is not converted to a Real. The call reports failure
    // and the old value stays, which the next line checks.
    EXPECT_FALSE(m.SetParameter(x::string("Import Scale"), x::any(2), nullptr));
    EXPECT_EQ(m.importScale, 1.0f);
    EXPECT_TRUE(m.SetParameter(x::string("Import Scale"), x::any(0.5f), nullptr));
    EXPECT_EQ(m.importScale, 0.5f);
    ASSERT_TRUE(m.GetParameter(x::string("Group by Material"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::boolean);
    EXPECT_TRUE(v.get_bool());
    // The same rule for the switch: the Real 0.0 is not read as false, so grouping stays on.
    EXPECT_FALSE(m.SetParameter(x::string("Group by Material"), x::any(0.0f), nullptr));
    EXPECT_TRUE(m.groupByMaterial);
    EXPECT_TRUE(m.SetParameter(x::string("Group by Material"), x::any(false), nullptr));
    EXPECT_FALSE(m.groupByMaterial);
    // Parameter names are case sensitive; the small "s" makes this an unknown name.
    EXPECT_FALSE(m.SetParameter(x::string("Import scale"), x::any(0.5f), nullptr));
}

TEST_F(ObjTest, LoadRoad) {
    Oxel::COBJModeller* m = modeller();
    const std::string file = folder_.write("cube.obj", std::string(square) + "f 1 2 3 4\n");
    // Only a scene is filled.
    x::string status("x");
    // A camera is passed where a scene is expected. The load gives up before its first log line,
    // and the "x" put into status shows that GetProgress overwrites the text with an empty one.
    EXPECT_FALSE(m->Load(x::string(file.c_str()), Handle::owning(new Oxel::Camera)));
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "");
    EXPECT_EQ(engine_.log->take(), "");

    ASSERT_TRUE(engine_.kernel->Load(x::string(file.c_str())));
    // The whole log is compared, so the order and wording of the stage messages are fixed here. "0
    // seconds" relies on whole seconds being printed for a file this small.
    EXPECT_EQ(engine_.log->take(), "Parsing obj file " + file +
                                       "\nSuccessfully parsed file in 0 seconds\n"
                                       "Begining scene creation\nSuccessfully created scene in 0 seconds\n");
    EXPECT_STREQ(scene()->GetName().c_str(), "cube");
    // Faces that follow neither a "g" nor a "usemtl" statement end up in a model called "default".
    EXPECT_EQ(model_names(), std::vector<std::string>{"default"});
    // The first model built becomes the active one.
    EXPECT_EQ(scene()->activeModel, scene()->models[0]);
    // After a load the last stage and fraction stay.
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "Constructing Models");

    // A missing file: only the first line, and the scene stays.
    const std::string missing = folder_ / "missing.obj";
    // Goes to the modeller directly and hands it the scene filled above, so the model count
    // afterwards shows that a file which cannot be opened does not clear its target.
    EXPECT_FALSE(m->Load(x::string(missing.c_str()), engine_.kernel->GetActive(Oxel::Kernel::scenes)));
    EXPECT_EQ(engine_.log->take(), "Parsing obj file " + missing + "\n");
    EXPECT_EQ(scene()->models.size(), 1u);
    // Unlike a finished load, a failed one sets the progress back to the idle state, 0 and an
    // empty status.
    EXPECT_EQ(m->GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "");
}

TEST_F(ObjTest, AnEmptyFileEmptiesTheSceneAndNamesIt) {
    // The scene starts with a model, so the empty list expected below comes from the loads and not
    // from a scene that never held anything.
    ASSERT_TRUE(load({{"full.obj", std::string(square) + "f 1 2 3\n"}}));
    Handle full = engine_.kernel->GetActive(Oxel::Kernel::scenes);
    struct Case {
        const char* file;
        const char* name;
    };
    // The scene's name is the file name after the last slash or backslash, less its last
    // extension: "D:\models\chair.old.obj" gives "chair.old", and ".obj" leaves nothing.
    for (const Case& c : {Case{"empty.obj", "empty"}, Case{"D:\\models\\chair.old.obj", "chair.old"},
                          Case{".obj", ""}, Case{"set.1.obj", "set.1"}}) {
        SCOPED_TRACE(c.file);
        // A file of zero length is a successful load, not an error. The same handle is filled
        // again each time, so each name has to replace the one before it.
        ASSERT_TRUE(modeller()->Load(x::string(folder_.write(c.file, "").c_str()), full));
        EXPECT_STREQ(full->GetNameRef()->c_str(), c.name);
        EXPECT_TRUE(static_cast<Oxel::Scene*>(full.get())->models.empty());
    }
}

TEST_F(ObjTest, ProgressRisesWhileAFileLoads) {
    std::string text;
    // 300 x 300 = 90000 positions, large enough for both stages to last a while under the polling
    // thread.
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 300; ++j) text += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
    for (int i = 0; i < 299; ++i) {
        text += "g row" + std::to_string(i) + "\n";
        for (int j = 0; j < 299; ++j) {
            // Position (i, j) has the number i * 300 + j + 1, as OBJ counts from 1. The first quad
            // is 1 301 302 2; the last, at i = j = 298, starts at 89699 and reaches 89699 + 301 =
            // 90000, the last position.
            const int a = i * 300 + j + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 300) + " " + std::to_string(a + 301) + " " +
                    std::to_string(a + 1) + "\n";
        }
    }
    const std::string file = folder_.write("rows.obj", text);
    Oxel::COBJModeller* m = modeller();
    // With grouping off each "g row" becomes a model of its own, which gives the 299 models
    // checked below and many steps for the construction stage to report.
    m->groupByMaterial = false;
    // Atomic because two threads use it. The vector needs no lock: the polling thread alone
    // touches it until join(), and this thread only afterwards.
    std::atomic<bool> done{false};
    std::vector<std::pair<std::string, float>> seen;
    std::thread poll([&] {
        while (!done) {
            x::string status;
            const float p = m->GetProgress(&status);
            // Keeps a sample only when text or fraction has changed, or the tight loop would fill
            // the vector with copies.
            if (seen.empty() || seen.back().first != status.c_str() || seen.back().second != p)
                seen.emplace_back(status.c_str(), p);
        }
    });
    // The result is kept and asserted after the join. An ASSERT here would leave the function with
    // the thread still joinable, and the destructor of std::thread would then end the whole
    // program.
    const bool loaded = engine_.kernel->Load(x::string(file.c_str()));
    // Must come before join(), as the polling loop ends on nothing else.
    done = true;
    poll.join();
    // The watcher may not be given the processor during a short stage; the state the
    // load ends in is a sample it would have read next.
    {
        x::string status;
        const float p = m->GetProgress(&status);
        if (seen.empty() || seen.back().first != status.c_str() || seen.back().second != p)
            seen.emplace_back(status.c_str(), p);
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(scene()->models.size(), 299u);
    int stage = 0;
    float last = 0;
    bool first_of_stage = false;
    for (const auto& s : seen) {
        // Turns the two stage texts into 1 and 2 so that their order can be compared. Other texts,
        // such as the empty status before the load begins, become 0 and are skipped.
        const int now = s.first == "Loading Scene" ? 1 : s.first == "Constructing Models" ? 2 : 0;
        if (now == 0) continue;
        EXPECT_GE(now, stage) << "the stages come in order";
        // The first sample of a stage may still show the fraction of the one before.
        if (now == stage && !first_of_stage) {
            EXPECT_GE(s.second, last) << s.first;
        }
        // Set by the sample that enters a stage, so the next sample is not compared with it. For
        // "Constructing Models" at 1.0, then 0.0, then 0.3, the 0.0 passes unchecked and 0.3 is
        // held against 0.0.
        first_of_stage = now != stage;
        EXPECT_TRUE(s.second >= 0 && s.second <= 1) << s.second;
        stage = now;
        last = s.second;
    }
    // The sample taken after the join makes this certain, since the status of the last stage stays
    // when a load has finished.
    EXPECT_EQ(stage, 2);
}

// --- construction ---

TEST_F(ObjTest, MeshesKeepUniqueVerticesPerRecord) {
    // Positions 5 to 8 repeat the coordinates of 1 to 4. "f 1 2" and both faces under C have fewer
    // than three corners and give no triangle, so C, left with none, gets no model at all.
    ASSERT_TRUE(load({{"mesh.obj", std::string(square) + square +
                                       "vt 0.25 0.75\nvn 0 0 2\nvn 0 0 0\n"
                                       "usemtl A\nf 5/1/1 6/1/1 7/1/2 8/1/1\nf 1 2 3\nf 1 3 4\nf 1 2\n"
                                       "usemtl B\nf 1 2 3\nf 1 3 4\n"
                                       "usemtl C\nf 1 2\nf 3\n"}}));
    ASSERT_EQ(model_names(), (std::vector<std::string>{"A", "B"}));
    // A's quad over positions no other face uses comes first, then two triangles
    // over the first square; normals and coordinates only where every face has them.
    Oxel::Model* a = model(0);
    // Vertices are shared by their number in the file, not by their place: 5 to 8 lie exactly on 1
    // to 4 and still count apart, which makes eight.
    EXPECT_EQ(vertices(a).size(), 8u);
    // The quad gives 2, the two triangles 1 each, and the face of two corners 0.
    EXPECT_EQ(triangles(a), 4u);
    const std::vector<std::uint32_t> first(indices(a).begin(), indices(a).begin() + 6);
    // The quad is split as a fan from its first corner, and vertices are numbered from 0 in the
    // order of first use, so the file's 5 6 7 8 become 0 1 2 and 0 2 3.
    EXPECT_EQ(first, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(normals(a).empty());
    EXPECT_TRUE(a->GetMapChannel().empty());
    // B: two triangles sharing an edge share its two vertices; its copies are its own.
    Oxel::Model* b = model(1);
    EXPECT_EQ(vertices(b).size(), 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(indices(b).begin(), indices(b).end()),
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // Both models draw on the same positions of the file, yet each owns its surface.
    EXPECT_NE(a->surface, b->surface);
}

TEST_F(ObjTest, NormalsCoordinatesAndScale) {
    // Set before the load, because the scale is applied while the vertices are built: 100 200 300
    // becomes 1 2 3.
    modeller()->importScale = 0.01f;
    ASSERT_TRUE(load({{"scaled.obj", "v 100 200 300\nv 200 200 300\nv 100 300 300\nv 100 200 400\n"
                                     "vt 0.25 0.75\nvn 0 0 2\nvn 0 0 0\nvn 3 4 0\n"
                                     "f 1/1/1 2/1/2 3/1/3\nf 1/1/2 3/1/2 4/1/2\n"}}));
    Oxel::Model* m = model(0);
    const x::array<x::vec3>& v = vertices(m);
    // Two triangles have six corners but only four different positions. Normals and texture
    // coordinates below are kept per corner and number six.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0].x, 1, 1e-6);
    EXPECT_NEAR(v[0].y, 2, 1e-6);
    EXPECT_NEAR(v[0].z, 3, 1e-6);
    // One normal per corner, of unit length; a zero normal takes its face's normal.
    const x::array<x::vec3>& n = normals(m);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0], x::vec3(0, 0, 1));
    // This corner names the zero normal. The face's own edges are (1, 0, 0) and (0, 1, 0), whose
    // cross product is (0, 0, 1).
    EXPECT_EQ(n[1], x::vec3(0, 0, 1));
    // The normal 3 4 0 has length 5, so it becomes 0.6 0.8 0.
    EXPECT_NEAR(n[2].x, 0.6f, 1e-6);
    EXPECT_NEAR(n[2].y, 0.8f, 1e-6);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(n[i], x::vec3(1, 0, 0)) << i;  // (0, 1, 0) x (0, 0, 1)
    const Oxel::TextureCoordinates& uv = m->GetMapChannel();
    ASSERT_EQ(uv.size(), 6u);
    // The second coordinate changes its sign on import: 0.25 0.75 in the file is stored as 0.25
    // -0.75.
    EXPECT_EQ(uv[0], x::vec2(0.25f, -0.75f));
}

TEST_F(ObjTest, MaterialsFromTheLibrary) {
    // Both pictures must exist before the load, since a map that gives no image is left out of the
    // material. The one named by "Lost" is not written, on purpose.
    picture("wood.png");
    picture("amb.png");
    ASSERT_TRUE(load({{"materials.obj", std::string(square) + "mtllib m.mtl\n"
                                                              "usemtl Wood\nf 1 2 3\nusemtl Glass\nf 1 2 3\n"
                                                              "usemtl Shiny\nf 1 2 3\nusemtl Lost\nf 1 2 3\n"},
                      {"m.mtl", "newmtl Wood\nKd 0.8 0.8 0.8\nmap_Kd wood.png\nKa 0.2 0.2 0.2\nmap_Ka amb.png\n"
                                "d 1\nNi 1.5\n"
                                "newmtl Glass\nKd 0.1 0.1 0.1\nd 0.25\nNs 0\nKs 1 1 1\n"
                                "newmtl Shiny\nKs 0.5 0.5 0.5\nNs 10\n"
                                "newmtl Lost\nKd 0.3 0.6 0.9\nmap_Kd nowhere/missing.png\n"}}));
    // Models come in the order in which the OBJ file uses the materials. The indices 0 to 3 below
    // depend on it, so the test stops here if it differs.
    ASSERT_EQ(model_names(), (std::vector<std::string>{"Wood", "Glass", "Shiny", "Lost"}));
    Oxel::Model* wood = model(0);
    EXPECT_EQ(module_of(wood->material), "Whitted Material");
    // A diffuse map shows alone; an ambient map is weighted with the colour.
    EXPECT_EQ(module_of(channel(wood, 1)), "Bitmap Texture");
    const Handle ambient = channel(wood, 0);
    ASSERT_EQ(module_of(ambient), "Weighted Texture");
    ASSERT_EQ(ambient->GetChildren().size(), 2u);
    EXPECT_EQ(module_of(ambient->GetChildren()[0]), "Constant Texture");
    // The constant part carries Ka and the picture comes second; a weight of 1 leaves the colour
    // at its full 0.2.
    EXPECT_FLOAT_EQ(colour_of(ambient->GetChildren()[0]).red, 0.2f);
    EXPECT_EQ(module_of(ambient->GetChildren()[1]), "Bitmap Texture");
    EXPECT_FLOAT_EQ(real(ambient, "Weight #1"), 1.0f);
    EXPECT_EQ(module_of(channel(wood, 4)), "none");  // d 1: opaque
    EXPECT_EQ(module_of(channel(wood, 3)), "none");
    EXPECT_FLOAT_EQ(real(wood->material, "Index of Refraction"), 1.5f);
    // The bitmap shares the images of the scene's bitmap list.
    const auto* bitmap = dynamic_cast<const x::BitmapTexture*>(
        static_cast<Oxel::Texture*>(channel(wood, 1).get())->GetConstTexture());
    // The cast gives null when the channel holds some other kind of texture, which has to be ruled
    // out before the fields are read.
    ASSERT_NE(bitmap, nullptr);
    EXPECT_FALSE(bitmap->color.empty());
    EXPECT_TRUE(bitmap->smooth);
    EXPECT_EQ(bitmap->projection, x::BitmapTexture::projection_uv);

    Oxel::Model* glass = model(1);
    // Refraction is what opacity leaves over: d 0.25 gives 1 - 0.25 = 0.75. Kd 0.1 plays no part
    // in it.
    EXPECT_FLOAT_EQ(colour_of(channel(glass, 4)).green, 0.75f);
    // Ns 0 is not taken as an exponent of 0; the material gets 128 in its place.
    EXPECT_FLOAT_EQ(real(glass->material, "Shininess"), 128.0f);
    EXPECT_EQ(module_of(channel(glass, 2)), "none");  // Ns 0: no specular colour

    Oxel::Model* shiny = model(2);
    EXPECT_FLOAT_EQ(real(shiny->material, "Shininess"), 10.0f);
    // Ks 0.5 is not stored as it stands. With Ns 10 it is scaled by 40 / 102, which gives about
    // 0.196.
    EXPECT_NEAR(colour_of(channel(shiny, 2)).red, 0.5 * 40.0 / 102.0, 1e-6);
    EXPECT_EQ(module_of(channel(shiny, 1)), "none");  // black diffuse

    // A diffuse map that gives no image leaves the colour.
    Oxel::Model* lost = model(3);
    // The picture cannot be found, but the load goes on and the channel falls back to Kd 0.3 0.6
    // 0.9.
    ASSERT_EQ(module_of(channel(lost, 1)), "Constant Texture");
    EXPECT_FLOAT_EQ(colour_of(channel(lost, 1)).blue, 0.9f);
}

TEST_F(ObjTest, GroupsNameTheirModelsOrTheMaterialsDo) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"groups.obj", std::string(square) + "mtllib m.mtl\ng box\nusemtl Steel\nf 1 2 3\n"},
        {"m.mtl", "newmtl Steel\nKd 0.5 0.5 0.6\n"}};
    // The files are the same for both loads; the switch alone decides which statement gives a
    // model its name.
    modeller()->groupByMaterial = false;
    ASSERT_TRUE(load(files));
    EXPECT_EQ(model_names(), std::vector<std::string>{"box"});
    // When the group names the model, the material's name is kept on the material itself.
    EXPECT_STREQ(model(0)->material->GetNameRef()->c_str(), "Steel");
    modeller()->groupByMaterial = true;
    ASSERT_TRUE(load(files));
    EXPECT_EQ(model_names(), std::vector<std::string>{"Steel"});
    // When the material names the model, the name is used up there and the material's own stays
    // empty.
    EXPECT_STREQ(model(0)->material->GetNameRef()->c_str(), "");
}

// Each bump map becomes a "Bump Mapping" with the map's own bitmap texture and the
// bump multiplier as "Strength"; a map that cannot be read makes none.
TEST_F(ObjTest, BumpMapsMakeBumpModifiers) {
    picture("bumps.png");
    ASSERT_TRUE(load({{"bumpy.obj", std::string(square) + "mtllib m.mtl\nusemtl A\nf 1 2 3\nusemtl B\nf 1 2 3\n"},
                      {"m.mtl", "newmtl A\nmap_bump -bm 0.3 bumps.png\nnewmtl B\nmap_bump missing.png\n"}}));
    // The second material names a picture that does not exist. It must be dropped without this
    // message in the log.
    EXPECT_EQ(engine_.log->take().find("Can not retrieve"), std::string::npos);
    const Handle& bump = model(0)->intersectionModifier;
    ASSERT_EQ(module_of(bump), "Bump Mapping");
    x::any v;
    ASSERT_TRUE(bump->GetParameter(x::string("Strength"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.3f);
    // The modifier must count as present and not as a void one, besides having the right
    // parameters.
    EXPECT_FALSE(bump->IsVoid());
    const Handle texture = bump->GetChild(0);
    ASSERT_EQ(module_of(texture), "Bitmap Texture");
    ASSERT_TRUE(bump->GetParameter(x::string("Bitmap"), v, nullptr));
    const Oxel::TextureReference* r = Oxel::TextureReference::From(v);
    ASSERT_NE(r, nullptr);
    // The kind is compared first because the static_cast below checks nothing by itself.
    ASSERT_EQ(r->texture->kind(), x::texture_kind::bitmap);
    const auto& bitmap = static_cast<const x::BitmapTexture&>(*r->texture);
    // 2 x 2 is the size that picture() writes, so the modifier holds the image read from the file.
    EXPECT_EQ(bitmap.color->base.columns(), 2u);
    EXPECT_EQ(bitmap.color->base.rows(), 2u);
    // The reference names the texture object in child 0 as its owner, so parameter and child lead
    // to the same object.
    EXPECT_TRUE(r->owner == texture);
    // The model itself is still built when its bump map cannot be read; it just has no modifier.
    EXPECT_TRUE(model(1)->intersectionModifier.empty());
}

// --- files as exporters write them ---

struct Expected {
    // Compared by position, so the entries must stand in the order in which the importer creates
    // the models.
    const char* model;
    // Counted after polygons are split: n corners make n - 2 triangles.
    std::size_t triangles;
    // True asks for one entry per triangle corner, false for an empty list. There is nothing
    // between, since a single face without them drops them for the whole model.
    bool normals, coordinates;
};

struct ExporterFile {
    // A label for the failure messages; nothing is decided by it.
    const char* exporter;
    std::vector<std::pair<std::string, std::string>> files;  // the OBJ file first
    // Set on the modeller before the file is loaded; it decides whether materials or groups split
    // the file into models.
    bool groupByMaterial;
    std::vector<Expected> models;
};

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", and a CR already there would be kept in
// addition.
std::string crlf(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}
// Swaps the character in place, so the length stays the same. A last line without a line end stays
// without one.
std::string cr(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '\r';
    return text;
}

// A unit cube as exporters write one: eight positions, six normals, fourteen
// texture coordinates, six quads; `base` is the number of each list before it.
std::string cube(const std::string& name, int base_v, int base_n, int base_t, double x) {
    // OBJ numbers run on through the whole file and do not restart at an "o" statement, so a
    // second cube needs the bases 8, 6 and 14.
    std::string s = "o " + name + "\n";
    // The bits of i are the corner's coordinates: bit 0 is x, bit 1 is y, bit 2 is z. For i = 5
    // the corner is (x + 1, 0, 1) and has the number 6.
    for (int i = 0; i < 8; ++i)
        s += "v " + std::to_string(x + (i & 1)) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string(i >> 2) +
             "\n";
    // In the same order as the faces below: normal f belongs to face f. A change of order in one
    // table needs the same change in the other.
    const char* normals[6] = {"0 0 -1", "0 0 1", "0 -1 0", "1 0 0", "0 1 0", "-1 0 0"};
    for (const char* n : normals) s += std::string("vn ") + n + "\n";
    for (int i = 0; i < 14; ++i) s += "vt " + std::to_string(i / 14.0) + " " + std::to_string((i % 3) / 2.0) + "\n";
    // The same name for each cube, so with grouping by material several cubes fall together into
    // one model.
    s += "s 0\nusemtl Material\n";
    // Corner numbers from 1, wound so that each face looks outwards. The first, 1 3 4 2, lies in z
    // = 0 and turns towards 0 0 -1.
    const int faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5}, {2, 4, 8, 6}, {4, 3, 7, 8}, {3, 1, 5, 7}};
    for (int f = 0; f < 6; ++f) {
        s += "f";
        // Writes position/texture/normal. With the bases 8, 6 and 14 the first corner is 9/15/7.
        // The texture numbers move on by two per face and reach at most 5 * 2 + 3 + 1 = 14, so
        // neighbouring faces share some.
        for (int k = 0; k < 4; ++k)
            s += " " + std::to_string(base_v + faces[f][k]) + "/" + std::to_string(base_t + (f * 2 + k) % 14 + 1) +
                 "/" + std::to_string(base_n + f + 1);
        s += "\n";
    }
    return s;
}

// The expected counts follow from the faces: a cube has 6 quads or 12 triangles, so two cubes
// under one material make a model of 24, and split by object two models of 12. Maya's "g default"
// has positions but no faces, so no model is expected for it.
std::vector<ExporterFile> exporter_files() {
    // In the 3ds Max entry -4 counts back from the newest position, so with four read it means 1.
    // In the CR entry "Grey" has a triangle and a polygon of six corners, 1 + 4 = 5 triangles, and
    // loses its normals because the polygon has none.
    std::vector<ExporterFile> table;
    // Blender: objects after "o", quads, the same material in both objects, a map
    // that is not there, LF line ends.
    table.push_back({"Blender",
                     {{"blender.obj", "# Blender 3.4.1\n# www.blender.org\nmtllib blender.mtl\n" +
                                          cube("Cube", 0, 0, 0, 0) + cube("Cube.001", 8, 6, 14, 3)},
                      {"blender.mtl", "# Blender 3.4.1 MTL File: 'None'\n# www.blender.org\n\nnewmtl Material\n"
                                      "Ns 250.000000\nKa 1.000000 1.000000 1.000000\nKd 0.800000 0.800000 0.800000\n"
                                      "Ks 0.500000 0.500000 0.500000\nKe 0.000000 0.000000 0.000000\nNi 1.450000\n"
                                      "d 1.000000\nillum 2\nmap_Kd textures/wood.png\n"}},
                     true,
                     {{"Material", 24, true, true}}});
    table.push_back({"Blender, one model per object",
                     {{"objects.obj", "mtllib objects.mtl\n" + cube("Cube", 0, 0, 0, 0) + cube("Cube.001", 8, 6, 14, 3)},
                      {"objects.mtl", "newmtl Material\nKd 0.8 0.8 0.8\n"}},
                     false,
                     {{"Cube", 12, true, true}, {"Cube.001", 12, true, true}}});
    // 3ds Max: CR LF, groups, triangles by relative (negative) indices, "vt" with
    // three numbers, smoothing groups, a library name with blanks, Windows paths.
    table.push_back({"3ds Max",
                     {{"max.obj", crlf("# 3ds Max Wavefront OBJ Exporter v0.97b - (c)2007 guruware\n"
                                       "# File Created: 01.02.2024 10:11:12\n\nmtllib max scene.mtl\n\n"
                                       "#\n# object Box001\n#\n\n"
                                       "v  -1.0 -1.0 0.0\nv  1.0 -1.0 0.0\nv  1.0 1.0 0.0\nv  -1.0 1.0 0.0\n"
                                       "# 4 vertices\n\n"
                                       "vn 0.0 0.0 1.0\nvn 0.0 0.0 1.0\nvn 0.0 0.0 1.0\nvn 0.0 0.0 1.0\n# 4 vertex normals\n\n"
                                       "vt 0.0 0.0 0.0\nvt 1.0 0.0 0.0\nvt 1.0 1.0 0.0\nvt 0.0 1.0 0.0\n"
                                       "# 4 texture coords\n\ng Box001\nusemtl wire_028089177\ns 2\n"
                                       "f -4/-4/-4 -3/-3/-3 -2/-2/-2 \nf -2/-2/-2 -1/-1/-1 -4/-4/-4 \n"
                                       "# 2 faces\n\n"
                                       "g Teapot001\nusemtl Teapot Red\ns 1\nv 0 0 1\nv 1 0 1\nv 0 1 1\n"
                                       "f -3 -2 -1\n# 1 faces\n")},
                      {"max scene.mtl", crlf("newmtl wire_028089177\n\tNs 32\n\td 1\n\tTr 0\n\tTf 1 1 1\n\tillum 2\n"
                                             "\tKa 0.0000 0.0000 0.0000\n\tKd 0.1098 0.3451 0.5373\n"
                                             "\tKs 0.3500 0.3500 0.3500\n\n"
                                             "newmtl Teapot Red\n\tKd 0.6 0.1 0.1\n"
                                             "\tmap_Kd C:\\Users\\me\\Documents\\maps\\red.jpg\n"
                                             "\tmap_bump -bm 0.3 C:\\maps\\bumps.jpg\n")}},
                     true,
                     {{"wire_028089177", 2, true, true}, {"Teapot Red", 1, false, false}}});
    // Maya: a "g default" before the positions, "s off", groups by shape, "vt"
    // with two numbers, a material library that is missing.
    table.push_back({"Maya",
                     {{"maya.obj", "# This file uses centimeters as units for non-parametric coordinates.\n\n"
                                   "mtllib maya.mtl\ng default\nv -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv -0.5 0.5 0.5\n"
                                   "v 0.5 0.5 0.5\nvt 0.375 0\nvt 0.625 0\nvt 0.375 0.25\nvt 0.625 0.25\n"
                                   "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\ns off\ng pPlane1\n"
                                   "usemtl initialShadingGroup\nf 1/1/1 2/2/2 4/4/4 3/3/3\n"
                                   "g pPlane2\nusemtl blinn1SG\nf 1/1/1 2/2/2 4/4/4\n"}},
                     false,
                     {{"pPlane1", 2, true, true}, {"pPlane2", 1, true, true}}});
    // MeshLab with a texture: one texture coordinate per face corner, a library
    // named with "./", a white diffuse colour under the picture "texture.bmp".
    table.push_back({"MeshLab, textured",
                     {{"textured.obj", "####\n# OBJ File Generated by Meshlab\n####\nmtllib ./textured.obj.mtl\n\n"
                                       "vn 0 0 1\nv 0 0 0\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 1 1 0\nvn 0 0 1\nv 0 1 0\n"
                                       "usemtl material_0\nvt 0 0\nvt 1 0\nvt 1 1\nf 1/1/1 2/2/2 3/3/3\n"
                                       "vt 1 1\nvt 0 1\nvt 0 0\nf 3/4/3 4/5/4 1/6/1\n"},
                      {"textured.obj.mtl", "#\n# Wavefront material file\n# Converted by Meshlab Group\n#\n\n"
                                           "newmtl material_0\nKa 0.200000 0.200000 0.200000\n"
                                           "Kd 1.000000 1.000000 1.000000\nKs 1.000000 1.000000 1.000000\n"
                                           "Tr 1.000000\nillum 2\nNs 0.000000\nmap_Kd texture.bmp\n\n"}},
                     true,
                     {{"material_0", 2, true, true}}});
    // MeshLab: colours after the positions, normals by the position's index, no
    // groups and no material.
    table.push_back({"MeshLab",
                     {{"meshlab.obj", "####\n#\n# OBJ File Generated by Meshlab\n#\n####\n"
                                      "# Vertices: 4\n# Faces: 2\n####\n"
                                      "vn 0.000000 0.000000 1.000000\nv 0.000000 0.000000 0.000000 0.752941 0.752941 0.752941\n"
                                      "vn 0.000000 0.000000 1.000000\nv 1.000000 0.000000 0.000000 0.752941 0.752941 0.752941\n"
                                      "vn 0.000000 0.000000 1.000000\nv 1.000000 1.000000 0.000000 0.752941 0.752941 0.752941\n"
                                      "vn 0.000000 0.000000 1.000000\nv 0.000000 1.000000 0.000000 0.752941 0.752941 0.752941\n"
                                      "# 4 vertices, 0 vertices normals\n\n"
                                      "f 1//1 2//2 3//3\nf 3//3 4//4 1//1\n# 2 faces, 0 coords texture\n\n# End of File\n"}},
                     true,
                     {{"default", 2, true, false}}});
    // An old Macintosh file: CR line ends, the last line without one, faces with
    // and without normals in one record, a polygon of six corners.
    table.push_back({"CR only",
                     {{"mac.obj", cr("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nv -1 0 0\nvn 0 0 1\nvt 0 0\n"
                                     "usemtl Grey\nf 1//1 2//1 3//1\nf 1 2 3 4 5 6\nusemtl Flat\nf 1/1 2/1 3/1") +
                                      "\rf 1/1 3/1 4/1"}},
                     true,
                     {{"Grey", 5, false, false}, {"Flat", 2, false, true}}});
    return table;
}

TEST_F(ObjTest, FilesAsExportersWriteThem) {
    for (const ExporterFile& e : exporter_files()) {
        SCOPED_TRACE(e.exporter);
        // An engine and a folder for each entry, so that no setting, log text or file of one
        // exporter can affect the next.
        Engine a;
        Folder folder;
        for (const auto& f : e.files) folder.write(f.first, f.second);
        // The picture a textured file names.
        x::image<x::rgb8> picture;
        ASSERT_TRUE(picture.resize(2, 2));
        picture.at(1, 0) = x::rgb8{250, 20, 10};
        // Written for each entry, though only the textured MeshLab file names it. The pictures
        // named by the others are absent, and their loads have to succeed all the same.
        ASSERT_TRUE(a.kernel->SaveBitmap(x::string((folder / "texture.bmp").c_str()), picture));
        Oxel::COBJModeller* m = nullptr;
        // The fixture's modeller() searches engine_, not this engine, so the search is repeated
        // here.
        for (const Handle& h : a.kernel->GetList(Oxel::Kernel::modellers))
            if (auto* obj = dynamic_cast<Oxel::COBJModeller*>(h.get())) m = obj;
        ASSERT_NE(m, nullptr);
        m->groupByMaterial = e.groupByMaterial;
        ASSERT_TRUE(a.kernel->Load(x::string((folder / e.files.front().first).c_str()))) << a.log->text_;
        // Absent pictures and Maya's absent material library may not be logged as errors.
        EXPECT_EQ(a.log->text_.find("Error"), std::string::npos) << a.log->text_;
        auto* s = x::iconnector_cast<Oxel::Scene>(a.kernel->GetActive(Oxel::Kernel::scenes)).get();
        // Stops on a different count, because the loop indexes both lists with the same i.
        ASSERT_EQ(s->models.size(), e.models.size());
        for (std::size_t i = 0; i < e.models.size(); ++i) {
            auto* model = static_cast<Oxel::Model*>(s->models[i].get());
            SCOPED_TRACE(e.models[i].model);
            EXPECT_STREQ(model->GetName().c_str(), e.models[i].model);
            EXPECT_EQ(triangles(model), e.models[i].triangles);
            // Three per triangle: the 24 triangles of the Blender model need 72 normals.
            EXPECT_EQ(normals(model).size(), e.models[i].normals ? 3 * e.models[i].triangles : 0);
            EXPECT_EQ(model->GetMapChannel().size(), e.models[i].coordinates ? 3 * e.models[i].triangles : 0);
            // Holds for models without any "usemtl" and for those whose library is missing too;
            // they get a material of the same kind.
            EXPECT_EQ(module_of(model->material), "Whitted Material");
            // This model's picture is the one that exists, so here alone the diffuse channel must
            // be a bitmap.
            if (std::string(e.models[i].model) == "material_0") {
                EXPECT_EQ(module_of(channel(model, 1)), "Bitmap Texture");
            }
        }
        // Saved as a scene file and read again, the scene is the same.
        const std::string saved = folder / "saved.qzx";
        ASSERT_TRUE(a.kernel->Save(x::string(saved.c_str()), Oxel::Kernel::save_scene));
        // A second engine reads the saved file, so what it holds comes from that file and not from
        // the scene still loaded in the first.
        Engine b;
        ASSERT_TRUE(b.kernel->Load(x::string(saved.c_str()))) << b.log->text_;
        EXPECT_EQ(b.scene(), a.scene());
    }
}

// The normals of the second Blender cube are its own, as the file numbers them.
TEST_F(ObjTest, EveryObjectKeepsItsOwnNormals) {
    // Both cubes use the material "Material" and would otherwise be joined into one model, with
    // nothing left to compare.
    modeller()->groupByMaterial = false;
    ASSERT_TRUE(load({{"two.obj", cube("A", 0, 0, 0, 0) + cube("B", 8, 6, 14, 3)}}));
    const x::array<x::vec3>& a = normals(model(0));
    const x::array<x::vec3>& b = normals(model(1));
    // 12 triangles with 3 corners each. Both sizes are asserted before the loop reads b with the
    // indices of a.
    ASSERT_EQ(a.size(), 36u);
    ASSERT_EQ(b.size(), 36u);
    // The cubes differ in their x position alone, so their normals must agree corner by corner.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
    // The first corner belongs to the first face and the last, 35, to the sixth; this also rules
    // out two lists that agree but are both wrong.
    EXPECT_EQ(b[0], x::vec3(0, 0, -1));
    EXPECT_EQ(b[35], x::vec3(-1, 0, 0));
}

// --- files to refuse ---

TEST_F(ObjTest, BrokenFilesAreRefusedAndTheSceneStays) {
    // Gives the kernel a scene that can be recognised by its model "Kept", so that a refused file
    // which changed it would show.
    ASSERT_TRUE(load({{"good.obj", std::string(square) + "usemtl Kept\nf 1 2 3\n"}}));
    Handle before = engine_.kernel->GetActive(Oxel::Kernel::scenes);
    // Drops the lines of the good load, so that the first case finds only its own text.
    engine_.log->take();
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "Error: Face index 4 in line 4 of "},
        {"v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 0 1 2\r\n", "Error: Face index 0 in line 4 of "},
        {"v 0 0 0\nvt 0 0\nf 1/2 1/1 1/1\n", "Error: Face index 2 in line 3 of "},
        {"v 0 0 0\nv nan 1 0\n", "Error: The position number nan in line 2 of "},
        {"# x\n\nvn 1e999 0 0\n", "Error: The normal number 1e999 in line 3 of "},
        {"vt 0 inf\n", "Error: The texture coordinate number inf in line 1 of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = folder_.write("broken.obj", c.text);
        EXPECT_FALSE(engine_.kernel->Load(x::string(file.c_str())));
        const std::string log = engine_.log->take();
        // The message ends in the full path, so the file is appended to the expected text.
        EXPECT_NE(log.find(std::string(c.error) + file), std::string::npos) << log;
        // The very same scene stays active, not an equal copy.
        EXPECT_EQ(engine_.kernel->GetActive(Oxel::Kernel::scenes), before);
        EXPECT_EQ(model_names(), std::vector<std::string>{"Kept"});
        x::string status;
        // A refused file leaves the progress idle, just as a missing one does.
        EXPECT_EQ(modeller()->GetProgress(&status), 0.0f);
        EXPECT_STREQ(status.c_str(), "");
    }
    // A position the import scale takes past single precision.
    modeller()->importScale = 1e30f;
    const std::string far = folder_.write("far.obj", "v 0 0 0\nv 1e10 0 0\n");
    EXPECT_FALSE(engine_.kernel->Load(x::string(far.c_str())));
    EXPECT_NE(engine_.log->take().find("Error: Position 2 of " + far + " lies out of range at the import scale 1e+30"),
              std::string::npos);
}

TEST_F(ObjTest, APolygonOfAMillionCorners) {
    std::string face = "f";
    face.reserve(2 * 1000000 + 2);
    // Corners alternate 1 2 1 2, so a single face statement holds a million corners over two
    // positions.
    for (int i = 0; i < 1000000; ++i) face += i % 2 ? " 2" : " 1";
    ASSERT_TRUE(load({{"polygon.obj", "v 0 0 0\nv 1 0 0\n" + face + "\n"}}));
    ASSERT_EQ(scene()->models.size(), 1u);
    // 1000000 - 2 triangles. Each has a repeated corner and no area, and is kept all the same:
    // triangles are not dropped for being flat.
    EXPECT_EQ(triangles(model(0)), 999998u);
    // A million corners still share the two positions they name.
    EXPECT_EQ(vertices(model(0)).size(), 2u);
}

}  // namespace
