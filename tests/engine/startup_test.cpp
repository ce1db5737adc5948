// Engine start-up: the banner, the libraries' lines, the script, the kernel hooks
// and the default modules.
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/startup/startup.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>
#include <unistd.h>

namespace {

using Oxel::Kernel;

// Runs engine start-up against a log that gathers everything in one string and a registry holding
// only what the test puts there, then compares the text and the state of the kernel. The fixture
// swaps the process-wide log and linker handles around each test. One test starts through
// InitializeApplicationKernel with a registered ray tracer and a script, one through
// InitializeKernel with an empty script, and the last clears both globals to see what start-up
// installs by itself.
class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    Log& write(char c) override {
        text_ += c;
        return *this;
    }
    std::string text_;
};

// Start-up reports the kernel only through the hook, so the hook leaves it here. The test clears
// this just before start-up; a non-null value afterwards can then only come from a hook that ran
// during it.
Oxel::Kernel* hooked_kernel = nullptr;
bool remember_kernel(Oxel::Kernel* k) {
    hooked_kernel = k;
    return true;
}

struct Tracer : Oxel::RayTracer {
    x::string GetModuleName() const override { return x::string("Test Ray Tracer"); }
};

// Start-up works on the process-wide log and registry: each test installs its own
// and puts the previous ones back.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // The old handles must be saved before the assignments below, or TearDown would put the
        // test's own log and registry back.
        saved_log_ = Oxel::GlobalLog;
        saved_linker_ = Oxel::GlobalLinker;
        // log_ keeps the concrete type, so that logged() can reach text_; GlobalLog refers to the
        // same object through the x::Log interface.
        log_ = x::iconnector<RecordingLog>::owning(new RecordingLog);
        Oxel::GlobalLog = log_;
        Oxel::GlobalLinker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        // The process id keeps test processes that run at the same time from sharing a script
        // file.
        script_ = scratch_root() + "/oxel-startup-" + std::to_string(getpid()) + ".ini";
    }
    void TearDown() override {
        // The result is ignored because a test need not have created the script.
        std::remove(script_.c_str());
        Oxel::GlobalLog = saved_log_;
        Oxel::GlobalLinker = saved_linker_;
    }
    const std::string& logged() const { return log_->text_; }

    x::iconnector<x::Log> saved_log_;
    x::iconnector<Oxel::Linker> saved_linker_;
    x::iconnector<RecordingLog> log_;
    std::string script_;
};

