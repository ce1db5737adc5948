// "Advanced Options" on a display: the tree an engine kernel gives, the value list
// and its editing, the context menus with the object clipboard, and the refusals
// (a cycle, a busy application), driven as a person does it: the pointer moved
// over a row and its button pressed through the X server, the dialogs it opens
// answered with keys.
#include "Interface/scene/advanced_options.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/shell/workers.h"
#include "core/kinds/render/camera.h"
#include "core/object/objectstack.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "recording_log.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// An engine object made to measure: commands, typed parameters (with choices),
// named children, as the test sets them; it records the commands it ran and says
// when it is destroyed.
class TreeProbe : public Oxel::Object {
public:
    explicit TreeProbe(int moduleType = Oxel::type_ray_tracer) : type(moduleType) {}
    TreeProbe(const TreeProbe& other) : Oxel::Object(other), type(other.type), commands(other.commands),
                                        values(other.values), choices(other.choices), children(other.children) {}
    ~TreeProbe() override {
        if (destroyed) *destroyed = true;
    }
    int GetModuleType() const override { return type; }
    x::string GetModuleName() const override { return x::string("Tree Probe"); }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new TreeProbe(*this)); }
    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override { return commands; }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        executed.push_back(command.c_str());
        return true;
    }
    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        for (const auto& v : values) names.push_back(x::string(v.first.c_str()));
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        const x::any* v = find(name.c_str());
        if (!v) return false;
        value = *v;
        return true;
    }
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        x::any* v = find(name.c_str());
        if (!v || v->get_type() != value.get_type()) return false;
        *v = value;
        return true;
    }
    Oxel::ValueList GetParameterChoices(const x::string& name, Oxel::ObjectStack*) override {
        auto c = choices.find(name.c_str());
        return c == choices.end() ? Oxel::ValueList() : c->second;
    }
    unsigned GetChildCount() const override { return unsigned(children.size()); }
    Oxel::Handle GetChild(unsigned i) const override { return i < children.size() ? children[i].second : Oxel::Handle(); }
    x::string GetChildName(unsigned i) const override {
        return i < children.size() ? x::string(children[i].first.c_str()) : x::string();
    }
    bool SetChild(const x::string& name, const Oxel::Handle& child, int) override {
        children.push_back({name.empty() ? std::string(child->GetName().c_str()) : std::string(name.c_str()), child});
        return true;
    }
    bool ReplaceChild(const Oxel::Handle& old, const Oxel::Handle& replacement) override {
        for (auto& c : children)
            if (c.second == old) {
                c.second = replacement;
                return true;
            }
        return false;
    }

    x::any* find(const std::string& name) {
        for (auto& v : values)
            if (v.first == name) return &v.second;
        return nullptr;
    }

    int type;
    Oxel::StringList commands;
    std::vector<std::pair<std::string, x::any>> values;
    std::map<std::string, Oxel::ValueList> choices;
    std::vector<std::pair<std::string, Oxel::Handle>> children;
    std::vector<std::string> executed;
    bool* destroyed = nullptr;
};

x::iconnector<TreeProbe> probe(const char* name, int type = Oxel::type_ray_tracer) {
    auto p = x::iconnector<TreeProbe>::owning(new TreeProbe(type));
    if (name) p->SetName(x::string(name));
    return p;
}

struct TestHost : AdvancedOptionsHost {
    Oxel::Kernel* kernel = nullptr;
    bool busy = false;
    FX::FXString folder;
    Oxel::Kernel* GetKernel() override { return kernel; }
    bool IsBusy() override { return busy; }
    FX::FXString GetFileFolder() override { return folder; }
    void SetFileFolder(const FX::FXString& f) override { folder = f; }
};

std::vector<std::string> labels(const FX::FXTreeItem* parent) {
    std::vector<std::string> out;
    for (const FX::FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
        out.push_back(c->getText().text());
    return out;
}

FX::FXTreeItem* child(FX::FXTreeItem* parent, const std::string& label) {
    for (FX::FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext())
        if (label == c->getText().text()) return c;
    return nullptr;
}

// The dialog over a kernel of the test's, shown beside an owner window, and what
// a test does with a dialog.
struct DialogFixture {
    DialogFixture() {
        owner.create();
        owner.show(FX::PLACEMENT_SCREEN);
        log = new RecordingLog;
        kernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
        host.kernel = &kernel;
    }
    dAdvancedOptions& open() {
        dialog.reset(new dAdvancedOptions(&owner, host));
        dialog->create();
        dialog->show(FX::PLACEMENT_OWNER);
        settle();
        d = dialog.get();
        return *dialog;
    }
    FX::FXTreeItem* root() const { return d->tree->getFirstItem(); }
    // Selects the item as a click does: the value list shows it.
    void select(FX::FXTreeItem* item) {
        ASSERT_TRUE(item);
        d->tree->makeItemVisible(item);
        d->tree->setCurrentItem(item, true);
        d->tree->selectItem(item, true);
        settle();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < d->valueList->getNumItems(); ++i) out.push_back(d->valueList->getItemText(i).text());
        return out;
    }
    int row(const std::string& name) const {
        for (int i = 0; i < d->valueList->getNumItems(); ++i)
            if (dAdvancedOptions::RowParameterName(d->valueList->getItemText(i)) == name.c_str()) return i;
        return -1;
    }
    std::string value(const std::string& name) const {
        const int r = row(name);
        return r < 0 ? "(no row)" : dAdvancedOptions::RowValueText(d->valueList->getItemText(r)).c_str();
    }
    FX::FXIcon* icon(const std::string& name) const {
        const int r = row(name);
        return r < 0 ? nullptr : d->valueList->getItemMiniIcon(r);
    }
    // The pointer over a row, for the handlers that read it.
    void point_at_row(const std::string& name) {
        const int r = row(name);
        ASSERT_GE(r, 0) << name;
        d->valueList->makeItemVisible(r);
        settle();
        const int y = gui_input::row_y(d->valueList, 30, [&](int x, int y) { return d->valueList->getItemAt(x, y) == r; });
        ASSERT_GE(y, 0) << name;
        gui_input::point_at(d->valueList, 30, y + 2);
    }
    // A right press on a row through the server; whatever it opens, the steps answer.
    void right_click_row(const std::string& name) {
        point_at_row(name);
        int x = 0, y = 0;
        FX::FXuint buttons = 0;
        d->valueList->getCursorPosition(x, y, buttons);
        gui_input::click(d->valueList, x, y, Button3);
        settle();
    }
    long double_click_row(const std::string& name) {
        point_at_row(name);
        return d->handle(d->valueList, FXSEL(FX::SEL_DOUBLECLICKED, dAdvancedOptions::ID_VALUES),
                              reinterpret_cast<void*>(FX::FXival(row(name))));
    }
    // A right press on a tree item through the server (its menu answered by steps).
    void right_click_item(FX::FXTreeItem* item) {
        ASSERT_TRUE(item);
        d->tree->makeItemVisible(item);
        settle();
        const int y = gui_input::row_y(d->tree, 60, [&](int x, int y) { return d->tree->getItemAt(x, y) == item; });
        ASSERT_GE(y, 0);
        gui_input::click(d->tree, 60, y + 2, Button3);
        settle();
    }
    // The menu a right press on the item shows, by its entries' texts.
    std::vector<std::string> menu_of(FX::FXTreeItem* item) {
        std::vector<std::string> entries;
        ModalSteps steps({[&](FX::FXWindow* menu) {
            for (FX::FXWindow* c = menu->getFirst(); c; c = c->getNext())
                if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c)) entries.push_back(command->getText().text());
                else if (dynamic_cast<FX::FXMenuSeparator*>(c)) entries.push_back("--");
            ModalSteps::end(menu, false);
        }});
        right_click_item(item);
        EXPECT_EQ(steps.unexpected, 0);
        return entries;
    }
    // A right press on the item, and the menu entry of that text chosen.
    void choose(FX::FXTreeItem* item, const std::string& entry, std::vector<ModalSteps::Step> then = {}) {
        std::vector<ModalSteps::Step> all{[entry](FX::FXWindow* menu) {
            EXPECT_TRUE(ModalSteps::choose(menu, entry)) << entry;
        }};
        all.insert(all.end(), then.begin(), then.end());
        ModalSteps steps(all);
        right_click_item(item);
        EXPECT_TRUE(steps.done()) << entry;
        EXPECT_EQ(steps.unexpected, 0) << entry;
    }

    FX::FXMainWindow owner{application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200};
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
    TestHost host;
    std::unique_ptr<dAdvancedOptions> dialog;
    // The dialog the helpers act on: the one open() made, or one a command opened.
    dAdvancedOptions* d = nullptr;
};

