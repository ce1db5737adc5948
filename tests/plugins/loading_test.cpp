// Loading plug-in libraries into the registry: three libraries built from the interface
// header alone, a material, a texture and a light, registered through their template
// modules.
#include "core/base/log.h"
#include "core/kinds/all.h"
#include "core/math/random.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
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
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The three library paths below are built from this string, so it must stay first: strings in one
// source file are initialised in the order they are written. Each finished path contains a slash,
// which matters because the linker treats a bare file name differently.
const std::string plugin_dir = OXEL_TEST_PLUGINS;
const std::string material_library = plugin_dir + "/oxel_test_material.so";
const std::string texture_library = plugin_dir + "/oxel_test_texture.so";
const std::string light_library = plugin_dir + "/oxel_test_light.so";

// A log that keeps what it is given.
class Capture : public x::Log {
public:
    // Appends, so a message written in several pieces can be searched as one text. Null text adds
    // nothing, and returning the log itself lets writes be chained.
    x::Log& write(const char* text) override {
        if (text) text_ += text;
        return *this;
    }
    std::string text_;
};

// A test export of an already loaded library.
int library_counter(const std::string& library, const char* name) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so the counter
    // read is the one the linker's copy is using. A library that is not loaded gives -1 instead of
    // a fresh counter at zero.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return -1;
    auto f = reinterpret_cast<int (*)()>(::dlsym(handle, name));
    // A missing export also gives -1. The function has to run before dlclose, since the address
    // must not be used once the library could be gone.
    int value = f ? f() : -1;
    ::dlclose(handle);  // drops only the reference taken here
    return value;
}

