// The template modules that wrap plug-in objects: identity, typed parameters, groups,
// components as children, clones, and the hand-back of every text and object.
#include "core/kinds/all.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/procedural/checker_texture.h"
#include "plugin-sdk/templatemodule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using OxelPlugin::Color;
using OxelPlugin::Text;
using OxelPlugin::TextList;

// Counters shared by every probe object of a test.
struct Ledger {
    // A list counts as one, however many texts it holds. A text with a null buffer counts on
    // neither side.
    int texts_out = 0;       // texts and text lists handed to the engine
    int texts_back = 0;      // handed back through FreeString / FreeStringArray
    int deletes = 0;
    int instances = 0;
    // -1 means that nothing has been written yet; a write leaves 0 or 1.
    int last_boolean = -1;   // value of the last Boolean write
    float last_real = -1;
    std::string last_text;
    Color last_color;
};

// Global because the modules create and delete probe objects themselves, so a test has no object
// of its own to hold the counts. The fixture resets it before each test.
Ledger ledger;

// Parameters 0..6: one of each plug-in type; components: 0 unnamed, 1 "Bump".
template <class Kind>
class Swatch : public Kind {
public:
    // The new object starts from defaults and takes nothing from this one. The count shows how
    // often a module asked for an instance.
    OxelPlugin::Object* NewInstance() override {
        ++ledger.instances;
        return new Swatch;
    }
    Text GetName() override { return give("Swatch"); }
    Text GetVersion() override { return give("0.9"); }
    Text GetDescription() override { return give("A test swatch"); }
    std::int32_t GetComponentCount() override { return 2; }
    // Component 0 answers a null buffer, which makes the module fall back on the numbered name
    // "Component #0".
    Text GetComponentName(std::int32_t i) override { return i == 1 ? give("Bump") : Text(); }
    std::int32_t GetParameterCount() override { return 7; }
    Text GetParameterName(std::int32_t i) override {
        static const char* const names[] = {"Enabled", "Count", "Gloss", "Label", "Map", "Tint", "Reset"};
        // An index out of range gets an empty text that does not go through give, so it is not
        // counted as handed out.
        return i >= 0 && i < 7 ? give(names[i]) : Text();
    }
    TextList GetParameterOptions(std::int32_t i) override {
        TextList list;
        if (i != 1) return list;
        // Counted here as one item for the whole list. The two entries are made with Text directly
        // and not with give, because FreeStringArray counts one return for the list.
        ++ledger.texts_out;
        list.count = 2;
        list.texts = new Text[2];
        list.texts[0] = Text("one");
        list.texts[1] = Text("two");
        return list;
    }
    Text GetParameterHelp(std::int32_t i) override { return i == 2 ? give("Glossiness") : Text(); }
    // The type is the index plus one: "Enabled" at 0 is type 1 and "Reset" at 6 is type 7, the
    // action. Outside the range it is 0.
    std::int32_t GetParameterType(std::int32_t i) override { return i >= 0 && i < 7 ? i + 1 : 0; }
    bool GetBooleanParameter(std::int32_t i, bool& b) override {
        b = true;
        // For the action at index 6, the answer tells whether the action can be read at all; b
        // carries no further meaning there.
        return i == 0 || (i == 6 && action_exists);
    }
    bool GetIntegerParameter(std::int32_t, std::int32_t& n) override {
        n = 42;
        return true;
    }
    bool GetRealParameter(std::int32_t, float& f) override {
        f = 0.5f;
        return true;
    }
    bool GetTextParameter(std::int32_t i, Text& t) override {
        // Both text types, the label and the file name, come through this getter, and both are
        // counted as handed out.
        t = give(i == 3 ? "label" : "map.png");
        return true;
    }
    bool GetColorParameter(std::int32_t, Color& c) override {
        c = {0.1f, 0.2f, 0.3f};
        return true;
    }
    bool SetBooleanParameter(std::int32_t, bool b) override {
        // The index is ignored, so writes to "Enabled" and to the action "Reset" land in the same
        // field.
        ledger.last_boolean = b;
        return true;
    }
    bool SetIntegerParameter(std::int32_t, std::int32_t) override { return true; }
    bool SetRealParameter(std::int32_t, float f) override {
        ledger.last_real = f;
        return true;
    }
    bool SetTextParameter(std::int32_t, const char* text) override {
        ledger.last_text = text;
        return true;
    }
    bool SetColorParameter(std::int32_t, const Color* c) override {
        ledger.last_color = *c;
        return true;
    }
    std::int32_t GetGroupCount() override { return 1; }
    Text GetGroupName(std::int32_t) override { return give("Main"); }
    std::int32_t GetGroupSize(std::int32_t) override { return 4; }
    std::int32_t GetGroupParameter(std::int32_t, std::int32_t row) override {
        // A plain number is a parameter index and 0x10000 marks a component, with its index in the
        // low part: 2 is "Gloss", 0x10001 is component 1, "Bump". -1 is an empty row, and 0x10003
        // names a component beyond the two that exist.
        static const std::int32_t rows[] = {2, 0x10001, -1, 0x10003};
        return row >= 0 && row < 4 ? rows[row] : -1;
    }
    void FreeString(Text* t) override {
        // Counted before the base call, because that call clears the buffer and the test for null
        // would then fail.
        if (t->buffer) ++ledger.texts_back;
        Kind::FreeString(t);
    }
    void FreeStringArray(TextList* list) override {
        // As in FreeString, the pointer has to be looked at before the base call resets it.
        if (list->texts) ++ledger.texts_back;
        Kind::FreeStringArray(list);
    }
    void Delete(OxelPlugin::Object* o) override {
        // The object to delete is the argument, which need not be this one, so the count goes up
        // once for each call.
        ++ledger.deletes;
        delete o;
    }
    // Name searches release the names they ask for themselves, inside the plug-in.
    std::int32_t FindParameter(const char* name) override {
        // The base search asks GetParameterName, which ends in give. While the flag is set those
        // names are not added to texts_out; they never come back through FreeString, and counting
        // them would upset the balance between the two counters.
        searching = true;
        std::int32_t i = Kind::FindParameter(name);
        searching = false;
        return i;
    }
    std::int32_t FindComponent(const char* name) override {
        searching = true;
        std::int32_t i = Kind::FindComponent(name);
        searching = false;
        return i;
    }

