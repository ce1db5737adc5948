// Whole scenes through the kernel: built by a script on an engine with the
// built-in modules, saved through the XML modeller, and loaded by another engine.
#include "engine/registry/builtin_modules.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"
#include "Modeller/zip_archive.h"

#include "xml_doubles.h"

namespace {

using namespace xml_testing;

TEST(XmlScene, AScriptBuiltSceneReadsBackEqual) {
    Folder folder;
    const std::string file = folder / "scene.qzx";
    const std::string picture = folder / "checker.png";
    const std::string scene = "./Scenes/Default Scene/";
    const std::string model = scene + "Models/Default Model/";
    // The second model: a package placing twice a mesh model of the instance list.
    // Its name shows the instanced model's instance name, empty here.
    const std::string instance = scene + "Instances/Model/Default Model/";
    const std::string package = scene + "Models/Model Package ()/";
    const std::string mesh = instance + "Triangular Mesh/";
    const std::string diffuse = model + "Whitted Material/Diffuse/";
    const std::string camera = scene + "Cameras/Pinhole Camera/";
    const std::string settings = scene + "Default Global Settings/";
    const std::string script = folder.write(
        "build.qst",
        "message \"./Scenes/Add Default Scene\"\n"
        "message \"" + scene + "Models/Add Default Model\"\n"
        "set \"" + model + "Frame\" Transform \"0.5 0 0 1 0 2 0 -3.25 0 0 1 1e-05\"\n"
        "set \"" + model + "Visible\" Boolean 0\n"
        "message \"" + scene + "Lights/Add Default Light\"\n"
        "set \"" + scene + "Lights/Default Light/Multiplier\" Real 2.5\n"
        "set \"" + scene + "Lights/Default Light/Shadow Color\" RGB \"0.1 0.2 0.3\"\n"
        // A sphere with a Whitted material, its colour from a bitmap, an omni light.
        "message \"" + model + "Null Surface/Set Sphere\"\n"
        "set \"" + model + "Sphere/Radius\" Real 3\n"
        "message \"" + model + "Null Material/Set Whitted Material\"\n"
        "set \"" + model + "Whitted Material/Shininess\" Real 20\n"
        "set \"" + model + "Whitted Material/Specular Attenuation\" String Fresnel\n"
        "message \"" + diffuse + "Set Bitmap Texture\"\n"
        "set \"" + diffuse + "Bitmap Texture/Filename\" String \"" + picture + "\"\n"
        "set \"" + diffuse + "Bitmap Texture/Projection\" String Spherical\n"
        "set \"" + diffuse + "Bitmap Texture/Scale X\" Real 4\n"
        "set \"" + diffuse + "Bitmap Texture/Inverted\" Boolean 1\n"
        "message \"" + scene + "Lights/Default Light/Null Emittance/Set Omni Light\"\n"
        "set \"" + scene + "Lights/Default Light/Omni Light/Attenuation\" String \"Inverse Square\"\n"
        // A mesh model in the instance list, shown by a package at two frames.
        "message \"" + scene + "Instances/Model/Add Default Model\"\n"
        "message \"" + instance + "Null Surface/Set Triangular Mesh\"\n"
        "set \"" + mesh + "Vertex List\" \"Point3D List\" \"0 0 0 1 0 0 0 1 0 1 1 0.5\"\n"
        "set \"" + mesh + "Index List\" \"Triangle Index List\" \"0 1 2 2 1 3\"\n"
        "set \"" + mesh + "AA Tolerance\" Real 12.5\n"
        "message \"" + scene + "Models/Add Model Package\"\n"
        "set \"" + package + "Alias\" String \"Default Model\"\n"
        "message \"" + package + "Add Instance\"\n"
        "set \"" + package + "#1\" Transform \"1 0 0 4 0 1 0 0 0 0 1 -1\"\n"
        // The sun: a second light, and global settings for the scene.
        "message \"" + scene + "GenerateSun 13.4 52.5 GT1 21-6-2007 14:30:0\"\n"
        "set \"" + settings + "Ambient Light\" RGB \"0.02 0.03 0.04\"\n"
        "set \"" + settings + "Background Type\" String \"Physical Sky\"\n"
        "set \"" + settings + "Sky Intensity\" Real 0.75\n"
        "set \"" + settings + "Scatter Density\" Real 0.25\n"
        // A camera.
        "message \"" + scene + "Cameras/Add Pinhole Camera\"\n"
        "set \"" + camera + "Focal Length (mm)\" Real 50\n"
        "set \"" + camera + "Resolution\" String 64x48\n"
        "set \"" + camera + "Frame\" Transform \"1 0 0 0 0 0 -1 -10 0 1 0 2\"\n"
        "set \"" + camera + "f-number\" Real 8\n"
        // Render settings: a tone-mapping filter, the estimator's switches.
        "message \"./Filters/Add Simple Tone Mapping\"\n"
        "set \"./Filters/Simple Tone Mapping/Exposure\" Real 1.5\n"
        "set \"./Filters/Simple Tone Mapping/Gamma\" Real 2.2\n"
        "set \"./Direct Light Estimators/Refraction Enhanced/PseudoCaustics\" Boolean 1\n"
        "message \"Save " + file + "\"\n");
    std::string saved, saved_settings;
    {
        Engine a;
        // A 4 x 2 picture through the engine's own image handler.
        x::image<x::rgb8> checker;
        ASSERT_TRUE(checker.resize(2, 4));
        for (std::uint32_t row = 0; row < 2; ++row)
            for (std::uint32_t column = 0; column < 4; ++column)
                checker.at(column, row) = (row + column) % 2 ? x::rgb8{250, 20, 10} : x::rgb8{5, 60, 240};
        ASSERT_TRUE(a.kernel->SaveBitmap(x::string(picture.c_str()), checker));
        ASSERT_TRUE(Oxel::ParseScript(x::string(script.c_str()), a.kernel.get(), true, nullptr, nullptr));
        EXPECT_EQ(a.log->text_.find("Error"), std::string::npos) << a.log->text_;
        EXPECT_EQ(a.log->text_.find("Warning"), std::string::npos) << a.log->text_;
        saved = a.scene();
        saved_settings = a.render_settings();
    }
    ASSERT_TRUE(Oxel::FileExists(file.c_str()));
    // Every value the script set is in the tree that is compared.
    for (const char* part :
         {"Multiplier = Real:2.5", "Shadow Color = RGB:0.1 0.2 0.3",
          "Frame = Transform:0.5 0 0 1 0 2 0 -3.25 0 0 1 1e-05 ", "Radius = Real:3", "Shininess = Real:20",
          "Specular Attenuation = String:Fresnel", "Attenuation = String:Inverse Square", "Omni Light", "Sphere",
          "Projection = String:Spherical", "Scale X = Real:4", "Inverted = Boolean:1", "checker.png",
          "Vertex List = list 2001: 0 0 0 1 0 0 0 1 0 1 1 0.5", "Index List = list 2002: 0 1 2 2 1 3",
          "AA Tolerance = Real:12.5", "Alias = String:Default Model", "Position = list 2003: 1 0 0 0 0 1 0 0 0 0 1 0  1 0 0 4 0 1 0 0 0 0 1 -1 ",
          "Lights/sun", "Ambient Light = RGB:0.02 0.03 0.04", "Background Type = String:Physical Sky",
          "Sky Intensity = Real:0.75", "Scatter Density = Real:0.25",
          "Focal Length (mm) = Real:50", "Resolution = String:64x48", "f-number = Real:8"})
        EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
    for (const char* part : {"Filters active Simple Tone Mapping", "Exposure = Real:1.5", "Gamma = Real:2.2",
                             "PseudoCaustics = Boolean:1"})
        EXPECT_NE(saved_settings.find(part), std::string::npos) << part << "\n" << saved_settings;

    Engine b;
    ASSERT_TRUE(b.kernel->Load(x::string(file.c_str()))) << b.log->text_;
    EXPECT_EQ(b.scene(), saved);
    EXPECT_EQ(b.render_settings(), saved_settings);
    // The package shows the loaded scene's own mesh model, not a copy or nothing.
    Oxel::Scene* loaded = x::iconnector_cast<Oxel::Scene>(b.kernel->GetActive(Oxel::Kernel::scenes)).get();
    ASSERT_EQ(loaded->models.size(), 2u);
    ASSERT_EQ(loaded->modelInstances.size(), 1u);
    auto* shown = static_cast<Oxel::Model*>(loaded->models[1].get());
    ASSERT_TRUE(shown->IsPackage());
    EXPECT_EQ(shown->GetInstancedModelConst()->block(), loaded->modelInstances[0].block());
    EXPECT_EQ(b.log->text_.find("Error"), std::string::npos) << b.log->text_;
    EXPECT_EQ(b.log->text_.find("Warning"), std::string::npos) << b.log->text_;
}

// A scene file saved, loaded by another engine and saved again is the same text but
// for its first line (the file's own name), and the loaded scene renders pixel for
// pixel as the one that was saved: a frame baked into the vertices as well as kept,
// or a frame applied on load, moves the geometry. Every number is exact in six
// digits, so the round trip owes nothing to rounding.
TEST(XmlScene, ASavedSceneLoadsBackInPlace) {
    Folder folder;
    const std::string scene = "./Scenes/Default Scene/";
    const std::string model = scene + "Models/Default Model/";
    const std::string instance = scene + "Instances/Model/Default Model/";
    const std::string package = scene + "Models/Model Package ()/";
    const std::string light = scene + "Lights/Default Light/";
    const std::string camera = scene + "Cameras/Pinhole Camera/";
    auto diffuse = [](const std::string& m, const char* rgb) {
        return "message \"" + m + "Null Material/Set Whitted Material\"\n" + "message \"" + m +
               "Whitted Material/Diffuse/Set Constant Texture\"\n" + "set \"" + m +
               "Whitted Material/Diffuse/Constant Texture/Color\" RGB \"" + rgb + "\"\n";
    };
    const std::string first = folder / "first.xml";
    const std::string script = folder.write(
        "build.qst",
        "message \"./Scenes/Add Default Scene\"\n"
        // The unit cube as a mesh, turned a quarter about z and moved.
        "message \"" + scene + "Models/Add Default Model\"\n"
        "message \"" + model + "Null Surface/Set Triangular Mesh\"\n"
        "set \"" + model + "Triangular Mesh/Vertex List\" \"Point3D List\" "
        "\"0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1\"\n"
        "set \"" + model + "Triangular Mesh/Index List\" \"Triangle Index List\" "
        "\"0 2 3 0 3 1 4 5 7 4 7 6 0 1 5 0 5 4 2 6 7 2 7 3 0 4 6 0 6 2 1 3 7 1 7 5\"\n"
        "set \"" + model + "Frame\" Transform \"0 -1 0 0.25 1 0 0 -0.5 0 0 1 -0.5\"\n" +
        diffuse(model, "0.8 0.3 0.1") +
        // A sphere of the instance list, shown twice by a package.
        "message \"" + scene + "Instances/Model/Add Default Model\"\n"
        "message \"" + instance + "Null Surface/Set Sphere\"\n"
        "set \"" + instance + "Sphere/Radius\" Real 0.375\n"
        "set \"" + instance + "Frame\" Transform \"1 0 0 0 0 1 0 0.5 0 0 1 0\"\n" +
        diffuse(instance, "0.2 0.5 0.9") +
        "message \"" + scene + "Models/Add Model Package\"\n"
        "set \"" + package + "Alias\" String \"Default Model\"\n"
        "message \"" + package + "Add Instance\"\n"
        "set \"" + package + "#0\" Transform \"1 0 0 -1.25 0 1 0 0 0 0 1 0.25\"\n"
        "set \"" + package + "#1\" Transform \"0 0 1 1.25 0 1 0 -0.25 -1 0 0 -0.125\"\n"
        "message \"" + scene + "Lights/Add Default Light\"\n"
        "message \"" + light + "Null Emittance/Set Omni Light\"\n"
        "message \"" + light + "Omni Light/Radiance/Set Constant Texture\"\n"
        "set \"" + light + "Omni Light/Radiance/Constant Texture/Color\" RGB \"1 1 1\"\n"
        "set \"" + light + "Frame\" Transform \"1 0 0 -1 0 1 0 -3 0 0 1 2.5\"\n"
        "message \"" + scene + "Cameras/Add Pinhole Camera\"\n"
        "set \"" + camera + "Frame\" Transform \"1 0 0 0.125 0 0 1 -4 0 -1 0 0.25\"\n"
        "set \"" + camera + "Resolution\" String 40x30\n"
        "set \"./Ray Tracers/Standard Ray Tracer/Antialiasing\" String None\n"
        "message \"Save " + first + "\"\n");
    x::float_image before, after;
    {
        Engine a;
        ASSERT_TRUE(Oxel::ParseScript(x::string(script.c_str()), a.kernel.get(), true, nullptr, nullptr));
        ASSERT_TRUE(a.kernel->Render(before)) << a.log->text_;
        EXPECT_EQ(a.log->text_.find("Error"), std::string::npos) << a.log->text_;
    }
    Engine b;
    ASSERT_TRUE(b.kernel->Load(x::string(first.c_str()))) << b.log->text_;
    const std::string second = folder / "second.xml";
    ASSERT_TRUE(b.kernel->Save(x::string(second.c_str()), Oxel::Kernel::save_kernel));
    ASSERT_TRUE(b.kernel->Render(after)) << b.log->text_;
    EXPECT_EQ(b.log->text_.find("Error"), std::string::npos) << b.log->text_;

    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    const std::string saved = read_file(first);
    ASSERT_NE(saved.find("Triangular Mesh"), std::string::npos);
    EXPECT_EQ(body(read_file(second)), body(saved));

    ASSERT_EQ(after.columns(), 40u);
    ASSERT_EQ(after.rows(), 30u);
    ASSERT_EQ(before.columns(), after.columns());
    ASSERT_EQ(before.rows(), after.rows());
    // The picture shows both kinds of geometry lit, else equality proves nothing.
    int lit_red = 0, lit_blue = 0, differing = 0;
    for (std::uint32_t row = 0; row < after.rows(); ++row)
        for (std::uint32_t column = 0; column < after.columns(); ++column) {
            const x::rgbf& p = before.at(column, row);
            const x::rgbf& q = after.at(column, row);
            if (p.r > 2 * p.b && p.r > 0) ++lit_red;
            if (p.b > 2 * p.r && p.b > 0) ++lit_blue;
            if (!(p.r == q.r && p.g == q.g && p.b == q.b)) ++differing;
        }
    EXPECT_GT(lit_red, 20);
    EXPECT_GT(lit_blue, 20);
    EXPECT_EQ(differing, 0);
}

// A scene file does not load into a kernel, and a file no modeller reads leaves the
// kernel as it was.
TEST(XmlScene, KernelLoadsOnlyWhatFits) {
    Folder folder;
    Engine e;
    const std::string bad = folder.write("bad.xml", "<Root Label=\"Default Scene\" Name=\"S\" Type=\"Scene\">\n");
    EXPECT_FALSE(e.kernel->Load(x::string(bad.c_str())));
    EXPECT_EQ(e.log->take(), "Error: Early end of file encountered.\n");
    EXPECT_TRUE(e.kernel->GetList(Oxel::Kernel::scenes).empty());
    EXPECT_FALSE(e.kernel->Load(x::string((folder / "missing.qzx").c_str())));
    EXPECT_EQ(e.log->take(), "");
}

// The example box with one number that is not finite, where a hand or a fault may
// put it: the mirror sphere's frame (a render of 90 s that ran out of memory), a
// vertex of the ceiling lamp, the glass sphere's frame. Each load is refused with one
// "Error: " line naming the file, the parameter and the object, and leaves the
// kernel without a scene: nothing is there to render.
TEST(XmlScene, TheBoxWithANumberThatIsNotFiniteIsRefusedAtLoad) {
    Folder folder;
    std::string box = OXEL_TEST_DATA;
    box = box.erase(box.rfind("/tests/")) + "/examples/box.qzx";
    ASSERT_EQ(Oxel::ExtractArchive(box.c_str(), folder.path().c_str()), 0);
    const std::string text = read_file(folder / "box.xml");
    ASSERT_FALSE(text.empty());
    struct Row {
        const char* was;
        const char* is;
        const char* line;  // after the file's name
    } rows[] = {
        {"Value=\"1 0 0 -0.45 0 1 0 0.45 0 0 1 0.4 \"", "Value=\"inf 0 0 -0.45 0 1 0 0.45 0 0 1 0.4 \"",
         ": \"inf 0 0 -0.45 0 1 0 0.45 0 0 1 0.4 \" for parameter Frame of object Mirror Sphere\n"},
        {"<P xyz=\"0.25 -0.05 0\"/>", "<P xyz=\"inf -0.05 0\"/>",
         ": \"inf\" for parameter Vertex List of object Triangular Mesh\n"},
        {"Value=\"1 0 0 0.4 0 1 0 0.3 0 0 1 0.35 \"", "Value=\"1 0 0 0.4 0 1 0 inf 0 0 1 0.35 \"",
         ": \"1 0 0 0.4 0 1 0 inf 0 0 1 0.35 \" for parameter Frame of object Glass Sphere\n"},
    };
    for (const Row& row : rows) {
        std::string changed = text;
        const std::size_t at = changed.find(row.was);
        ASSERT_NE(at, std::string::npos) << row.was;
        changed.replace(at, std::strlen(row.was), row.is);
        const std::string file = folder.write("changed.xml", changed);
        Engine e;
        EXPECT_FALSE(e.kernel->Load(x::string(file.c_str()))) << row.is;
        EXPECT_EQ(e.log->take(), "Error: Not a finite number in \"" + file + "\"" + row.line) << row.is;
        EXPECT_TRUE(e.kernel->GetList(Oxel::Kernel::scenes).empty()) << row.is;
    }
    // The box as it is loads.
    Engine e;
    EXPECT_TRUE(e.kernel->Load(x::string(box.c_str()))) << e.log->text_;
}

}  // namespace