// A step that types into the "Enter Value" or "Enter Name" dialog and presses the key.
ModalSteps::Step enter(const std::string& text, KeySym finish = XK_Return, std::string* shown = nullptr) {
    return [text, finish, shown](FX::FXWindow* w) {
        auto* entry = dynamic_cast<dEnterValue*>(w);
        ASSERT_TRUE(entry) << ModalSteps::title(w);
        if (shown) *shown = entry->GetValue().text();
        gui_input::key(w, XK_a, ControlMask);
        gui_input::type(w, text);
        gui_input::key(w, finish);
    };
}

// A step that records a message box's title and texts and presses its button.
ModalSteps::Step box(std::string* seen) {
    return [seen](FX::FXWindow* w) {
        *seen = ModalSteps::title(w) + "|" + gui_input::texts_of(w);
        w->handle(w, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr);
    };
}

}  // namespace

// The kernel's tree: "Kernel" for an unnamed kernel and one group per list, each
// present when empty; "./A/B/x" makes the groups A and B; a child named like a
// group is the child's item; "./" reads "[No Name]"; an object held twice shows twice.
TEST(GuiAdvancedOptions, KernelTreeGroupsNamesAndSharedObjects) {
    NEED_DISPLAY();
    DialogFixture f;
    auto shared = probe("Shared");
    shared->values.push_back({"Level", x::any(3)});
    auto material = probe("Material");
    material->children.push_back({"Shared", shared});
    auto unnamed = probe(nullptr);
    auto p = probe("Probe");
    p->values = {{"Width", x::any(2)}, {"./A/B/x", x::any(1.5f)}, {"./A/y", x::any("text")}, {"./Material/Color", x::any(0)}};
    p->children = {{"./Material", material}, {"./", unnamed}, {"Shared", shared}};
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(p);
    f.kernel.SetActive(Oxel::Kernel::ray_tracers, p);
    f.open();

    EXPECT_STREQ(f.root()->getText().text(), "Kernel");
    EXPECT_TRUE(f.root()->isExpanded());
    const std::vector<std::string> groups{"Interfaces", "Modellers", "Image Handlers", "Ray Tracers",
                                          "Irradiance Estimators", "Direct Light Estimators", "Environments",
                                          "Filters", "Scenes", "Libraries"};
    EXPECT_EQ(labels(f.root()), groups);
    f.kernel.SetName(x::string("Main"));
    f.open();
    EXPECT_STREQ(f.root()->getText().text(), "Main");

    FX::FXTreeItem* tracers = child(f.root(), "Ray Tracers");
    EXPECT_EQ(labels(tracers), std::vector<std::string>{"Probe"});
    f.select(tracers);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"Probe\tActive"}) << "the kernel's ./Ray Tracers/Active";
    EXPECT_EQ(f.dialog->GetItemPath(tracers), x::string("./Ray Tracers/"));

    FX::FXTreeItem* item = child(tracers, "Probe");
    EXPECT_EQ(labels(item), (std::vector<std::string>{"A", "Material", "[No Name]", "Shared"}));
    f.select(item);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"2\tWidth"});
    FX::FXTreeItem* a = child(item, "A");
    EXPECT_EQ(labels(a), std::vector<std::string>{"B"});
    f.select(a);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"text\ty"});
    FX::FXTreeItem* b = child(a, "B");
    EXPECT_EQ(f.dialog->GetItemPath(b), x::string("./A/B/"));
    f.select(b);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"1.5\tx"});
    EXPECT_TRUE(f.dialog->IsObjectItem(child(item, "Material")));
    EXPECT_FALSE(f.dialog->IsObjectItem(a));
    // The shared object under the probe and under its material, each with its rows.
    EXPECT_EQ(labels(child(item, "Material")), std::vector<std::string>{"Shared"});
    for (FX::FXTreeItem* s : {child(item, "Shared"), child(child(item, "Material"), "Shared")}) {
        ASSERT_TRUE(s);
        EXPECT_EQ(dAdvancedOptions::ItemHandle(s)->get(), shared.get());
        f.select(s);
        EXPECT_EQ(f.rows(), std::vector<std::string>{"3\tLevel"});
    }
    // A group refreshed is found again, opened and shown.
    f.dialog->currentItem = b;
    FX::FXTreeItem* again = f.dialog->RefreshItem(b, f.dialog->GetItemPath(b));
    ASSERT_TRUE(again);
    EXPECT_EQ(f.dialog->GetItemPath(again), x::string("./A/B/"));
    EXPECT_EQ(f.dialog->currentItem, again);
    EXPECT_TRUE(again->isSelected());
    EXPECT_TRUE(again->getParent()->isExpanded());
    EXPECT_EQ(f.rows(), std::vector<std::string>{"1.5\tx"});
}