    bool action_exists = true;

private:
    // Texts meant for the engine are made here so that they are counted in one place.
    Text give(const char* s) {
        if (!searching) ++ledger.texts_out;
        return Text(s);
    }
    bool searching = false;
};

// A texture module of one colour, cloneable.
class UniformTexture : public Oxel::Texture {
public:
    class Part : public x::texture {
    public:
        void evaluate(const x::vec3&, x::ShadingRecord&, x::shading_color& out) const override {
            // Writes pure green at any point. A constant colour lets a test expect an exact number
            // from a component lookup.
            out = x::shading_color(0, 1, 0);
        }
    };
    x::string GetModuleName() const override { return x::string("Uniform"); }
    // Points into this module, so the pointer is good no longer than the module itself.
    x::texture* GetTexture() override { return &part; }
    const x::texture* GetConstTexture() const override { return &part; }
    // There is no state to copy, so a new object is a full clone. The handle takes over the new
    // object.
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new UniformTexture); }
    Part part;
};

using Module = std::unique_ptr<Oxel::Object>;

// The module takes over the Swatch and gives it back through the Swatch's own Delete, which is how
// ledger.deletes comes to count destroyed modules.
Module make_material() { return Module(OxelPlugin::NewTemplateMaterial(new Swatch<OxelPlugin::Material>)); }
Module make_light() { return Module(OxelPlugin::NewTemplateLight(new Swatch<OxelPlugin::Light>)); }
Module make_texture() { return Module(OxelPlugin::NewTemplateTexture(new Swatch<OxelPlugin::Texture>)); }

class TemplateModules : public testing::Test {
protected:
    // Runs before each test. The modules of the previous test are local to it and already gone, so
    // their deletions do not reach the new counts.
    void SetUp() override { ledger = Ledger(); }
};

TEST_F(TemplateModules, RegistrationCarriesTheTemplateBit) {
    // The registered type is the kind's code with 0x10000 added: 16 is 0x10, which gives 0x10010.
    // Textures (17) and lights (18) follow the same rule.
    EXPECT_EQ(OxelPlugin::TemplateMaterialType(), 0x10010);
    EXPECT_EQ(OxelPlugin::TemplateTextureType(), 0x10011);
    EXPECT_EQ(OxelPlugin::TemplateLightType(), 0x10012);
    EXPECT_STREQ(OxelPlugin::TemplateMaterialName(), "Template Material");
    EXPECT_STREQ(OxelPlugin::TemplateTextureName(), "Template Texture");
    EXPECT_STREQ(OxelPlugin::TemplateLightName(), "Template Light");
    EXPECT_STREQ(OxelPlugin::TemplateModuleVersion(), "1.02");

    // Module objects report the kind's plain code.
    EXPECT_EQ(make_material()->GetModuleType(), 16);
    EXPECT_EQ(make_texture()->GetModuleType(), 17);
    EXPECT_EQ(make_light()->GetModuleType(), 18);
    // The three modules above are temporaries that die at the end of their statements, so their
    // plug-in objects have been deleted by now.
    EXPECT_EQ(ledger.deletes, 3);  // each plug-in object went back to its library
}