TEST_F(Startup, ApplicationStartUp) {
    Oxel::ModuleRecord tracer;
    tracer.create = []() -> Oxel::Object* { return new Tracer; };
    tracer.name = []() -> const char* { return "Test Ray Tracer"; };
    tracer.kernel_hook = remember_kernel;
    tracer.type = Oxel::type_ray_tracer;
    Oxel::GlobalLinker->RegisterModule(tracer);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before start-up opens it. The unknown parameter is deliberate: its failure message shows
    // that the script ran.
    std::ofstream(script_) << "set \"No Such Thing\" Integer 1\n";

    Kernel kernel;
    // Put in before start-up, so that the empty filter list checked below shows the old children
    // are gone.
    kernel.SetChild(x::string("./Filters/"), Oxel::Handle::owning(new Oxel::Filter), 28);
    hooked_kernel = nullptr;
    EXPECT_TRUE(Oxel::InitializeApplicationKernel(kernel, x::string(script_.c_str())));

    // The kernel was rebuilt around the process-wide log and registry.
    EXPECT_EQ(kernel.GetLogHandle().block(), Oxel::GlobalLog.block());
    // Comparing blocks checks that both handles share one object, not merely equal contents.
    EXPECT_EQ(kernel.GetLinkerHandle().block(), Oxel::GlobalLinker.block());
    EXPECT_TRUE(kernel.GetList(Kernel::filters).empty());
    // The built-in modules follow what was registered before; the template modules
    // come last, texture, material, light.
    const Oxel::Linker& registry = *Oxel::GlobalLinker.get();
    int count = registry.GetModuleCount();
    // One module from this test and three templates make at least 4; stopping here keeps count - 3
    // from going negative.
    ASSERT_GE(count, 4);
    EXPECT_STREQ(registry.GetModuleName(0), "Test Ray Tracer");
    EXPECT_STREQ(registry.GetModuleName(count - 3), "Template Texture");
    EXPECT_STREQ(registry.GetModuleName(count - 2), "Template Material");
    EXPECT_STREQ(registry.GetModuleName(count - 1), "Template Light");
    EXPECT_EQ(registry.GetModuleType(count - 2), 0x10010);
    // Every module got the kernel; the defaults are in.
    EXPECT_EQ(hooked_kernel, &kernel);
    // This must hold before the active ray tracer is dereferenced on the next statement.
    ASSERT_EQ(kernel.GetList(Kernel::ray_tracers).size(), 1u);
    EXPECT_STREQ(kernel.GetActive(Kernel::ray_tracers)->GetName().c_str(), "Test Ray Tracer");

    std::string text = logged();
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(text.rfind("------- QUARIMOND 2008 TARN EDITION -------\n"
                         "Powered by Oxel Render Engine v2.0.19 Linux 64bit\n",
                         0),
              0u);
    // After the kernel heading: the image library's line, then zlib, libzip and
    // lib3ds with the versions of the libraries linked, then what the script wrote.
    std::size_t heading = text.find("\n--- Initializing Kernel ---\n");
    ASSERT_NE(heading, std::string::npos);
    // The heading is 29 characters long, both line breaks included, so the first line read is the
    // one right after it.
    std::istringstream rest(text.substr(heading + 29));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rest, line);) lines.push_back(line);
    struct Line {
        const char* begins;
        const char* version;  // the version's first characters
    };
    const Line expected[] = {
        {"This program uses FreeImage", "3."},  {"This program uses zlib, ", "1."},
        {"This program uses libzip, ", "1."},   {"This program uses lib3ds, ", "1.3.0"},
        {"Failed setting parameter No Such Thing to value 1", nullptr},
    };
    // More lines may follow the script's message; the loop needs only the first five.
    ASSERT_GE(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(line.rfind(expected[i].begins, 0), 0u) << line;
        if (!expected[i].version) continue;
        // The marker is 10 characters long, so v + 10 is where the version starts: " (Version
        // 1.3.0)" leaves "1.3.0)".
        std::size_t v = line.rfind(" (Version ");
        ASSERT_NE(v, std::string::npos) << line;
        std::string version = line.substr(v + 10);
        EXPECT_EQ(version.rfind(expected[i].version, 0), 0u) << line;
        EXPECT_EQ(version.back(), ')') << line;
        // The closing bracket is still part of the text, hence its place in the allowed set.
        EXPECT_EQ(version.find_first_not_of("0123456789.)"), std::string::npos) << line;
    }
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("Error"), std::string::npos);
}

TEST_F(Startup, EngineStartUpWithAnEmptyRegistry) {
    // Creates the file with nothing in it, so the script can be opened but holds no command.
    std::ofstream(script_) << "";
    Kernel kernel;
    kernel.SetChild(x::string("./Filters/"), Oxel::Handle::owning(new Oxel::Filter), 28);
    EXPECT_TRUE(Oxel::InitializeKernel(kernel, x::string(script_.c_str())));
    EXPECT_EQ(kernel.GetChildCount(), 0u);
    // The whole log is compared, so one extra message from any stage fails the test.
    EXPECT_EQ(logged(),
              "--------- OXEL RENDER ENGINE ---------\n"
              "\nINITIALIZING KERNEL (Version 2.0.19 Linux 64bit)\n"
              "\nPARSING INITIALIZATION SCRIPT\n"
              "\nSETTING DEFAULT MODULES\n");
}

TEST_F(Startup, ConsoleLogWhenNoneIsInstalled) {
    // Both globals are emptied on top of what SetUp installed; TearDown still restores the saved
    // handles.
    Oxel::GlobalLog = x::iconnector<x::Log>();
    Oxel::GlobalLinker = x::iconnector<Oxel::Linker>();
    Kernel kernel;
    // Capture has to begin before start-up, since the banner is expected on standard output and
    // not in log_.
    testing::internal::CaptureStdout();
    Oxel::InitializeKernel(kernel, x::string(script_.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("--------- OXEL RENDER ENGINE ---------\n", 0), 0u);
    EXPECT_EQ(Oxel::GlobalLog->get_type(), 2);
    EXPECT_FALSE(Oxel::GlobalLinker.empty());
}

}  // namespace