// The value list: each type's text and icon; a Boolean toggles on every right
// press and ignores a typed "On"; numbers, texts, colours and frames typed in; a
// colour opens the colour dialog at its 0..255 values; choices and Set File from
// the row's menu; non-finite colours and frames refused.
TEST(GuiAdvancedOptions, ValuesShownToggledTypedAndChosen) {
    NEED_DISPLAY();
    DialogFixture f;
    auto p = probe("Probe");
    p->values = {{"Shadows", x::any(true)},
                 {"Count", x::any(3)},
                 {"Scale", x::any(1.5f)},
                 {"Mode", x::any("Fast")},
                 {"Path", x::any("none")},
                 {"Image", x::any::file(x::string("a.png"))},
                 {"Colour", x::any(x::rgb_triple{1.5f, 0.5f, -1.0f})},
                 {"Frame", x::any(x::transform())},
                 {"Object", x::any::pointer(nullptr)}};
    p->choices["Mode"] = Oxel::ValueList();
    p->choices["Mode"].push_back(x::any("Fast"));
    p->choices["Mode"].push_back(x::any("Slow"));
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(p);
    dAdvancedOptions& d = f.open();
    f.select(child(child(f.root(), "Ray Tracers"), "Probe"));

    const struct {
        const char* name;
        const char* text;
        FX::FXIcon* icon;
    } shown[] = {{"Shadows", "on", d.onIcon},           {"Count", "3", d.editIcon},
                 {"Scale", "1.5", d.editIcon},          {"Mode", "Fast", d.choiceIcon},
                 {"Path", "none", d.editIcon},          {"Image", "a.png", d.editIcon},
                 {"Colour", "1.5:0.5:-1", d.colorIcon}, {"Frame", "1 0 0 0 0 1 0 0 0 0 1 0 ", d.transformIcon},
                 {"Object", "[Unknown]", d.otherTypeIcon}};
    for (const auto& s : shown) {
        EXPECT_EQ(f.value(s.name), s.text) << s.name;
        EXPECT_EQ(f.icon(s.name), s.icon) << s.name;
    }

    // A Boolean: each right press toggles it; "On" typed changes nothing.
    f.right_click_row("Shadows");
    EXPECT_FALSE(p->find("Shadows")->get_bool());
    EXPECT_EQ(f.value("Shadows"), "off");
    EXPECT_EQ(f.icon("Shadows"), d.offIcon);
    f.right_click_row("Shadows");
    EXPECT_TRUE(p->find("Shadows")->get_bool());
    EXPECT_EQ(f.value("Shadows"), "on");
    {
        std::string start;
        {
            ModalSteps steps({enter("On", XK_Return, &start)});
            EXPECT_EQ(f.double_click_row("Shadows"), 0);
        }
        EXPECT_EQ(start, "on");
        EXPECT_TRUE(p->find("Shadows")->get_bool());
        ModalSteps off({enter("off")});
        EXPECT_EQ(f.double_click_row("Shadows"), 1);
        EXPECT_FALSE(p->find("Shadows")->get_bool());
        EXPECT_EQ(f.icon("Shadows"), d.offIcon);
    }

    // Typed texts as their types read them.
    const struct {
        const char* name;
        const char* typed;
        const char* row;
        long handled;
    } typed[] = {{"Count", "12abc", "12", 1},    {"Count", "x", "0", 1},        {"Scale", "2.25", "2.25", 1},
                 {"Scale", "nan", "0", 0},       {"Scale", "1e60", "0", 0},     {"Path", "/data/p q", "/data/p q", 1},
                 {"Image", "b.png", "b.png", 1}, {"Colour", "0.25:1:2", "0.25:1:2", 1}};
    for (const auto& t : typed) {
        ModalSteps steps({enter(t.typed)});
        EXPECT_EQ(f.double_click_row(t.name), t.handled) << t.name << " " << t.typed;
        if (t.handled) {
            EXPECT_EQ(f.value(t.name), t.row) << t.name << " " << t.typed;
        }
    }
    EXPECT_EQ(p->find("Count")->get_integer(), 0);
    EXPECT_EQ(p->find("Scale")->get_real(), 2.25f);
    EXPECT_STREQ(p->find("Path")->get_string().c_str(), "/data/p q");
    EXPECT_EQ(p->find("Image")->get_type(), x::value_type::file);
    EXPECT_STREQ(p->find("Image")->get_file().c_str(), "b.png");
    EXPECT_EQ(p->find("Colour")->get_rgb(), (x::rgb_triple{0.25f, 1, 2}));
    EXPECT_NE(f.log->text.find("Error: Scale takes no value \"nan\""), std::string::npos) << f.log->text;

    // A colour that is no colour: the box, nothing changed; a non-finite one too.
    for (const char* bad : {"1:2", "nan:0:0", "0:inf:1"}) {
        std::string seen;
        ModalSteps steps({enter(bad), box(&seen)});
        EXPECT_EQ(f.double_click_row("Colour"), 0) << bad;
        EXPECT_EQ(seen, "Error|Error parsing color. Please enter a color in the form 'red:green:blue'|OK") << bad;
        EXPECT_EQ(p->find("Colour")->get_rgb(), (x::rgb_triple{0.25f, 1, 2})) << bad;
    }

    // The colour dialog starts at 255, 127, 0 for 1.5:0.5:-1 (truncated, then
    // clamped), and its choice is stored as fractions of 255.
    *p->find("Colour") = x::rgb_triple{1.5f, 0.5f, -1.0f};
    f.dialog->FillValueList(f.row("Colour"));
    {
        FX::FXColor start = 0;
        ModalSteps steps({[&](FX::FXWindow* w) {
            auto* colour = dynamic_cast<FX::FXColorDialog*>(w);
            ASSERT_TRUE(colour);
            EXPECT_STREQ(colour->getTitle().text(), "Select Color");
            start = colour->getRGBA();
            colour->setRGBA(FXRGBA(51, 102, 255, 255));
            ModalSteps::end(w, true);
        }});
        f.right_click_row("Colour");
        EXPECT_EQ(start, FXRGBA(255, 127, 0, 255));
        EXPECT_EQ(p->find("Colour")->get_rgb(), (x::rgb_triple{0.2f, 0.4f, 1.0f}));
        EXPECT_EQ(f.value("Colour"), "0.2:0.4:1");
    }

    // A frame of 8 numbers keeps the identity's last row; a non-finite one is refused.
    {
        {
            ModalSteps steps({enter("2 0 0 5 0 3 0 6")});
            EXPECT_EQ(f.double_click_row("Frame"), 1);
        }
        const x::transform& t = p->find("Frame")->get_transform();
        EXPECT_EQ(t.x_axis, x::vec3(2, 0, 0));
        EXPECT_EQ(t.y_axis, x::vec3(0, 3, 0));
        EXPECT_EQ(t.z_axis, x::vec3(0, 0, 1));
        EXPECT_EQ(t.origin, x::vec3(5, 6, 0));
        ModalSteps bad({enter("1 0 0 inf 0 1 0 0 0 0 1 0")});
        EXPECT_EQ(f.double_click_row("Frame"), 0);
        EXPECT_EQ(p->find("Frame")->get_transform().origin, x::vec3(5, 6, 0));
        EXPECT_NE(f.log->text.find("Error: Frame takes no frame"), std::string::npos);
    }

    // Choices: the row's menu lists them; one chosen is written.
    {
        std::vector<std::string> entries;
        ModalSteps steps({[&](FX::FXWindow* menu) {
            for (FX::FXWindow* c = menu->getFirst(); c; c = c->getNext())
                if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c)) entries.push_back(command->getText().text());
            EXPECT_TRUE(ModalSteps::choose(menu, "Slow"));
        }});
        f.right_click_row("Mode");
        EXPECT_EQ(entries, (std::vector<std::string>{"Fast", "Slow"}));
        EXPECT_STREQ(p->find("Mode")->get_string().c_str(), "Slow");
        EXPECT_EQ(f.value("Mode"), "Slow");
    }

    // Set File on a text without choices writes the chosen path as text; the
    // program's current directory stays where it was.
    {
        char here[4096];
        ASSERT_TRUE(getcwd(here, sizeof here));
        const std::string folder = std::getenv("HOME") ? std::getenv("HOME") : scratch_root();
        const std::string file = folder + "/chosen.txt";
        std::fclose(std::fopen(file.c_str(), "w"));
        f.host.folder = folder.c_str();
        std::vector<std::string> entries;
        ModalSteps steps({[&](FX::FXWindow* menu) {
                              for (FX::FXWindow* c = menu->getFirst(); c; c = c->getNext())
                                  if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c))
                                      entries.push_back(command->getText().text());
                              EXPECT_TRUE(ModalSteps::choose(menu, "Set File..."));
                          },
                          [&](FX::FXWindow* w) {
                              auto* files = dynamic_cast<FX::FXFileDialog*>(w);
                              ASSERT_TRUE(files);
                              EXPECT_STREQ(files->getTitle().text(), "Select File");
                              EXPECT_STREQ(files->getDirectory().text(), folder.c_str());
                              files->setFilename(file.c_str());
                              ModalSteps::end(w, true);
                          }});
        f.right_click_row("Path");
        EXPECT_EQ(entries, (std::vector<std::string>{"Set File...", "Set Directory..."}));
        EXPECT_EQ(p->find("Path")->get_type(), x::value_type::string);
        EXPECT_EQ(p->find("Path")->get_string().c_str(), file);
        char now[4096];
        ASSERT_TRUE(getcwd(now, sizeof now));
        EXPECT_STREQ(now, here);
        // Set Directory asks for a folder, starting where the files were chosen,
        // and writes it as text; Cancel writes nothing.
        const std::string chosen = folder + "/pictures";
        ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
        for (const bool accept : {false, true}) {
            std::string title, start;
            ModalSteps directory({[](FX::FXWindow* menu) { EXPECT_TRUE(ModalSteps::choose(menu, "Set Directory...")); },
                                  [&](FX::FXWindow* w) {
                                      auto* folders = dynamic_cast<FX::FXDirDialog*>(w);
                                      ASSERT_TRUE(folders) << ModalSteps::title(w);
                                      title = folders->getTitle().text();
                                      start = folders->getDirectory().text();
                                      folders->setDirectory(chosen.c_str());
                                      ModalSteps::end(w, accept);
                                  }});
            f.right_click_row("Path");
            EXPECT_TRUE(directory.done());
            EXPECT_EQ(directory.unexpected, 0);
            EXPECT_EQ(title, "Set Directory...");
            EXPECT_EQ(start, folder);
            EXPECT_EQ(p->find("Path")->get_string().c_str(), accept ? chosen : file) << accept;
            EXPECT_EQ(f.value("Path"), accept ? chosen : file);
        }
        EXPECT_STREQ(f.host.folder.text(), chosen.c_str());
    }
}