TEST_F(TemplateModules, TextsComeFromThePluginAndGoBackToIt) {
    {
        // The inner block destroys the module before the totals are compared, so that texts
        // released late, and the plug-in object itself, are included.
        Module m = make_material();
        EXPECT_STREQ(m->GetModuleName().c_str(), "Swatch");
        // No name has been set on the module, so it answers with the plug-in's own name.
        EXPECT_STREQ(m->GetName().c_str(), "Swatch");
        EXPECT_STREQ(m->GetModuleVersion().c_str(), "0.9");
        EXPECT_STREQ(m->GetModuleDescription().c_str(), "A test swatch");
        Oxel::StringList names = m->GetParameterNames(nullptr);
        ASSERT_EQ(names.count(), 7u);
        EXPECT_STREQ(names[0].c_str(), "Enabled");
        EXPECT_STREQ(names[6].c_str(), "Reset");
        EXPECT_STREQ(m->GetParameterHelp("Gloss", nullptr).c_str(), "Glossiness");
        EXPECT_TRUE(m->GetParameterHelp("Nothing", nullptr).empty());
        Oxel::ValueList choices = m->GetParameterChoices("Count", nullptr);
        ASSERT_EQ(choices.count(), 2u);
        EXPECT_STREQ(choices[1].get_string().c_str(), "two");
        EXPECT_EQ(m->GetParameterChoices("Gloss", nullptr).count(), 0u);
        x::any v;
        EXPECT_TRUE(m->GetParameter("Label", v, nullptr));
        // A child's name is "./", the component's name, "/" and the module name of the linked
        // texture, or "Null Texture" when nothing is linked.
        EXPECT_STREQ(m->GetChildName(1).c_str(), "./Bump/Null Texture");
        EXPECT_STREQ(m->GetParameterGroupName(0, 0).c_str(), "Main");
        // The calls above need at least this many: four for name, version and description, seven
        // parameter names, then one each for the help, the choice list, the label, the component
        // name and the group name, 4 + 7 + 5 = 16. It is a lower bound, since a module may ask for
        // a text more than once.
        EXPECT_GE(ledger.texts_out, 16);
    }
    // Every text and list the plug-in handed out went back through its own operation.
    EXPECT_EQ(ledger.texts_back, ledger.texts_out);
    EXPECT_EQ(ledger.deletes, 1);
}

TEST_F(TemplateModules, ParametersByPluginType) {
    Module m = make_material();
    struct Read {
        const char* name;
        int type;
    };
    // One row for each plug-in type from 1 to 7, in order. A file name is kept apart from plain
    // text, and an action reads as a pointer.
    const Read reads[] = {{"Enabled", x::value_type::boolean}, {"Count", x::value_type::integer},
                          {"Gloss", x::value_type::real},      {"Label", x::value_type::string},
                          {"Map", x::value_type::file},        {"Tint", x::value_type::rgb},
                          {"Reset", x::value_type::pointer}};
    for (const Read& r : reads) {
        x::any v;
        EXPECT_TRUE(m->GetParameter(r.name, v, nullptr)) << r.name;
        EXPECT_EQ(v.get_type(), r.type) << r.name;
        EXPECT_EQ(m->GetParameterType(r.name, nullptr), r.type) << r.name;
    }
    x::any v;
    m->GetParameter("Count", v, nullptr);
    EXPECT_EQ(v.get_integer(), 42);
    m->GetParameter("Map", v, nullptr);
    EXPECT_STREQ(v.get_file().c_str(), "map.png");
    m->GetParameter("Tint", v, nullptr);
    EXPECT_EQ(v.get_rgb().blue, 0.3f);
    m->GetParameter("Reset", v, nullptr);
    // An action has no value to show, so a successful read gives a null pointer.
    EXPECT_EQ(v.get_pointer(), nullptr);
    // Parameter names are matched with their case, so "gloss" does not find "Gloss".
    EXPECT_FALSE(m->GetParameter("gloss", v, nullptr));

    // Writing converts to the parameter's type.
    EXPECT_TRUE(m->SetParameter("Gloss", x::any(3), nullptr));
    EXPECT_EQ(ledger.last_real, 3.0f);
    // Text is accepted for a Real parameter but is not parsed as a number: "2" is written as 0.
    EXPECT_TRUE(m->SetParameter("Gloss", x::any("2"), nullptr));
    EXPECT_EQ(ledger.last_real, 0.0f);
    // A number other than zero becomes true, so 0.5 is written as 1 and not cut to 0.
    EXPECT_TRUE(m->SetParameter("Enabled", x::any(0.5f), nullptr));
    EXPECT_EQ(ledger.last_boolean, 1);
    EXPECT_TRUE(m->SetParameter("Reset", x::any(false), nullptr));  // an action is triggered
    EXPECT_EQ(ledger.last_boolean, 1);
    EXPECT_TRUE(m->SetParameter("Label", x::any("hello"), nullptr));
    EXPECT_EQ(ledger.last_text, "hello");
    EXPECT_TRUE(m->SetParameter("Map", x::any::file("a.png"), nullptr));
    EXPECT_EQ(ledger.last_text, "a.png");
    EXPECT_TRUE(m->SetParameter("Tint", x::any(x::rgb_triple{1, 0.5f, 0}), nullptr));
    EXPECT_EQ(ledger.last_color.green, 0.5f);
    EXPECT_FALSE(m->SetParameter("Nothing", x::any(1), nullptr));

    // A light reads colours but does not set them.
    Module l = make_light();
    EXPECT_TRUE(l->GetParameter("Tint", v, nullptr));
    // The Swatch's own colour setter would answer true, so this refusal comes from the light
    // module before the plug-in is asked.
    EXPECT_FALSE(l->SetParameter("Tint", x::any(x::rgb_triple{1, 1, 1}), nullptr));
    EXPECT_TRUE(l->SetParameter("Gloss", x::any(1), nullptr));
}

