// The XML object format: the writer's exact lines, reading back, and what bad
// files do.
#include "Modeller/XMLModeller/xml_object_format.h"

#include "xml_doubles.h"

#include <cmath>
#include <limits>

namespace {

using namespace xml_testing;
using Oxel::Handle;

// A scene with one model child and a parameter of every kind.
Handle sample_scene() {
    // The raw pointer is only for filling the object in; ownership passes to the Handle at the
    // return. The values are picked so that each one shows a rule of the writer in sample_text.
    auto* scene = new Sample(Oxel::type_scene, "Sample Scene");
    scene->SetName(x::string("Room"));
    // Built with false, the box writes no list parameters: in sample_text its element holds Frame
    // alone, while the root, built without that argument, also writes Points, Faces, UV, Frames
    // and Empty.
    auto* box = new Sample(Oxel::type_model, "Sample Model", false);
    box->SetName(x::string("Box"));
    box->SetParameter(x::string("Frame"), x::any(x::transform()), nullptr);
    scene->children.push_back(Handle::owning(box));
    scene->SetParameter(x::string("Count"), x::any(-7), nullptr);
    // Seven significant digits, one more than the writer keeps: this becomes 0.123457, and 1234567
    // below becomes 1.23457e+06. Neither value can come back exactly.
    scene->SetParameter(x::string("Gain"), x::any(0.1234567f), nullptr);
    scene->SetParameter(x::string("Big"), x::any(1234567.0f), nullptr);
    scene->SetParameter(x::string("On"), x::any(true), nullptr);
    // A value that holds double quotes is written between single quotes instead, with no escaping.
    scene->SetParameter(x::string("Title"), x::any("say \"hi\""), nullptr);
    scene->SetParameter(x::string("Texture"), x::any::file(x::string("maps/wood.png")), nullptr);
    scene->SetParameter(x::string("Colour"), x::any(x::rgb_triple{0.5f, 1, 0.25f}), nullptr);
    scene->points3.push_back(x::vec3(0, 0, 0));
    scene->points3.push_back(x::vec3(1, 0.5f, -2));
    // Seven indices make two whole triangles, 0 1 2 and 2 1 0, and one left over. The writer
    // counts triangles, not indices, so it writes Value="2" and drops the 5.
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 0u, 5u}) scene->indices.push_back(i);
    scene->points2.push_back(x::vec2(0.25f, 1e-5f));
    // A default transform is the identity. The origin fills the fourth, eighth and twelfth
    // numbers, so this one is written as 1 0 0 5 0 1 0 6 0 0 1 7.
    x::transform moved;
    moved.origin = x::vec3(5, 6, 7);
    scene->frames.push_back(moved);
    return Handle::owning(scene);
}

// The whole file, byte for byte. Children come before the object's own parameters, and the lists
// come last. A single Transform value ends in a blank while a T row of a list does not, and an
// empty list still gets its element, with a count of 0.
const char* const sample_text =
    "<!-- \"/data/room.xml\" -->\n"
    "<Root Label=\"Sample Scene\" Name=\"Room\" Type=\"Scene\">\n"
    "<Object Identifier=\"./Things/Box\" Label=\"Sample Model\" Name=\"Box\" Type=\"Model\">\n"
    "<Parameter Name=\"Frame\" Type=\"Transform\" Value=\"1 0 0 0 0 1 0 0 0 0 1 0 \"/>\n"
    "</Object>\n"
    "<Parameter Name=\"Count\" Type=\"Integer\" Value=\"-7\"/>\n"
    "<Parameter Name=\"Gain\" Type=\"Real\" Value=\"0.123457\"/>\n"
    "<Parameter Name=\"Big\" Type=\"Real\" Value=\"1.23457e+06\"/>\n"
    "<Parameter Name=\"On\" Type=\"Boolean\" Value=\"1\"/>\n"
    "<Parameter Name=\"Title\" Type=\"String\" Value='say \"hi\"'/>\n"
    "<Parameter Name=\"Texture\" Type=\"File\" Value=\"maps/wood.png\"/>\n"
    "<Parameter Name=\"Colour\" Type=\"RGB\" Value=\"0.5 1 0.25\"/>\n"
    "<Parameter Name=\"Points\" Type=\"Point3D List\" Value=\"2\">\n"
    "<P xyz=\"0 0 0\"/>\n"
    "<P xyz=\"1 0.5 -2\"/>\n"
    "</Parameter>\n"
    "<Parameter Name=\"Faces\" Type=\"Triangle Index List\" Value=\"2\">\n"
    "<F ijk=\"0 1 2\"/>\n"
    "<F ijk=\"2 1 0\"/>\n"
    "</Parameter>\n"
    "<Parameter Name=\"UV\" Type=\"Point2D List\" Value=\"1\">\n"
    "<P xy=\"0.25 1e-05\"/>\n"
    "</Parameter>\n"
    "<Parameter Name=\"Frames\" Type=\"Transform List\" Value=\"1\">\n"
    "<T r=\"1 0 0 5 0 1 0 6 0 0 1 7\"/>\n"
    "</Parameter>\n"
    "<Parameter Name=\"Empty\" Type=\"Point3D List\" Value=\"0\">\n"
    "</Parameter>\n"
    "</Root>\n";

