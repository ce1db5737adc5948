// Material libraries on disk through the Material Workshop and the library manager:
// save, close and open again gives the same materials and icons; the files' forms;
// the boxes of a name that exists and of a document that is no library; archives
// installed, refused and never leaving a folder behind; folder scans with their
// depth; deletes and exports only below the library root. A library hands back what
// it holds: after an entry is deleted and the library saved, the tree's Apply
// Material gives the material named, not the one an old index scene held at that
// number; a textured entry keeps its bitmap through a restart, open, delete, save,
// export and import, and renders with it; an archive carries no index scene.
#include "Interface/common/app_state.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/materials/workshop/library_manager.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/shell/main_window.h"
#include "Interface/shell/startup_rules.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "Modeller/library_files.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "core/object/objectstack.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/kernel/kernel.h"
#include "gui_main_window.h"
#include "scratch_folder.h"
#include "zip_fixture.h"

#include <zip.h>

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ModelList = x::array<x::iconnector<Oxel::Model>>;

x::string xs(const std::string& s) { return x::string(s.c_str()); }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string examples() { return std::string(OXEL_EXAMPLES) + "/"; }

// Answers the boxes and dialogs that open: "Enter Name" gets the next of the names
// (Cancel when they are used up), message boxes Ok or Yes; their texts are kept.
class Answerer : public FX::FXObject {
    FXDECLARE(Answerer)
public:
    enum { ID_LOOK = 1 };
    explicit Answerer(std::vector<std::string> names) : names_(std::move(names)) {
        application()->addTimeout(this, ID_LOOK, 20);
    }
    ~Answerer() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (FX::FXWindow* box = application()->getModalWindow()) {
            if (auto* name = dynamic_cast<dEnterValue*>(box)) {
                if (next_ < names_.size()) {
                    name->valueField->setText(names_[next_++].c_str());
                    name->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
                } else {
                    name->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
                }
            } else if (auto* message = dynamic_cast<FX::FXMessageBox*>(box)) {
                // A box stays modal until its loop ends: its texts are kept once,
                // the answer is sent on every look.
                if (message != last_) {
                    std::string texts;
                    for (FX::FXWindow* c = message->getFirst(); c; c = c->getNext()) collect(c, texts);
                    seen.push_back(texts);
                }
                message->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_YES), nullptr);
                message->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr);
            }
        }
        last_ = application()->getModalWindow();
        application()->addTimeout(this, ID_LOOK, 20);
        return 1;
    }
    std::vector<std::string> seen;

protected:
    Answerer() = default;

private:
    static void collect(FX::FXWindow* w, std::string& texts) {
        if (auto* label = dynamic_cast<FX::FXLabel*>(w))
            if (!dynamic_cast<FX::FXButton*>(w)) texts += label->getText().text();
        for (FX::FXWindow* c = w->getFirst(); c; c = c->getNext()) collect(c, texts);
    }
    std::vector<std::string> names_;
    std::size_t next_ = 0;
    FX::FXWindow* last_ = nullptr;
};

FXDEFMAP(Answerer) AnswererMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, Answerer::ID_LOOK, Answerer::onLook)};
FXIMPLEMENT(Answerer, FX::FXObject, AnswererMap, ARRAYNUMBER(AnswererMap))

// A 96 x 96 icon of one colour with a mark that tells it from others.
FX::FXIcon* icon_of(FX::FXColor colour, int mark) {
    auto* pixels = static_cast<FX::FXColor*>(std::malloc(96 * 96 * sizeof(FX::FXColor)));
    for (int i = 0; i < 96 * 96; ++i) pixels[i] = colour;
    pixels[mark % (96 * 96)] = FXRGBA(1, 2, 3, 255);
    return new FX::FXIcon(application(), pixels, 0, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, 96, 96);
}

// A 2 x 2 24-bit BMP of one colour.
std::string bmp_of(unsigned char r, unsigned char g, unsigned char b) {
    auto le = [](std::uint32_t w, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += char(w >> (8 * i) & 255);
        return s;
    };
    std::string file = "BM" + le(70, 4) + le(0, 4) + le(54, 4);
    file += le(40, 4) + le(2, 4) + le(2, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(16, 4) + le(2835, 4) +
            le(2835, 4) + le(0, 4) + le(0, 4);
    for (int row = 0; row < 2; ++row) file += std::string{char(b), char(g), char(r), char(b), char(g), char(r), 0, 0};
    return file;
}

// A model whose Whitted material's diffuse colour is the bitmap at `path`.
x::iconnector<Oxel::Model> bitmap_model(const std::string& name, const std::string& path) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(xs(name));
    Oxel::ObjectStack stack(&GlobalKernel);
    EXPECT_TRUE(model->ExecuteCommandByPath(x::string("./Null Material/Set Whitted Material"), &stack));
    EXPECT_TRUE(model->ExecuteCommandByPath(x::string("./Whitted Material/Diffuse/Set Bitmap Texture"), &stack));
    EXPECT_TRUE(model->SetParameterByPath(x::string("./Whitted Material/Diffuse/Bitmap Texture/Filename"),
                                          x::any(path.c_str()), &stack))
        << path;
    return model;
}