TEST_F(TemplateModules, GroupRowsNameParametersAndComponents) {
    Module m = make_material();
    ASSERT_EQ(m->GetParameterGroupCount(0), 1);
    ASSERT_EQ(m->GetGroupParameterCount(0, 0), 4);
    struct Row {
        int kind;
        const char* name;
    };
    // The kind is 1 for a parameter, 5 for a component and 0 for an empty row. The rows follow
    // GetGroupParameter: 2 gives "Gloss", 0x10001 gives the child's full name, -1 gives nothing.
    // An absent component keeps kind 5 and has an empty name.
    const Row rows[] = {{1, "Gloss"}, {5, "./Bump/Null Texture"}, {0, ""}, {5, ""}};  // 0x10003: component 3, absent
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m->GetGroupParameterKind(0, r, 0), rows[r].kind) << r;
        EXPECT_STREQ(m->GetGroupParameterName(0, r, 0).c_str(), rows[r].name) << r;
    }
}

TEST_F(TemplateModules, ComponentsAreLinkedTextureChildren) {
    // Materials and lights have to treat their components alike, so both go through the same
    // steps, with a new texture for each module.
    Module modules[] = {make_material(), make_light()};
    for (Module& m : modules) {
        ASSERT_EQ(m->GetChildCount(), 2u);
        EXPECT_STREQ(m->GetChildName(0).c_str(), "./Component #0/Null Texture");
        EXPECT_STREQ(m->GetChildName(1).c_str(), "./Bump/Null Texture");

        Oxel::Handle texture = Oxel::Handle::owning(new UniformTexture);
        EXPECT_TRUE(m->SetChild("./Component #0/", texture, 17));
        EXPECT_TRUE(m->SetChild("./Component #1/", texture, 17));  // numbered form of a named one
        EXPECT_TRUE(m->SetChild("./Bump/", texture, 17));
        // A number past the last component, an unknown name, a name without "./" and the closing
        // slash, and a child that is not a texture are all refused. The link made above stays, as
        // the name of child 0 shows.
        EXPECT_FALSE(m->SetChild("./Component #7/", texture, 17));
        EXPECT_FALSE(m->SetChild("./Other/", texture, 17));
        EXPECT_FALSE(m->SetChild("Component #0", texture, 17));
        EXPECT_FALSE(m->SetChild("./Component #0/", Oxel::Handle::owning(new Oxel::Material), 16));
        EXPECT_STREQ(m->GetChildName(0).c_str(), "./Component #0/Uniform");
        EXPECT_TRUE(m->GetChild(0) == texture);
        // The word is 2 plus 4 for each handle that holds the object. The local handle and two
        // links make 2 + 3 * 4 = 14. Component 1 was set twice, under its number and as "Bump",
        // but it is one link.
        EXPECT_EQ(texture.word(), 14u);  // two links

        // An empty handle unlinks the child and counts as success. One holder fewer takes the word
        // from 14 to 10.
        EXPECT_TRUE(m->SetChild("./Component #0/", Oxel::Handle(), 17));
        EXPECT_TRUE(m->GetChild(0).empty());
        EXPECT_EQ(texture.word(), 10u);
    }
}

TEST_F(TemplateModules, MaterialComponentsFeedTheAdaptor) {
    Module m = make_material();
    auto* material = dynamic_cast<Oxel::Material*>(m.get());
    ASSERT_NE(material, nullptr);
    // The cast is unchecked and relies on the module having been made by NewTemplateMaterial,
    // whose BRDF is a BaseMaterial.
    auto* brdf = static_cast<const OxelPlugin::BaseMaterial*>(material->GetBrdf());
    EXPECT_EQ(brdf->kind(), 10000);
    m->SetChild("./Bump/", Oxel::Handle::owning(new UniformTexture), 17);
    ASSERT_NE(material->GetBrdfTexture(1), nullptr);
    // The material has components 0 and 1, so index 2 answers null and not an error.
    EXPECT_EQ(material->GetBrdfTexture(2), nullptr);
    x::ShadingRecord hit;
    OxelPlugin::Vector up{0, 0, 1};
    // The last field leads back to the adaptor, through which GetComponentColor reaches the linked
    // textures. The field is not const, hence the cast.
    OxelPlugin::MaterialQuery q{nullptr, &up, &hit, nullptr, nullptr, const_cast<OxelPlugin::BaseMaterial*>(brdf)};
    Color c;
    // The linked texture writes (0, 1, 0), and the returned number is what that pure green amounts
    // to. The tolerance allows for rounding.
    EXPECT_NEAR(OxelPlugin::MaterialQuery::GetComponentColor(1, &q, &c), 0.670107f, 1e-6);
    EXPECT_EQ(OxelPlugin::MaterialQuery::GetComponentColor(0, &q, &c), 0.0f);  // unlinked: black
}

