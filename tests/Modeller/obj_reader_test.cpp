// The Wavefront OBJ reader: its records, the line and number primitives, and the
// OBJ and MTL parsers on files the tests write.
#include "Modeller/OBJModeller/WavefrontOBJ/OBJParser.h"

#include "xml_doubles.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace WavefrontOBJ;
using xml_testing::Folder;

// --- records ---

TEST(ObjRecords, FacesKeepTheFormatOfTheirFirstCorner) {
    OBJFace empty;
    EXPECT_FALSE(empty.formatFixed);
    EXPECT_EQ(empty.cornerCount(), 0u);

    OBJFace f;
    f.addVertexTexCoordNormal(4, 5, 6);
    f.addVertex(7, 8, 9, true, true);
    EXPECT_TRUE(f.formatFixed && f.hasTexCoords && f.hasNormals);
    std::uint32_t v = 0, t = 0, n = 0;
    bool withT = false, withN = false;
    f.getCorner(1, v, t, n, withT, withN);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(t, 8u);
    EXPECT_EQ(n, 9u);

    OBJFace positions;
    positions.addVertex(1, 99, 99, false, false);
    EXPECT_TRUE(positions.texCoordIndices.empty() && positions.normalIndices.empty());
    EXPECT_DEATH(positions.addVertexNormal(2, 3), "addVertexNormal");
    OBJVector vector;
    EXPECT_DEATH(vector[4], "Acceso a coordenada de vector incorrecta");
}

TEST(ObjRecords, ModelAppendsAndFinds) {
    OBJModel m;
    OBJVector v;
    v[0] = 0.5;
    m.addNormal(v, 5);
    EXPECT_EQ(m.normals.size(), 6u);
    for (const OBJVector& n : m.normals) EXPECT_EQ(n[0], 0.5);
    m.addNormal(v, 3);
    EXPECT_EQ(m.normals.size(), 7u);

    OBJMaterial a;
    a.name = "Same";
    EXPECT_EQ(m.addMaterial(a), 0u);
    EXPECT_EQ(m.addMaterial(a), 1u);
    EXPECT_EQ(m.findMaterial("Same"), 0);
    EXPECT_EQ(m.findMaterial("same"), -1);
    m.renameMaterial(0, "Other");
    EXPECT_EQ(m.findMaterial("Same"), 1);
    EXPECT_EQ(m.findMaterial("Other"), 0);
    EXPECT_THROW(m.getMaterial("None"), std::out_of_range);

    // A face without corners is stored and listed with its record all the same.
    OBJFace f;
    f.materialIndex = 1;
    EXPECT_EQ(m.addFace(f), 0u);
    EXPECT_EQ(m.facesOf(1).size(), 1u);
    EXPECT_FALSE(m.faces()[0].formatFixed);
    m.addFaceToGroup("g", 0);
    m.addFaceToGroup("g", 0);
    EXPECT_EQ(m.groupNames().size(), 1u);
    EXPECT_EQ(m.getGroupFaces("g").size(), 2u);
    EXPECT_THROW(m.getGroupFaces("h"), std::invalid_argument);
}

// --- primitives ---

TEST(ObjPrimitives, LinesKeepTheirTerminators) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        std::vector<std::uint64_t> numbers;
    };
    const Case cases[] = {
        {"a\nb\n", {"a\n", "b\n"}, {1, 2}},
        {"a\nb", {"a\n", "b"}, {1, 2}},
        {"a\r\nb\r\n", {"a\r", "\n", "b\r", "\n"}, {1, 1, 2, 2}},
        {"a\rb", {"a\r", "b"}, {1, 2}},
        {"a\n\n\nb", {"a\n", "\n", "\n", "b"}, {1, 2, 3, 4}},
        {std::string("a\0b", 3), {std::string("a\0", 2), "b"}, {1, 2}},
        {"", {}, {}},
    };
    Folder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OBJLineReader reader;
        ASSERT_TRUE(reader.open(folder.write("lines.obj", c.text)));
        std::vector<std::string> lines;
        std::vector<std::uint64_t> numbers;
        std::string_view line;
        while (reader.readLine(line)) {
            lines.emplace_back(line);
            numbers.push_back(reader.lineNumber());
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_EQ(reader.position(), c.text.size());
    }
    // A line longer than the reading block arrives whole.
    const std::string long_line = "v" + std::string((1 << 20) + 100, ' ') + "1\nf\n";
    OBJLineReader reader;
    ASSERT_TRUE(reader.open(folder.write("long.obj", long_line)));
    std::string_view line;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line.size(), long_line.size() - 2);
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "f\n");
    // Only regular files are read.
    EXPECT_FALSE(OBJLineReader().open(folder.path()));
    EXPECT_FALSE(OBJLineReader().open(folder / "missing.obj"));
}