// The file name goes into the leading comment and nothing is opened under it, so tests can pass a
// path that does not exist. The log is local: a caller sees the text but not the warnings.
std::string written(Oxel::Object& root, const char* file = "/data/room.xml") {
    std::ostringstream out;
    Oxel::Linker linker;
    RecordingLog log;
    EXPECT_TRUE(Oxel::WriteObjectFile(Oxel::XMLContext{linker, log}, out, x::string(file), root, nullptr));
    return out.str();
}

TEST(XmlWriter, LinesAreExact) {
    Handle scene = sample_scene();
    EXPECT_EQ(written(*scene), sample_text);
}

TEST(XmlWriter, WhatNoQuoteHoldsIsLeftOutWithAWarning) {
    // The object lives on the stack and is handed over by reference, so no Handle may own it. It
    // gets no SetName, which is why the warning below calls it Sample Scene.
    Sample o(Oxel::type_scene, "Sample Scene", false);
    o.SetParameter(x::string("Both"), x::any("it's \"x\""), nullptr);
    // A pointer has no text form. It is passed over in silence, unlike Both, which has a text but
    // no quote to put around it: the log below holds one line, not two.
    o.SetParameter(x::string("Pointer"), x::any::pointer(&o), nullptr);
    o.SetParameter(x::string("Kept"), x::any(1), nullptr);
    std::ostringstream out;
    Oxel::Linker linker;
    RecordingLog log;
    // WriteObjectContent writes what stands inside an object's element, so neither a Root tag nor
    // the file comment appears in the output.
    Oxel::WriteObjectContent(Oxel::XMLContext{linker, log}, out, o, nullptr);
    EXPECT_EQ(out.str(), "<Parameter Name=\"Kept\" Type=\"Integer\" Value=\"1\"/>\n");
    EXPECT_EQ(log.text_, "Warning: Could not serialize parameter Both of object Sample Scene\n");
}

using XmlReader = XmlTest;

TEST_F(XmlReader, ReadsBackWhatWasWritten) {
    Handle original = sample_scene();
    Handle loaded;
    ASSERT_TRUE(load_text(written(*original), loaded)) << log_->text_;
    EXPECT_EQ(log_->text_, "");
    // Everything as written, the reals at six digits.
    EXPECT_EQ(written(*loaded), sample_text);
    // The handle was empty before the load; load_text puts a Sample in it, which sample() gives
    // access to here.
    Sample* s = sample(loaded);
    EXPECT_STREQ(s->GetName().c_str(), "Room");
    ASSERT_EQ(s->children.size(), 1u);
    // Each object read is updated once, the child as well as the root. A failed read leaves the
    // root's count at 0, which the tests below use to tell the two apart.
    EXPECT_EQ(sample(s->children[0])->updates, 1);
    EXPECT_EQ(s->updates, 1);
    x::any gain;
    s->GetParameter(x::string("Gain"), gain, nullptr);
    // Compared with the six-digit value, not with the 0.1234567f that was set: the digit lost in
    // writing stays lost.
    EXPECT_EQ(gain.get_real(), 0.123457f);
    ASSERT_EQ(s->indices.size(), 6u);
    // A frame read from a file is marked general, although its rotation part is the identity here.
    EXPECT_EQ(s->frames[0].kind, x::transform::general);
    // This path comes from the quoted name in the file's first comment, not from where load_text
    // put the text. Despite the function's name it is the whole file name.
    EXPECT_EQ(Oxel::GetRecordedSceneDirectory(), "/data/room.xml");
}