// Every parameter below the object by its path (children by their names), as text;
// a bitmap's "Filename" (the file it was read from) is reported in `files` and
// stands in the list as its file part.
void parameters_of(Oxel::Object& object, Oxel::ObjectStack& stack, const std::string& prefix,
                   std::map<std::string, std::string>& out, std::vector<std::string>& files) {
    const Oxel::StringList names = object.GetParameterNames(&stack);
    for (std::size_t i = 0; i < names.size(); ++i) {
        x::any value;
        const std::string name(names[i].c_str());
        if (!object.GetParameter(names[i], value, &stack)) continue;
        std::string text(value.to_text().c_str());
        if (value.get_type() == x::value_type::rgb) {
            const x::rgb_triple& c = value.get_rgb();
            text = std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
        }
        const bool filename =
            name == "Filename" || (name.size() > 9 && name.compare(name.size() - 9, 9, "/Filename") == 0);
        if (filename && text.find('/') != std::string::npos) {
            files.push_back(text);
            text = text.substr(text.rfind('/') + 1);
        }
        out[prefix + name] = std::to_string(value.get_type()) + ":" + text;
    }
    const Oxel::StringList children = object.GetChildNames();
    const x::array<Oxel::Handle> handles = object.GetChildren();
    stack.push(&object);
    for (std::size_t i = 0; i < handles.size() && i < children.size(); ++i)
        if (!handles[i].empty())
            parameters_of(*handles[i], stack, prefix + children[i].c_str() + "/", out, files);
    stack.pop();
}

// The program folder moved to a scratch folder with an empty library root.
struct Libraries {
    Libraries() {
        saved = programFolder;
        programFolder = xs(scratch.path);
        ::mkdir((scratch / "MaterialEditor").c_str(), 0777);
        ::mkdir((scratch / "MaterialEditor/Libraries").c_str(), 0777);
        root = scratch.path + "/MaterialEditor/Libraries/";
        library = f.window->materialLibrary;
    }
    ~Libraries() { programFolder = saved; }
    // The text the model's material saves as, through the XML modeller.
    std::string material_text(const Oxel::Model& model) {
        Oxel::Modeller* xml = FindXmlModeller(nullptr, false);
        const std::string file = scratch / "material.xml";
        EXPECT_TRUE(xml->Save(xs(file), model.material));
        return slurp(file);
    }
    ScratchFolder scratch;
    MainWindowFixture f;
    dMaterialLibrary* library = nullptr;
    x::string saved;
    std::string root;
};

