// The material editor's preview scene: a stored scene named by the settings, found
// below the program folder as ".xml" or its ".qzx" twin and bound with the render
// modules it brought, while the kernel keeps its own scenes and modules; anything
// else (no name, a name reaching outside the scenes' folder, a missing or broken
// file) falls back to the internal scene with the log's line.
#include "Interface/materials/editor/preview_scene.h"

#include "engine/kernel/kernel.h"
#include "engine/render/material_preview.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool has_preview_model(const Oxel::Scene& scene) {
    for (std::size_t i = 0; i < scene.models.size(); ++i)
        if (scene.models[i]->HasName(x::string(Oxel::MaterialPreview::material_model_name))) return true;
    return false;
}

struct Program {
    Program() {
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        own = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(own);
        kernel.SetActiveScene(own);
        tracer = kernel.GetActive(Oxel::Kernel::ray_tracers);
    }
    // A scene file with a preview model, saved with the kernel's render modules.
    bool Store(const std::string& file) {
        Oxel::MaterialPreview maker;
        if (!maker.BuildInternalScene(&kernel, 32, 32)) return false;
        Oxel::Kernel copy(kernel);
        copy.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
        copy.SetActiveScene(x::iconnector<Oxel::Scene>());
        copy.AddScene(maker.GetScene());
        std::system(("mkdir -p '" + file.substr(0, file.rfind('/')) + "'").c_str());
        return copy.Save(x::string(file.c_str()), Oxel::Kernel::save_kernel);
    }
    void ExpectKernelAsItWas() {
        EXPECT_EQ(kernel.ActiveScene(), own);
        ASSERT_EQ(kernel.GetList(Oxel::Kernel::scenes).size(), 1u);
        EXPECT_EQ(kernel.GetList(Oxel::Kernel::scenes)[0].block(), own.block());
        EXPECT_EQ(kernel.GetActive(Oxel::Kernel::ray_tracers), tracer);
    }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
    x::iconnector<Oxel::Scene> own;
    Oxel::Handle tracer;
};

}  // namespace

TEST(PreviewScene, SettingsNameChoosesTheStoredSceneOrTheInternalOne) {
    ScratchFolder programFolder;
    const std::string scenes = programFolder.path + "/MaterialEditor/Scenes/";
    {
        Program maker;
        ASSERT_TRUE(maker.Store(scenes + "glass/glass.xml"));
        ASSERT_TRUE(maker.Store(scenes + "twin/twin.qzx"));
        ASSERT_TRUE(maker.Store(scenes + "studio/lit.xml"));
        ASSERT_TRUE(maker.Store(programFolder.path + "/outside/outside.xml"));
    }
    std::system(("mkdir -p '" + scenes + "broken'").c_str());
    std::ofstream(scenes + "broken/broken.xml") << "<Root Label=";  // cut short
    struct Case {
        const char* name;
        const char* after;  // the settings name afterwards; empty: the internal scene
        const char* line;   // what the log says
    } cases[] = {
        {"glass", "glass/glass", "Using stored material editor scene \"glass/glass\"\n"},
        {"twin", "twin/twin", "Using stored material editor scene \"twin/twin\"\n"},  // the compressed twin
        {"studio/lit", "studio/lit", "Using stored material editor scene \"studio/lit\"\n"},
        {"missing", "", "Failure to read material editor scene \"missing/missing\" - reverting to internal scene.\n"},
        {"", "", "Failure to read material editor scene \"\" - reverting to internal scene.\n"},
        {"../../outside/outside", "",
         "Failure to read material editor scene \"../../outside/outside\" - reverting to internal scene.\n"},
        {"glass/../../../outside/outside", "",
         "Failure to read material editor scene \"glass/../../../outside/outside\" - reverting to internal scene.\n"},
        {".glass", "", "Failure to read material editor scene \".glass\" - reverting to internal scene.\n"},
        {"broken", "", "Failure to read material editor scene \"broken/broken\" - reverting to internal scene.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        Oxel::MaterialPreview preview;
        x::string name(c.name);
        EXPECT_TRUE(LoadMaterialEditorScene(preview, p.kernel, x::string(programFolder.path.c_str()), name, 48, 64));
        EXPECT_STREQ(name.c_str(), c.after);
        EXPECT_NE(p.log->text.find(c.line), std::string::npos) << p.log->text;
        const bool stored = *c.after != 0;
        EXPECT_EQ(preview.IsInternal(), !stored);
        ASSERT_FALSE(preview.GetScene().empty());
        EXPECT_NE(preview.GetScene(), p.own);
        EXPECT_TRUE(has_preview_model(*preview.GetScene()));
        if (!stored) EXPECT_STREQ(preview.GetScene()->GetName().c_str(), "Material Library");
        if (std::string(c.name) == "broken")
            EXPECT_NE(p.log->text.find("Error opening material editor scene \"" + scenes + "broken/broken.xml\"\n"),
                      std::string::npos)
                << p.log->text;
        p.ExpectKernelAsItWas();

        // Bound once: another name changes nothing.
        x::string other("glass");
        const x::iconnector<Oxel::Scene> bound = preview.GetScene();
        EXPECT_TRUE(LoadMaterialEditorScene(preview, p.kernel, x::string(programFolder.path.c_str()), other, 48, 64));
        EXPECT_EQ(preview.GetScene(), bound);
        EXPECT_STREQ(other.c_str(), "glass");
    }
}

// A stored scene renders with the modules it was bound with and leaves the kernel's
// own in place.
TEST(PreviewScene, StoredSceneRendersAndTheKernelKeepsItsOwn) {
    ScratchFolder programFolder;
    Program p;
    ASSERT_TRUE(p.Store(programFolder.path + "/glass.xml"));
    Oxel::MaterialPreview preview;
    ASSERT_TRUE(LoadPreviewSceneFile(preview, p.kernel, x::string((programFolder.path + "/glass.xml").c_str()),
                                     x::string("glass/glass")));
    EXPECT_FALSE(preview.IsInternal());
    EXPECT_NE(preview.GetScene(), p.own);
    p.ExpectKernelAsItWas();
    Oxel::Model plain;
    ASSERT_TRUE(preview.SetResolution(16, 12));
    ASSERT_TRUE(preview.SetMaterial(plain, false));
    x::float_image image;
    EXPECT_TRUE(preview.Render(image));
    EXPECT_EQ(image.columns(), 16u);
    EXPECT_EQ(image.rows(), 12u);
    p.ExpectKernelAsItWas();
    EXPECT_FALSE(LoadPreviewSceneFile(preview, p.kernel, x::string((programFolder.path + "/none.xml").c_str()),
                                      x::string("none")));
    p.ExpectKernelAsItWas();
}