// Gives each test a fresh linker holding just the three template modules, and puts a capturing log
// in the place of the global one. The templates take indices 0 to 2, so the first library a test
// loads gets index 3.
class PluginLoading : public testing::Test {
protected:
    void SetUp() override {
        linker.RegisterModule(OxelPlugin::TemplateTextureRecord());
        linker.RegisterModule(OxelPlugin::TemplateMaterialRecord());
        linker.RegisterModule(OxelPlugin::TemplateLightRecord());
        saved_log = Oxel::GlobalLog;
        // The global connector set on the next line owns this log; `capture` is only a borrowed
        // pointer for reading the text, and must not be used after TearDown has put the old log
        // back.
        capture = new Capture;
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(capture);
    }
    void TearDown() override {
        Oxel::GlobalLog = saved_log;
        // The application directory outlives a fixture. Clearing it here keeps the tests
        // independent of their order: the bare-name test first expects a failure because no folder
        // is known.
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
    // The list is one longer than the list of names: a "Set" command for the one material and a
    // further entry, which is not checked here.
    Oxel::StringList commands = linker.GetSetCommands(16);
    ASSERT_EQ(commands.count(), 2u);
    EXPECT_STREQ(commands[0].c_str(), "Set Swatch Material");

    // The counters live in the library and may already have moved in this process, so the tests
    // compare with a value read beforehand and never with a fixed number.
    int kernel_calls = library_counter(material_library, "TestKernelCalls");
    // Even a null kernel is passed on to the loaded library, and exactly once.
    linker.SetKernel(nullptr);
    EXPECT_EQ(library_counter(material_library, "TestKernelCalls"), kernel_calls + 1);

    int deletions = library_counter(material_library, "TestDeleteCount");
    {
        // The block ends the life of this handle. The count after it therefore includes the
        // deletion of the original object as well as that of the clone.
        Oxel::Handle module = Oxel::Handle::owning(linker.NewObject(index));
        ASSERT_FALSE(module.empty());
        EXPECT_EQ(module->GetModuleType(), 16);
        EXPECT_STREQ(module->GetName().c_str(), "Swatch Material");
        EXPECT_EQ(module->GetChildCount(), 2u);
        EXPECT_STREQ(module->GetChildName(0).c_str(), "./Component #0/Null Texture");
        EXPECT_STREQ(module->GetChildName(1).c_str(), "./Component #1/Null Texture");

        // Scattering goes to the library's object.
        auto* material = dynamic_cast<Oxel::Material*>(module.get());
        ASSERT_NE(material, nullptr);
        const x::material* brdf = material->GetBrdf();
        EXPECT_EQ(brdf->kind(), 10000);
        x::ShadingRecord hit;
        x::shading_color out;
        // Light and view both lie along the normal, so the cosine is 1 and the result is albedo /
        // pi: 0.5 / 3.14159 = 0.159 before the parameter is changed.
        EXPECT_EQ(brdf->evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0, 1), out, ~0u), 2u);
        EXPECT_NEAR(out.r, 0.5f / 3.14159265f, 1e-6);
        // An integer value is accepted for the albedo. The `brdf` pointer fetched earlier sees the
        // change, giving 1 / pi = 0.318, so it refers to the live object and not to a snapshot.
        EXPECT_TRUE(module->SetParameter("Albedo", x::any(1), nullptr));
        brdf->evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0, 1), out, ~0u);
        EXPECT_NEAR(out.g, 1.0f / 3.14159265f, 1e-6);
        // The second direction has z = -1 and lies below the surface, where this material scatters
        // nothing.
        EXPECT_FALSE(brdf->can_scatter(x::vec3(0, 0, 1), hit, x::vec3(0, 0, -1), ~0u));

        // A clone holds an object of its own.
        Oxel::Handle copy = module->Clone();
        ASSERT_FALSE(copy.empty());
        // The clone goes while the original is still held. The count rising by one at this point
        // shows that the two do not share a library object.
        copy.release();
        EXPECT_EQ(library_counter(material_library, "TestDeleteCount"), deletions + 1);
    }
    // Releasing the last reference hands the object back to the library, once.
    EXPECT_EQ(library_counter(material_library, "TestDeleteCount"), deletions + 2);

    // A second load registers a second record; the first is still found first.
    int again = linker.LoadPlugin(material_library.c_str());
    // Loading the same file twice is not refused and does not replace the first record. The new
    // record goes to the end, so indices already handed out stay valid.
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
    // Scale and offset act on x alone: 3 * 2 + 1 = 7, while y and z come through as 4 and 5. These
    // small whole numbers are exact in a float, so plain equality is enough.
    texture->GetConstTexture()->evaluate_at(3, 4, 5, c);
    EXPECT_EQ(c.r, 7.0f);
    EXPECT_EQ(c.g, 4.0f);
    EXPECT_EQ(c.b, 5.0f);
}

TEST_F(PluginLoading, FailuresLeaveTheRegistryUnchanged) {
    // The process id keeps test runs going on at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("oxel-plugins-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the linker tries to open the file.
    std::ofstream(dir / "not-a-library.so") << "plain text\n";

    int count = linker.GetModuleCount();
    const std::string cases[] = {
        "/nonexistent/oxel_test_material.so",   // no such file
        (dir / "not-a-library.so").string(),    // not a shared library
        "",                                     // nothing named
        "libm.so.6",                            // a bare name: never searched for
    };
    // The module count is checked after each attempt, so a record left behind is reported against
    // the path that caused it.
    for (const std::string& path : cases) {
        EXPECT_EQ(linker.LoadPlugin(path.c_str()), -1) << '"' << path << '"';
        EXPECT_EQ(linker.GetModuleCount(), count) << '"' << path << '"';
    }
    EXPECT_NE(capture->text_.find("Error: "), std::string::npos);

    // A template the registry does not hold: nothing is registered.
    Oxel::PluginLinker bare;
    // This is the library the other tests load with success. Here it fails because the linker was
    // given no template records, so the template it names cannot be found.
    EXPECT_EQ(bare.LoadPlugin(material_library.c_str()), -1);
    EXPECT_EQ(bare.GetModuleCount(), 0);

    fs::remove_all(dir);
}

