// The plug-in interface classes: default bodies, text ownership and name search.
#include "plugin-sdk/oxelplugin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using OxelPlugin::Text;
using OxelPlugin::TextList;

// Parameters by name, counting how often names are asked for. A null entry answers
// the empty text (a null buffer).
class Named : public OxelPlugin::Object {
public:
    // A count of -2 means "as many as there are names"; another value, such as -5, is kept as
    // given. Members are initialised in the order they are declared, so names_ must stay declared
    // before count_: by then the argument has been moved from and the size is read from names_.
    explicit Named(std::vector<const char*> names, std::int32_t count = -2)
        : names_(std::move(names)), count_(count == -2 ? static_cast<std::int32_t>(names_.size()) : count) {}
    std::int32_t GetParameterCount() override { return count_; }
    Text GetParameterName(std::int32_t i) override {
        // Counts component names too, since GetComponentName forwards here. The index is not
        // checked, so a caller has to keep it from 0 to one below the number of names.
        ++asked;
        return names_[static_cast<std::size_t>(i)] ? Text(names_[static_cast<std::size_t>(i)]) : Text();
    }
    std::int32_t GetComponentCount() override { return count_; }
    Text GetComponentName(std::int32_t i) override { return GetParameterName(i); }
    int asked = 0;

private:
    std::vector<const char*> names_;
    std::int32_t count_;
};

TEST(PluginInterface, ObjectDefaults) {
    OxelPlugin::Object o;
    EXPECT_EQ(o.GetName().buffer, nullptr);
    EXPECT_EQ(o.GetVersion().buffer, nullptr);
    EXPECT_EQ(o.GetDescription().buffer, nullptr);
    EXPECT_EQ(o.GetComponentCount(), 0);
    EXPECT_EQ(o.GetComponentName(0).buffer, nullptr);
    EXPECT_EQ(o.GetParameterCount(), 0);
    EXPECT_EQ(o.GetParameterName(0).buffer, nullptr);
    TextList options = o.GetParameterOptions(0);
    EXPECT_EQ(options.count, 0);
    EXPECT_EQ(options.texts, nullptr);
    EXPECT_EQ(o.GetParameterHelp(0).buffer, nullptr);
    EXPECT_EQ(o.GetParameterType(0), 0);
    // The outputs start with valid values because the getters take references. The checks below
    // look at the answer, not at what is left in these variables.
    bool b = true;
    std::int32_t n = 7;
    float f = 2;
    Text t;
    OxelPlugin::Color c{1, 1, 1};
    EXPECT_FALSE(o.GetBooleanParameter(0, b));
    EXPECT_FALSE(o.GetIntegerParameter(0, n));
    EXPECT_FALSE(o.GetRealParameter(0, f));
    EXPECT_FALSE(o.GetTextParameter(0, t));
    EXPECT_FALSE(o.GetColorParameter(0, c));
    EXPECT_FALSE(o.SetBooleanParameter(0, true));
    EXPECT_FALSE(o.SetIntegerParameter(0, 1));
    EXPECT_FALSE(o.SetRealParameter(0, 1));
    EXPECT_FALSE(o.SetTextParameter(0, "x"));
    EXPECT_FALSE(o.SetColorParameter(0, &c));
    EXPECT_EQ(o.GetGroupCount(), 0);
    EXPECT_EQ(o.GetGroupName(0).buffer, nullptr);
    EXPECT_EQ(o.GetGroupSize(0), 0);
    EXPECT_EQ(o.GetGroupParameter(0, 0), -1);
    EXPECT_EQ(o.FindParameter("x"), -1);
    EXPECT_EQ(o.FindComponent("x"), -1);
    o.Delete(nullptr);  // nothing for null

    OxelPlugin::Object* fresh = o.NewInstance();
    // Stops the test here on null, since the next lines call through the pointer.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetParameterCount(), 0);
    // Delete takes the object to release as its argument, so the new object can be handed to
    // itself. It must not be used after this.
    fresh->Delete(fresh);
}

