// The kernel: its lists in display order, the "Active" parameters and accessors,
// copies, the list commands and the default modules.
#include "core/object/objectstack.h"
#include "core/object/parameters.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

// A log that keeps what it is given.
class RecordingLog : public x::Log {
public:
    // Appends to one running text, so a test that compares the whole text checks the number and
    // the order of the lines as well as their words. Returning the log itself lets writes be
    // chained.
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// A module of any kind with a name and one parameter.
template <class Base>
class Named : public Oxel::Declared<Named<Base>, Base> {
public:
    // Keeps the pointer and not a copy, so the name must outlive the module. The literals and the
    // file-level arrays used below do.
    explicit Named(const char* name) : module_name_(name) {}
    x::string GetModuleName() const override { return x::string(module_name_); }
    // One table for each Base, built on the first call because it is a function-local static. It
    // ties the name "Depth" to the member below, which is how the path test reaches it.
    static const Oxel::ParameterTable<Named>& Parameters() {
        static const Oxel::ParameterTable<Named> table = {Oxel::value("Depth", &Named::depth, "")};
        return table;
    }
    int depth = 0;

private:
    const char* module_name_;
};

// Base decides the kind, which the kernel checks against the list's prefix; the name is only what
// the entry is listed under.
template <class Base>
Handle module(const char* name) {
    return Handle::owning(new Named<Base>(name));
}

// Unlike the modules above, a scene gets its name through SetName, so a test can also rename it
// later.
Handle scene(const char* name) {
    Handle h = Handle::owning(new Oxel::Scene);
    h->SetName(x::string(name));
    return h;
}

x::any text(const char* s) { return x::any(s); }

// The size check stops this helper before got is indexed past its end. An ASSERT leaves only the
// helper, though, so the calling test goes on after a mismatch.
void expect_names(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    // The comparison advances i before the message is built, hence the i - 1: a mismatch in the
    // first entry is reported as entry 0.
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

// Fails the test if the kernel refuses the name, so an empty result from here means an empty text
// and not an unknown parameter.
std::string read_text(Kernel& k, const char* name) {
    x::any v;
    EXPECT_TRUE(k.GetParameter(x::string(name), v, nullptr)) << name;
    return std::string(v.get_string().c_str());
}

TEST(Kernel, FreshKernel) {
    Kernel k;
    EXPECT_EQ(k.GetChildCount(), 0u);
    EXPECT_EQ(k.GetModuleType(), 24);
    EXPECT_STREQ(k.GetName().c_str(), "Default Kernel");
    EXPECT_STREQ(k.GetModuleVersion().c_str(), "2.0.19 Linux 64bit");
    x::any v;
    EXPECT_TRUE(k.GetParameter(x::string("Mip Mapping"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    // Walks the lists by number up to list_count, so a list added to the enumeration is covered
    // without a change here.
    for (int l = 0; l < Kernel::list_count; ++l) EXPECT_TRUE(k.GetActive(Kernel::List(l)).empty());
    expect_names(k.GetParameterNames(nullptr),
                 {"Kernel", "Linker", "Log", "Bitmap Info List", "Mip Mapping", "./Interfaces/Active",
                  "./Modellers/Active", "./Image Handlers/Active", "./Ray Tracers/Active",
                  "./Irradiance Estimators/Active", "./Direct Light Estimators/Active", "./Environments/Active",
                  "./Filters/Active", "./Scenes/Active", "./Libraries/Active"});
    // Without handles the object parameters answer the shared defaults.
    EXPECT_TRUE(k.GetParameter(x::string("Linker"), v, nullptr));
    // Compared by address: the answer must be the one shared instance, not a new linker. The
    // handle checks at the end show that reading did not attach it to the kernel.
    EXPECT_EQ(v.get_pointer(), x::default_instance<Oxel::Linker>::get());
    EXPECT_TRUE(k.GetParameter(x::string("Kernel"), v, nullptr));
    EXPECT_EQ(v.get_pointer(), &k);
    // v holds the kernel's own address at this point, so even writing back the value just read is
    // refused.
    EXPECT_FALSE(k.SetParameter(x::string("Kernel"), v, nullptr));
    EXPECT_TRUE(k.GetLogHandle().empty());
    EXPECT_TRUE(k.GetLinkerHandle().empty());
}

TEST(Kernel, ChildrenInDisplayOrder) {
    Kernel k;
    // Added in storage order; listed in display order.
    ASSERT_TRUE(k.SetChild(x::string("./Ray Tracers/"), module<Oxel::RayTracer>("Tracer"), 28));
    // What follows the prefix plays no part: the path ends in "x", but the entry is listed as
    // "./Filters/Tone", under the module's own name.
    ASSERT_TRUE(k.SetChild(x::string("./Filters/x"), module<Oxel::Filter>("Tone"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Environments/"), module<Oxel::Environment>("Octree"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Image Handlers/"), module<Oxel::ImageHandler>("Images"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Modellers/"), module<Oxel::Modeller>("XML"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Modellers/"), module<Oxel::Modeller>("OBJ"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Scenes/"), scene("Room"), 28));
    ASSERT_TRUE(k.SetChild(x::string("./Interfaces/"), module<Oxel::Interface>("Panel"), 28));
    expect_names(k.GetChildNames(),
                 {"./Interfaces/Panel", "./Modellers/XML", "./Modellers/OBJ", "./Image Handlers/Images",
                  "./Ray Tracers/Tracer", "./Environments/Octree", "./Filters/Tone", "./Scenes/Room"});
    // Eight children have the indices 0 to 7, so 8 is the first index out of range: an empty name
    // and a null slot, not a failure.
    EXPECT_STREQ(k.GetChildName(8).c_str(), "");
    EXPECT_EQ(k.GetChildSlot(8), nullptr);
    ASSERT_NE(k.GetChildSlot(2), nullptr);
    // The index runs through the lists in display order: Panel is 0, XML is 1, OBJ is 2.
    EXPECT_STREQ((*k.GetChildSlot(2))->GetName().c_str(), "OBJ");

    // A path reaches into an entry through its two-component child name.
    x::any depth(7);
    // "./Ray Tracers/Tracer" names the child and "Depth" the parameter in it. Reading the value
    // back through the same path shows that it reached the module's own table.
    EXPECT_TRUE(k.SetParameterByPath(x::string("./Ray Tracers/Tracer/Depth"), depth, nullptr));
    x::any back;
    EXPECT_TRUE(k.GetParameterByPath(x::string("./Ray Tracers/Tracer/Depth"), back, nullptr));
    EXPECT_EQ(back.get_integer(), 7);

    // An emptied slot keeps its place and reads as the list's default.
    EXPECT_TRUE(k.RemoveChildAt(4));
    EXPECT_STREQ(k.GetChildName(4).c_str(), "./Ray Tracers/");
    EXPECT_STREQ(k.GetChildName(3).c_str(), "./Image Handlers/Images");
    // The count includes the emptied slot, so the indices of later children do not shift on
    // removal.
    EXPECT_EQ(k.GetChildCount(), 8u);
}

TEST(Kernel, SetChildChecksPrefixAndType) {
    Kernel k;
    // Kept in a handle because the check below asks for this very object, not for one with the
    // same name.
    Handle first = module<Oxel::RayTracer>("First");
    EXPECT_TRUE(k.SetChild(x::string("./Ray Tracers/anything"), first, 28));
    EXPECT_TRUE(k.SetChild(x::string("./Ray Tracers/"), module<Oxel::RayTracer>("Second"), 28));
    EXPECT_EQ(k.GetActive(Kernel::ray_tracers), first);  // the first added stays active

    struct Refused {
        const char* path;
        Handle child;
    };
    // Each row breaks one condition: a module of the wrong kind, a prefix without its closing
    // slash, a prefix in the wrong case, a prefix without "./", and an empty handle under a good
    // prefix.
    const Refused refused[] = {
        {"./Ray Tracers/", module<Oxel::Environment>("Octree")},
        {"./Scenes", scene("Room")},
        {"./scenes/", scene("Room")},
        {"Scenes/", scene("Room")},
        {"./Ray Tracers/", Handle()},
    };
    for (const Refused& r : refused) EXPECT_FALSE(k.SetChild(x::string(r.path), r.child, 28)) << r.path;
    // Two from the accepted calls above; a refused child must not leave an empty slot behind
    // either.
    EXPECT_EQ(k.GetChildCount(), 2u);
}

TEST(Kernel, ActiveParameters) {
    Kernel k;
    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    // Attached first, so that the check for an empty log further down covers the reads and the
    // refused writes that come before it.
    k.GetLogHandle() = log;

    // Reading an "Active" parameter of an empty list answers the default's name and
    // creates nothing.
    EXPECT_EQ(read_text(k, "./Ray Tracers/Active"), "");
    EXPECT_EQ(read_text(k, "./Environments/Active"), "Null Environment");
    EXPECT_EQ(read_text(k, "./Scenes/Active"), "Default Scene");
    EXPECT_EQ(k.GetChildCount(), 0u);
    // Asks for the handle itself: although the parameter answered "Default Scene", no scene was
    // made active.
    EXPECT_TRUE(k.GetActive(Kernel::scenes).empty());
    EXPECT_EQ(k.GetParameterType(x::string("./Scenes/Active"), nullptr), x::value_type::string);

    // The first two share a name on purpose. Only comparing handles, as done below, can tell which
    // of them was chosen.
    Handle a = module<Oxel::RayTracer>("Standard Ray Tracer");
    Handle b = module<Oxel::RayTracer>("Standard Ray Tracer");
    Handle c = module<Oxel::RayTracer>("Clay");
    for (const Handle& h : {a, b, c}) k.SetChild(x::string("./Ray Tracers/"), h, 28);
    EXPECT_TRUE(k.SetParameter(x::string("./Ray Tracers/Active"), text("Clay"), nullptr));
    EXPECT_EQ(k.GetActive(Kernel::ray_tracers), c);
    EXPECT_EQ(read_text(k, "./Ray Tracers/Active"), "Clay");
    // Of two entries with one name, the first.
    EXPECT_TRUE(k.SetParameter(x::string("./Ray Tracers/Active"), text("Standard Ray Tracer"), nullptr));
    EXPECT_EQ(k.GetActive(Kernel::ray_tracers), a);

    // Refused forms change nothing.
    const char* refused_names[] = {"./ray tracers/Active", "./Ray Tracers/Active ", "./Ray Tracers/x/Active",
                                   "Ray Tracers/Active", "./Cameras/Active"};
    for (const char* name : refused_names)
        EXPECT_FALSE(k.SetParameter(x::string(name), text("Clay"), nullptr)) << name;
    // The name is right but the value is an integer, and it is not turned into text.
    EXPECT_FALSE(k.SetParameter(x::string("./Ray Tracers/Active"), x::any(1), nullptr));
    EXPECT_EQ(k.GetActive(Kernel::ray_tracers), a);
    // Neither the refusals nor GetActive on an empty list has written a warning so far; the
    // warning below comes from the typed accessor.
    EXPECT_TRUE(log->text_.empty());

    // An unknown name answers true and empties the handle; the accessor then warns.
    EXPECT_TRUE(k.SetParameter(x::string("./Ray Tracers/Active"), text("Nowhere"), nullptr));
    EXPECT_TRUE(k.GetActive(Kernel::ray_tracers).empty());
    // Points at the kernel's handle and is itself not null when nothing is active, so callers have
    // to test the handle behind it.
    x::iconnector<Oxel::RayTracer>* handle = k.GetActiveRayTracerHandle();
    EXPECT_TRUE(handle->empty());
    EXPECT_EQ(log->text_, "Warning: Active ray tracer is null\n");
    // The unknown name emptied the active handle alone; the three tracers are still in their list.
    EXPECT_EQ(k.GetChildCount(), 3u);

    // Choices: one per entry, in list order.
    Oxel::ValueList choices = k.GetParameterChoices(x::string("./Ray Tracers/Active"), nullptr);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_STREQ(choices[2].get_string().c_str(), "Clay");
    EXPECT_TRUE(k.GetParameterChoices(x::string("Mip Mapping"), nullptr).empty());
}

TEST(Kernel, AccessorWarnings) {
    Kernel k;
    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    k.GetLogHandle() = log;
    // The calls run in the same order as the expected lines. As the text is compared whole, a
    // second warning from one call would fail the test too.
    k.GetActiveSceneHandle();
    k.GetActiveRayTracerHandle();
    k.GetActiveIrradianceEstimatorHandle();
    k.GetActiveDirectLightEstimatorHandle();
    k.GetActiveEnvironmentHandle();
    k.GetActiveModellerHandle();
    k.GetActiveMaterialLibraryHandle();
    EXPECT_EQ(log->text_,
              "Warning: Active scene is null\n"
              "Warning: Active ray tracer is null\n"
              "Warning: Active irradiance estimator is null\n"
              "Warning: Active direct light estimator is null\n"
              "Warning: Active environment is null\n"
              "Warning: Active modeller is null\n"
              "Warning: Active material library is null\n");

    // Without a log, a discarding one is attached on the first warning.
    Kernel quiet;
    quiet.GetActiveSceneHandle();
    EXPECT_FALSE(quiet.GetLogHandle().empty());
}

TEST(Kernel, BitmapInfoListProvidesAnActiveScene) {
    Kernel k;
    x::any v;
    // The value is a pointer to the bitmap list inside a scene, so there must be a scene to point
    // into; the kernel makes one when it has none.
    ASSERT_TRUE(k.GetParameter(x::string("Bitmap Info List"), v, nullptr));
    ASSERT_EQ(k.GetChildCount(), 1u);
    Handle made = k.GetActive(Kernel::scenes);
    // The new scene is both the list's first entry and the active one, as one object and not two.
    EXPECT_EQ(made, k.GetList(Kernel::scenes)[0]);
    // The pointer leads into the scene itself, so it is good only as long as that scene lives.
    EXPECT_EQ(v.get_pointer(), &static_cast<Oxel::Scene*>(made.get())->bitmaps);

    // With scenes but none active, the first becomes active.
    Kernel two;
    Handle a = scene("A");
    two.SetChild(x::string("./Scenes/"), a, 28);
    two.SetChild(x::string("./Scenes/"), scene("B"), 28);
    // The first scene added had become active by itself. Clearing the handle leaves both scenes in
    // the list with none active.
    two.SetActive(Kernel::scenes, Handle());
    ASSERT_TRUE(two.GetParameter(x::string("Bitmap Info List"), v, nullptr));
    EXPECT_EQ(two.GetActive(Kernel::scenes), a);
    EXPECT_EQ(two.GetChildCount(), 2u);

    // An empty first slot: a scene for the active handle alone, with a warning.
    Kernel holey;
    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    holey.GetLogHandle() = log;
    holey.SetChild(x::string("./Scenes/"), scene("A"), 28);
    // Leaves a list of size one whose slot is empty. The active handle is cleared separately, so
    // that reading the list has neither an active scene nor a first entry to fall back on.
    holey.RemoveChildAt(0);
    holey.SetActive(Kernel::scenes, Handle());
    ASSERT_TRUE(holey.GetParameter(x::string("Bitmap Info List"), v, nullptr));
    EXPECT_FALSE(holey.GetActive(Kernel::scenes).empty());
    // The slot is not filled, so the new scene is held by the active handle and does not show up
    // as a child.
    EXPECT_TRUE(holey.GetList(Kernel::scenes)[0].empty());
    EXPECT_EQ(log->text_, "Warning: Active scene is null\n");
}

TEST(Kernel, CompactFillsEmptySlotsAndPurgesUnusedBitmaps) {
    Kernel k;
    Handle room = scene("Room");
    k.SetChild(x::string("./Scenes/"), room, 28);
    k.SetChild(x::string("./Scenes/"), scene("Hall"), 28);
    // Scenes are the only children here, so index 1 is "Hall". The slot stays in the list, empty,
    // for Compact to fill.
    k.RemoveChildAt(1);
    // A reference into the scene, so it shows what Compact removes without being fetched again.
    // The handle room keeps the scene alive meanwhile.
    x::array<Oxel::BitmapInfo>& bitmaps = static_cast<Oxel::Scene*>(room.get())->bitmaps;
    // Three entries: one whose pyramid a texture still holds, two that nothing uses.
    x::iconnector<Oxel::ColorPyramid> in_use = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    const char* names[] = {"unused.png", "used.png", "missing.png"};
    for (const char* name : names) {
        // A fresh entry for each name, gone at the end of the round. For "unused.png" the entry in
        // the array is then the pyramid's one holder, and "missing.png" has no pyramid at all.
        Oxel::BitmapInfo entry;
        entry.name = name;
        if (std::string(name) == "used.png") entry.color = in_use;
        if (std::string(name) == "unused.png")
            entry.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
        bitmaps.push_back(entry);
    }
    k.Compact();
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_STREQ(bitmaps[0].name.c_str(), "used.png");
    // The word is four for each holder plus two. With this handle and the remaining entry that is
    // 4 * 2 + 2 = 10, so Compact kept no hold of its own.
    EXPECT_EQ(in_use.word(), 4u * 2 + 2);
    // The emptied slot holds a new default scene.
    ASSERT_FALSE(k.GetList(Kernel::scenes)[1].empty());
    EXPECT_STREQ(k.GetChildName(1).c_str(), "./Scenes/Default Scene");
}

TEST(Kernel, MipMappingTakesOnlyBooleans) {
    Kernel k;
    // Set to false first, so that the refused writes below would show: an integer 1 taken as true
    // would switch it back on.
    EXPECT_TRUE(k.SetParameter(x::string("Mip Mapping"), x::any(false), nullptr));
    EXPECT_FALSE(k.GetMipMapping());
    EXPECT_FALSE(k.SetParameter(x::string("Mip Mapping"), x::any(1), nullptr));
    EXPECT_FALSE(k.GetMipMapping());
    // Parameter names are matched by case here as well.
    EXPECT_FALSE(k.SetParameter(x::string("mip mapping"), x::any(true), nullptr));
}

TEST(Kernel, VerboseLoggingOfActiveChanges) {
    Kernel k;
    Handle tracer = module<Oxel::RayTracer>("Clay");
    k.SetChild(x::string("./Ray Tracers/"), tracer, 28);
    EXPECT_TRUE(k.GetLogHandle().empty());
    // Sets the tracer that is active already. With verbose logging off this must not even attach a
    // log, which an empty handle shows.
    k.SetActive(Kernel::ray_tracers, tracer);
    EXPECT_TRUE(k.GetLogHandle().empty());  // off: no line, no log

    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    k.GetLogHandle() = log;
    // The switch is shared by every kernel in the process, so it has to go back to false before
    // the test ends. The checks in between are EXPECTs, which do not leave the test early.
    Oxel::VerboseKernelLogging = true;
    EXPECT_TRUE(k.SetParameter(x::string("./Ray Tracers/Active"), text("Clay"), nullptr));
    // An empty handle is logged as well, with an empty name: the second expected line ends in "to
    // " and a newline.
    k.SetActiveRayTracer(x::iconnector<Oxel::RayTracer>());
    // A change in the filters' list writes no line, so the expected text stays at two.
    k.SetActive(Kernel::filters, Handle());
    Oxel::VerboseKernelLogging = false;
    EXPECT_EQ(log->text_,
              "Kernel: Setting active ray tracer to Clay\n"
              "Kernel: Setting active ray tracer to \n");
}

TEST(Kernel, CopySharesModulesNotLists) {
    // Made with new so that the test can end the source's life while the copy goes on.
    Kernel* source = new Kernel;
    source->SetName(x::string("Source"));
    Handle room = scene("Room");
    source->SetChild(x::string("./Scenes/"), room, 28);
    source->SetChild(x::string("./Ray Tracers/"), module<Oxel::RayTracer>("Clay"), 28);
    // The word is four for each holder plus two, so three holders read as 14.
    EXPECT_EQ(room.word(), 4u * 3 + 2);  // here, in the list, active

    Kernel* copy = new Kernel(*source);
    EXPECT_STREQ(copy->GetName().c_str(), "Source");
    // The copy adds two holders, its list and its active handle: 4 * 5 + 2 = 22. A copied scene
    // would have left the word at 14.
    EXPECT_EQ(room.word(), 4u * 5 + 2);
    // A change made through one kernel shows through the other.
    (*copy->GetChildSlot(1))->SetName(x::string("Hall"));
    EXPECT_STREQ(source->GetChildName(1).c_str(), "./Scenes/Hall");
    // List membership is each kernel's own.
    copy->SetChild(x::string("./Filters/"), module<Oxel::Filter>("Tone"), 28);
    EXPECT_EQ(copy->GetChildCount(), 3u);
    EXPECT_EQ(source->GetChildCount(), 2u);
    EXPECT_EQ(copy->GetActive(Kernel::scenes), room);

    delete source;
    // Deleting the source gives back its list entry and its active handle: five holders become
    // three.
    EXPECT_EQ(room.word(), 4u * 3 + 2);
    // The same scene is now at index 2, because the filter added to the copy is listed before it.
    EXPECT_STREQ(copy->GetChildName(2).c_str(), "./Scenes/Hall");

    Kernel assigned;
    // Gives the target an entry of its own. The count of three after the assignment shows that the
    // old list was replaced and not added to.
    assigned.SetChild(x::string("./Scenes/"), scene("Old"), 28);
    assigned = *copy;
    EXPECT_EQ(assigned.GetChildCount(), 3u);
    // Assignment shares the scene just as copying did: this handle and two from each of the two
    // kernels make five.
    EXPECT_EQ(room.word(), 4u * 5 + 2);
    delete copy;
    EXPECT_EQ(room.word(), 4u * 3 + 2);
}

TEST(Kernel, ScenesAddAndRemove) {
    Kernel k;
    // The handle that scene returns dies with this statement, so the scene lives on through the
    // hold that the new connector has on its block.
    x::iconnector<Oxel::Scene> a = x::iconnector<Oxel::Scene>::from_block(scene("A").block());
    Handle b = scene("B");
    Handle c = scene("C");
    EXPECT_TRUE(k.AddScene(a));
    // The typed connector is a temporary over the same block as the handle b. Once the call is
    // done, b and the kernel are left as holders.
    EXPECT_TRUE(k.AddScene(x::iconnector<Oxel::Scene>::from_block(b.block())));
    EXPECT_TRUE(k.AddScene(x::iconnector<Oxel::Scene>::from_block(c.block())));
    // The two handles have different types, so their blocks are compared: the same block means the
    // same scene.
    EXPECT_EQ(k.GetActive(Kernel::scenes).block(), a.block());
    // The choices of "./Scenes/Active" name every scene in order.
    Oxel::ValueList choices = k.GetParameterChoices(x::string("./Scenes/Active"), nullptr);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_STREQ(choices[0].get_string().c_str(), "A");
    EXPECT_STREQ(choices[1].get_string().c_str(), "B");

    EXPECT_TRUE(k.SetActiveScene(x::iconnector<Oxel::Scene>::from_block(b.block())));
    // The index counts within the scene list, so 2 is C.
    EXPECT_TRUE(k.RemoveScene(2));  // not active: B stays
    EXPECT_EQ(k.GetActive(Kernel::scenes), b);
    EXPECT_TRUE(k.RemoveScene(1));  // active: the first remaining becomes active
    EXPECT_EQ(k.GetActive(Kernel::scenes).block(), a.block());
    // One scene is left after two removals, so index 1 is out of range and refused, without
    // touching A.
    EXPECT_FALSE(k.RemoveScene(1));
    EXPECT_TRUE(k.RemoveScene(0));
    EXPECT_EQ(k.GetChildCount(), 0u);
    EXPECT_TRUE(k.GetActive(Kernel::scenes).empty());

    // Removal is in place: the stale slot keeps C until compaction lets it go.
    EXPECT_EQ(c.word(), 4u * 2 + 2);
    k.Compact();
    // Only the handle in this test is left: 4 * 1 + 2 = 6.
    EXPECT_EQ(c.word(), 4u * 1 + 2);
}

// --- registry-driven operations ---

template <class Base, const char* Name>
Oxel::Object* create() {
    // The registry calls this without arguments, so the name has to be part of the function
    // itself, as a template argument.
    return new Named<Base>(Name);
}
template <const char* Name>
const char* name_of() {
    return Name;
}

// Arrays at file level because a string literal cannot be a template argument, whereas the address
// of an object with static storage can.
char octree[] = "Octree Environment";
char standard[] = "Standard Ray Tracer";
char clay[] = "Clay Ray Tracer";
char direct[] = "Simple Direct Light";
char images[] = "Image Library";
char xml[] = "XML Modeller";
char photons[] = "Photon Mapping";

// The kind is given twice, as Base and as the number, and nothing here compares them. The two must
// agree, such as RayTracer with 3 or Environment with 2.
template <class Base, const char* Name>
Oxel::ModuleRecord record(int type) {
    Oxel::ModuleRecord r;
    r.create = create<Base, Name>;
    r.name = name_of<Name>;
    r.type = type;
    return r;
}

// The order of registration is what the default modules go by: the standard tracer comes before
// the clay one and so is the first of its kind. The kinds are mixed, so the first of a kind is not
// simply the next record.
x::iconnector<Oxel::Linker> test_registry() {
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    linker->RegisterModule(record<Oxel::ImageHandler, images>(7));
    linker->RegisterModule(record<Oxel::RayTracer, standard>(3));
    linker->RegisterModule(record<Oxel::Environment, octree>(2));
    linker->RegisterModule(record<Oxel::RayTracer, clay>(3));
    linker->RegisterModule(record<Oxel::DirectLightEstimator, direct>(5));
    linker->RegisterModule(record<Oxel::IrradianceEstimator, photons>(4));
    linker->RegisterModule(record<Oxel::Modeller, xml>(8));
    return linker;
}

TEST(Kernel, SetDefaultModulesInstallsTheFirstOfEachKind) {
    Kernel k(test_registry(), x::iconnector<x::Log>());
    k.SetDefaultModules();
    // A null active name marks a list that is expected to stay empty.
    struct Row {
        Kernel::List list;
        std::size_t count;
        const char* active;
    };
    // Photon mapping is registered, yet its list stays empty: having a module in the registry is
    // not enough to be installed by default. Filters stay empty with no record at all.
    const Row rows[] = {
        {Kernel::environments, 1, "Octree Environment"},
        {Kernel::ray_tracers, 1, "Standard Ray Tracer"},
        {Kernel::direct_light_estimators, 1, "Simple Direct Light"},
        {Kernel::image_handlers, 1, "Image Library"},
        {Kernel::modellers, 1, "XML Modeller"},
        {Kernel::irradiance_estimators, 0, nullptr},
        {Kernel::filters, 0, nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(k.GetList(r.list).size(), r.count) << Kernel::ListWord(r.list);
        // An empty list has no first entry and no active module, so the checks below would index
        // and dereference nothing.
        if (!r.active) continue;
        ASSERT_FALSE(k.GetActive(r.list).empty()) << Kernel::ListWord(r.list);
        EXPECT_EQ(k.GetActive(r.list), k.GetList(r.list)[0]);
        EXPECT_STREQ(k.GetActive(r.list)->GetName().c_str(), r.active);
    }

    // A second run adds handlers and modellers again, never a second tracer; the
    // first entry is made active again.
    k.SetActive(Kernel::ray_tracers, Handle());
    k.SetDefaultModules();
    EXPECT_EQ(k.GetList(Kernel::image_handlers).size(), 2u);
    EXPECT_EQ(k.GetList(Kernel::ray_tracers).size(), 1u);
    EXPECT_EQ(k.GetActive(Kernel::ray_tracers), k.GetList(Kernel::ray_tracers)[0]);

    // Without a registry nothing is added, and none is created.
    Kernel bare;
    bare.SetDefaultModules();
    EXPECT_EQ(bare.GetChildCount(), 0u);
    EXPECT_TRUE(bare.GetLinkerHandle().empty());
}

TEST(Kernel, ListCommands) {
    Kernel k(test_registry(), x::iconnector<x::Log>());
    // Runs without an object stack; the path form at the end of the test passes one.
    auto run = [&k](const char* command) { return k.ExecuteCommand(x::string(command), nullptr); };
    EXPECT_TRUE(run("./Ray Tracers/Add Standard Ray Tracer"));
    EXPECT_FALSE(run("./Ray Tracers/Add Standard Ray Tracer"));  // already there
    EXPECT_FALSE(run("./Ray Tracers/Add Octree Environment"));   // not a ray tracer
    // Module names in commands are matched by case.
    EXPECT_FALSE(run("./Ray Tracers/Add standard ray tracer"));
    EXPECT_TRUE(run("./Ray Tracers/Add Clay Ray Tracer"));
    // Adding a second tracer does not change which one is active.
    EXPECT_STREQ(k.GetActive(Kernel::ray_tracers)->GetName().c_str(), "Standard Ray Tracer");

    // Lists follow the display order. Both tracers are installed, so they offer Make Active and
    // Remove and no Add. The scene and the library can be added although test_registry has no
    // record of them.
    expect_names(k.GetCommandNames(nullptr),
                 {"./Modellers/Add XML Modeller", "./Image Handlers/Add Image Library",
                  "./Ray Tracers/Standard Ray Tracer/Make Active", "./Ray Tracers/Standard Ray Tracer/Remove",
                  "./Ray Tracers/Clay Ray Tracer/Make Active", "./Ray Tracers/Clay Ray Tracer/Remove",
                  "./Irradiance Estimators/Add Photon Mapping", "./Direct Light Estimators/Add Simple Direct Light",
                  "./Environments/Add Octree Environment", "./Scenes/Add Default Scene",
                  "./Libraries/Add Material Librarian"});

    EXPECT_TRUE(run("./Ray Tracers/Clay Ray Tracer/Make Active"));
    EXPECT_STREQ(k.GetActive(Kernel::ray_tracers)->GetName().c_str(), "Clay Ray Tracer");
    EXPECT_FALSE(run("./Ray Tracers/Nowhere/Make Active"));
    // The entry exists but the command is unknown, the opposite of the case before it.
    EXPECT_FALSE(run("./Ray Tracers/Clay Ray Tracer/Stop Tracing"));
    // Removing the active one makes the first remaining active.
    EXPECT_TRUE(run("./Ray Tracers/Clay Ray Tracer/Remove"));
    EXPECT_STREQ(k.GetActive(Kernel::ray_tracers)->GetName().c_str(), "Standard Ray Tracer");
    EXPECT_TRUE(run("./Ray Tracers/Standard Ray Tracer/Remove"));
    EXPECT_TRUE(k.GetActive(Kernel::ray_tracers).empty());
    EXPECT_EQ(k.GetChildCount(), 0u);

    EXPECT_TRUE(run("./Libraries/Add Material Librarian"));
    EXPECT_EQ(k.GetActive(Kernel::libraries)->GetModuleType(), 27);
    // An empty command, one that names no list, a list alone with and without its slash, and an
    // Add with no module name.
    for (const char* refused : {"", "Render ", "./Ray Tracers/", "./Ray Tracers", "./Ray Tracers/Add"})
        EXPECT_FALSE(run(refused)) << refused;

    // Through the path command the script uses.
    Oxel::ObjectStack stack(&k);
    EXPECT_TRUE(k.ExecuteCommandByPath(x::string("./Environments/Add Octree Environment"), &stack));
}

TEST(Kernel, NewModulePutsAnEmptyRegistryIntoAnEmptyHandle) {
    Kernel k;
    // NewModule returns a bare pointer, and the handle takes it over so that the module is freed.
    Handle made = Handle::owning(k.NewModule(-6));
    // The kernel began without a registry, as a fresh one does; asking for a module is what
    // attached one.
    EXPECT_FALSE(k.GetLinkerHandle().empty());
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made->GetModuleType(), 24);
    // A number that yields no module answers null, so callers must check before they wrap the
    // result.
    EXPECT_EQ(k.NewModule(0), nullptr);
}

}  // namespace

namespace {

// FindModule answers a negative index for an unknown name. That becomes an empty handle here, so
// the index is not used to create an object.
Handle octree_environment(Oxel::Linker& linker) {
    const int index = linker.FindModule(x::string("Octree Environment"), Oxel::type_environment);
    return index < 0 ? Handle() : Handle::owning(linker.NewObject(index));
}

// Builds a new environment over nothing: its first log line says it builds.
void build_empty(Oxel::Linker& linker) {
    Handle environment = octree_environment(linker);
    // Leaves this helper alone and not the test; the log checks after each call then show that
    // nothing was built.
    ASSERT_FALSE(environment.empty());
    EXPECT_TRUE(x::iconnector_cast<Oxel::Environment>(environment)->Build(x::array<Handle>(), nullptr));
    // Closes the build before the environment goes, so each call starts and ends with nothing
    // under way.
    x::iconnector_cast<Oxel::Environment>(environment)->Finish();
}

}  // namespace

// The modules keep the kernel they were handed at file level: once that kernel is
// gone they work as without one (the sanitized build sees any use of the old one),
// and the next kernel handed to them is the one they write to.
TEST(Kernel, ModulesForgetAKernelThatWent) {
    // Declared first and so destroyed last: the registry outlives both kernels and keeps building
    // after the first is gone.
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    auto first_log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    Oxel::RegisterBuiltinModules(*linker, *first_log);
    auto* first = new Kernel(linker, first_log);
    // Building a kernel with the linker does not connect the modules to it; this call does, as the
    // second half of the test checks.
    linker->SetKernel(first);
    build_empty(*linker);
    EXPECT_NE(first_log->text_.find("Building Octree"), std::string::npos) << first_log->text_;
    // No SetKernel(nullptr) comes before this on purpose: the kernel's own end has to make the
    // modules let go of it.
    delete first;

    // The log outlives the kernel through this handle. Emptying it means that any text found later
    // was written after the kernel went.
    first_log->text_.clear();
    build_empty(*linker);
    EXPECT_EQ(first_log->text_, "");

    auto second_log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    Kernel second(linker, second_log);
    build_empty(*linker);
    EXPECT_EQ(second_log->text_, "") << "not handed to the modules yet";
    linker->SetKernel(&second);
    build_empty(*linker);
    EXPECT_NE(second_log->text_.find("Building Octree"), std::string::npos) << second_log->text_;
    // The first log must stay empty here too, since the modules now write to the second kernel's
    // log.
    EXPECT_EQ(first_log->text_, "");
}