// A number no object can do anything with fails the read where it stands, with one
// "Error: " line naming the file, the parameter and the object, before anything
// after it is read: the writer writes such numbers ("inf", "nan"), and no reader
// takes them back.
TEST_F(XmlReader, NonFiniteNumbersFailTheRead) {
    // Each case is root + element + after. The parameter After is valid, so finding it stored
    // would mean that the reader went on past the bad number.
    const std::string root = "<Root Label=\"Sample Scene\" Name=\"R\" Type=\"Scene\">\n";
    const std::string after = "<Parameter Name=\"After\" Type=\"Real\" Value=\"1\"/>\n</Root>\n";
    // The first of the two points is good. The check that points3 is empty therefore shows that a
    // list is stored whole or not at all.
    const std::string points = "<Parameter Name=\"Points\" Type=\"Point3D List\" Value=\"2\">\n<P xyz=\"0 0 0\"/>\n";
    struct Case {
        std::string element;
        const char* shown;  // the value the line shows
        const char* parameter;
    };
    // 1e39 and -1e40 are plain digits but lie beyond the largest float, about 3.4e38, so they
    // count as not finite. For a single value the line quotes the whole attribute, such as 1 nan
    // 1; for a list it quotes just the bad number.
    const Case cases[] = {
        {"<Parameter Name=\"Far\" Type=\"Real\" Value=\"-inf\"/>\n", "-inf", "Far"},
        {"<Parameter Name=\"Far\" Type=\"Real\" Value=\"1e39\"/>\n", "1e39", "Far"},
        {"<Parameter Name=\"Count\" Type=\"Integer\" Value=\"nan\"/>\n", "nan", "Count"},
        {"<Parameter Name=\"Colour\" Type=\"RGB\" Value=\"1 nan 1\"/>\n", "1 nan 1", "Colour"},
        {"<Parameter Name=\"Frame\" Type=\"Transform\" Value=\"inf 0 0 -0.45 0 1 0 0 0 0 1 0 \"/>\n",
         "inf 0 0 -0.45 0 1 0 0 0 0 1 0 ", "Frame"},
        {"<Parameter Name=\"Rows\" Type=\"Matrix\" Value=\"1 2\n3 -1e40\"/>\n", "1 2\n3 -1e40", "Rows"},
        {points + "<P xyz=\"1 inf 3\"/>\n</Parameter>\n", "inf", "Points"},
        {"<Parameter Name=\"Frames\" Type=\"Transform List\" Value=\"1\">\n<T r=\"1 0 0 nan 0 1 0 0 0 0 1 0\"/>\n"
         "</Parameter>\n",
         "nan", "Frames"},
    };
    for (const Case& c : cases) {
        Handle loaded;
        EXPECT_FALSE(load_text(root + c.element + after, loaded, "far.xml")) << c.element;
        const std::string file = folder_ / "far.xml";
        // take() hands over the log and empties it, so each case is compared with its own line
        // alone.
        EXPECT_EQ(log_->take(), "Error: Not a finite number in \"" + file + "\": \"" + c.shown + "\" for parameter " +
                                    c.parameter + " of object R\n")
            << c.element;
        // Nothing after it was read, and nothing of it was stored.
        x::any v;
        EXPECT_FALSE(sample(loaded)->GetParameter(x::string("After"), v, nullptr)) << c.element;
        const std::string parameter = c.parameter;
        // Sample keeps its lists in vectors of their own, so for Points and Frames it is the
        // vector that must be empty.
        if (parameter == "Points")
            EXPECT_TRUE(sample(loaded)->points3.empty());
        else if (parameter == "Frames")
            EXPECT_TRUE(sample(loaded)->frames.empty());
        else
            EXPECT_FALSE(sample(loaded)->GetParameter(x::string(c.parameter), v, nullptr)) << c.element;
        EXPECT_EQ(sample(loaded)->updates, 0) << c.element;
    }
    // A text that only looks like such a number is a text.
    Handle loaded;
    // The declared type decides: for a String the characters are never read as numbers, and the
    // parameter after it is read as usual.
    EXPECT_TRUE(load_text(root + "<Parameter Name=\"Title\" Type=\"String\" Value=\"inf nan 1e39\"/>\n" + after,
                          loaded));
    EXPECT_EQ(log_->take(), "");
}