namespace {

// A render-settings preset reaches the modules through the same check as a scene: an
// "Irradiance Scale" of NaN refuses the file where it is read, one of -1 or 1e30 is
// refused by the tracer, which keeps its scale, with one warning naming it; the rest
// of the preset is taken.
TEST(XmlScene, APresetOfAScaleNoRenderCanUseChangesNothing) {
    Folder folder;
    const std::string preset = folder / "preset.xml";
    const x::string scale("./Ray Tracers/Standard Ray Tracer/Irradiance Scale");
    {
        Engine a;
        ASSERT_TRUE(a.kernel->Save(x::string(preset.c_str()), Oxel::Kernel::save_render_settings)) << a.log->text_;
    }
    const std::string text = read_file(preset);
    const std::string was = "Name=\"Irradiance Scale\" Type=\"RGB\" Value=\"1 1 1\"";
    ASSERT_NE(text.find(was), std::string::npos) << text;
    const struct {
        const char* value;
        bool loads;
        std::string line;
    } rows[] = {
        {"nan nan nan", false, "Error: Not a finite number in \"" + preset + "\": \"nan nan nan\" for parameter Irradiance Scale of object Standard Ray Tracer\n"},
        {"-1 -1 -1", true, "Warning: Parameter Irradiance Scale of object Standard Ray Tracer does not take -1 -1 -1 (each channel takes 0 to 1000000)\n"},
        {"1 1e30 1", true, "Warning: Parameter Irradiance Scale of object Standard Ray Tracer does not take 1 1e+30 1 (each channel takes 0 to 1000000)\n"},
    };
    for (const auto& row : rows) {
        std::string changed = text;
        changed.replace(changed.find(was), was.size(),
                        "Name=\"Irradiance Scale\" Type=\"RGB\" Value=\"" + std::string(row.value) + "\"");
        folder.write("preset.xml", changed);
        Engine e;
        ASSERT_TRUE(e.kernel->SetParameterByPath(scale, x::any(x::rgb_triple{0.5f, 0.5f, 0.5f}), nullptr));
        e.log->take();
        EXPECT_EQ(e.kernel->LoadRenderSettings(x::string(preset.c_str()), nullptr), row.loads) << row.value;
        // The one refusal comes first (a kernel without a scene says so after it).
        const std::string logged = e.log->take();
        EXPECT_EQ(logged.substr(0, row.line.size()), row.line) << row.value;
        EXPECT_EQ(logged.find("Irradiance Scale", row.line.size()), std::string::npos) << logged;
        x::any now;
        ASSERT_TRUE(e.kernel->GetParameterByPath(scale, now, nullptr)) << row.value;
        // Refused at the door, the kernel keeps its own tracer; taken, the preset's
        // tracer keeps the scale it was made with.
        const float kept = row.loads ? 1.0f : 0.5f;
        EXPECT_EQ(now.get_rgb().red, kept) << row.value;
        EXPECT_EQ(now.get_rgb().green, kept) << row.value;
    }
}

}  // namespace