TEST_F(TemplateModules, ClonesHoldTheirOwnPluginObjectsAndTextures) {
    // Declared outside the block so that the copy outlives the module it was made from.
    Oxel::Handle copy;
    Oxel::Handle linked = Oxel::Handle::owning(new UniformTexture);
    {
        Module m = make_material();
        m->SetName("Mine");
        m->SetChild("./Bump/", linked, 17);
        copy = m->Clone();
        ASSERT_FALSE(copy.empty());
        // Cloning asks the plug-in for exactly one new instance, so the two modules do not share a
        // Swatch.
        EXPECT_EQ(ledger.instances, 1);
        EXPECT_STREQ(copy->GetName().c_str(), "Mine");
        EXPECT_FALSE(copy->GetChild(1).empty());
        // The linked texture is cloned as well, through UniformTexture::Clone, so a later change
        // to one module's texture does not reach the other.
        EXPECT_FALSE(copy->GetChild(1) == linked);  // a copy of the texture
        EXPECT_TRUE(copy->GetChild(0).empty());
    }
    // The source has gone with its own plug-in object, while the clone's object is still alive.
    EXPECT_EQ(ledger.deletes, 1);
    // Back to one holder, the local handle: 2 + 4 = 6. The clone never took a link to this
    // texture.
    EXPECT_EQ(linked.word(), 6u);
    // The copy works on after its source is gone.
    EXPECT_STREQ(copy->GetModuleName().c_str(), "Swatch");
    EXPECT_STREQ(copy->GetChildName(1).c_str(), "./Bump/Uniform");
    // This drops the last handle, so the clone is destroyed here and returns its plug-in object.
    copy.release();
    EXPECT_EQ(ledger.deletes, 2);
}

TEST_F(TemplateModules, TextureAddsItsPlacement) {
    Module m = make_texture();
    Oxel::StringList names = m->GetParameterNames(nullptr);
    // Seven names from the plug-in come first, at 0 to 6, and the seven of the placement follow at
    // 7 to 13.
    ASSERT_EQ(names.count(), 14u);
    EXPECT_STREQ(names[7].c_str(), "Offset X");
    EXPECT_STREQ(names[13].c_str(), "Local");
    EXPECT_FALSE(m->IsVoid());
    // The Swatch reports two components, but a texture module does not offer them as children.
    EXPECT_EQ(m->GetChildCount(), 0u);

    x::any v;
    ASSERT_TRUE(m->GetParameter("Local", v, nullptr));
    EXPECT_TRUE(v.get_bool());
    EXPECT_TRUE(m->SetParameter("Offset X", x::any(2), nullptr));
    EXPECT_TRUE(m->SetParameter("Scale Z", x::any(0.5f), nullptr));
    // The write is accepted although the text is no truth value; what gets stored is false, as the
    // check of part->local confirms.
    EXPECT_TRUE(m->SetParameter("Local", x::any("yes"), nullptr));  // not a truth value: false
    EXPECT_FALSE(m->SetParameter("Offset W", x::any(1), nullptr));
    EXPECT_FALSE(m->GetParameter("Scale ", v, nullptr));
    auto* texture = dynamic_cast<Oxel::Texture*>(m.get());
    ASSERT_NE(texture, nullptr);
    // Points at the module's own adaptor and not at a copy, so the assignment at the end of the
    // test shows through it.
    const auto* part = static_cast<const OxelPlugin::BaseTexture*>(texture->GetConstTexture());
    EXPECT_EQ(part->offset.x, 2.0f);
    EXPECT_EQ(part->scale.z, 0.5f);
    EXPECT_FALSE(part->local);
    EXPECT_EQ(part->kind(), 10000);

    // The plug-in's group, then "Coordinates" with seven value rows.
    ASSERT_EQ(m->GetParameterGroupCount(0), 2);
    EXPECT_STREQ(m->GetParameterGroupName(1, 0).c_str(), "Coordinates");
    EXPECT_EQ(m->GetGroupParameterCount(1, 0), 7);
    // The group comes first and the row second. Rows 0 to 6 exist, so row 7 answers kind 0.
    EXPECT_EQ(m->GetGroupParameterKind(1, 6, 0), 1);
    EXPECT_EQ(m->GetGroupParameterKind(1, 7, 0), 0);
    EXPECT_STREQ(m->GetGroupParameterName(1, 3, 0).c_str(), "Scale X");
    EXPECT_EQ(m->GetGroupParameterKind(0, 1, 0), 5);  // a component row has no name here
    EXPECT_TRUE(m->GetGroupParameterName(0, 1, 0).empty());

    // A template copy has the default placement and its own plug-in object.
    x::iconnector<x::texture> copy = texture->CopyTexture();
    const auto* copied = static_cast<const OxelPlugin::BaseTexture*>(copy.get());
    EXPECT_EQ(copied->offset.x, 0.0f);
    EXPECT_TRUE(copied->local);
    EXPECT_FALSE(copied->plugin.empty());
    // The copy got an instance of its own, so using one texture does not disturb the plug-in state
    // of the other.
    EXPECT_FALSE(copied->plugin == part->plugin);

    // Assigning another plug-in texture shares its object; other kinds are refused.
    EXPECT_FALSE(texture->AssignTexture(x::texture()));
    // Taken just before the assignment, so that the next check counts what the assignment alone
    // gives back.
    int before = ledger.deletes;
    EXPECT_TRUE(texture->AssignTexture(*copy));
    EXPECT_EQ(ledger.deletes, before + 1);  // the module's own object went back
    EXPECT_TRUE(part->plugin == copied->plugin);
    // The placement comes along with the plug-in object: the offset of 2 set earlier is replaced
    // by the copy's 0.
    EXPECT_EQ(part->offset.x, 0.0f);
}