TEST_F(PluginLoading, BareNamesComeFromTheProgramsPluginFolder) {
    fs::path dir = fs::temp_directory_path() / ("oxel-program-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Plugins");
    // The link has a name the real library does not have, so a successful load can only have come
    // through this folder.
    fs::create_symlink(texture_library, dir / "Plugins" / "coordinates.so");
    // The file is already in place at this point. The load fails only because the linker has no
    // program folder to look in, and the same call succeeds once the folder is set.
    EXPECT_EQ(linker.LoadPlugin("coordinates.so"), -1);  // no program folder known yet
    Oxel::SetApplicationDirectory(dir.string().c_str());
    int index = linker.LoadPlugin("coordinates.so");
    EXPECT_GE(index, 0) << capture->text_;
    // The log must show the path inside the program folder, not just the bare name that was asked
    // for.
    EXPECT_NE(capture->text_.find((dir / "Plugins" / "coordinates.so").string()), std::string::npos);
    EXPECT_EQ(linker.LoadPlugin("missing.so"), -1);
    fs::remove_all(dir);
}

TEST_F(PluginLoading, ScriptPluginCommandRegistersTheModule) {
    // The connector handed to the kernel owns this registry. The raw pointer is kept for the
    // checks and is good for as long as the kernel lives.
    auto* registry = new Oxel::PluginLinker;
    registry->RegisterModule(OxelPlugin::TemplateMaterialRecord());
    Oxel::Kernel kernel(x::iconnector<Oxel::Linker>::owning(registry), Oxel::GlobalLog);
    fs::path script = fs::temp_directory_path() / ("oxel-plugin-" + std::to_string(::getpid()) + ".qst");
    std::ofstream(script) << "// a material from a library\nplugin \"" << material_library << "\"\n";
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, true, nullptr, nullptr));
    int index = registry->FindModule("Swatch Material", 16);
    // This registry holds a single template at index 0, so the module from the script lands at
    // index 1.
    EXPECT_EQ(index, 1);
    EXPECT_NE(capture->text_.find("Module \"" + material_library + "\", Name: Swatch Material"), std::string::npos)
        << capture->text_;

    // The counting pass loads nothing; a missing library is logged and the script goes on.
    std::ofstream(script) << "plugin /nonexistent/lib.so\n";
    // The third argument tells the passes apart: false only counts, true carries the commands out.
    // Both succeed although the library does not exist.
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, false, nullptr, nullptr));
    EXPECT_TRUE(Oxel::ParseScript(x::string(script.string().c_str()), &kernel, true, nullptr, nullptr));
    EXPECT_NE(capture->text_.find("Module \"/nonexistent/lib.so\", Failed\n"), std::string::npos);
    // The template and the material from the first script; the failed command added nothing.
    EXPECT_EQ(registry->GetModuleCount(), 2);
    fs::remove(script);
}

// The base linker refuses a library that the plug-in linker accepts, so loading is something only
// the derived class adds.
TEST(PlainLinker, LoadsNothing) {
    Oxel::Linker plain;
    EXPECT_EQ(plain.LoadPlugin(material_library.c_str()), -1);
    EXPECT_EQ(plain.GetModuleCount(), 0);
}