TEST_F(XmlReader, FreeBlanksCrLfAndSingleQuotes) {
    // Forms the writer does not produce but a hand-edited file may hold: an XML declaration,
    // blanks around the equals sign, line ends inside a tag, a blank between slash and bracket,
    // and a closing tag on the line of the last row.
    const std::string text =
        "<?xml version=\"1.0\"?>\r\n"
        "<Root   Label = \"Sample Scene\"\tName=\"R\"\r\n Type=\"Scene\" >\r\n"
        "<!-- a one-line comment -->\r\n"
        "<Parameter Name='a \"b\"' Type=\"Integer\"\n Value = \"3\" />\r\n"
        "<Parameter Name=\"UV\" Type=\"Point2D List\" Value=\"2\">\r\n"
        "  <P  xy = \" 1\t2 \" / >\r\n"
        "<P xy=\"3\n4\"/></Parameter>\r\n"
        "<Unknown/>\r\n"
        "</Root>\r\n";
    Handle loaded;
    ASSERT_TRUE(load_text(text, loaded)) << log_->text_;
    Sample* s = sample(loaded);
    x::any v;
    // Between single quotes the double quotes belong to the name, which is how the writer's own
    // single-quoted values come back.
    ASSERT_TRUE(s->GetParameter(x::string("a \"b\""), v, nullptr));
    EXPECT_EQ(v.get_integer(), 3);
    ASSERT_EQ(s->points2.size(), 2u);
    // A tab, and a line end in the next row, part two numbers as a blank does; the leading blank
    // is skipped.
    EXPECT_EQ(s->points2[0].y, 2);
    EXPECT_EQ(s->points2[1].x, 3);
    // The Unknown element is skipped without a warning, unlike an Object whose label names no
    // module.
    EXPECT_EQ(log_->text_, "");
}

TEST_F(XmlReader, UnknownObjectsAndTypesWarn) {
    // X has an unknown label, and Z a known label but an empty type. B fails because type names
    // are matched by case, so real is not Real.
    const std::string text =
        "<Root Label=\"Sample Scene\" Name=\"R\" Type=\"Scene\">\n"
        "<Object Identifier=\"./Things/X\" Label=\"No Such Module\" Name=\"X\" Type=\"Model\">\n"
        "<Object Identifier=\"./Things/Y\" Label=\"Sample Model\" Name=\"Y\" Type=\"Model\">\n"
        "</Object>\n"
        "<Parameter Name=\"A\" Type=\"Integer\" Value=\"1\"/>\n"
        "</Object>\n"
        "<Object Identifier=\"./Things/Z\" Label=\"Sample Model\" Name=\"Z\" Type=\"\">\n"
        "</Object>\n"
        "<Parameter Name=\"B\" Type=\"real\" Value=\"1\"/>\n"
        "<Parameter Name=\"Refused\" Type=\"Real\" Value=\"1\"/>\n"
        "<Parameter Name=\"C\" Type=\"Real\" Value=\"2\"/>\n"
        "</Root>\n";
    Handle loaded;
    ASSERT_TRUE(load_text(text, loaded));
    // One line for each thing lost, in file order. Y has a known label and draws no warning,
    // although it goes with the placeholder it was read into.
    EXPECT_EQ(log_->text_,
              "Warning: Unknown object \"No Such Module\" of type \"Model\"\n"
              "Warning: Can not set parameter A of object X\n"
              "Warning: Unknown object \"Sample Model\" of type \"\"\n"
              "Warning: Can not set parameter B of object R\n"
              "Warning: Can not set parameter Refused of object R\n");
    // The placeholders and what they held are gone; the read went on.
    EXPECT_TRUE(sample(loaded)->children.empty());
    x::any c;
    EXPECT_TRUE(loaded->GetParameter(x::string("C"), c, nullptr));
}