// A parameter of a type outside 1 to 7 is neither read nor written, whatever the
// plug-in's getters would answer.
class Untyped : public OxelPlugin::Material {
public:
    std::int32_t GetParameterCount() override { return 1; }
    Text GetParameterName(std::int32_t i) override { return i == 0 ? Text("Odd") : Text(); }
    // Outside the seven known types, while the Real getter and setter below both answer true. A
    // refusal can therefore only come from the module's check of the type.
    std::int32_t GetParameterType(std::int32_t) override { return 9; }
    bool GetRealParameter(std::int32_t, float& f) override {
        f = 1;
        return true;
    }
    bool SetRealParameter(std::int32_t, float) override { return true; }
};

TEST_F(TemplateModules, ParameterOfAnUnknownTypeIsRefused) {
    Module m(OxelPlugin::NewTemplateMaterial(new Untyped));
    // The parameter is still listed by name; reading and writing fail, and its type is reported as
    // 0.
    ASSERT_EQ(m->GetParameterNames(nullptr).count(), 1u);
    x::any v;
    EXPECT_FALSE(m->GetParameter("Odd", v, nullptr));
    EXPECT_FALSE(m->SetParameter("Odd", x::any(1.0f), nullptr));
    EXPECT_EQ(m->GetParameterType("Odd", nullptr), 0);
}

TEST_F(TemplateModules, WithoutPluginObjectAnswersEmpty) {
    // A module can be made without a plug-in object. Its texts are empty and its counts 0, and it
    // can still be cloned.
    Module m(OxelPlugin::NewTemplateMaterial(nullptr));
    EXPECT_TRUE(m->GetModuleName().empty());
    EXPECT_EQ(m->GetChildCount(), 0u);
    EXPECT_EQ(m->GetParameterNames(nullptr).count(), 0u);
    EXPECT_TRUE(m->Clone()->GetModuleName().empty());
    Module t(OxelPlugin::NewTemplateTexture(nullptr));
    // The placement belongs to the module and not to the plug-in, so its seven parameters and
    // their group remain.
    EXPECT_EQ(t->GetParameterNames(nullptr).count(), 7u);
    EXPECT_EQ(t->GetParameterGroupCount(0), 1);
}

// A plug-in light whose new instances have a different number of components.
class Resizing : public OxelPlugin::Light {
public:
    Resizing(std::int32_t n, std::int32_t step) : n_(n), step_(step) {}
    // The component count moves by the step with each new instance: from 2 it goes to 3 with step
    // 1 and to 1 with step -1.
    OxelPlugin::Object* NewInstance() override { return new Resizing(n_ + step_, step_); }
    std::int32_t GetComponentCount() override { return n_; }

private:
    std::int32_t n_, step_;
};

TEST_F(TemplateModules, ClonesSizeTheirComponentsByTheNewInstance) {
    // One step grows the clone and the other shrinks it. A clone sized by its source would have
    // two components in both cases.
    for (std::int32_t step : {1, -1}) {
        Module m(OxelPlugin::NewTemplateLight(new Resizing(2, step)));
        Oxel::Handle texture = Oxel::Handle::owning(new UniformTexture);
        ASSERT_TRUE(m->SetChild("./Component #0/", texture, 17));
        ASSERT_TRUE(m->SetChild("./Component #1/", texture, 17));
        Oxel::Handle copy = m->Clone();
        const unsigned n = static_cast<unsigned>(2 + step);
        ASSERT_EQ(copy->GetChildCount(), n) << step;
        auto* light = dynamic_cast<Oxel::Emittance*>(copy.get());
        ASSERT_NE(light, nullptr);
        // The module's links and the adaptor's component list are sized apart and have to agree,
        // or a component index valid in one would miss in the other.
        EXPECT_EQ(light->GetTextureLinkCount(), n);
        EXPECT_EQ(static_cast<OxelPlugin::BaseLight*>(light->GetEmittanceForWrite())->components.count(), n);
        EXPECT_STREQ(copy->GetChildName(0).c_str(), "./Component #0/Uniform");
        if (step > 0) {
            // The third component has no counterpart in the source, so it starts unlinked with an
            // empty slot.
            EXPECT_STREQ(copy->GetChildName(2).c_str(), "./Component #2/Null Texture");
            EXPECT_TRUE(light->GetTextureSlot(2)->empty());
        } else {
            // With one component left, index 1 is out of range and answers null, which differs
            // from the empty handle of an unlinked component.
            EXPECT_EQ(light->GetTextureSlot(1), nullptr);
        }
    }
}