TEST(ObjPrimitives, NumbersReadAsAStreamReadsThem) {
    struct Case {
        const char* text;
        OBJNumber result;
        double value;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"1.5", OBJNumber::read, 1.5, 3},
        {"  +2 x", OBJNumber::read, 2, 4},
        {"-.5", OBJNumber::read, -0.5, 3},
        {"5.", OBJNumber::read, 5, 2},
        {"1E3", OBJNumber::read, 1000, 3},
        {"2.5e-1/", OBJNumber::read, 0.25, 6},
        {"1,5", OBJNumber::read, 1, 1},
        {"1e-400", OBJNumber::read, 0, 6},
        {"1e", OBJNumber::unreadable, 0, 0},
        {"1e+", OBJNumber::unreadable, 0, 0},
        {".", OBJNumber::unreadable, 0, 0},
        {"-", OBJNumber::unreadable, 0, 0},
        {"abc", OBJNumber::unreadable, 0, 0},
        {"", OBJNumber::unreadable, 0, 0},
        {"nan", OBJNumber::notFinite, 0, 3},
        {"-Inf", OBJNumber::notFinite, 0, 4},
        {"INFINITY", OBJNumber::notFinite, 0, 8},
        {"1e400", OBJNumber::notFinite, 0, 5},
        {"-1e309", OBJNumber::notFinite, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OBJLine line{std::string_view(c.text)};
        double value = 0;
        EXPECT_EQ(readNumber(line, value), c.result);
        if (c.result == OBJNumber::read) {
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(std::size_t(line.p - c.text), c.consumed);
    }
    // An underflow reads as the nearest double.
    OBJLine tiny{std::string_view("4.9e-324")};
    double value = 0;
    EXPECT_EQ(readNumber(tiny, value), OBJNumber::read);
    EXPECT_GT(value, 0);
}

TEST(ObjPrimitives, CornersInEachFormat) {
    struct Case {
        const char* text;
        bool t, n;
        bool read;
        std::int32_t v, tv, nv;
    };
    const Case cases[] = {
        {" 7", false, false, true, 7, 0, 0},
        {"7/8", true, false, true, 7, 8, 0},
        {"7//9", false, true, true, 7, 0, 9},
        {"7/8/9", true, true, true, 7, 8, 9},
        {"-1/-2/-3", true, true, true, -1, -2, -3},
        {"4//6", true, true, false, 4, 0, 0},
        {"7/8", true, true, false, 7, 8, 0},
        {"2147483648", false, false, false, 0, 0, 0},
        {"-2147483648", false, false, true, -2147483647 - 1, 0, 0},
        {"x", false, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OBJLine line{std::string_view(c.text)};
        std::int32_t v = 0, t = 0, n = 0;
        EXPECT_EQ(readCorner(line, c.t, c.n, v, t, n), c.read);
        if (!c.read) continue;
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(t, c.tv);
        EXPECT_EQ(n, c.nv);
    }
}

TEST(ObjPrimitives, NamesAndDirectories) {
    OBJLine line{std::string_view("usemtl   \"Red Paint\" \t\r\n")};
    EXPECT_EQ(line.readWord(), "usemtl");
    EXPECT_EQ(line.readRestOfLine(), "Red Paint");
    EXPECT_EQ(directoryOf("a/b\\c.obj"), "a/b\\");
    EXPECT_EQ(directoryOf("c.obj"), "");
    std::string word = "MAP_Kd-1";
    toLower(word);
    EXPECT_EQ(word, "map_kd-1");
}

// --- the OBJ parser ---

struct Parse {
    bool ok = false;
    OBJModel model;
    std::string error;
    std::uint32_t largest = 0;
};

// Parses texts as "model.obj" of a folder of the test's own, beside whatever
// files are given.
class ObjParser : public ::testing::Test {
protected:
    std::unique_ptr<Parse> parse(const std::string& text, bool groupByMaterial = true,
                                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
        for (const auto& f : files) folder_.write(f.first, f.second);
        auto p = std::make_unique<Parse>();
        p->ok = parseOBJ(folder_.write("model.obj", text), p->model, groupByMaterial, false, false, &p->largest,
                         nullptr, &p->error);
        for (const auto& f : files) std::remove((folder_ / f.first).c_str());
        return p;
    }
    Folder folder_;
};

const char* const three = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const char* const triples = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

std::vector<OBJCorner> corners(const OBJModel& m, std::size_t face) {
    EXPECT_LT(face, m.faces().size());
    const OBJFaceEntry& f = m.faces()[face];
    std::vector<OBJCorner> list;
    for (std::uint32_t i = 0; i < f.cornerCount; ++i) list.push_back(m.corner(f, i));
    return list;
}

std::vector<std::string> record_names(const OBJModel& m) {
    std::vector<std::string> names;
    for (const OBJMaterial& r : m.materials()) names.push_back(r.name);
    return names;
}

TEST_F(ObjParser, FaceCorners) {
    auto p = parse(std::string(triples) + "f 1/1/1 2/2/2 3/3/3\nf -3 -2 -1\nf 1//1 2//1 3//1\nf 1/2/3 2//2 3/3/3\nf 1 2 3");
    ASSERT_TRUE(p->ok) << p->error;
    ASSERT_EQ(p->model.faces().size(), 5u);
    const std::vector<OBJCorner> all = corners(p->model, 0);
    ASSERT_EQ(all.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].v, i);
        EXPECT_EQ(all[i].t, i);
        EXPECT_EQ(all[i].n, i);
    }
    const std::vector<OBJCorner> negative = corners(p->model, 1);
    ASSERT_EQ(negative.size(), 3u);
    EXPECT_EQ(negative[0].v, 0u);
    EXPECT_EQ(negative[2].v, 2u);
    EXPECT_FALSE(p->model.faces()[1].hasTexCoords || p->model.faces()[1].hasNormals);
    EXPECT_TRUE(p->model.faces()[2].hasNormals);
    EXPECT_FALSE(p->model.faces()[2].hasTexCoords);
    // A corner of another format ends the face.
    EXPECT_EQ(p->model.faces()[3].cornerCount, 1u);
    // The last line has no line feed and keeps its last corner.
    EXPECT_EQ(p->model.faces()[4].cornerCount, 3u);
    EXPECT_EQ(p->largest, 2u);
    // Faces before any material or group go to a grey record called "default".
    ASSERT_EQ(record_names(p->model), std::vector<std::string>{"default"});
    EXPECT_EQ(p->model.materials()[0].diffuse[1], 0.5);
}