// The dialog closes by its button, clicked as a person does: every edit is
// already written, so the button only ends the dialog.
TEST(GuiAdvancedOptions, OkButtonCloses) {
    NEED_DISPLAY();
    DialogFixture f;
    dAdvancedOptions& d = f.open();
    FX::FXButton* ok = nullptr;
    std::function<void(FX::FXWindow*)> look = [&](FX::FXWindow* w) {
        for (FX::FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* b = dynamic_cast<FX::FXButton*>(c))
                if (b->getText() == "Ok") ok = b;
            look(c);
        }
    };
    look(&d);
    ASSERT_TRUE(ok) << "no button closes the dialog";
    d.hide();
    settle();
    ModalSteps steps({[&](FX::FXWindow* w) {
        EXPECT_EQ(w, &d);
        EXPECT_TRUE(ok->shown());
        screenshot("advanced_options");
        gui_input::click(ok, 20, 8, Button1);
    }});
    EXPECT_EQ(d.execute(FX::PLACEMENT_OWNER), 1u);
    EXPECT_TRUE(steps.done());
    EXPECT_FALSE(d.shown());
}

// The menus of the engine's own modules: a ray tracer's own commands, then the
// kernel's "Make Active" and "Remove" for it, then the clipboard entries that apply,
// Rename and Refresh; "Remove" leaves no current item; Replace across module types
// is refused with its box.
TEST(GuiAdvancedOptions, MenusOfTheKernelsModules) {
    NEED_DISPLAY();
    MainWindowFixture w;
    DialogFixture f;
    f.host.kernel = &GlobalKernel;
    x::iconnector<x::Log> saved = GlobalKernel.GetLogHandle();
    GlobalKernel.GetLogHandle() = f.kernel.GetLogHandle();
    dAdvancedOptions::Clipboard() = Oxel::Handle();
    dAdvancedOptions& d = f.open();

    EXPECT_TRUE(f.menu_of(f.root()).empty()) << "the kernel's item has no menu";
    FX::FXTreeItem* tracers = child(f.root(), "Ray Tracers");
    ASSERT_TRUE(tracers && tracers->getFirst());
    const Oxel::Handle tracer = *dAdvancedOptions::ItemHandle(tracers->getFirst());
    const std::string name = tracer->GetName().c_str();
    std::vector<std::string> group_menu;
    const Oxel::StringList add = Oxel::PathLeaves(GlobalKernel.GetCommandNames(nullptr), x::string("./Ray Tracers/"));
    for (const x::string& a : add) group_menu.push_back(a.c_str());
    ASSERT_FALSE(group_menu.empty());
    EXPECT_EQ(group_menu[0].rfind("Add ", 0), 0u);
    group_menu.insert(group_menu.end(), {"--", "Refresh"});
    EXPECT_EQ(f.menu_of(tracers), group_menu);

    std::vector<std::string> own;
    Oxel::ObjectStack stack(&GlobalKernel);
    for (const x::string& c : tracer->GetCommandNames(&stack))
        if (!Oxel::BeginsWithDotSlash(Oxel::PathText(c))) own.push_back(c.c_str());
    auto item_menu = [&](std::vector<std::string> tail) {
        std::vector<std::string> m = own;
        if (!m.empty()) m.push_back("--");
        m.insert(m.end(), {"Make Active", "Remove", "--"});
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    FX::FXTreeItem* item = child(tracers, name);
    EXPECT_EQ(f.menu_of(item), item_menu({"Copy", "Rename", "Refresh"}));
    EXPECT_EQ(d.currentItem, item);
    EXPECT_TRUE(item->isSelected());
    f.choose(item, "Copy");
    EXPECT_EQ(dAdvancedOptions::Clipboard(), tracer);
    EXPECT_EQ(f.menu_of(item), item_menu({"Copy", "Paste", "Paste Link", "Replace", "Replace Link", "Rename", "Refresh"}));
    EXPECT_EQ(f.menu_of(tracers), [&] {
        std::vector<std::string> m(group_menu.begin(), group_menu.end() - 1);
        m.insert(m.end(), {"Paste", "Paste Link", "Refresh"});
        return m;
    }());

    // Pasted into the group: a copy under a name of its own, whose menu lists the
    // kernel's commands once and whose Remove removes the copy, not the original;
    // the group stays open.
    {
        const std::size_t count = GlobalKernel.GetList(Oxel::Kernel::ray_tracers).size();
        f.choose(tracers, "Paste");
        ASSERT_EQ(GlobalKernel.GetList(Oxel::Kernel::ray_tracers).size(), count + 1);
        const Oxel::Handle pasted = GlobalKernel.GetList(Oxel::Kernel::ray_tracers)[count];
        EXPECT_EQ(std::string(pasted->GetName().c_str()), name + " 2");
        tracers = child(f.root(), "Ray Tracers");
        EXPECT_TRUE(tracers->isExpanded());
        FX::FXTreeItem* copy_item = child(tracers, name + " 2");
        ASSERT_TRUE(copy_item) << ::testing::PrintToString(labels(tracers));
        EXPECT_EQ(f.menu_of(copy_item),
                  item_menu({"Copy", "Paste", "Paste Link", "Replace", "Replace Link", "Rename", "Refresh"}));
        f.choose(copy_item, "Remove");
        GlobalKernel.Compact();
        const x::array<Oxel::Handle>& left = GlobalKernel.GetList(Oxel::Kernel::ray_tracers);
        EXPECT_EQ(left.size(), count);
        EXPECT_NE(std::find(left.begin(), left.end(), tracer), left.end()) << "the original was removed";
        EXPECT_EQ(std::find(left.begin(), left.end(), pasted), left.end());
        tracers = child(f.root(), "Ray Tracers");
        EXPECT_TRUE(tracers->isExpanded());
        item = child(tracers, name);
        ASSERT_TRUE(item);
    }

    // An image handler in the clipboard: no Replace on a ray tracer, and the command
    // itself refused with its box.
    FX::FXTreeItem* handlers = child(f.root(), "Image Handlers");
    ASSERT_TRUE(handlers && handlers->getFirst());
    f.choose(handlers->getFirst(), "Copy");
    EXPECT_EQ(f.menu_of(item), item_menu({"Copy", "Paste", "Paste Link", "Rename", "Refresh"}));
    {
        std::string seen;
        ModalSteps steps({box(&seen)});
        EXPECT_EQ(d.handle(&d, FXSEL(FX::SEL_COMMAND, dAdvancedOptions::ID_REPLACE), nullptr), 0);
        EXPECT_EQ(seen, "Error|Can not make equal because of different object types.|OK");
        EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::ray_tracers)[0], tracer);
    }

    // Remove: the kernel's list loses the tracer, the group is rebuilt, nothing is
    // current and the value list is empty.
    const std::size_t before = GlobalKernel.GetList(Oxel::Kernel::ray_tracers).size();
    f.choose(item, "Remove");
    tracers = child(f.root(), "Ray Tracers");
    EXPECT_EQ(labels(tracers).size(), before - 1);
    EXPECT_EQ(d.currentItem, nullptr);
    EXPECT_EQ(d.valueList->getNumItems(), 0);
    GlobalKernel.Compact();
    for (const Oxel::Handle& h : GlobalKernel.GetList(Oxel::Kernel::ray_tracers)) EXPECT_NE(h, tracer);

    // Rename: Escape keeps the name; a name entered is the item's new label.
    FX::FXTreeItem* handler = child(f.root(), "Image Handlers")->getFirst();
    const Oxel::Handle image_handler = *dAdvancedOptions::ItemHandle(handler);
    const x::string old_name = image_handler->GetName();
    f.choose(handler, "Rename", {enter("Pictures", XK_Escape)});
    EXPECT_EQ(image_handler->GetName(), old_name);
    f.choose(handler, "Rename", {enter("Pictures")});
    EXPECT_STREQ(image_handler->GetName().c_str(), "Pictures");
    EXPECT_STREQ(handler->getText().text(), "Pictures");
    dAdvancedOptions::Clipboard() = Oxel::Handle();
    GlobalKernel.GetLogHandle() = saved;
}