// A library loaded into a registry of the built-in modules (so that texture slots can
// make their modules), with a kernel and a stack, and one new module of it.
class LoadedPlugin : public testing::Test {
protected:
    // The order matters: the built-in modules bring the templates, and a library can register only
    // when its template is already there. A failed ASSERT leaves just this function, so the SetUp
    // that calls it goes on and makes a check of its own.
    void load(const std::string& library) {
        saved_log = Oxel::GlobalLog;
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(new Capture);
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*registry, quiet);
        index = registry->LoadPlugin(library.c_str());
        ASSERT_GE(index, 0);
        module = Oxel::Handle::owning(registry->NewObject(index));
        ASSERT_FALSE(module.empty());
    }
    void TearDown() override {
        // The plug-in object is given back first, while the registry and kernel members still
        // exist. `saved_log` is filled only by load(), so the test below keeps a fixture that
        // never loaded from putting an empty connector in the global log.
        module.release();
        if (!saved_log.empty()) Oxel::GlobalLog = saved_log;
    }
    bool run(const char* command) { return module->ExecuteCommand(x::string(command), &stack); }
    // Component i linked to a new constant texture of that colour.
    void tint(unsigned i, float r, float g, float b) {
        const std::string path = "./Component #" + std::to_string(i) + "/Set Constant Texture";
        // The command must run first, because the component has no child to colour until it has
        // linked one. For i = 1 the path is "./Component #1/Set Constant Texture".
        ASSERT_TRUE(run(path.c_str()));
        ASSERT_TRUE(module->GetChild(i)->SetParameter(x::string("Color"), x::any(x::rgb_triple{r, g, b}), nullptr));
    }
    // Also the number of commands an unlinked component lists, which is what the tests use to work
    // out where each component's commands begin.
    int texture_count() const { return static_cast<int>(registry->GetModuleNames(Oxel::type_texture).count()); }
    std::string first_set_command() const { return registry->GetSetCommands(Oxel::type_texture)[0].c_str(); }

    // Each of the next members is built from the one before it, so their order must be kept. The
    // handle owns the registry and this pointer only borrows it; destruction runs the other way,
    // from the module back to the registry.
    Oxel::PluginLinker* registry = new Oxel::PluginLinker;
    x::iconnector<Oxel::Linker> registry_handle = x::iconnector<Oxel::Linker>::owning(registry);
    Oxel::Kernel kernel{registry_handle, x::iconnector<x::Log>::owning(new x::Log)};
    Oxel::ObjectStack stack{&kernel};
    x::iconnector<x::Log> saved_log;
    int index = -1;
    Oxel::Handle module;
};

// A light library: registered as an emittance under its own name, its three unnamed
// components shown as texture children with their slot commands, its parameters by
// type, and its emission asked from eight threads at once.
class LightPlugin : public LoadedPlugin {
protected:
    void SetUp() override {
        load(light_library);
        // Borrowed from `module`, and valid only until TearDown releases it.
        light = dynamic_cast<Oxel::Emittance*>(module.get());
        ASSERT_NE(light, nullptr);
    }
    x::emittance& part() { return *light->GetEmittanceForWrite(); }
    // Hides the base version with four arguments, hence the qualified call. Component 0 is the one
    // whose colour the bulb multiplies into its emission.
    void tint(float r, float g, float b) { LoadedPlugin::tint(0, r, g, b); }

    Oxel::Emittance* light = nullptr;
};

TEST_F(LightPlugin, RegistersAsAnEmittanceAndTheTemplateIsNeverMade) {
    EXPECT_EQ(registry->GetModuleType(index), 18);
    EXPECT_EQ(registry->FindModule("Bulb Light", 18), index);
    EXPECT_EQ(module->GetModuleType(), 18);
    EXPECT_STREQ(module->GetName().c_str(), "Bulb Light");
    EXPECT_STREQ(module->GetModuleVersion().c_str(), "0.4");
    int tmpl = registry->FindModule("Template Light", 0x10012);
    ASSERT_GE(tmpl, 0);
    // 65554 is 0x10012, that is 0x10000 + 18: the type of the modules made through the template,
    // with one higher bit set. A search for type 18 therefore does not mistake the template for a
    // light.
    EXPECT_EQ(registry->GetModuleType(tmpl), 65554);
    // The record is there to be found by libraries; asking it for an object gives null.
    EXPECT_EQ(registry->NewObject(tmpl), nullptr);
}