TEST_F(ObjParser, IndicesOutsideWhatWasReadFail) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {std::string(three) + "f 1 2 4\n", "Face index 4 in line 4 of "},
        {std::string(three) + "f 0 1 2\n", "Face index 0 in line 4 of "},
        {std::string(three) + "\r\n\r\nf -4 1 2\r\n", "Face index -4 in line 6 of "},
        {std::string(triples) + "f 1/4 2/1 3/1\n", "names no texture coordinate (3 read so far)"},
        {std::string(triples) + "f 1//1 2//1 3//-9\n", "names no normal"},
        {"f 1 2 3\nv 0 0 0\n", "names no position (0 read so far)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = parse(c.text);
        EXPECT_FALSE(p->ok);
        EXPECT_NE(p->error.find(c.message), std::string::npos) << p->error;
        EXPECT_NE(p->error.find("model.obj"), std::string::npos) << p->error;
    }
}

TEST_F(ObjParser, NumbersThatAreNotFiniteFail) {
    for (const char* line : {"v nan 0 0", "vn 0 -inf 0", "vt 1e400 0", "v 1 2 3 NaN", "v 1e39 0 0", "vt 0 -4e38"}) {
        SCOPED_TRACE(line);
        auto p = parse(std::string("# before\n") + line + "\nv 0 0 0\n");
        EXPECT_FALSE(p->ok);
        EXPECT_NE(p->error.find(" in line 2 of "), std::string::npos) << p->error;
        EXPECT_NE(p->error.find("not a finite"), std::string::npos) << p->error;
    }
    // What is not a number at all reads as 0, and so does everything after it.
    auto p = parse("v 1 abc 3\nvt 0.25\nvt 0.5 0.75 1\nv 1 2 3 4 5 6\n");
    ASSERT_TRUE(p->ok) << p->error;
    const OBJVector& a = p->model.positions[0];
    EXPECT_TRUE(a[0] == 1 && a[1] == 0 && a[2] == 0 && a[3] == 0);
    EXPECT_TRUE(p->model.texCoords[0][0] == 0.25 && p->model.texCoords[0][1] == 0);
    EXPECT_EQ(p->model.texCoords[1][2], 1);
    EXPECT_EQ(p->model.positions[1][3], 4);
}

