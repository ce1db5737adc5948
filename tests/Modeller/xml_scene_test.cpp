// Whole scenes through the kernel: built by a script on an engine with the
// built-in modules, saved through the XML modeller, and loaded by another engine.
#include "engine/registry/builtin_modules.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"

#include "xml_doubles.h"

namespace {

using namespace xml_testing;

// An engine as the program starts one, without an initialisation script.
struct Engine {
    Engine() : log(new RecordingLog) {
        auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        kernel = std::make_unique<Oxel::Kernel>(linker, x::iconnector<x::Log>::owning(log));
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*linker, quiet);
        linker->SetKernel(kernel.get());
        kernel->SetDefaultModules();
    }
    ~Engine() { Oxel::CXMLModeller::SetModuleKernel(nullptr); }
    // The active scene's tree as text.
    std::string scene() {
        std::string text;
        Oxel::Handle s = kernel->GetActive(Oxel::Kernel::scenes);
        if (s.empty()) return "(no scene)";
        Oxel::ObjectStack stack(kernel.get());
        describe(*s, "scene", &stack, text);
        return text;
    }
    RecordingLog* log;
    std::unique_ptr<Oxel::Kernel> kernel;
};

TEST(XmlScene, AScriptBuiltSceneReadsBackEqual) {
    Folder folder;
    const std::string file = folder / "scene.qzx";
    const std::string scene = "./Scenes/Default Scene/";
    const std::string model = scene + "Models/Default Model/";
    const std::string script = folder.write(
        "build.qst",
        "message \"./Scenes/Add Default Scene\"\n"
        "message \"" + scene + "Models/Add Default Model\"\n"
        "set \"" + scene + "Models/Default Model/Frame\" Transform \"0.5 0 0 1 0 2 0 -3.25 0 0 1 1e-05\"\n"
        "set \"" + scene + "Models/Default Model/Visible\" Boolean 0\n"
        "message \"" + scene + "Lights/Add Default Light\"\n"
        "set \"" + scene + "Lights/Default Light/Multiplier\" Real 2.5\n"
        "set \"" + scene + "Lights/Default Light/Shadow Color\" RGB \"0.1 0.2 0.3\"\n"
        // A sphere with a textured Whitted material, an omni light.
        "message \"" + model + "Null Surface/Set Sphere\"\n"
        "set \"" + model + "Sphere/Radius\" Real 3\n"
        "message \"" + model + "Null Material/Set Whitted Material\"\n"
        "set \"" + model + "Whitted Material/Shininess\" Real 20\n"
        "set \"" + model + "Whitted Material/Specular Attenuation\" String Fresnel\n"
        "message \"" + model + "Whitted Material/Diffuse/Set Constant Texture\"\n"
        "set \"" + model + "Whitted Material/Diffuse/Constant Texture/Color\" RGB \"0.5 0.25 0.125\"\n"
        "message \"" + scene + "Lights/Default Light/Null Emittance/Set Omni Light\"\n"
        "set \"" + scene + "Lights/Default Light/Omni Light/Attenuation\" String \"Inverse Square\"\n"
        "message \"Save " + file + "\"\n");
    std::string saved;
    {
        Engine a;
        ASSERT_TRUE(Oxel::ParseScript(x::string(script.c_str()), a.kernel.get(), true, nullptr, nullptr));
        EXPECT_EQ(a.log->text_.find("Error"), std::string::npos) << a.log->text_;
        EXPECT_EQ(a.log->text_.find("Warning"), std::string::npos) << a.log->text_;
        saved = a.scene();
    }
    ASSERT_TRUE(Oxel::FileExists(file.c_str()));
    EXPECT_NE(saved.find("Multiplier = Real:2.5"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Shadow Color = RGB:0.1 0.2 0.3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Frame = Transform:0.5 0 0 1 0 2 0 -3.25 0 0 1 1e-05 "), std::string::npos) << saved;
    for (const char* part : {"Radius = Real:3", "Shininess = Real:20", "Specular Attenuation = String:Fresnel",
                             "Color = RGB:0.5 0.25 0.125", "Attenuation = String:Inverse Square",
                             "Omni Light", "Sphere"})
        EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;

    Engine b;
    ASSERT_TRUE(b.kernel->Load(x::string(file.c_str()))) << b.log->text_;
    EXPECT_EQ(b.scene(), saved);
    EXPECT_EQ(b.log->text_.find("Error"), std::string::npos) << b.log->text_;
    EXPECT_EQ(b.log->text_.find("Warning"), std::string::npos) << b.log->text_;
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

}  // namespace