// The clipboard: Paste adds an independent copy, Paste Link the object itself;
// a paste that would make an object its own descendant is refused (a scene below
// its own model, a model below its own sub-model), and a cycle made by code is
// shown once and not followed.
TEST(GuiAdvancedOptions, ClipboardCopiesLinksAndRefusesCycles) {
    NEED_DISPLAY();
    DialogFixture f;
    dAdvancedOptions::Clipboard() = Oxel::Handle();
    auto p = probe("Probe");
    p->values = {{"Level", x::any(1)}};
    auto holder = probe("Holder");
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(p);
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(holder);
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->SetName(x::string("Room"));
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string("Table"));
    auto leg = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    leg->SetName(x::string("Leg"));
    model->subModels.push_back(leg);
    scene->models.push_back(model);
    f.kernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    f.open();

    FX::FXTreeItem* tracers = child(f.root(), "Ray Tracers");
    f.choose(child(tracers, "Probe"), "Copy");
    f.choose(child(f.root(), "Ray Tracers"), "Paste");
    ASSERT_EQ(f.kernel.GetList(Oxel::Kernel::ray_tracers).size(), 3u);
    const Oxel::Handle copy = f.kernel.GetList(Oxel::Kernel::ray_tracers)[2];
    EXPECT_NE(copy, Oxel::Handle(p));
    EXPECT_EQ(labels(child(f.root(), "Ray Tracers")), (std::vector<std::string>{"Probe", "Holder", "Probe 2"}));
    EXPECT_TRUE(child(f.root(), "Ray Tracers")->isExpanded()) << "the group the copy went into stays open";
    EXPECT_STREQ(copy->GetName().c_str(), "Probe 2");
    EXPECT_STREQ(p->GetName().c_str(), "Probe");
    // A second copy takes the next free number.
    f.choose(child(f.root(), "Ray Tracers"), "Paste");
    EXPECT_EQ(labels(child(f.root(), "Ray Tracers")),
              (std::vector<std::string>{"Probe", "Holder", "Probe 2", "Probe 3"}));
    f.kernel.GetList(Oxel::Kernel::ray_tracers).erase(3, 1);
    f.dialog->RefreshItem(child(f.root(), "Ray Tracers"), x::string("./Ray Tracers/"));
    dynamic_cast<TreeProbe*>(copy.get())->find("Level")->operator=(7);
    EXPECT_EQ(p->find("Level")->get_integer(), 1) << "the copy is the copy's own";
    // Paste Link on another object: the same object below it.
    f.choose(child(child(f.root(), "Ray Tracers"), "Holder"), "Paste Link");
    ASSERT_EQ(holder->children.size(), 1u);
    EXPECT_EQ(holder->children[0].second, Oxel::Handle(p));
    EXPECT_EQ(labels(child(child(f.root(), "Ray Tracers"), "Holder")), std::vector<std::string>{"Probe"});
    *p->find("Level") = 5;
    EXPECT_EQ(dynamic_cast<TreeProbe*>(holder->children[0].second.get())->find("Level")->get_integer(), 5);

    // The holder below the probe it holds: refused, by either paste, nothing changed.
    f.choose(child(child(f.root(), "Ray Tracers"), "Holder"), "Copy");
    for (const char* paste : {"Paste Link", "Paste"}) {
        std::string seen;
        f.log->text.clear();
        f.choose(child(child(child(f.root(), "Ray Tracers"), "Holder"), "Probe"), paste, {box(&seen)});
        EXPECT_EQ(seen, "Error|Failed on pasting object.|OK") << paste;
        EXPECT_TRUE(p->children.empty()) << paste;
        EXPECT_NE(f.log->text.find("Error: \"Holder\" can not go below \"Probe\", which it holds itself"),
                  std::string::npos)
            << f.log->text;
    }

    // The scene into its own model, the table below its own leg: refused.
    auto scene_items = [&] { return child(child(f.root(), "Scenes"), "Room"); };
    FX::FXTreeItem* room = scene_items();
    ASSERT_TRUE(room);
    f.choose(room, "Copy");
    auto model_item = [&] {
        FX::FXTreeItem* models = child(scene_items(), "Models");
        return models ? child(models, "Table") : nullptr;
    };
    ASSERT_TRUE(model_item()) << ::testing::PrintToString(labels(scene_items()));
    for (const char* paste : {"Paste Link", "Paste"}) {
        std::string seen;
        f.choose(model_item(), paste, {box(&seen)});
        EXPECT_EQ(seen, "Error|Failed on pasting object.|OK") << paste;
    }
    f.choose(model_item(), "Copy");
    ASSERT_TRUE(child(model_item(), "Leg"));
    for (const char* paste : {"Paste Link", "Paste"}) {
        std::string seen;
        f.choose(child(model_item(), "Leg"), paste, {box(&seen)});
        EXPECT_EQ(seen, "Error|Failed on pasting object.|OK") << paste;
        EXPECT_TRUE(leg->subModels.empty()) << paste;
    }
    EXPECT_EQ(model->subModels.size(), 1u);

    // A cycle made behind the dialog's back (as a script could): the leg holds the
    // table again. The tree shows the table below the leg and stops there.
    leg->subModels.push_back(model);
    FX::FXTreeItem* again = f.dialog->RefreshItem(scene_items(), x::string());
    ASSERT_TRUE(again);
    FX::FXTreeItem* inner = child(child(model_item(), "Leg"), "Table");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->getFirst(), nullptr) << "an object below itself is not opened again";
    leg->subModels = x::array<Oxel::Handle>();
    dAdvancedOptions::Clipboard() = Oxel::Handle();
}

