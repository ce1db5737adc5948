// Loading plug-in libraries into the registry: two libraries built from the interface
// header alone, a material and a texture, registered through their template modules.
#include "core/base/log.h"
#include "core/kinds/all.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/pluginlinker.h"
#include "engine/startup/script.h"
#include "plugin-sdk/templatemodule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string plugin_dir = OXEL_TEST_PLUGINS;
const std::string material_library = plugin_dir + "/oxel_test_material.so";
const std::string texture_library = plugin_dir + "/oxel_test_texture.so";

// A log that keeps what it is given.
class Capture : public x::Log {
public:
    x::Log& write(const char* text) override {
        if (text) text_ += text;
        return *this;
    }
    std::string text_;
};

// A test export of an already loaded library.
int library_counter(const std::string& library, const char* name) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return -1;
    auto f = reinterpret_cast<int (*)()>(::dlsym(handle, name));
    int value = f ? f() : -1;
    ::dlclose(handle);  // drops only the reference taken here
    return value;
}

class PluginLoading : public testing::Test {
protected:
    void SetUp() override {
        linker.RegisterModule(OxelPlugin::TemplateTextureRecord());
        linker.RegisterModule(OxelPlugin::TemplateMaterialRecord());
        linker.RegisterModule(OxelPlugin::TemplateLightRecord());
        saved_log = Oxel::GlobalLog;
        capture = new Capture;
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(capture);
    }
    void TearDown() override {
        Oxel::GlobalLog = saved_log;
        Oxel::SetApplicationDirectory(x::string());
    }

    Oxel::PluginLinker linker;
    x::iconnector<x::Log> saved_log;
    Capture* capture = nullptr;
};

TEST_F(PluginLoading, MaterialRegistersAsAMaterialAndWrapsNewObjects) {
    int index = linker.LoadPlugin(material_library.c_str());
    ASSERT_EQ(index, 3) << capture->text_;
    EXPECT_NE(capture->text_.find("Plug-in library loaded: \"" + material_library + "\"\n"), std::string::npos);
    // The template decides the type; the library's own GetModuleType (6) is ignored.
    EXPECT_EQ(linker.GetModuleType(index), 16);
    EXPECT_STREQ(linker.GetModuleName(index), "Swatch Material");
    EXPECT_STREQ(linker.GetModuleVersion(index), "0.3");
    EXPECT_EQ(linker.FindModule("Swatch Material", 16), index);
    Oxel::StringList names = linker.GetModuleNames(16);
    ASSERT_EQ(names.count(), 1u);
    EXPECT_STREQ(names[0].c_str(), "Swatch Material");
    Oxel::StringList commands = linker.GetSetCommands(16);
    ASSERT_EQ(commands.count(), 2u);
    EXPECT_STREQ(commands[0].c_str(), "Set Swatch Material");

    int kernel_calls = library_counter(material_library, "TestKernelCalls");
    linker.SetKernel(nullptr);
    EXPECT_EQ(library_counter(material_library, "TestKernelCalls"), kernel_calls + 1);

    int deletions = library_counter(material_library, "TestDeleteCount");
    {
        Oxel::Handle module = Oxel::Handle::owning(linker.NewObject(index));
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(module->GetModuleType(), 16);
        EXPECT_STREQ(module->GetName().c_str(), "Swatch Material");
        EXPECT_EQ(module->GetChildCount(), 1u);
        EXPECT_STREQ(module->GetChildName(0).c_str(), "./Colour/Null Texture");

        // Scattering goes to the library's object.
        auto* material = dynamic_cast<Oxel::Material*>(module.get());
        ASSERT_NE(material, nullptr);
        const x::material* brdf = material->GetBrdf();
        EXPECT_EQ(brdf->kind(), 10000);
        x::ShadingRecord hit;
        x::shading_color out;
        EXPECT_EQ(brdf->evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0, 1), out, ~0u), 2u);
        EXPECT_NEAR(out.r, 0.5f / 3.14159265f, 1e-6);
        EXPECT_TRUE(module->SetParameter("Albedo", x::any(1), nullptr));
        brdf->evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0, 1), out, ~0u);
        EXPECT_NEAR(out.g, 1.0f / 3.14159265f, 1e-6);
        EXPECT_FALSE(brdf->can_scatter(x::vec3(0, 0, 1), hit, x::vec3(0, 0, -1), ~0u));

        // A clone holds an object of its own.
        Oxel::Handle copy = module->Clone();
        ASSERT_FALSE(copy.empty());
        copy.release();
        EXPECT_EQ(library_counter(material_library, "TestDeleteCount"), deletions + 1);
    }
    // Releasing the last reference hands the object back to the library, once.
    EXPECT_EQ(library_counter(material_library, "TestDeleteCount"), deletions + 2);

    // A second load registers a second record; the first is still found first.
    int again = linker.LoadPlugin(material_library.c_str());
    EXPECT_EQ(again, index + 1);
    EXPECT_EQ(linker.FindModule("Swatch Material", 16), index);
}