TEST(PluginInterface, KindDefaults) {
    OxelPlugin::Material m;
    EXPECT_EQ(m.Reserved(), 0);
    EXPECT_EQ(m.GetLobeComponent(2), -1);
    EXPECT_EQ(m.GetActiveLobes(), 0u);
    // The queries are null here and below, so a default body has to answer without reading its
    // query.
    EXPECT_FALSE(m.SampleWithRecord(nullptr));
    EXPECT_FALSE(m.Sample(0, nullptr));
    EXPECT_EQ(m.Evaluate(nullptr), 0);
    EXPECT_EQ(m.GetPdf(nullptr), 0.0f);
    EXPECT_EQ(m.GetRouletteReflectance(nullptr), 0.0f);

    OxelPlugin::Light l;
    EXPECT_FALSE(l.GetRadianceToPoint(nullptr));
    EXPECT_FALSE(l.GetRadianceInDirection(nullptr));
    EXPECT_FALSE(l.SampleEmission(nullptr));
    EXPECT_EQ(l.GetEmissionPdf(nullptr), 0.0f);

    // A default texture writes black and reports failure.
    OxelPlugin::Texture tex;
    // Starts at grey, so that the zeros checked below prove that Evaluate wrote the colour.
    OxelPlugin::Color colour{0.5f, 0.5f, 0.5f};
    OxelPlugin::TextureQuery q{nullptr, nullptr, nullptr, &colour, nullptr};
    EXPECT_FALSE(tex.Evaluate(&q));
    EXPECT_EQ(colour.red, 0.0f);
    EXPECT_EQ(colour.green, 0.0f);
    EXPECT_EQ(colour.blue, 0.0f);

    // The clone of a plug-in kind that makes no instances of its own is still of its
    // kind: asking it the kind's operations answers their defaults.
    OxelPlugin::Object* copy = m.NewInstance();
    // static_cast checks nothing at run time. The call is valid because NewInstance of a Material
    // returns a Material and not a plain Object.
    EXPECT_EQ(static_cast<OxelPlugin::Material*>(copy)->GetLobeComponent(1), -1);
    copy->Delete(copy);
    copy = tex.NewInstance();
    EXPECT_FALSE(static_cast<OxelPlugin::Texture*>(copy)->Evaluate(&q));
    copy->Delete(copy);
    copy = l.NewInstance();
    EXPECT_FALSE(static_cast<OxelPlugin::Light*>(copy)->SampleEmission(nullptr));
    copy->Delete(copy);
}

TEST(PluginInterface, FindParameterAndComponent) {
    Named none({});
    EXPECT_EQ(none.FindParameter("a"), -1);
    EXPECT_EQ(none.asked, 0);  // no name is asked for

    // "Colour" stands at 0 and 2 to show which duplicate wins, and the null entry at 3 answers a
    // null buffer.
    Named named({"Colour", "Size", "Colour", nullptr});
    struct Row {
        const char* name;
        int index;
    };
    // The first of two equal names wins, so "Colour" gives 0 and not 2. Case, a trailing space and
    // a shortened name all prevent a match. The empty name finds index 3, because a null buffer
    // compares as empty text.
    const Row rows[] = {{"Colour", 0}, {"Size", 1}, {"colour", -1}, {"Size ", -1}, {"Siz", -1}, {"", 3}};
    for (const Row& r : rows) {
        EXPECT_EQ(named.FindParameter(r.name), r.index) << '"' << r.name << '"';
        EXPECT_EQ(named.FindComponent(r.name), r.index) << '"' << r.name << '"';
    }
    // The searches in the loop have raised the counter, so it restarts before the count of one
    // search is checked: indexes 0 and 1 make 2.
    named.asked = 0;
    EXPECT_EQ(named.FindParameter("Size"), 1);
    EXPECT_EQ(named.asked, 2);  // stops at the first match

    // A negative count is no parameter; the search stays bounded.
    Named negative({"a"}, -5);
    EXPECT_EQ(negative.FindParameter("a"), -1);
    EXPECT_EQ(negative.asked, 0);
}

TEST(PluginInterface, FreeStringAndFreeStringArray) {
    OxelPlugin::Object o;
    Text t("abc");
    ASSERT_NE(t.buffer, nullptr);
    EXPECT_STREQ(t.buffer, "abc");
    // Release also clears the buffer, and that null is what lets the second call below do nothing.
    o.FreeString(&t);
    EXPECT_EQ(t.buffer, nullptr);
    o.FreeString(&t);  // releasing an empty text again does nothing

    TextList empty;
    o.FreeStringArray(&empty);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.texts, nullptr);

    TextList list;
    list.count = 3;
    // The array comes from new[] and passes to FreeStringArray, which releases it with its texts.
    // Entry 1 keeps its null buffer, so the release has to cope with a gap in the middle.
    list.texts = new Text[3];
    list.texts[0] = Text("a");
    list.texts[2] = Text("c");
    o.FreeStringArray(&list);
    // Count and pointer are both reset, which leaves the list in the same state as a new one and
    // makes a repeated release harmless.
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.texts, nullptr);
    o.FreeStringArray(&list);  // and again
}

}  // namespace