TEST_F(LightPlugin, ComponentsAreTextureChildrenWithTheirCommands) {
    ASSERT_EQ(module->GetChildCount(), 3u);
    ASSERT_EQ(light->GetTextureLinkCount(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(module->GetChildName(i).c_str()),
                  "./Component #" + std::to_string(i) + "/Null Texture");
    EXPECT_EQ(module->GetChildSlot(0), nullptr);
    // Index 3 is one past the last component and gives null, so a caller can probe without
    // checking the count first.
    EXPECT_EQ(light->GetTextureLink(3), nullptr);
    EXPECT_EQ(light->GetTextureSlot(3), nullptr);

    // Each component lists the slot commands under its own path, from its own link.
    const int textures = texture_count();
    ASSERT_GT(textures, 1);
    Oxel::StringList commands = module->GetCommandNames(&stack);
    ASSERT_EQ(static_cast<int>(commands.count()), 3 * textures);
    EXPECT_EQ(commands[0].c_str(), "./Component #0/" + first_set_command());
    // The commands come in blocks, one for each component. With T textures, component i starts at
    // i * T, so 2 * T is the first command of component 2.
    EXPECT_EQ(commands[2 * textures].c_str(), "./Component #2/" + first_set_command());

    EXPECT_TRUE(run("./Component #1/Set Constant Texture"));
    EXPECT_STREQ(module->GetChildName(1).c_str(), "./Component #1/Constant Texture");
    EXPECT_FALSE(light->GetTextureSlot(1)->empty());
    commands = module->GetCommandNames(&stack);
    ASSERT_EQ(static_cast<int>(commands.count()), 3 * textures);  // one "Set" fewer, "Reset" more
    // Component 1 fills T to 2T - 1 and "Reset" closes its block. With T = 5, linking leaves four
    // "Set" commands and adds one "Reset", so the later blocks do not move.
    EXPECT_STREQ(commands[2 * textures - 1].c_str(), "./Component #1/Reset");
    for (const x::string& c : commands) EXPECT_STRNE(c.c_str(), "./Component #1/Set Constant Texture");

    // Four ways to be refused: an index beyond the components, no index, an unknown texture name,
    // and a command without a component path.
    EXPECT_FALSE(run("./Component #7/Set Constant Texture"));
    EXPECT_FALSE(run("./Component #/Reset"));
    EXPECT_FALSE(run("./Component #1/Set No Such Texture"));
    EXPECT_FALSE(run("Reset"));
    EXPECT_TRUE(run("./Component #1/Reset"));
    EXPECT_TRUE(module->GetChild(1).empty());
    EXPECT_TRUE(light->GetTextureSlot(1)->empty());

    // SetChild: texture modules only; an empty handle clears link and texture.
    Oxel::Handle texture = Oxel::Handle::owning(registry->NewObject(registry->FindModule("Constant Texture", 17)));
    ASSERT_FALSE(texture.empty());
    Oxel::Handle material = Oxel::Handle::owning(registry->NewObject(registry->FindModule("Whitted Material", 16)));
    ASSERT_FALSE(material.empty());
    EXPECT_FALSE(module->SetChild("./Component #2/", material, 16));
    EXPECT_FALSE(module->SetChild("./Component #7/", texture, 17));
    EXPECT_TRUE(module->SetChild("./Component #2/", texture, 17));
    EXPECT_FALSE(light->GetTextureSlot(2)->empty());
    EXPECT_TRUE(module->SetChild("./Component #2/", Oxel::Handle(), 17));
    EXPECT_TRUE(module->GetChild(2).empty());
    EXPECT_TRUE(light->GetTextureSlot(2)->empty());
}

TEST_F(LightPlugin, ParametersByType) {
    x::any v;
    EXPECT_TRUE(module->SetParameter("Intensity", x::any(3), nullptr));
    ASSERT_TRUE(module->GetParameter("Intensity", v, nullptr));
    EXPECT_EQ(v.get_real(), 3.0f);
    // Text given to a real parameter is not parsed: the call succeeds and the value becomes 0, not
    // 7.
    EXPECT_TRUE(module->SetParameter("Intensity", x::any("7"), nullptr));
    ASSERT_TRUE(module->GetParameter("Intensity", v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
    // The fraction is cut off, not rounded: 2.75 becomes 2.
    EXPECT_TRUE(module->SetParameter("Rings", x::any(2.75f), nullptr));
    ASSERT_TRUE(module->GetParameter("Rings", v, nullptr));
    EXPECT_EQ(v.get_integer(), 2);
    // The bulb copies the text into a fixed buffer of 64 characters. At most 63 are written, so
    // the closing zero stays, and strncpy fills the rest with zeros, so a shorter label leaves
    // nothing of the former one.
    EXPECT_TRUE(module->SetParameter("Label", x::any("porch"), nullptr));
    ASSERT_TRUE(module->GetParameter("Label", v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "porch");

    // An action reads as a null object pointer and is triggered whatever the value.
    ASSERT_TRUE(module->GetParameter("Flash", v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::pointer);
    EXPECT_EQ(v.get_pointer(), nullptr);
    auto* adaptor = dynamic_cast<OxelPlugin::BaseLight*>(light->GetEmittanceForWrite());
    ASSERT_NE(adaptor, nullptr);
    // Reads the bulb's own flash counter. The export casts its argument to the bulb class without
    // a check, so it must get the library's object from the adaptor and not the adaptor itself.
    auto flashes = [&] {
        void* handle = ::dlopen(light_library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto f = reinterpret_cast<int (*)(OxelPlugin::Object*)>(::dlsym(handle, "TestFlashes"));
        int n = f ? f(adaptor->object()) : -1;
        ::dlclose(handle);
        return n;
    };
    EXPECT_TRUE(module->SetParameter("Flash", x::any(false), nullptr));
    // The bulb counts a flash only when it is handed true. A count of 1 after setting false shows
    // that the adaptor sends true whatever value it was given.
    EXPECT_EQ(flashes(), 1);

    // A colour reads but cannot be set.
    ASSERT_TRUE(module->GetParameter("Tint", v, nullptr));
    EXPECT_EQ(v.get_rgb().green, 0.5f);
    // The bulb's own SetColorParameter answers true, so the refusal comes from the engine's side
    // of the adaptor.
    EXPECT_FALSE(module->SetParameter("Tint", x::any(x::rgb_triple{1, 1, 1}), nullptr));
    EXPECT_FALSE(module->SetParameter("Nothing", x::any(1), nullptr));
    EXPECT_FALSE(module->GetParameter("Nothing", v, nullptr));
}

TEST_F(LightPlugin, EmissionGoesToThePluginAndClonesHaveTheirOwn) {
    x::emittance& e = part();
    EXPECT_EQ(e.kind(), 10000);
    EXPECT_TRUE(e.is_inverse_square());
    EXPECT_FLOAT_EQ(e.attenuation(2), 0.25f);
    EXPECT_EQ(e.cone_cosine(), 0.0f);
    EXPECT_FALSE(e.is_constant());
    EXPECT_FALSE(e.is_black());
    EXPECT_FALSE(module->IsVoid());
    x::ShadingRecord hit;
    x::shading_color c;
    EXPECT_FALSE(e.nominal_radiance(hit, c));

    tint(1, 0.5f, 0.25f);
    ASSERT_TRUE(module->SetParameter("Intensity", x::any(8.0f), nullptr));
    // The vector is not normalised and its length counts: 8 / (2 * 2) = 2, times the tint (1, 0.5,
    // 0.25), gives red 2 and blue 0.5.
    ASSERT_TRUE(e.radiance_to_point(hit, x::vec3(0, 2, 0), c));
    EXPECT_FLOAT_EQ(c.r, 2);
    EXPECT_FLOAT_EQ(c.b, 0.5f);
    EXPECT_TRUE(e.emits_towards(hit, x::vec3(0, 0, -1)));
    // A zero vector has no direction, and the bulb's GetRadianceToPoint turns one down before it
    // would divide by the squared length.
    EXPECT_FALSE(e.emits_towards(hit, x::vec3(0, 0, 0)));

    // The render copy: a new plug-in object with a copy of the linked texture.
    Oxel::Handle copy = light->CloneAndUpdate();
    ASSERT_FALSE(copy.empty());
    auto* copied = dynamic_cast<Oxel::Emittance*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The texture is copied along with the light, so the two handles must differ.
    EXPECT_FALSE(copy->GetChild(0) == module->GetChild(0));
    EXPECT_STREQ(copy->GetChildName(0).c_str(), "./Component #0/Constant Texture");
    // At distance 1 the copy gives 1 * 0.5 = 0.5 in green. Had the original's intensity of 8 come
    // along, it would be 4.
    ASSERT_TRUE(copied->GetEmittance()->radiance_to_point(hit, x::vec3(0, 1, 0), c));
    EXPECT_FLOAT_EQ(c.g, 0.5f);  // the new instance's own intensity (1): the plug-in carried nothing over
    int before = library_counter(light_library, "TestDeleteCount");
    copy.release();
    EXPECT_EQ(library_counter(light_library, "TestDeleteCount"), before + 1);
}

// Every render thread asks the same light at once (run under OXEL_SANITIZE=thread).
TEST_F(LightPlugin, EightThreadsAskTheLightAtOnce) {
    tint(0.5f, 1, 2);
    ASSERT_TRUE(module->SetParameter("Intensity", x::any(3.0f), nullptr));
    Oxel::Handle copy = light->CloneAndUpdate();
    // The copy starts from the plug-in's default intensity, so the value has to be set again
    // before the threads start.
    ASSERT_TRUE(copy->SetParameter("Intensity", x::any(3.0f), nullptr));
    // Borrowed from `copy`, which must stay alive until the threads have been joined.
    const x::emittance& e = *dynamic_cast<Oxel::Emittance*>(copy.get())->GetEmittance();
    constexpr int threads = 8, n = 20000;
    // Each thread writes only the elements at its own index, so the results need no lock. They are
    // read after the join.
    std::vector<double> mean(threads, 0);
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // The generator, the records and the sums belong to one thread, and the seeds differ.
            // The light is the only object the threads share, which is what the test is about.
            x::MersenneTwisterRandom generator;
            generator.seed(100 + t);
            x::EmissionRecord record;
            record.generator = &generator;
            x::ShadingRecord hit;
            double sum = 0;
            for (int k = 0; k < n; ++k) {
                x::vec3 d;
                x::shading_color w, l;
                if (!e.sample_emission(hit, record, d, w)) ++wrong[t];
                sum += w.g;
                // Sampled directions have unit length, so d * 2 lies at distance 2: intensity 3 /
                // 4 times blue 2 gives 1.5 whatever the direction.
                if (!e.radiance_to_point(hit, d * 2.0f, l) || std::fabs(l.b - 1.5f) > 1e-5f) ++wrong[t];
            }
            mean[t] = sum / n;
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(wrong[t], 0) << t;
        // The weight does not depend on the direction drawn: 3 * 4 pi = 37.699 for green 1. The
        // mean therefore has no sampling noise, which allows so narrow a tolerance.
        EXPECT_NEAR(mean[t], 4 * 3.14159265 * 3, 1e-4) << t;  // the whole power, in every sample
    }
}

// The material library: two unnamed components, each with the slot commands under its
// path; a linked colour reaches the plug-in's scattering through the adaptor, which
// every render thread asks at once (run under OXEL_SANITIZE=thread).
class MaterialPlugin : public LoadedPlugin {
protected:
    void SetUp() override {
        load(material_library);
        // A borrowed pointer as well; the handle in `module` keeps the material alive.
        material = dynamic_cast<Oxel::Material*>(module.get());
        ASSERT_NE(material, nullptr);
    }
    Oxel::Material* material = nullptr;
};

TEST_F(MaterialPlugin, ComponentCommandsFeedTheScattering) {
    const int textures = texture_count();
    Oxel::StringList commands = module->GetCommandNames(&stack);
    ASSERT_EQ(static_cast<int>(commands.count()), 2 * textures);
    EXPECT_EQ(commands[0].c_str(), "./Component #0/" + first_set_command());
    EXPECT_EQ(commands[textures].c_str(), "./Component #1/" + first_set_command());
    for (const x::string& c : commands) EXPECT_TRUE(x::begins_with(c.view(), "./Component #")) << c.c_str();

    tint(1, 0.2f, 0.4f, 0.8f);
    EXPECT_STREQ(module->GetChildName(1).c_str(), "./Component #1/Constant Texture");
    EXPECT_STREQ(module->GetChildName(0).c_str(), "./Component #0/Null Texture");
    EXPECT_EQ(material->GetTextureLinkCount(), 2u);
    const x::material& f = *material->GetBrdf();
    x::ShadingRecord hit;
    x::shading_color c;
    // The light direction has unit length and cosine 0.8. Red is 0.2 * 0.5 * 0.8 / pi = 0.0255 and
    // blue 0.8 * 0.5 * 0.8 / pi = 0.102, so colour, albedo and cosine are each seen to count.
    ASSERT_EQ(f.evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0.6f, 0.8f), c, ~0u), 2u);
    EXPECT_NEAR(c.r, 0.2f * 0.5f * 0.8f / 3.14159265f, 1e-6);
    EXPECT_NEAR(c.b, 0.8f * 0.5f * 0.8f / 3.14159265f, 1e-6);

    for (const char* refused : {"./Component #7/Set Constant Texture", "./Unknown/Reset", "Reset",
                                "./Component #1/Set No Such Texture"})
        EXPECT_FALSE(run(refused)) << refused;
    EXPECT_TRUE(run("./Component #1/Reset"));
    EXPECT_TRUE(module->GetChild(1).empty());
    ASSERT_EQ(f.evaluate(x::vec3(0, 0, 1), hit, x::vec3(0, 0, 1), c, ~0u), 2u);
    EXPECT_NEAR(c.g, 0.5f / 3.14159265f, 1e-6);  // unlinked: white
}

TEST_F(MaterialPlugin, EightThreadsScatterAtOnce) {
    tint(1, 0.25f, 0.5f, 1);
    ASSERT_TRUE(module->SetParameter("Albedo", x::any(0.8f), nullptr));
    Oxel::Handle copy = module->CloneAndUpdate();
    // Set on the copy too, so that the expected values hold whether or not a copy carries
    // parameters over.
    ASSERT_TRUE(copy->SetParameter("Albedo", x::any(0.8f), nullptr));
    const x::material& f = *dynamic_cast<Oxel::Material*>(copy.get())->GetBrdf();
    constexpr int threads = 8, n = 20000;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            x::MersenneTwisterRandom generator;
            generator.seed(300 + t);
            x::ShadingRecord hit;
            for (int k = 0; k < n; ++k) {
                const x::vec3 l = x::sample_hemisphere(generator);
                x::shading_color c;
                // The value for blue, whose tint is 1; red has tint 0.25 and must be a quarter of
                // it. With l.z = 0.5 that is 0.127 and 0.032.
                const float expected = 0.8f * l.z / 3.14159265f;
                if (f.evaluate(x::vec3(0, 0, 1), hit, l, c, ~0u) != 2u || std::fabs(c.b - expected) > 1e-5f ||
                    std::fabs(c.r - 0.25f * expected) > 1e-5f)
                    ++wrong[t];
                if (!f.can_scatter(x::vec3(0, 0, 1), hit, l, ~0u)) ++wrong[t];
            }
        });
    // The join must come before the counts are read and before `copy`, which the threads use by
    // reference, goes out of scope.
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