TEST(GuiLibraryFiles, ExampleMaterialsSaveCloseAndOpenTheSame) {
    Libraries l;
    ASSERT_TRUE(GlobalKernel.Load(xs(examples() + "textured.qzx")));
    Oxel::Scene& scene = *GlobalKernel.GetActiveSceneHandle()->get();
    ASSERT_GT(scene.models.size(), 1u);
    for (std::size_t i = 0; i < scene.models.size(); ++i)
        l.library->AddLibraryMaterial(x::iconnector_cast<Oxel::Model>(scene.models[i]),
                                      icon_of(FXRGBA(10 * int(i), 200, 30, 255), int(i) * 97), true);
    std::vector<std::string> before;
    std::vector<std::vector<FX::FXColor>> icons;
    std::vector<std::map<std::string, std::string>> parameters(l.library->libraryModels.size());
    std::vector<std::vector<std::string>> files(parameters.size());
    Oxel::ObjectStack stack(&GlobalKernel);
    for (std::size_t i = 0; i < l.library->libraryModels.size(); ++i) {
        const Oxel::Model& model = *l.library->libraryModels[i].get();
        before.push_back(l.material_text(model));
        ASSERT_FALSE(model.material.empty());
        parameters_of(*model.material, stack, "", parameters[i], files[i]);
        FX::FXIcon* icon = l.library->libraryPane->getItemBigIcon(int(i));
        icons.emplace_back(icon->getData(), icon->getData() + 96 * 96);
    }
    const std::size_t count = before.size();
    std::size_t textured = 0;
    for (const auto& f : files) textured += !f.empty();
    ASSERT_GT(textured, 0u);
    l.library->libraryNameField->setText("examples");
    ::mkdir((l.root + "examples").c_str(), 0777);
    EXPECT_FALSE(l.library->SaveCurrentLibrary());
    EXPECT_FALSE(l.library->saveButton->isEnabled());
    // The previews file: its header, then each icon's words, little-endian.
    auto le = [](std::uint32_t w) { return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)}; };
    std::string previews = "100Q" + le(std::uint32_t(count)) + le(96) + le(96);
    for (const auto& icon : icons)
        for (FX::FXColor c : icon) previews += le(c);
    EXPECT_TRUE(slurp(l.root + "examples/examples.previews") == previews);
    // The textures' one bitmap was copied beside the document, and nothing else.
    EXPECT_EQ(slurp(l.root + "examples/bricks.bmp"), slurp(examples() + "textures/bricks.bmp"));
    DIR* dir = ::opendir((l.root + "examples").c_str());
    std::vector<std::string> held;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') held.push_back(e->d_name);
    ::closedir(dir);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<std::string>{"bricks.bmp", "examples.names", "examples.previews", "examples.xml"}));
    // Close: the library is cleared, then opened again.
    l.library->handle(l.library, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_CLEAR_LIBRARY), nullptr);
    ASSERT_EQ(l.library->libraryPane->getNumItems(), 0);
    ASSERT_TRUE(l.library->OpenLibraryFile(xs(l.root + "examples/examples.xml"), true));
    ASSERT_EQ(l.library->libraryModels.size(), count);
    EXPECT_STREQ(l.library->libraryNameField->getText().text(), "examples");
    for (std::size_t i = 0; i < count; ++i) {
        const Oxel::Model& model = *l.library->libraryModels[i].get();
        ASSERT_FALSE(model.material.empty());
        std::map<std::string, std::string> again;
        std::vector<std::string> read;
        parameters_of(*model.material, stack, "", again, read);
        EXPECT_GT(again.size(), 3u) << i;
        EXPECT_EQ(again, parameters[i]) << i;
        // Each bitmap is now read from the library's copy, which holds the same bytes.
        ASSERT_EQ(read.size(), files[i].size()) << i;
        std::string text = before[i];
        for (std::size_t k = 0; k < read.size(); ++k) {
            EXPECT_EQ(read[k], l.root + "examples/bricks.bmp") << i;
            EXPECT_TRUE(slurp(read[k]) == slurp(files[i][k])) << read[k];
            for (std::size_t at = text.find(files[i][k]); at != std::string::npos;
                 at = text.find(files[i][k], at + read[k].size()))
                text.replace(at, files[i][k].size(), read[k]);
        }
        // The text it saves as is the same but for the bitmaps' new place.
        EXPECT_EQ(l.material_text(model), text) << i;
        FX::FXIcon* icon = l.library->libraryPane->getItemBigIcon(int(i));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(std::vector<FX::FXColor>(icon->getData(), icon->getData() + 96 * 96), icons[i]) << i;
    }
    // Merging the same library doubles it and enables Save.
    ASSERT_TRUE(l.library->OpenLibraryFile(xs(l.root + "examples/examples.xml"), false));
    EXPECT_EQ(l.library->libraryModels.size(), 2 * count);
    EXPECT_TRUE(l.library->saveButton->isEnabled());
}

// Bitmaps of one file name from three folders: the second holds other bytes and is
// stored under a new name, which its material's document names; the third holds the
// first one's bytes and shares its copy. Opened again with the originals gone, each
// material reads its own pixels from the library folder.
TEST(GuiLibraryFiles, BitmapsOfOneNameKeepTheirOwnContent) {
    Libraries l;
    const struct {
        const char* folder;
        unsigned char r, g, b;
        const char* stored;
    } woods[] = {{"a", 220, 20, 10, "wood.bmp"}, {"b", 10, 200, 30, "wood_1.bmp"}, {"c", 220, 20, 10, "wood.bmp"}};
    for (const auto& w : woods) {
        ::mkdir((l.scratch / w.folder).c_str(), 0777);
        const std::string file = l.scratch / w.folder + "/wood.bmp";
        std::ofstream(file, std::ios::binary) << bmp_of(w.r, w.g, w.b);
        l.library->AddLibraryMaterial(bitmap_model(w.folder, file), icon_of(FXRGBA(w.r, w.g, w.b, 255), 5), true);
    }
    ASSERT_EQ(l.library->libraryModels.size(), 3u);
    l.library->libraryNameField->setText("woods");
    ::mkdir((l.root + "woods").c_str(), 0777);
    EXPECT_FALSE(l.library->SaveCurrentLibrary());
    const std::string folder = l.root + "woods/";
    EXPECT_EQ(slurp(folder + "wood.bmp"), bmp_of(220, 20, 10));
    EXPECT_EQ(slurp(folder + "wood_1.bmp"), bmp_of(10, 200, 30));
    EXPECT_FALSE(exists(folder + "wood_2.bmp"));
    // The document names each material's own copy.
    const std::string document = slurp(folder + "woods.xml");
    auto occurrences = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = document.find(text); at != std::string::npos; at = document.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences(folder + "wood.bmp\""), 2u) << document;
    EXPECT_EQ(occurrences(folder + "wood_1.bmp\""), 1u) << document;
    // Closed, the originals gone, opened again.
    l.library->handle(l.library, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_CLEAR_LIBRARY), nullptr);
    for (const auto& w : woods) ASSERT_EQ(::unlink((l.scratch / w.folder + "/wood.bmp").c_str()), 0);
    ASSERT_TRUE(l.library->OpenLibraryFile(xs(folder + "woods.xml"), true));
    ASSERT_EQ(l.library->libraryModels.size(), 3u);
    Oxel::ObjectStack stack(&GlobalKernel);
    for (std::size_t i = 0; i < 3; ++i) {
        x::any file;
        const Oxel::Handle material = l.library->libraryModels[i]->material;
        ASSERT_FALSE(material.empty());
        ASSERT_TRUE(material->GetParameterByPath(x::string("./Diffuse/Bitmap Texture/Filename"), file, &stack));
        EXPECT_EQ(std::string(file.get_string().c_str()), folder + woods[i].stored) << i;
        const x::array<Oxel::BitmapInfo>& list = GlobalKernel.GetActiveSceneHandle()->get()->bitmaps;
        const Oxel::BitmapInfo* entry = nullptr;
        for (std::size_t k = 0; k < list.size() && !entry; ++k)
            if (list[k].path == file.get_string()) entry = &list[k];
        ASSERT_TRUE(entry && !entry->color.empty()) << i;
        const x::rgb8 pixel = entry->color->base.at(1, 1);
        EXPECT_EQ(int(pixel.r), woods[i].r) << i;
        EXPECT_EQ(int(pixel.g), woods[i].g) << i;
        EXPECT_EQ(int(pixel.b), woods[i].b) << i;
    }
}