// While the host is busy the values are shown but nothing is written: no typed
// value, toggle, colour, choice or file, command, list command, paste, replace or
// rename; each refusal is logged.
TEST(GuiAdvancedOptions, NothingChangesWhileBusy) {
    NEED_DISPLAY();
    DialogFixture f;
    auto p = probe("Probe");
    p->values = {{"Shadows", x::any(true)}, {"Count", x::any(3)}, {"Colour", x::any(x::rgb_triple{1, 1, 1})},
                 {"Mode", x::any("Fast")}, {"Path", x::any("none")}};
    p->choices["Mode"].push_back(x::any("Slow"));
    p->commands.push_back(x::string("Reset"));
    auto other = probe("Other");
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(p);
    f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(other);
    f.open();
    FX::FXTreeItem* item = child(child(f.root(), "Ray Tracers"), "Probe");
    f.choose(child(child(f.root(), "Ray Tracers"), "Other"), "Copy");
    f.select(item);
    f.host.busy = true;

    // The first refusal says why in a box; the others only in the log.
    std::string said;
    ModalSteps none({[&](FX::FXWindow* box) {
        said = gui_input::texts_of(box);
        ModalSteps::end(box, true);
    }});
    EXPECT_EQ(f.double_click_row("Count"), 0);
    EXPECT_NE(said.find("Advanced Options change nothing while a scene loads, a render or a script runs"),
              std::string::npos)
        << said;
    f.right_click_row("Shadows");
    f.right_click_row("Colour");
    EXPECT_EQ(f.value("Shadows"), "on");
    EXPECT_EQ(f.value("Count"), "3");
    {
        ModalSteps choice({[](FX::FXWindow* menu) { EXPECT_TRUE(ModalSteps::choose(menu, "Slow")); }});
        f.right_click_row("Mode");
        ModalSteps file({[](FX::FXWindow* menu) { EXPECT_TRUE(ModalSteps::choose(menu, "Set File...")); }});
        f.right_click_row("Path");
    }
    for (const char* entry : {"Reset", "Remove", "Paste", "Paste Link", "Replace", "Replace Link", "Rename"})
        f.choose(child(child(f.root(), "Ray Tracers"), "Probe"), entry);
    EXPECT_EQ(none.unexpected, 0) << "a dialog opened";
    EXPECT_TRUE(p->find("Shadows")->get_bool());
    EXPECT_EQ(p->find("Count")->get_integer(), 3);
    EXPECT_EQ(p->find("Colour")->get_rgb(), (x::rgb_triple{1, 1, 1}));
    EXPECT_STREQ(p->find("Mode")->get_string().c_str(), "Fast");
    EXPECT_STREQ(p->find("Path")->get_string().c_str(), "none");
    EXPECT_TRUE(p->executed.empty());
    EXPECT_TRUE(p->children.empty());
    EXPECT_STREQ(p->GetName().c_str(), "Probe");
    ASSERT_EQ(f.kernel.GetList(Oxel::Kernel::ray_tracers).size(), 2u);
    EXPECT_EQ(f.kernel.GetList(Oxel::Kernel::ray_tracers)[0], Oxel::Handle(p));
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = f.log->text.find("Warning: Advanced Options change nothing", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 12u) << f.log->text;

    // Idle again: the same command goes through.
    f.host.busy = false;
    f.choose(child(child(f.root(), "Ray Tracers"), "Probe"), "Reset");
    EXPECT_EQ(p->executed, std::vector<std::string>{"Reset"});
}