TEST_F(TemplateModules, LightAnswersOfItsOwn) {
    Module m = make_light();
    auto* light = dynamic_cast<Oxel::Emittance*>(m.get());
    ASSERT_NE(light, nullptr);
    // A reference to the module's own light, so the scale set to 0 further down is seen through
    // it.
    const x::emittance& e = *light->GetEmittance();
    EXPECT_EQ(e.kind(), 10000);
    EXPECT_EQ(e.scale, 1.0f);
    EXPECT_EQ(e.side_flags, 5u);
    EXPECT_TRUE(e.is_inverse_square());
    EXPECT_EQ(e.cutoff_cosine(), 0.0f);
    EXPECT_FALSE(e.is_constant());
    x::ShadingRecord hit;
    x::shading_color c;
    EXPECT_FALSE(e.nominal_radiance(hit, c));
    EXPECT_FALSE(m->IsVoid());
    // The light has a child 1 but gives out no child slot for it. Texture slots go by component,
    // and index 2 is past the last one.
    EXPECT_EQ(m->GetChildSlot(1), nullptr);
    EXPECT_EQ(light->GetTextureSlot(2), nullptr);
    // A scale of 0 is black; the plug-in object is never asked to update itself.
    light->GetEmittanceForWrite()->scale = 0;
    EXPECT_TRUE(e.is_black());
    // Being black does not make the module void; the two answers are independent.
    EXPECT_FALSE(m->IsVoid());
    EXPECT_FALSE(light->CloneAndUpdate().empty());
    // No object: the default light's answers.
    Module none(OxelPlugin::NewTemplateLight(nullptr));
    EXPECT_EQ(none->GetChildCount(), 0u);
    EXPECT_EQ(none->GetCommandNames(nullptr).count(), 0u);
    EXPECT_FALSE(none->ExecuteCommand("./Component #0/Reset", nullptr));
    // With no plug-in object to ask, the light reports that it has no radiance for the point.
    EXPECT_FALSE(dynamic_cast<Oxel::Emittance*>(none.get())->GetEmittance()->radiance_to_point(hit, x::vec3(0, 0, 1), c));
}

// A plug-in texture with the parameters and groups it is given (Real parameters that
// answer their index), which records the coordinates it was asked at.
class Listing : public OxelPlugin::Texture {
public:
    // setter_answer is what the setters return, so a test can see whether a module passes the
    // plug-in's answer on.
    Listing(std::vector<std::string> names, int groups, bool setter_answer = true)
        : names_(std::move(names)), groups_(groups), setter_answer_(setter_answer) {}
    // The new instance gets the same names, groups and setter answer; the recorded coordinates
    // start afresh.
    OxelPlugin::Object* NewInstance() override { return new Listing(names_, groups_, setter_answer_); }
    std::int32_t GetParameterCount() override { return static_cast<std::int32_t>(names_.size()); }
    Text GetParameterName(std::int32_t i) override {
        return i >= 0 && i < GetParameterCount() ? Text(names_[static_cast<std::size_t>(i)].c_str()) : Text();
    }
    std::int32_t GetParameterType(std::int32_t i) override {
        // A parameter called "Go" is an action, type 7. Other names are Real, type 3.
        return i >= 0 && i < GetParameterCount() ? (names_[static_cast<std::size_t>(i)] == "Go" ? 7 : 3) : 0;
    }
    bool GetRealParameter(std::int32_t i, float& f) override {
        // The value is the index, so what a read returns shows which parameter was reached.
        f = static_cast<float>(i);
        return true;
    }
    bool SetRealParameter(std::int32_t, float) override { return setter_answer_; }
    bool SetBooleanParameter(std::int32_t, bool b) override {
        ledger.last_boolean = b;
        return setter_answer_;
    }
    std::int32_t GetGroupCount() override { return groups_; }
    Text GetGroupName(std::int32_t g) override { return Text(g == 0 ? "First" : "Second"); }
    std::int32_t GetGroupSize(std::int32_t) override { return 1; }
    // Each group has one row, which points at parameter 0. A Listing with groups therefore needs
    // at least one name.
    std::int32_t GetGroupParameter(std::int32_t, std::int32_t row) override { return row == 0 ? 0 : -1; }
    bool Evaluate(OxelPlugin::TextureQuery* query) override {
        // Keeps the point after the module has placed it, and leaves the colour unwritten.
        asked = query->GetCoordinates();
        return true;
    }
    OxelPlugin::Vector asked;

private:
    std::vector<std::string> names_;
    int groups_;
    bool setter_answer_;
};

// The module takes over the object. A test may keep the raw pointer to look inside, as long as the
// module lives.
Module make_listing(Listing* object) { return Module(OxelPlugin::NewTemplateTexture(object)); }