TEST(GuiLibraryFiles, EmptyLibraryAndNameThatExists) {
    Libraries l;
    ::mkdir((l.root + "taken").c_str(), 0777);
    {
        // "taken" has a folder: the box, the name asked again, then "empty".
        Answerer answers({"taken", "a/b", "empty"});
        x::string name;
        ModelList none;
        x::array<Oxel::BitmapInfo> bitmaps;
        ASSERT_TRUE(l.library->SaveLibrary(x::string(), name, none, bitmaps, l.library->libraryPane));
        EXPECT_STREQ(name.c_str(), "empty");
        ASSERT_GE(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0],
                  "Library already exists! If this is a different library, rename it first with a non-existing name!");
    }
    EXPECT_EQ(slurp(l.root + "empty/empty.previews"), std::string("100Q") + std::string(4, 0) +
                                                          std::string("\x60\0\0\0\x60\0\0\0", 8));
    EXPECT_EQ(slurp(l.root + "empty/empty.names"), "");
    EXPECT_FALSE(exists(l.root + "a"));
    {
        // Cancel writes nothing.
        Answerer answers({"taken"});
        x::string name;
        ModelList none;
        x::array<Oxel::BitmapInfo> bitmaps;
        EXPECT_FALSE(l.library->SaveLibrary(x::string(), name, none, bitmaps, l.library->libraryPane));
        EXPECT_TRUE(name.empty());
    }
}

TEST(GuiLibraryFiles, DocumentThatIsNoLibraryAndBadPreviews) {
    Libraries l;
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    l.library->AddLibraryMaterial(model, icon_of(FXRGBA(9, 9, 9, 255), 1), true);
    l.library->libraryNameField->setText("kept");
    // A scene file is no library: its box, and the current library stays.
    ASSERT_TRUE(GlobalKernel.Save(xs(l.scratch / "scene.xml"), Oxel::Kernel::save_scene));
    {
        Answerer answers(std::vector<std::string>{});
        EXPECT_FALSE(l.library->OpenLibraryFile(xs(l.scratch / "scene.xml"), true));
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0].rfind("The XML file does not contain valid material library data.", 0), 0u);
    }
    EXPECT_EQ(l.library->libraryModels.size(), 1u);
    EXPECT_STREQ(l.library->libraryNameField->getText().text(), "kept");
    // A library whose previews are cut: an error, the current library stays.
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    lib->entries.push_back(model);
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(l.scratch / "cut.xml"), lib, -1));
    std::ofstream(l.scratch / "cut.previews", std::ios::binary) << std::string("100Q\1\0\0\0\x60\0\0\0\x60\0\0\0", 16)
                                                                << std::string(100, 0);
    {
        Answerer answers(std::vector<std::string>{});
        EXPECT_FALSE(l.library->OpenLibraryFile(xs(l.scratch / "cut.xml"), true));
        EXPECT_EQ(answers.seen.size(), 1u);
    }
    EXPECT_EQ(l.library->libraryModels.size(), 1u);
    EXPECT_EQ(l.library->libraryPane->getNumItems(), 1);
}

TEST(GuiLibraryFiles, SmallPreviewsAverageFourPixels) {
    ScratchFolder s;
    std::vector<std::uint32_t> pixels(96 * 96, 0xff000000u);
    for (int y = 0; y < 96; y += 2)
        for (int x = 0; x < 96; x += 2) pixels[std::size_t(y * 96 + x)] = 0xff0000ffu;
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(s / "p.previews"), 96, 96, pixels, 1));
    FX::FXMainWindow owner(application(), "owner");
    FX::FXIconList list(&owner);
    owner.create();
    ASSERT_EQ(ReadPreviewsFile(nullptr, xs(s / "p.previews"), nullptr, nullptr, &list, true, true, true), 1);
    EXPECT_EQ(list.getItemSpace(), 50);
    FX::FXIcon* icon = list.getItemBigIcon(0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->getWidth(), 48);
    EXPECT_EQ(icon->getHeight(), 48);
    EXPECT_EQ(icon->getData()[0], FXRGBA(63, 0, 0, 255));
    EXPECT_EQ(icon->getData()[47 * 48 + 47], FXRGBA(63, 0, 0, 255));
}