// An item keeps its object alive: removed from the engine behind the dialog's back,
// the object stays until its item goes with a refresh.
TEST(GuiAdvancedOptions, ItemsHoldTheirObjects) {
    NEED_DISPLAY();
    DialogFixture f;
    bool destroyed = false;
    {
        auto p = probe("Probe");
        p->destroyed = &destroyed;
        p->values = {{"Level", x::any(1)}};
        f.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(p);
    }
    f.open();
    FX::FXTreeItem* item = child(child(f.root(), "Ray Tracers"), "Probe");
    f.select(item);
    f.kernel.GetList(Oxel::Kernel::ray_tracers) = x::array<Oxel::Handle>();
    EXPECT_FALSE(destroyed) << "the item holds the object";
    f.dialog->FillValueList(0);
    EXPECT_EQ(f.rows(), std::vector<std::string>{"1\tLevel"});
    FX::FXTreeItem* tracers = child(f.root(), "Ray Tracers");
    f.dialog->currentItem = tracers;
    f.dialog->handle(f.dialog.get(), FXSEL(FX::SEL_COMMAND, dAdvancedOptions::ID_REFRESH), nullptr);
    EXPECT_TRUE(labels(child(f.root(), "Ray Tracers")).empty());
    EXPECT_TRUE(destroyed) << "the refresh let it go";
}

// A kernel with 10,000 models and 1,000 lights: the tree is filled in less than ten
// times what a plain walk over the same objects, asking them the same questions,
// takes in the same test.
TEST(GuiAdvancedOptions, LargeSceneFillsAsFastAsAWalk) {
    NEED_DISPLAY();
    MainWindowFixture w;
    DialogFixture f;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    // One material for all, with its texture: shown below every model.
    const x::iconnector<Oxel::Material> material = Oxel::NewDiffuseMaterial();
    material->SetChild(x::string("./Reflectance/"), Oxel::NewConstantTexture(x::shading_color(0.8f, 0.8f, 0.8f)),
                       Oxel::type_texture);
    for (int i = 0; i < 10000; ++i) {
        auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        model->SetName(x::string(("Model " + std::to_string(i)).c_str()));
        model->surface = new_module("Sphere", Oxel::type_surface);
        model->material = material;
        scene->models.push_back(model);
    }
    for (int i = 0; i < 1000; ++i) {
        auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
        light->SetName(x::string(("Light " + std::to_string(i)).c_str()));
        light->emittance = new_module("Omni Light", Oxel::type_emittance);
        scene->lights.push_back(light);
    }
    f.kernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    Oxel::ObjectStack stack(&f.kernel);

    std::size_t visited = 0;
    std::function<void(Oxel::Object&)> walk = [&](Oxel::Object& o) {
        ++visited;
        const Oxel::StringList commands = o.GetCommandNames(&stack);
        const Oxel::StringList parameters = o.GetParameterNames(&stack);
        const Oxel::StringList names = o.GetChildNames();
        const x::array<Oxel::Handle> children = o.GetChildren();
        for (const Oxel::Handle& c : children)
            if (!c.empty()) walk(*c.get());
    };
    // The processor time of this thread (a loaded machine stretches wall time, not
    // this), the best of five runs of each, taken in turns.
    auto thread_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    auto timed = [&](auto&& run, double& best) {
        const double start = thread_seconds();
        run();
        best = std::min(best, thread_seconds() - start);
    };
    f.open();
    std::size_t items = 0;
    double walked = 1e9, filled = 1e9;
    std::function<std::size_t(FX::FXTreeItem*)> count = [&](FX::FXTreeItem* i) {
        std::size_t n = 1;
        for (FX::FXTreeItem* c = i->getFirst(); c; c = c->getNext()) n += count(c);
        return n;
    };
    for (int round = 0; round < 5; ++round) {
        timed(
            [&] {
                visited = 0;
                walk(f.kernel);
            },
            walked);
        timed(
            [&] {
                f.dialog->RebuildTree();
                items = count(f.root());
            },
            filled);
    }
    std::printf("%zu objects walked in %.3f s; %zu items filled in %.3f s (%.1f times; thread time)\n", visited,
                walked, items, filled, filled / walked);
    EXPECT_GT(visited, 42000u);
    EXPECT_GT(items, visited);
    EXPECT_LT(filled, 10 * walked);
}