TEST_F(ObjParser, StatementWordsIgnoreCaseNamesDoNot) {
    const std::string library = "newmtl Red\nKd 1 0 0\nnewmtl Red Paint\nKd 0.5 0 0\n";
    auto p = parse(std::string(three) + "MTLLIB lib.mtl\nUSEMTL Red\nF 1 2 3\nusemtl red\nf 1 2 3\nusemtl Red Paint\nf 1 2 3\n",
                   true, {{"lib.mtl", library}});
    ASSERT_TRUE(p->ok) << p->error;
    EXPECT_EQ(record_names(p->model), (std::vector<std::string>{"Red", "Red Paint", "red"}));
    EXPECT_EQ(p->model.faces()[0].materialIndex, 0);
    EXPECT_EQ(p->model.faces()[1].materialIndex, 2);
    EXPECT_EQ(p->model.materials()[2].diffuse[0], 0.5);  // a grey default record
    EXPECT_EQ(p->model.faces()[2].materialIndex, 1);
}

TEST_F(ObjParser, GroupsSplitByMaterialOrMaterialsCollectFaces) {
    const std::string library = "newmtl A\nKd 1 0 0\nnewmtl B\nKd 0 0 1\n";
    const std::string text = std::string(three) + "mtllib lib.mtl\ng box\nusemtl A\nf 1 2 3\nf 1 2 3\nf 1 2 3\n"
                                                  "usemtl B\nf 1 2 3\nf 1 2 3\nusemtl A\nf 1 2 3\n";
    // The records a test reads: name, source material, face count.
    auto summary = [](const OBJModel& m) {
        std::vector<std::string> rows;
        for (std::uint32_t i = 0; i < m.materials().size(); ++i) {
            const OBJMaterial& r = m.materials()[i];
            std::string source = r.sourceMaterial < 0 ? "-" : m.materials()[std::size_t(r.sourceMaterial)].name;
            rows.push_back(r.name + " " + source + " " + std::to_string(m.facesOf(i).size()));
        }
        return rows;
    };
    auto off = parse(text, false, {{"lib.mtl", library}});
    ASSERT_TRUE(off->ok) << off->error;
    EXPECT_EQ(summary(off->model), (std::vector<std::string>{"A - 0", "B - 0", "box#1 A 3", "box#2 B 2", "box#3 A 1"}));
    EXPECT_EQ(off->model.materials()[3].diffuse[2], 1);
    EXPECT_TRUE(off->model.materials()[4].groupRecord);

    auto on = parse(text, true, {{"lib.mtl", library}});
    ASSERT_TRUE(on->ok) << on->error;
    EXPECT_EQ(summary(on->model), (std::vector<std::string>{"A - 4", "B - 2", "box - 0"}));

    // A group keeps the material in force: the next group is a copy of the record.
    auto kept = parse(std::string(three) + "mtllib lib.mtl\ng a\nusemtl B\nf 1 2 3\ng b\nf 1 2 3\n", false,
                      {{"lib.mtl", library}});
    EXPECT_EQ(summary(kept->model), (std::vector<std::string>{"A - 0", "B - 0", "a B 1", "b B 1"}));
    // A material no library has is a grey record of that name.
    auto missing = parse(std::string(three) + "usemtl Missing\nf 1 2 3\n");
    ASSERT_EQ(record_names(missing->model), std::vector<std::string>{"Missing"});
    EXPECT_EQ(missing->model.materials()[0].diffuse[0], 0.5);
}