TEST_F(XmlReader, BadFilesFailWithAnError) {
    const std::string root = "<Root Label=\"Sample Scene\" Name=\"R\" Type=\"Scene\">\n";
    // Ends inside the opened Value quote, so that each case supplies the count and everything
    // after it.
    const std::string list = "<Parameter Name=\"Points\" Type=\"Point3D List\" Value=\"";
    struct Case {
        std::string text;
        const char* log;
    };
    // A file with an Object but no Root is searched to its end, hence the early end error. The
    // count 1000 is refused before the rows are read, since so short a text cannot hold them. An
    // unknown list type fails the load although its line says Warning.
    const Case cases[] = {
        {"", "Error: Early end of file encountered.\n"},
        {"<!-- \"x\" -->\n<Object>\n", "Error: Early end of file encountered.\n"},
        {"<Root Label=\"Sample Scene\" Name=\"R\" Ty", "Error: Early end of file encountered.\n"},
        // Cut inside the root, inside a child, inside a value, inside a list.
        {root, "Error: Early end of file encountered.\n"},
        {root + "<Object Identifier=\"a\" Label=\"Sample Model\" Name=\"a\" Type=\"Model\">\n</Obj",
         "Error: Early end of file encountered.\n"},
        {root + "<Parameter Name=\"A\" Type=\"String\" Value=\"abc", "Error: Early end of file encountered.\n"},
        {root + list + "2\">\n<P xyz=\"1 2 3\"/>\n<P xyz=\"1 2", "Error: Early end of file encountered.\n"},
        {root + list + "1\">\n<P xyz=\"1 2 3\"/>\n", "Error: Early end of file encountered.\n"},
        // Counts that are no count, or more than the file can hold.
        {root + list + "-1\">\n</Parameter>\n</Root>\n", "Error: Invalid entry count \"-1\" of parameter \"Points\"\n"},
        {root + list + "x\">\n</Parameter>\n</Root>\n", "Error: Invalid entry count \"x\" of parameter \"Points\"\n"},
        {root + list + "1000\">\n<P xyz=\"1 2 3\"/>\n</Parameter>\n</Root>\n",
         "Error: Invalid entry count \"1000\" of parameter \"Points\"\n"},
        {root + list + "1\">\n<P xyz=\"1 zz 3\"/>\n</Parameter>\n</Root>\n", "Error: Unreadable number encountered\n"},
        {root + "<Parameter Name=\"P\" Type=\"Point4D List\" Value=\"1\">\n<P xyzw=\"1 2 3 4\"/>\n</Parameter>\n</Root>\n",
         "Warning: Unknown type \"Point4D List\" of parameter \"P\"\n"},
    };
    for (const Case& c : cases) {
        Handle loaded;
        EXPECT_FALSE(load_text(c.text, loaded)) << c.text;
        EXPECT_EQ(log_->take(), c.log) << c.text;
        EXPECT_EQ(sample(loaded)->updates, 0) << c.text;
    }
}

TEST_F(XmlReader, NestingIsBounded) {
    std::string text = "<Root Label=\"Sample Scene\" Name=\"R\" Type=\"Scene\">\n";
    // The <= opens one object more than xml_max_depth. None is closed, yet the error is about
    // depth and not about the early end, so the check is made as an object opens.
    for (unsigned i = 0; i <= Oxel::xml_max_depth; ++i)
        text += "<Object Identifier=\"a\" Label=\"Sample Model\" Name=\"a\" Type=\"Model\">\n";
    Handle loaded;
    EXPECT_FALSE(load_text(text, loaded));
    EXPECT_EQ(log_->text_, "Error: Objects nested deeper than 256 levels\n");
}

TEST_F(XmlReader, RootMustFitTheTarget) {
    const char* text = "<Root Label=\"Sample Scene\" Name=\"R\" Type=\"Scene\">\n</Root>\n";
    // The target is a model and the root says Scene, so the load fails. It does so without a log
    // line, as the last check of this test shows for all three loads.
    Handle model = Handle::owning(new Sample(Oxel::type_model, "Sample Model"));
    EXPECT_FALSE(load_text(text, model));
    // A type that names no type is matched by the module name.
    Handle other = Handle::owning(new Sample(Oxel::type_model, "Odd"));
    EXPECT_TRUE(load_text("<Root Label=\"Odd\" Name=\"N\" Type=\"Thing\">\n</Root>\n", other));
    EXPECT_STREQ(other->GetName().c_str(), "N");
    // A scene file does not load into a kernel.
    Handle kernel = Handle::referring(kernel_.get());
    EXPECT_FALSE(load_text(text, kernel));
    EXPECT_EQ(log_->text_, "");
}

}  // namespace