// Settings > Advanced on the main window: the dialog over the program's kernel,
// after which the viewer and the scene tree show the scene again. During a render
// it shows the scene but writes nothing, and the render's picture is the one a
// render without the attempts gives.
TEST(GuiAdvancedOptions, SettingsAdvancedAndARunningRender) {
    NEED_DISPLAY();
    MainWindowFixture w;
    dMainFrame& window = *w.window;
    FX::FXMenuCommand* advanced = nullptr;
    for (FX::FXWindow* c = window.settingsMenu->getFirst(); c; c = c->getNext())
        if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c)) advanced = command;
    ASSERT_TRUE(advanced);
    EXPECT_STREQ(advanced->getText().text(), "Advanced...");
    EXPECT_EQ(advanced->getSelector(), FX::FXSelector(dMainFrame::ID_ADVANCED_SETTINGS));

    // A lit sphere, seen at 32 x 24 from the view's camera.
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    scene->SetName(x::string("Lit"));
    auto light = x::iconnector_cast<Oxel::Light>(scene->lights[0]);
    light->SetName(x::string("Lamp"));
    light->emittance->SetParameter(x::string("Attenuation"), x::any("None"), nullptr);
    light->emittance->SetChild(x::string("./Radiance/"), Oxel::NewConstantTexture(x::shading_color(1, 1, 1)),
                               Oxel::type_texture);
    show_scene(&window, scene);
    window.viewer->FitView(false);
    ASSERT_TRUE(window.BuildCameraList());
    // The lamp where the view's camera is, so that it lights what the camera sees.
    auto* camera = dynamic_cast<Oxel::Camera*>(scene->activeCamera.get());
    ASSERT_TRUE(camera);
    light->frame.origin = camera->GetFrameConst().origin;
    scene->activeCamera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);

    // Idle: the dialog opens over the program's kernel; closed, the window is refreshed.
    DialogFixture f;
    {
        ModalSteps steps({[&](FX::FXWindow* top) {
            f.d = dynamic_cast<dAdvancedOptions*>(top);
            ASSERT_TRUE(f.d);
            EXPECT_STREQ(f.d->getTitle().text(), "Advanced Options");
            EXPECT_TRUE(child(child(f.root(), "Scenes"), "Lit"));
            ModalSteps::end(top, false);
        }});
        window.sceneTree->clearItems();
        EXPECT_EQ(advanced->getTarget()->handle(advanced, FXSEL(FX::SEL_COMMAND, advanced->getSelector()), nullptr), 1);
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(window.sceneTree->getNumItems(), 1) << "the tree shows the scene again";
    }

    auto render = [&](const std::function<void()>& during) {
        {
            // The render's set-up waits for the values the scene's readers hold: while
            // this hold lasts, the render runs and has not read its scene.
            const SceneValuesHold hold;
            // The lit scene asks nothing: a question would be cancelled and counted.
            ModalSteps no_question(std::vector<ModalSteps::Step>{});
            EXPECT_EQ(window.handle(&window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
            EXPECT_EQ(no_question.unexpected, 0) << ::testing::PrintToString(no_question.seen);
            EXPECT_TRUE(IsApplicationBusy());
            during();
        }
        EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
        const x::float_image& image = Oxel::RenderImage;
        std::vector<float> pixels;
        for (std::size_t i = 0; i < image.element_count(); ++i)
            pixels.insert(pixels.end(), {image.pixels()[i].r, image.pixels()[i].g, image.pixels()[i].b});
        return pixels;
    };
    const std::vector<float> plain = render([] {});
    ASSERT_EQ(plain.size(), 32u * 24u * 3u);
    EXPECT_GT(*std::max_element(plain.begin(), plain.end()), 0.0f) << "the lamp lights the sphere";

    const std::vector<float> attempted = render([&] {
        // The render's question comes first; Yes opens the tree, which changes nothing.
        ModalSteps steps({[&](FX::FXWindow* top) {
                              EXPECT_EQ(ModalSteps::title(top), "Proceed Carefully!");
                              ModalSteps::end(top, true);
                          },
                          [&](FX::FXWindow* top) {
            f.d = dynamic_cast<dAdvancedOptions*>(top);
            ASSERT_TRUE(f.d);
            FX::FXTreeItem* lit = child(child(f.root(), "Scenes"), "Lit");
            ASSERT_TRUE(lit);
            FX::FXTreeItem* lamp = child(child(lit, "Lights"), "Lamp");
            ASSERT_TRUE(lamp) << ::testing::PrintToString(labels(lit));
            f.select(lamp);
            EXPECT_EQ(f.value("Enabled"), "on") << "the values are shown";
            {
                // The first refused edit says why; the others are refused as quietly.
                std::string said;
                ModalSteps refusal({[&](FX::FXWindow* box) {
                    said = gui_input::texts_of(box);
                    ModalSteps::end(box, true);
                }});
                f.right_click_row("Enabled");
                EXPECT_EQ(said, "Advanced Options change nothing while a scene loads, a render or a script runs: "
                                "the values are shown only.|OK");
            }
            f.choose(lamp, "Remove");
            FX::FXTreeItem* camera = child(child(lit, "Cameras"), "## Current View ##");
            ASSERT_TRUE(camera);
            f.select(camera);
            ModalSteps typed({enter("320x240")});
            f.double_click_row("Resolution");
            ModalSteps::end(top, false);
        }});
        EXPECT_EQ(window.handle(&window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_ADVANCED_SETTINGS), nullptr), 1);
        EXPECT_TRUE(steps.done());
        EXPECT_TRUE(window.viewer->IsLocked()) << "the render still runs: the viewer is locked again";
        // No: the tree does not open.
        ModalSteps declined({[&](FX::FXWindow* top) {
            EXPECT_EQ(ModalSteps::title(top), "Proceed Carefully!");
            ModalSteps::end(top, false);
        }});
        EXPECT_EQ(window.handle(&window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_ADVANCED_SETTINGS), nullptr), 0);
        EXPECT_TRUE(declined.done());
        EXPECT_EQ(declined.unexpected, 0);
        EXPECT_EQ(steps.unexpected, 0);
    });
    ASSERT_EQ(scene->lights.size(), 1u);
    EXPECT_TRUE(light->enabled);
    x::any resolution;
    scene->activeCamera->GetParameterByPath(x::string("Resolution"), resolution, nullptr);
    EXPECT_STREQ(resolution.get_string().c_str(), "32x24");
    EXPECT_EQ(attempted, plain) << "the same picture";
}