TEST_F(ObjParser, NormalsAndCoordinatesAreNeverPaddedToThePositions) {
    // Two objects as Blender writes them: eight positions but six normals each, so
    // at the second "o" there are fewer normals than positions.
    std::string text;
    for (int object = 0; object < 2; ++object) {
        text += "o Cube" + std::to_string(object) + "\n";
        for (int i = 0; i < 8; ++i) text += "v " + std::to_string(i) + " 0 " + std::to_string(object) + "\n";
        for (int i = 0; i < 6; ++i) text += "vn " + std::to_string(object * 6 + i) + " 0 1\n";
        for (int i = 0; i < 2; ++i) text += "vt " + std::to_string(object * 2 + i) + " 0\n";
        const int v = object * 8, n = object * 6, t = object * 2;
        text += "f " + std::to_string(v + 1) + "/" + std::to_string(t + 1) + "/" + std::to_string(n + 2) + " " +
                std::to_string(v + 2) + "/" + std::to_string(t + 2) + "/" + std::to_string(n + 6) + " " +
                std::to_string(v + 3) + "/" + std::to_string(t + 1) + "/" + std::to_string(n + 1) + "\n";
    }
    auto p = parse(text);
    ASSERT_TRUE(p->ok) << p->error;
    ASSERT_EQ(p->model.normals.size(), 12u);
    ASSERT_EQ(p->model.texCoords.size(), 4u);
    const std::vector<OBJCorner> second = corners(p->model, 1);
    EXPECT_EQ(p->model.normals[second[0].n][0], 7);
    EXPECT_EQ(p->model.normals[second[1].n][0], 11);
    EXPECT_EQ(p->model.texCoords[second[1].t][0], 3);
}

TEST_F(ObjParser, Libraries) {
    const std::string a = "newmtl A\nKd 1 0 0\n", b = "newmtl B\nKd 0 1 0\n";
    struct Case {
        const char* line;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"mtllib my materials.mtl", {{"my materials.mtl", a}}, {"A"}},
        {"mtllib \"my materials.mtl\"", {{"my materials.mtl", a}}, {"A"}},
        {"mtllib first.mtl second.mtl", {{"first.mtl", a}, {"second.mtl", b}}, {"A", "B"}},
        // A file that bears the whole name wins over the words.
        {"mtllib a.mtl b.mtl", {{"a.mtl b.mtl", b}, {"a.mtl", a}}, {"B"}},
        // A library named again, by any path, is read once.
        {"mtllib first.mtl ./first.mtl first.mtl", {{"first.mtl", a}}, {"A"}},
        {"mtllib nothing here.mtl", {}, {}},
        {"mtllib", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto p = parse(std::string(c.line) + "\n", true, c.files);
        ASSERT_TRUE(p->ok) << p->error;
        EXPECT_EQ(record_names(p->model), c.records);
    }
}

TEST_F(ObjParser, StrictRecordGroupsAndSmoothing) {
    Folder& folder = folder_;
    const std::string file = folder.write("m.obj", std::string(three) + "s 4\nl 1 2\nf 1 2 3\ns off\nf 1 2 3\n");
    std::unique_ptr<OBJModel> strict = loadOBJModel(file, true);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->faces()[0].smoothingGroup, 4u);
    EXPECT_EQ(strict->faces()[1].smoothingGroup, 0u);
    EXPECT_EQ(strict->groupNames(), std::vector<std::string>{"default"});
    EXPECT_EQ(strict->getGroupFaces("default").size(), 2u);
    EXPECT_FALSE(loadOBJModel(folder.write("p.obj", std::string(three) + "p 1\n"), true));
    EXPECT_FALSE(loadOBJModel(folder / "missing.obj", true));
    // Without strict an unknown statement is passed over.
    auto lenient = parse(std::string(three) + "p 1\nvp 0.5\ncurv 0 1 1 2\nf 1 2 3\n");
    EXPECT_TRUE(lenient->ok);
    EXPECT_EQ(lenient->model.faces().size(), 1u);
}