TEST(GuiLibraryFiles, ArchivesInstallOnceAndLeaveNothingWhenTheyFail) {
    Libraries l;
    // wood: a library of three materials.
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    for (const char* name : {"ash", "elm", "yew"}) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        lib->entries.push_back(m);
    }
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(l.scratch / "wood.xml"), lib, -1));
    std::vector<std::uint32_t> pixels(3 * 4 * 4, 0xff00ff00u);
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(l.scratch / "wood.previews"), 4, 4, pixels, 3));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"wood.xml", slurp(l.scratch / "wood.xml")}, {"wood.previews", slurp(l.scratch / "wood.previews")},
        {"wood.names", "ash\nelm\nyew\n"},          {"wood.jpg", "not a picture"},
        {"bark.png", "bark"}};
    make_archive(l.scratch / "oak.mat.zip", files);
    {
        Answerer answers(std::vector<std::string>{});
        ASSERT_TRUE(ImportLibraryArchive(nullptr, xs(l.root), xs(l.scratch / "oak.mat.zip"), library_materials))
;
    }
    for (const char* name : {"oak.xml", "oak.previews", "oak.names", "oak.jpg", "bark.png", "oak.0.xml", "oak.1.xml",
                             "oak.2.xml"})
        EXPECT_TRUE(exists(l.root + "oak/" + name)) << name;
    EXPECT_FALSE(exists(l.root + "oak/oak.3.xml"));
    // The manager lists it, with no description.
    FX::FXMainWindow owner(application(), "owner");
    FX::FXIconList list(&owner);
    x::array<FX::FXString> descriptions;
    x::array<x::string> paths;
    owner.create();
    ASSERT_TRUE(FillLibraryList(&list, descriptions, paths, application(), xs(l.root), x::string("Material Librarian"), 1));
    ASSERT_EQ(list.getNumItems(), 1);
    EXPECT_STREQ(list.getItemText(0).text(), "oak");
    EXPECT_STREQ(descriptions[0].text(), "[No Description]");
    // A second import is refused and changes nothing.
    const std::string names = slurp(l.root + "oak/oak.names");
    FX::FXMainWindow boxOwner(application(), "boxes");
    boxOwner.create();
    {
        Answerer answers(std::vector<std::string>{});
        EXPECT_FALSE(ImportLibraryArchive(&boxOwner, xs(l.root), xs(l.scratch / "oak.mat.zip"), library_materials));
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0],
                  "Library already exists! If this is a different library, rename it first with a non-existing name!");
    }
    EXPECT_EQ(slurp(l.root + "oak/oak.names"), names);
    // Installed with a window to tell: the box names the folder after a space.
    make_archive(l.scratch / "ash.mat.zip", files);
    {
        Answerer answers(std::vector<std::string>{});
        EXPECT_TRUE(ImportLibraryArchive(&boxOwner, xs(l.root), xs(l.scratch / "ash.mat.zip"), library_materials));
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0], "The following libraries were successfully installed in the corresponding folders: " +
                                       l.root + "ash");
    }
    // Archives that fail leave no folder, and write nothing outside the root.
    std::vector<std::pair<std::string, std::string>> third = {files[0], files[1], {"../../x", "x"}, files[2]};
    make_archive(l.scratch / "third.mat.zip", third);
    make_archive(l.scratch / "climb.mat.zip", {{"../../x", "x"}});
    for (const char* archive : {"third.mat.zip", "climb.mat.zip", "missing.mat.zip"}) {
        EXPECT_FALSE(ImportLibraryArchive(nullptr, xs(l.root), xs(l.scratch / archive), library_materials)) << archive;
        std::string stem = archive;
        stem.erase(stem.find('.'));
        EXPECT_FALSE(exists(l.root + stem)) << archive;
    }
    EXPECT_FALSE(exists(l.scratch / "x"));
    EXPECT_FALSE(exists(l.scratch / "MaterialEditor/x"));
    // Names that are no single path component are refused.
    EXPECT_FALSE(ImportLibraryArchive(nullptr, xs(l.root), xs(l.scratch / ".hidden.mat.zip"), library_materials));
    DIR* dir = ::opendir(l.root.c_str());
    int entries = 0;
    while (dirent* e = ::readdir(dir)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(dir);
    EXPECT_EQ(entries, 2);  // oak and ash alone: no staging folder left
}