TEST_F(PluginLoading, TextureRegistersAsATexture) {
    int index = linker.LoadPlugin(texture_library.c_str());
    ASSERT_GE(index, 0) << capture->text_;
    EXPECT_EQ(linker.GetModuleType(index), 17);
    Oxel::Handle module = Oxel::Handle::owning(linker.NewObject(index));
    ASSERT_FALSE(module.empty());
    EXPECT_STREQ(module->GetName().c_str(), "Coordinate Texture");
    EXPECT_TRUE(module->SetParameter("Scale X", x::any(2), nullptr));
    EXPECT_TRUE(module->SetParameter("Offset X", x::any(1), nullptr));
    auto* texture = dynamic_cast<Oxel::Texture*>(module.get());
    ASSERT_NE(texture, nullptr);
    x::shading_color c;
    texture->GetConstTexture()->evaluate_at(3, 4, 5, c);
    EXPECT_EQ(c.r, 7.0f);
    EXPECT_EQ(c.g, 4.0f);
    EXPECT_EQ(c.b, 5.0f);
}

TEST_F(PluginLoading, FailuresLeaveTheRegistryUnchanged) {
    fs::path dir = fs::temp_directory_path() / ("oxel-plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "not-a-library.so") << "plain text\n";

    int count = linker.GetModuleCount();
    const std::string cases[] = {
        "/nonexistent/oxel_test_material.so",   // no such file
        (dir / "not-a-library.so").string(),    // not a shared library
        "",                                     // nothing named
        "libm.so.6",                            // a bare name: never searched for
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(linker.LoadPlugin(path.c_str()), -1) << '"' << path << '"';
        EXPECT_EQ(linker.GetModuleCount(), count) << '"' << path << '"';
    }
    EXPECT_NE(capture->text_.find("Error: "), std::string::npos);

    // A template the registry does not hold: nothing is registered.
    Oxel::PluginLinker bare;
    EXPECT_EQ(bare.LoadPlugin(material_library.c_str()), -1);
    EXPECT_EQ(bare.GetModuleCount(), 0);

    fs::remove_all(dir);
}

TEST_F(PluginLoading, BareNamesComeFromTheProgramsPluginFolder) {
    fs::path dir = fs::temp_directory_path() / ("oxel-program-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Plugins");
    fs::create_symlink(texture_library, dir / "Plugins" / "coordinates.so");
    EXPECT_EQ(linker.LoadPlugin("coordinates.so"), -1);  // no program folder known yet
    Oxel::SetApplicationDirectory(dir.string().c_str());
    int index = linker.LoadPlugin("coordinates.so");
    EXPECT_GE(index, 0) << capture->text_;
    EXPECT_NE(capture->text_.find((dir / "Plugins" / "coordinates.so").string()), std::string::npos);
    EXPECT_EQ(linker.LoadPlugin("missing.so"), -1);
    fs::remove_all(dir);
}

TEST_F(PluginLoading, ScriptPluginCommandRegistersTheModule) {
    auto* registry = new Oxel::PluginLinker;
    registry->RegisterModule(OxelPlugin::TemplateMaterialRecord());
    Oxel::Kernel kernel(x::iconnector<Oxel::Linker>::owning(registry), Oxel::GlobalLog);
    fs::path script = fs::temp_directory_path() / ("oxel-plugin-" + std::to_string(::getpid()) + ".qst");
    std::ofstream(script) << "// a material from a library\nplugin \"" << material_library << "\"\n";
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, true, nullptr, nullptr));
    int index = registry->FindModule("Swatch Material", 16);
    EXPECT_EQ(index, 1);
    EXPECT_NE(capture->text_.find("Module \"" + material_library + "\", Name: Swatch Material"), std::string::npos)
        << capture->text_;

    // The counting pass loads nothing; a missing library is logged and the script goes on.
    std::ofstream(script) << "plugin /nonexistent/lib.so\n";
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, false, nullptr, nullptr));
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, true, nullptr, nullptr));
    EXPECT_NE(capture->text_.find("Module \"/nonexistent/lib.so\", Failed\n"), std::string::npos);
    EXPECT_EQ(registry->GetModuleCount(), 2);
    fs::remove(script);
}

TEST(PlainLinker, LoadsNothing) {
    Oxel::Linker plain;
    EXPECT_EQ(plain.LoadPlugin(material_library.c_str()), -1);
    EXPECT_EQ(plain.GetModuleCount(), 0);
}

}  // namespace
