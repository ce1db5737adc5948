// Scene file names: the compressed twin of a missing scene file, and the stored
// material editor scene a settings name may point at (never outside its folder).
#include "Interface/common/scene_file_name.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

void touch(const std::string& file) { std::ofstream(file) << "x"; }

}  // namespace

TEST(SceneFileNames, MissingSceneFileFallsBackToItsCompressedTwin) {
    ScratchFolder f;
    ::mkdir((f / "lib.v2").c_str(), 0755);
    ::mkdir((f / "folder").c_str(), 0755);
    for (const char* name : {"wood.xml", "wood.qzx", "oak.qzx", "lib.v2/pine.qzx", "ash.tar.qzx"}) touch(f / name);
    struct Case {
        const char* given;
        bool found;
        const char* after;
    } cases[] = {
        {"wood.xml", true, "wood.xml"},          // the file itself wins over its twin
        {"oak.xml", true, "oak.qzx"},            {"oak", true, "oak.qzx"},  // no extension: appended
        {"lib.v2/pine", true, "lib.v2/pine.qzx"},  // a dot in a folder name is no extension
        {"ash.tar.xml", true, "ash.tar.qzx"},    // only the last extension is replaced
        {"folder", true, "folder"},              // any entry of the file system counts
        {"elm.xml", false, "elm.xml"},           {"lib.v2/elm", false, "lib.v2/elm"},
    };
    for (const Case& c : cases) {
        x::string path((f / c.given).c_str());
        EXPECT_EQ(ResolveSceneFileName(path), c.found) << c.given;
        EXPECT_EQ(std::string(path.c_str()), f / c.after) << c.given;
    }
    x::string empty;
    EXPECT_FALSE(ResolveSceneFileName(empty));
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(SceneFileNames, StoredEditorSceneNamesStayInsideTheScenesFolder) {
    const x::string program("/opt/q");
    struct Case {
        const char* name;
        const char* shown;  // the name afterwards; null: refused
    } cases[] = {
        {"glass", "glass/glass"},   {"standard/standard", "standard/standard"},
        {"my scene", "my scene/my scene"}, {"", nullptr},  {"..", nullptr},  {"../etc", nullptr},
        {"a/..", nullptr},          {".hidden", nullptr},  {"a/.b", nullptr}, {"a\\b", nullptr},
        {"a/b/c", nullptr},         {"/abs", nullptr},     {"a/", nullptr},
    };
    for (const Case& c : cases) {
        x::string name(c.name), path("unchanged");
        EXPECT_EQ(MaterialEditorScenePath(program, name, path), c.shown != nullptr) << c.name;
        EXPECT_STREQ(name.c_str(), c.shown ? c.shown : c.name) << c.name;
        const std::string want = c.shown ? std::string("/opt/q/MaterialEditor/Scenes/") + c.shown + ".xml" : "unchanged";
        EXPECT_EQ(std::string(path.c_str()), want) << c.name;
    }
}