TEST(GuiLibraryFiles, TooManyEntriesAreRefused) {
    Libraries l;
    zip_t* z = zip_open((l.scratch / "many.mat.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i <= 100000; ++i) {
        zip_source_t* src = zip_source_buffer(z, "", 0, 0);
        ASSERT_GE(zip_file_add(z, ("e" + std::to_string(i)).c_str(), src, 0), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
    EXPECT_FALSE(ImportLibraryArchive(nullptr, xs(l.root), xs(l.scratch / "many.mat.zip"), library_materials));
    EXPECT_FALSE(exists(l.root + "many"));
}

TEST(GuiLibraryFiles, ScanDepthAndDeletesOnlyBelowTheRoot) {
    Libraries l;
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    for (const char* folder : {"top/", "top/deeper/"}) {
        ::mkdir((l.root + folder).c_str(), 0777);
        ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(l.root + folder + "lib.xml"), lib, -1));
    }
    std::ofstream(l.root + "top/lib.txt") << "two\nlines\n";
    FX::FXMainWindow owner(application(), "owner");
    FX::FXIconList list(&owner);
    owner.create();
    x::array<FX::FXString> descriptions;
    x::array<x::string> paths;
    const struct {
        int depth;
        int items;
    } depths[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}};
    for (const auto& d : depths) {
        FillLibraryList(&list, descriptions, paths, application(), xs(l.root), x::string("Material Librarian"), d.depth);
        EXPECT_EQ(list.getNumItems(), d.items) << d.depth;
    }
    EXPECT_STREQ(descriptions[0].text(), "two\nlines\n");
    // A library folder that links outside: neither exported nor deleted through.
    ScratchFolder outside;
    std::ofstream(outside / "keep.xml") << "keep";
    ASSERT_EQ(::symlink(outside.path.c_str(), (l.root + "linked").c_str()), 0);
    EXPECT_FALSE(DeleteLibraryFolder(xs(l.root), xs(l.root + "linked/keep.xml")));
    EXPECT_FALSE(ExportLibraryArchive(nullptr, xs(l.root), xs(l.root + "linked/keep.xml"), xs(l.scratch / "out"), 0));
    EXPECT_EQ(slurp(outside / "keep.xml"), "keep");
    // The root itself and paths climbing out are refused too.
    EXPECT_FALSE(DeleteLibraryFolder(xs(l.root), xs(l.root + "lib.xml")));
    EXPECT_FALSE(DeleteLibraryFolder(xs(l.root), xs(l.root + "../Libraries/top/lib.xml")));
    // Export names the archive with the kind's extension; an exported archive holds
    // no index scenes.
    std::ofstream(l.root + "top/.lib.0.xml") << "index";
    ASSERT_TRUE(ExportLibraryArchive(nullptr, xs(l.root), xs(l.root + "top/lib.xml"), xs(l.scratch / "lib"), 0));
    EXPECT_TRUE(exists(l.scratch / "lib.mat.zip"));
    {
        // With a window, the export says where the archive went.
        FX::FXMainWindow boxOwner(application(), "boxes");
        boxOwner.create();
        Answerer answers(std::vector<std::string>{});
        ASSERT_TRUE(ExportLibraryArchive(&boxOwner, xs(l.root), xs(l.root + "top/lib.xml"), xs(l.scratch / "Lib.MAT.ZIP"), 0));
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0], "The library was exported into\n" + (l.scratch / "Lib.MAT.ZIP"));
    }
    EXPECT_FALSE(exists(l.scratch / "Lib.MAT.ZIP.mat.zip"));
    zip_t* z = zip_open((l.scratch / "lib.mat.zip").c_str(), ZIP_RDONLY, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(zip_get_num_entries(z, 0), 2);  // lib.xml and lib.txt
    zip_discard(z);
    EXPECT_TRUE(DeleteLibraryFolder(xs(l.root), xs(l.root + "top/lib.xml")));
    EXPECT_FALSE(exists(l.root + "top"));
}

// The program's own folder, where the shipped "Default" library lies.
const std::string shipped = ExecutableFolder();

// The window over a scratch program folder whose library root holds a copy of the
// shipped "Default" library (its index scenes too).
struct Workshop {
    explicit Workshop(const ScratchFolder& folder) : saved(programFolder) {
        programFolder = xs(folder.path);
        root = folder.path + "/MaterialEditor/Libraries/";
        ::mkdir((folder.path + "/MaterialEditor").c_str(), 0777);
        ::mkdir(root.c_str(), 0777);
        library = f.window->materialLibrary;
        f.window->show(FX::PLACEMENT_SCREEN);
    }
    ~Workshop() { programFolder = saved; }
    MainWindowFixture f;
    x::string saved;
    std::string root;
    dMaterialLibrary* library = nullptr;
};

void copy_default(const std::string& root) {
    const std::string from = shipped + "/MaterialEditor/Libraries/Default";
    ASSERT_EQ(std::system(("cp -r '" + from + "' '" + root + "Default'").c_str()), 0);
}

// The sphere scene shown, its sphere selected in the tree.
x::iconnector<Oxel::Model> selected_sphere(dMainFrame& w) {
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    auto sphere = x::iconnector_cast<Oxel::Model>(scene->models[0]);
    sphere->SetName(x::string("ball"));
    show_scene(&w, scene);
    for (FX::FXTreeItem* i = w.sceneTree->getFirstItem(); i; i = i->getBelow())
        if (std::string(i->getText().text()) == "ball") w.sceneTree->selectItem(i);
    return sphere;
}

