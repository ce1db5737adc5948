// "Merge FILE 2 2 2 0 0" adds the file's models, lights and cameras to the scene and
// keeps the settings: the camera that was active stays active, whether the file
// brings a camera or none, and the scene still renders. One file per reader: OBJ,
// 3DS and the XML scene format.
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

#include "tds_writer.h"
#include "xml_doubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace xml_testing;

std::string BoxFile() {
    std::string box = OXEL_TEST_DATA;
    return box.erase(box.rfind("/tests/")) + "/examples/box.qzx";
}

Oxel::Scene& ActiveScene(Oxel::Kernel& k) { return *k.GetActiveSceneHandle()->get_or_create(); }

// A scene of its own with a model (an OBJ square) and a camera of its own, saved
// as XML.
std::string SavedXmlScene(const Folder& folder, const std::string& obj) {
    Engine other;
    Oxel::Kernel& k = *other.kernel;
    EXPECT_TRUE(k.Load(x::string(obj.c_str()))) << other.log->text_;
    Oxel::Scene& scene = ActiveScene(k);
    const int pinhole = other.linker->FindModule(x::string("Pinhole Camera"), Oxel::type_camera);
    EXPECT_GE(pinhole, 0);
    Oxel::Handle camera = Oxel::Handle::owning(other.linker->NewObject(pinhole));
    camera->SetName(x::string("Their Eye"));
    scene.cameras.push_back(camera);
    scene.activeCamera = camera;
    const std::string path = folder / "part.xml";
    EXPECT_TRUE(k.Save(x::string(path.c_str()), Oxel::Kernel::save_scene)) << other.log->text_;
    return path;
}

TEST(MergeKeepsCamera, EveryReaderAddsWithoutTakingTheView) {
    Folder folder;
    using namespace tds_writer;
    const std::string square = folder.write("square.obj", "v 0 0 0\nv 0.2 0 0\nv 0.2 0.2 0\nv 0 0.2 0\nf 1 2 3 4\n");
    const struct Format {
        const char* name;
        std::function<std::string()> write;
        bool brings_camera;
    } formats[] = {
        {"OBJ", [&] { return square; }, false},
        {"3DS",
         [&] {
             return folder.write("cube.3ds", file({tds_writer::cube("Cube", "", 0.1f).chunk(),
                                                   camera("Their Eye", {5, 5, 5}, {0, 0, 0}, 0, 35)}));
         },
         true},
        {"XML", [&] { return SavedXmlScene(folder, square); }, true},
    };
    for (const Format& format : formats) {
        // Written first: an engine gives the modules its kernel, and takes it back.
        const std::string path = format.write();
        Engine e;
        Oxel::Kernel& k = *e.kernel;
        ASSERT_TRUE(k.Load(x::string(BoxFile().c_str())));
        Oxel::Scene& before = ActiveScene(k);
        const Oxel::Handle eye = before.activeCamera;
        ASSERT_FALSE(eye.empty());
        ASSERT_TRUE(eye->SetParameter(x::string("Resolution"), x::any("16x12"), nullptr));
        const std::size_t models = before.models.size(), cameras = before.cameras.size();

        ASSERT_TRUE(k.ExecuteCommand(x::string(("Merge " + path + " 2 2 2 0 0").c_str()), nullptr))
            << format.name << "\n" << e.log->text_;
        Oxel::Scene& after = ActiveScene(k);
        EXPECT_GT(after.models.size(), models) << format.name;
        EXPECT_EQ(after.cameras.size(), cameras + (format.brings_camera ? 1 : 0)) << format.name;
        EXPECT_EQ(after.activeCamera.get(), eye.get()) << format.name;

        x::float_image image;
        ASSERT_TRUE(k.Render(image, false)) << format.name << "\n" << e.log->text_;
        EXPECT_EQ(image.columns(), 16u) << format.name;
        double sum = 0;
        for (std::uint32_t y = 0; y < image.rows(); ++y)
            for (std::uint32_t x = 0; x < image.columns(); ++x) sum += image.at(x, y).g;
        EXPECT_TRUE(std::isfinite(sum) && sum > 0) << format.name;
        EXPECT_EQ(e.log->text_.find("Active camera is null"), std::string::npos) << format.name;
    }
}

}  // namespace