TEST_F(ObjParser, ProgressReachesTheEnd) {
    Folder& folder = folder_;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "v 1 2 3\n";
    std::atomic<float> progress{0.25f};
    OBJModel model;
    ASSERT_TRUE(parseOBJ(folder.write("m.obj", text), model, true, false, false, nullptr, &progress));
    EXPECT_EQ(progress.load(), 1.0f);
    EXPECT_FALSE(parseOBJ(folder / "none.obj", model, true, false, false, nullptr, &progress));
    EXPECT_EQ(progress.load(), 0.0f);
}

// --- the MTL parser ---

TEST(ObjLibrary, StatementsAndMaps) {
    Folder folder;
    const std::string file = folder.write("m.mtl",
                                          "# made by hand\n\nnewmtl  First Material \r\n"
                                          "KA 0.1 0.2 0.3\nkd 0.4 0.5 0.6\nKs 0.7 0.8 0.9\nNs 10\nd 0.25\nNi 1.5\n"
                                          "illum 2\nTr 0.5\nKe 1 1 1\n"
                                          "map_Kd -s 2 2 1 wood.png\nmap_Bump -bm 0.3 bumps.png\n"
                                          "map_refl -type sphere sky.png\nmap_Ks  spec map.png \nmap_Ka amb.png\n"
                                          "map_d alpha.png\n"
                                          "newmtl Second\nmap_bump plain.png\nNs\nKd 0.5 x 0.5\nd nan\n");
    std::vector<OBJMaterial> records;
    ASSERT_TRUE(parseMTL(file, records, false));
    ASSERT_EQ(records.size(), 2u);
    const OBJMaterial& m = records[0];
    EXPECT_EQ(m.name, "First Material");
    EXPECT_EQ(m.ambient[2], 0.3);
    EXPECT_EQ(m.diffuse[0], 0.4);
    EXPECT_EQ(m.specular[1], 0.8);
    EXPECT_EQ(m.specularExponent, 10);
    EXPECT_EQ(m.dissolve, 0.25);
    EXPECT_EQ(m.refractionIndex, 1.5);
    EXPECT_EQ(m.illuminationModel, 2);
    EXPECT_EQ(m.map(mapDiffuse), "-s 2 2 1 wood.png");
    EXPECT_EQ(m.map(mapBump), "bumps.png");
    EXPECT_EQ(m.bumpMultiplier, 0.3);
    EXPECT_EQ(m.map(mapReflection), "sky.png");
    EXPECT_EQ(m.map(mapSpecular), "spec map.png");
    EXPECT_EQ(m.map(mapAmbient), "amb.png");
    EXPECT_EQ(m.map(mapDissolve), "alpha.png");
    // Numbers that cannot be read, or are not finite, leave the field as it was.
    const OBJMaterial& s = records[1];
    EXPECT_EQ(s.map(mapBump), "plain.png");
    EXPECT_EQ(s.bumpMultiplier, 1.0);
    EXPECT_EQ(s.specularExponent, 0);
    EXPECT_TRUE(s.diffuse[0] == 0.5 && s.diffuse[1] == 0 && s.diffuse[2] == 0);
    EXPECT_EQ(s.dissolve, 1.0);
    EXPECT_EQ(s.map(mapDiffuse), "");
    // Strict refuses the statements it does not know.
    records.clear();
    EXPECT_FALSE(parseMTL(file, records, true));
    EXPECT_TRUE(records.empty());
}

TEST(ObjLibrary, AStatementBeforeTheFirstMaterialRefusesTheLibrary) {
    Folder folder;
    std::vector<OBJMaterial> records;
    EXPECT_FALSE(parseMTL(folder.write("a.mtl", "Ka 0 0 0\nnewmtl A\n"), records, false));
    EXPECT_FALSE(parseMTL(folder.write("b.mtl", "foo\nnewmtl A\n"), records, false));
    EXPECT_FALSE(parseMTL(folder / "none.mtl", records, false));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(parseMTL(folder.write("c.mtl", "# only comments\n\n"), records, false));
    EXPECT_TRUE(records.empty());
}

}  // namespace