TEST_F(TemplateModules, TextureWithoutParametersHasOnlyItsPlacement) {
    Module m = make_listing(new Listing({}, 0));
    Oxel::StringList names = m->GetParameterNames(nullptr);
    const char* const placement[] = {"Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local"};
    ASSERT_EQ(names.count(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_STREQ(names[i].c_str(), placement[i]);
    // With no groups from the plug-in, "Coordinates" moves up to index 0.
    ASSERT_EQ(m->GetParameterGroupCount(0), 1);
    EXPECT_STREQ(m->GetParameterGroupName(0, 0).c_str(), "Coordinates");
    ASSERT_EQ(m->GetGroupParameterCount(0, 0), 7);
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(m->GetGroupParameterKind(0, row, 0), 1) << row;
        EXPECT_STREQ(m->GetGroupParameterName(0, row, 0).c_str(), placement[row]);
    }
    EXPECT_EQ(m->GetGroupParameterKind(0, 7, 0), 0);
    EXPECT_EQ(dynamic_cast<Oxel::Texture*>(m.get())->GetConstTexture()->kind(), 10000);
}

// Names of the placement's form belong to the module: a plug-in parameter called
// "Offset W", "Scale " or "Local" is never reached through them.
TEST_F(TemplateModules, TexturePlacementNamesHideThePluginsOwn) {
    Module m = make_listing(new Listing({"Offset W", "Scale ", "Local", "Depth"}, 0));
    x::any v;
    for (const char* name : {"Offset W", "Scale "}) {
        // The leading word is enough to claim the name for the module. With no valid axis after it
        // the call fails, and the search does not go on to the plug-in's parameter of that name.
        EXPECT_FALSE(m->GetParameter(name, v, nullptr)) << name;
        EXPECT_FALSE(m->SetParameter(name, x::any(1.0f), nullptr)) << name;
    }
    ASSERT_TRUE(m->GetParameter("Local", v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::boolean);  // the module's, not the plug-in's Real
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(m->GetParameter("Depth", v, nullptr));
    // "Depth" is fourth in the list, so its value is its index, 3. Hidden names before it do not
    // shift the numbering.
    EXPECT_EQ(v.get_real(), 3.0f);
}

TEST_F(TemplateModules, TextureGroupsEndWithCoordinates) {
    Module m = make_listing(new Listing({"Depth"}, 2));
    // The two groups of the plug-in keep their indexes 0 and 1, and the module's own comes after
    // them at 2.
    ASSERT_EQ(m->GetParameterGroupCount(0), 3);
    EXPECT_STREQ(m->GetParameterGroupName(0, 0).c_str(), "First");
    EXPECT_STREQ(m->GetParameterGroupName(1, 0).c_str(), "Second");
    EXPECT_STREQ(m->GetParameterGroupName(2, 0).c_str(), "Coordinates");
    EXPECT_STREQ(m->GetGroupParameterName(1, 0, 0).c_str(), "Depth");
    EXPECT_EQ(m->GetGroupParameterCount(2, 0), 7);
    EXPECT_STREQ(m->GetGroupParameterName(2, 6, 0).c_str(), "Local");
}

// An action runs whatever the value: the plug-in's Boolean setter gets true, and
// its answer is the module's.
TEST_F(TemplateModules, TextureActionWritesTrueAndAnswersWhatThePluginAnswers) {
    for (bool answer : {true, false}) {
        Module m = make_listing(new Listing({"Go"}, 0, answer));
        // These values would all convert to false, so the 1 recorded below cannot come from the
        // value.
        for (const x::any& value : {x::any(false), x::any(0), x::any("no"), x::any(x::rgb_triple{0, 0, 0})}) {
            // Reset for each value, so that a write left over from the previous round cannot pass
            // for a new one.
            ledger.last_boolean = -1;
            EXPECT_EQ(m->SetParameter("Go", value, nullptr), answer);
            EXPECT_EQ(ledger.last_boolean, 1);
        }
    }
}

TEST_F(TemplateModules, TextureAssignsOnlyAnotherPluginTexture) {
    Module m = make_listing(new Listing({}, 0));
    auto* texture = dynamic_cast<Oxel::Texture*>(m.get());
    // A setting other than the default, so that a refused assignment which still changed the
    // placement would show.
    ASSERT_TRUE(m->SetParameter("Offset X", x::any(4), nullptr));
    EXPECT_FALSE(texture->AssignTexture(x::BitmapTexture()));
    EXPECT_FALSE(texture->AssignTexture(x::CheckerTexture()));
    x::any v;
    ASSERT_TRUE(m->GetParameter("Offset X", v, nullptr));
    EXPECT_EQ(v.get_real(), 4.0f);  // unchanged
    EXPECT_EQ(ledger.deletes, 0);
}

// Offsets (1, 2, 3), scales 2 and "Local" off: world point (1, 1, 1) reaches the
// plug-in as (3, 4, 5).
TEST_F(TemplateModules, TexturePlacesTheWorldPoint) {
    auto* object = new Listing({}, 0);
    Module m = make_listing(object);
    // Whole numbers and reals are mixed on purpose, since both have to be accepted. The three
    // offsets differ so that swapped axes would show.
    const std::pair<const char*, x::any> settings[] = {
        {"Offset X", x::any(1)},   {"Offset Y", x::any(2)}, {"Offset Z", x::any(3.0f)}, {"Scale X", x::any(2)},
        {"Scale Y", x::any(2.0f)}, {"Scale Z", x::any(2)},  {"Local", x::any(false)}};
    for (const auto& [name, value] : settings) ASSERT_TRUE(m->SetParameter(name, value, nullptr)) << name;
    x::ShadingRecord hit;
    // With "Local" off the point is taken from this frame's origin.
    hit.shading_frame.origin = {1, 1, 1};
    hit.model_frame.origin = {10, 0, 0};  // not read with "Local" off
    x::shading_color c;
    dynamic_cast<Oxel::Texture*>(m.get())->GetConstTexture()->evaluate(x::vec3(0, 0, 1), hit, c);
    // The scale is applied before the offset: 1 * 2 + 1 = 3. The other order would give (1 + 1) *
    // 2 = 4. Y and Z follow as 1 * 2 + 2 = 4 and 1 * 2 + 3 = 5.
    EXPECT_EQ(object->asked.x, 3.0f);
    EXPECT_EQ(object->asked.y, 4.0f);
    EXPECT_EQ(object->asked.z, 5.0f);
}

}  // namespace