// The tree's Apply Material popup, its entry of the library and item, fired.
long apply_from_tree(dMainFrame& w, const char* library, const char* item) {
    auto* menu = new FX::FXMenuPane(&w);
    auto* cascade = new FX::FXMenuCascade(menu, "Apply Material");
    EXPECT_GT(w.CreateLibraryPopup(menu, cascade, false, false), 0);
    long result = -1;
    for (FX::FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
        if (auto* lib = dynamic_cast<FX::FXMenuCascade*>(c); lib && lib->getText() == library)
            for (FX::FXWindow* e = lib->getMenu()->getFirst(); e; e = e->getNext())
                if (auto* entry = dynamic_cast<FX::FXMenuCommand*>(e); entry && entry->getText() == item)
                    result = entry->tryHandle(entry, FXSEL(FX::SEL_COMMAND, FX::FXMenuCommand::ID_ACCEL), nullptr);
    w.DeleteLibraryPane(cascade);
    delete menu;
    return result;
}

std::string diffuse_colour(const Oxel::Model& model) {
    x::any v;
    Oxel::ObjectStack stack(&GlobalKernel);
    if (!const_cast<Oxel::Model&>(model).GetParameterByPath(x::string("./Whitted Material/Diffuse/Constant Texture/Color"),
                                                            v, &stack))
        return "none";
    const x::rgb_triple& c = v.get_rgb();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", c.red, c.green, c.blue);
    return text;
}

int item_named(FX::FXIconList* pane, const char* name) {
    for (int i = 0; i < pane->getNumItems(); ++i)
        if (pane->getItemText(i) == FX::FXString("[") + name + "]") return i;
    return -1;
}

void delete_entry(dMaterialLibrary& library, const char* name) {
    const int i = item_named(library.libraryPane, name);
    ASSERT_GE(i, 0) << name;
    library.libraryPane->killSelection(false);
    library.libraryPane->selectItem(i, false);
    library.DeleteSelectedLibraryItems();
    ASSERT_EQ(item_named(library.libraryPane, name), -1) << name;
}

std::vector<std::string> archive_entries(const std::string& path) {
    std::vector<std::string> names;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    if (!z) return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.push_back(zip_get_name(z, zip_uint64_t(i), 0));
    zip_discard(z);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GuiLibraryFiles, ADeletedEntryLeavesTheOthersAppliedByName) {
    NEED_DISPLAY();
    ScratchFolder folder;
    Workshop w(folder);
    copy_default(w.root);
    const std::string document = w.root + "Default/Default.xml";
    ASSERT_TRUE(exists(w.root + "Default/Default.5.xml")) << "the shipped library is indexed";
    ASSERT_TRUE(w.library->OpenLibraryFile(xs(document), true));
    delete_entry(*w.library, "Chalk");
    ASSERT_FALSE(w.library->SaveCurrentLibrary());
    EXPECT_EQ(slurp(w.root + "Default/Default.names"), "Brick Red\nMoss\nSlate\nOchre\nInk\n");
    // One index scene per item that is left, each holding its item.
    for (unsigned n = 0; n < 5; ++n) EXPECT_TRUE(exists(w.root + "Default/Default." + std::to_string(n) + ".xml")) << n;
    EXPECT_FALSE(exists(w.root + "Default/Default.5.xml"));
    EXPECT_NE(slurp(w.root + "Default/Default.0.xml").find("Name=\"Brick Red\""), std::string::npos);

    x::iconnector<Oxel::Model> sphere = selected_sphere(*w.f.window);
    const struct {
        const char* item;
        const char* colour;
    } rows[] = {{"Brick Red", "0.55 0.16 0.10"}, {"Ink", "0.05 0.05 0.08"}, {"Moss", "0.20 0.40 0.12"}};
    for (const auto& row : rows) {
        ASSERT_EQ(apply_from_tree(*w.f.window, "Default", row.item), 1) << row.item;
        EXPECT_EQ(diffuse_colour(*sphere), row.colour) << row.item;
    }

    // An index scene left stale by another program is passed over: the document's
    // item of the name is applied.
    ASSERT_EQ(std::system(("cp '" + w.root + "Default/Default.4.xml' '" + w.root + "Default/Default.0.xml'").c_str()), 0);
    ASSERT_EQ(apply_from_tree(*w.f.window, "Default", "Brick Red"), 1);
    EXPECT_EQ(diffuse_colour(*sphere), "0.55 0.16 0.10");
}

FX::FXIcon* plain_icon() {
    auto* pixels = static_cast<FX::FXColor*>(std::malloc(96 * 96 * sizeof(FX::FXColor)));
    for (int i = 0; i < 96 * 96; ++i) pixels[i] = FXRGBA(150, 60, 40, 255);
    return new FX::FXIcon(application(), pixels, 0, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, 96, 96);
}

std::string bitmap_file(const Oxel::Model& model) {
    x::any v;
    Oxel::ObjectStack stack(&GlobalKernel);
    const_cast<Oxel::Model&>(model).GetParameterByPath(x::string("./Whitted Material/Diffuse/Bitmap Texture/Filename"),
                                                       v, &stack);
    return v.get_string().c_str();
}

// The sphere rendered through the window's render command at 32 x 24, lit by the
// headlight the command offers for a scene without light: the mean red and green of
// the pixels that are not the (black) background.
void render_sphere(dMainFrame& w, float& red, float& green, std::size_t& lit) {
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    x::iconnector_cast<Oxel::Light>(scene.lights[0])->enabled = false;
    scene.EditGlobalSettings()->backgroundType = Oxel::background_color;
    ASSERT_TRUE(w.BuildCameraList());
    ASSERT_FALSE(scene.activeCamera.empty());
    scene.activeCamera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);
    BoxAnswerer boxes([](const std::string&) -> FX::FXSelector { return FX::FXMessageBox::ID_CLICKED_YES; });
    ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
    ASSERT_TRUE(pump_until([] { return !renderStarted; }));
    const x::float_image& picture = Oxel::RenderImage;
    ASSERT_TRUE(picture.has_pixels());
    double r = 0, g = 0;
    lit = 0;
    for (std::size_t i = 0; i < picture.element_count(); ++i) {
        const auto& p = picture.pixels()[i];
        if (p.r + p.g + p.b <= 0) continue;
        r += p.r;
        g += p.g;
        ++lit;
    }
    red = lit ? float(r / lit) : 0;
    green = lit ? float(g / lit) : 0;
}

TEST(GuiLibraryFiles, ATexturedEntryKeepsItsBitmapThroughRestartSaveExportAndImport) {
    NEED_DISPLAY();
    ScratchFolder folder;
    const std::string source = folder / "bricks.bmp";
    ASSERT_EQ(std::system(("cp '" + std::string(OXEL_EXAMPLES) + "/textures/bricks.bmp' '" + source + "'").c_str()), 0);
    std::string root;
    {
        Workshop w(folder);
        root = w.root;
        copy_default(w.root);
        ASSERT_TRUE(w.library->OpenLibraryFile(xs(w.root + "Default/Default.xml"), true));
        w.library->AddLibraryMaterial(bitmap_model("Brick Glossy", source), plain_icon(), true);
        ASSERT_FALSE(w.library->SaveCurrentLibrary());
        EXPECT_EQ(slurp(w.root + "Default/bricks.bmp"), slurp(source));
    }
    // The original goes: from now on only the library's copy can serve.
    ASSERT_EQ(::unlink(source.c_str()), 0);
    const std::string document = root + "Default/Default.xml";
    {
        // A new start: Open > Default, delete another entry, Save.
        GlobalKernel = Oxel::Kernel();
        Workshop w(folder);
        // Opened while another scene is the kernel's active one (as while the
        // material editor's preview shows its own), edited and saved over the user's.
        const x::iconnector<Oxel::Scene> user = *GlobalKernel.GetActiveSceneHandle();
        GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        ASSERT_TRUE(w.library->OpenLibraryFile(xs(document), true));
        GlobalKernel.SetActiveScene(user);
        delete_entry(*w.library, "Moss");
        ASSERT_FALSE(w.library->SaveCurrentLibrary());
        const std::string saved = slurp(document);
        EXPECT_EQ(saved.find("[Unknown]"), std::string::npos);
        EXPECT_NE(saved.find(root + "Default/bricks.bmp\""), std::string::npos) << saved;
        // Exported: what an import needs, and no index scene.
        ASSERT_TRUE(ExportLibraryArchive(nullptr, xs(w.root), xs(document), xs(folder / "Walls"), 0));
        EXPECT_EQ(archive_entries(folder / "Walls.mat.zip"),
                  (std::vector<std::string>{"Default.names", "Default.previews", "Default.xml", "bricks.bmp"}));
        // Installed as "Walls" and the old library removed, so that nothing is read
        // from its folder.
        ASSERT_TRUE(ImportLibraryArchive(nullptr, xs(w.root), xs(folder / "Walls.mat.zip"), library_materials));
        ASSERT_TRUE(DeleteLibraryFolder(xs(w.root), xs(document)));
    }
    {
        GlobalKernel = Oxel::Kernel();
        Workshop w(folder);
        EXPECT_TRUE(exists(w.root + "Walls/bricks.bmp"));
        EXPECT_TRUE(exists(w.root + "Walls/Walls.5.xml"));
        x::iconnector<Oxel::Model> sphere = selected_sphere(*w.f.window);
        ASSERT_EQ(apply_from_tree(*w.f.window, "Walls", "Brick Glossy"), 1);
        EXPECT_EQ(bitmap_file(*sphere), w.root + "Walls/bricks.bmp");
        float red = 0, green = 0;
        std::size_t lit = 0;
        render_sphere(*w.f.window, red, green, lit);
        // The bricks are red: a sphere that lost its bitmap renders black.
        EXPECT_GT(lit, 20u);
        EXPECT_GT(red, 0.02f);
        EXPECT_GT(red, 1.3f * green);
        screenshot("textured_sphere");
    }
}

}  // namespace
