// The IES LM-63 reader, the intensity table and the photometric summary: editions,
// tilt data, the token rules, every refusal, and the table and summary against their
// closed forms.
#include "modules/lights/ies_photometry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The numbers after "TILT=": one lamp of 12566 lm, multiplier 1, the vertical
// angles, one horizontal angle 0, watts 100; then the lists as given.
std::string body(const std::string& vertical_count, const std::string& horizontal_count, const std::string& lists) {
    // The counts are passed as text so that a case can write a malformed one, such as "-3" or
    // "4.5". Nothing here checks them against the lists, so the caller keeps the two in step.
    return "1 12566 1.0 " + vertical_count + " " + horizontal_count + " 1 2 0.5 0.6 0.1\n1.0 1.0 100\n" + lists;
}

// 0, 5, ..., 180 and a candela value for each.
std::string every_five_degrees(const std::string& candela) {
    // Makes 180 / 5 + 1 = 37 angles, so callers pair it with the counts "37" and "1". Each list
    // ends its own line because the reader starts every list on a new one.
    std::string angles, values;
    for (int a = 0; a <= 180; a += 5) {
        angles += std::to_string(a) + (a == 180 ? "\n" : " ");
        values += candela + (a == 180 ? "\n" : " ");
    }
    return angles + "0\n" + values;
}

// A lamp of 1000 cd in every direction emits 4 * pi * 1000, about 12566 lm, which is the lamp
// rating that body writes. The summary test relies on this match.
const std::string uniform_1995 = "IESNA:LM-63-1995\n[TEST] uniform\n[MANUFAC] nobody\nTILT=NONE\n" +
                                 body("37", "1", every_five_degrees("1000"));

// Every test gets a folder that is made before it and removed after it, so files written by one
// test are not there for the next.
class IesFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("oxel-ies-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the path is used. Binary mode keeps "\r\n" as written. A
        // subfolder in the name must already exist.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Reads a text as a file of this folder; a refusal must leave the record empty
    // and say why.
    bool read(const std::string& text, IesPhotometry& r, std::string* why = nullptr) {
        std::string fault;
        // Each call overwrites the same lamp.ies, while tilt files written beside it stay for the
        // next read. The null stream makes the reader open the path itself.
        bool ok = ReadIesFile(write("lamp.ies", text).c_str(), r, nullptr, &fault);
        if (!ok) {
            EXPECT_FALSE(fault.empty());
            // Tests often pass a record that an earlier read filled, so this also checks that a
            // refusal clears old data.
            EXPECT_TRUE(r.candela.empty() && r.vertical_angles.empty() && r.keyword_lines.empty() &&
                        r.tilt_angles.empty() && r.file_name.empty());
        } else {
            EXPECT_TRUE(fault.empty()) << fault;
        }
        if (why) *why = fault;
        return ok;
    }

    fs::path dir;
};

TEST_F(IesFiles, EditionsByTheirFirstLine) {
    struct Case {
        std::string first;
        int version;
        // An unrecognised first line is kept as a keyword line, which makes three with the two
        // that follow it. A recognised marker is consumed and leaves two.
        std::size_t keywords;
    } cases[] = {
        {"IESNA:LM-63-1995\n", 2, 2},
        {"IESNA91\n", 1, 2},
        {"A 1986 file's first line\n", 0, 3},
        {"IESNA:LM-63-1995 \n", 0, 3},  // more than the marker
    };
    for (const Case& c : cases) {
        IesPhotometry r;
        ASSERT_TRUE(read(c.first + "[TEST] one\n[MANUFAC] two\nTILT=NONE\n" + body("37", "1", every_five_degrees("7")), r))
            << c.first;
        EXPECT_EQ(r.format_version, c.version) << c.first;
        ASSERT_EQ(r.keyword_lines.size(), c.keywords) << c.first;
        if (c.version == 0) {
            // The stored line has lost its line end, so it is put back for the comparison.
            EXPECT_EQ(r.keyword_lines[0] + "\n", c.first);
        }
        EXPECT_EQ(r.keyword_lines.back(), "[MANUFAC] two");
    }
}

TEST_F(IesFiles, DosLineEndsReadAlike) {
    std::string dos;
    // Only the line ends differ from the Unix text, so the two records must agree field by field.
    for (char c : uniform_1995) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
    IesPhotometry unix_record, dos_record;
    ASSERT_TRUE(read(uniform_1995, unix_record));
    ASSERT_TRUE(read(dos, dos_record));
    EXPECT_EQ(dos_record.format_version, 2);
    EXPECT_EQ(dos_record.keyword_lines, unix_record.keyword_lines);
    for (const std::string& k : dos_record.keyword_lines) EXPECT_EQ(k.find('\r'), std::string::npos) << k;
    EXPECT_EQ(dos_record.tilt_text, "NONE");
    EXPECT_EQ(dos_record.candela, unix_record.candela);
    // The watts stand last on their line, directly before the carriage return, where a strict
    // number parser would trip over it.
    EXPECT_EQ(dos_record.input_watts, 100.0f);
}

TEST_F(IesFiles, HeaderFieldsAndLists) {
    IesPhotometry r;
    ASSERT_TRUE(read(uniform_1995, r));
    EXPECT_EQ(r.file_name, (dir / "lamp.ies").string());
    EXPECT_EQ(r.lamp_count, 1);
    EXPECT_EQ(r.lumens_per_lamp, 12566.0f);
    EXPECT_EQ(r.candela_multiplier, 1.0f);
    EXPECT_EQ(r.vertical_count, 37);
    EXPECT_EQ(r.horizontal_count, 1);
    EXPECT_EQ(r.photometric_type, 1);
    EXPECT_EQ(r.units_type, 2);
    EXPECT_EQ(r.width, 0.5f);
    EXPECT_EQ(r.length, 0.6f);
    EXPECT_EQ(r.height, 0.1f);
    EXPECT_EQ(r.ballast_factor, 1.0f);
    EXPECT_EQ(r.ballast_lamp_factor, 1.0f);
    ASSERT_EQ(r.vertical_angles.size(), 37u);
    EXPECT_EQ(r.vertical_angles[36], 180.0f);
    ASSERT_EQ(r.candela.size(), 1u);
    // The table is indexed by horizontal plane first and vertical angle second; entry 17 is the 85
    // degree value.
    EXPECT_EQ(r.candela[0][17], 1000.0f);
    EXPECT_TRUE(r.tilt_angles.empty());

    // The record reads again after it was freed.
    FreeIesPhotometry(r);
    EXPECT_TRUE(r.candela.empty() && r.keyword_lines.empty());
    std::FILE* f = std::fopen((dir / "lamp.ies").c_str(), "r");
    // With a stream handed in, the name is not opened, only recorded: the data comes from lamp.ies
    // in the test folder.
    ASSERT_TRUE(ReadIesFile("given.ies", r, f));  // a file handed in is read (and closed)
    EXPECT_EQ(r.file_name, "given.ies");
    EXPECT_EQ(r.candela[0].size(), 37u);
}

TEST_F(IesFiles, TiltData) {
    const std::string numbers = body("37", "1", every_five_degrees("5"));
    IesPhotometry r;
    // Words after NONE are kept in the text but still mean that there is no tilt data.
    ASSERT_TRUE(read("IESNA91\nTILT=NONE and more\n" + numbers, r));
    EXPECT_EQ(r.tilt_text, "NONE and more");
    EXPECT_TRUE(r.tilt_angles.empty());
    EXPECT_EQ(r.tilt_count, 0);

    // The included block holds the lamp geometry, a count, then that many angles and factors. The
    // angles run over two lines here to show that the list rules apply to them too.
    ASSERT_TRUE(read("IESNA91\nTILT=INCLUDE\n1\n3\n0 45,\n90\n1.0 0.9 0.5\n" + numbers, r));
    EXPECT_EQ(r.lamp_geometry, 1);
    ASSERT_EQ(r.tilt_count, 3);
    EXPECT_EQ(r.tilt_angles, (std::vector<float>{0, 45, 90}));
    EXPECT_EQ(r.tilt_factors, (std::vector<float>{1.0f, 0.9f, 0.5f}));
    // The first candela value shows that the reader was still in step after the tilt block.
    EXPECT_EQ(r.candela[0][0], 5.0f);

    // A separate tilt file has the same layout as the included block.
    write("lamp.tlt", "2\n2\n0 90\n1 0.25\n");
    ASSERT_TRUE(read("IESNA91\nTILT=lamp.tlt\n" + numbers, r));
    EXPECT_EQ(r.lamp_geometry, 2);
    EXPECT_EQ(r.tilt_factors, (std::vector<float>{1.0f, 0.25f}));

    // Beside the IES file only, and only a file that is there.
    write("../lamp.tlt", "2\n2\n0 90\n1 0.25\n");
    // The tilt file just written one level up is real, so refusing it below cannot be put down to
    // a missing file.
    fs::create_directories(dir / "sub");
    write("sub/inner.tlt", "2\n2\n0 90\n1 0.25\n");
    // A path into a folder below the IES file is accepted.
    EXPECT_TRUE(read("IESNA91\nTILT=sub/inner.tlt\n" + numbers, r));
    // Besides the missing file, these are a step upwards, a path that steps back through "..", an
    // absolute path, a folder and a name with a trailing blank. Several of them lead to a file
    // that exists, so it is the form of the name that is refused.
    for (const std::string& name : std::vector<std::string>{"missing.tlt", "../lamp.tlt", "sub/../lamp.tlt", (dir / "lamp.tlt").string(), "sub",
                             "lamp.tlt "}) {
        std::string why;
        EXPECT_FALSE(read("IESNA91\nTILT=" + name + "\n" + numbers, r, &why)) << name;
        // The message must blame the tilt file, since a fault in the numbers after it would refuse
        // the text as well.
        EXPECT_NE(why.find("tilt file"), std::string::npos) << why;
    }
    // This copy lies outside the test folder, so TearDown would leave it behind.
    fs::remove(dir.parent_path() / "lamp.tlt");
    // A FIFO would hang a reader that waits on it.
    ASSERT_EQ(::mkfifo((dir / "pipe.tlt").c_str(), 0600), 0);
    EXPECT_FALSE(read("IESNA91\nTILT=pipe.tlt\n" + numbers, r));
    // A tilt file with too few values.
    write("short.tlt", "1\n4\n0 10 20 30\n1 1\n");
    // The file announces four values but gives only two factors.
    EXPECT_FALSE(read("IESNA91\nTILT=short.tlt\n" + numbers, r));
}

TEST_F(IesFiles, TokenRules) {
    IesPhotometry r;
    // Commas, runs of blanks and continuation lines (empty ones skipped) inside a list.
    ASSERT_TRUE(read("TILT=NONE\n" + body("5", "3", "0,10,,20\n\n   30   \t40\n0\n90\n180\n1 2 3 4 5\n6\n7\n8\n9\n10\n11,12,13,14,15\n"), r));
    // The double comma counts as one separator and does not insert a zero.
    EXPECT_EQ(r.vertical_angles, (std::vector<float>{0, 10, 20, 30, 40}));
    EXPECT_EQ(r.horizontal_angles, (std::vector<float>{0, 90, 180}));
    // Rows of candela follow one another by count, so the second plane may be spread over five
    // lines.
    EXPECT_EQ(r.candela[1], (std::vector<float>{6, 7, 8, 9, 10}));
    EXPECT_EQ(r.candela[2][4], 15.0f);

    // Signs and exponents convert whole; the values after them read as written.
    ASSERT_TRUE(read("TILT=NONE\n" + body("4", "1", "0 30 60 90\n0\n+5 1.5e2 -5.5 7\n"), r));
    EXPECT_EQ(r.candela[0], (std::vector<float>{5, 150, -5.5f, 7}));

    // A list ends with its last value: the rest of its line is dropped.
    ASSERT_TRUE(read("TILT=NONE\n" + body("2", "1", "0 90 45\n0\n1 2\n"), r));
    // Had the surplus 45 been carried over, it would have become the horizontal angle.
    EXPECT_EQ(r.vertical_angles, (std::vector<float>{0, 90}));
    EXPECT_EQ(r.horizontal_angles, (std::vector<float>{0}));

    // A line of 300 characters is read whole.
    std::string angles, values;
    for (int a = 0; a < 60; ++a) {
        // Sixty angles in steps of 3 end at 177, so they ascend and stay within 180.
        angles += std::to_string(a * 3) + " ";
        values += "1234.5 ";
    }
    // Guards the case itself: 60 values of seven characters make 420, which is well past the
    // length under test.
    ASSERT_GT(values.size(), 300u);
    ASSERT_TRUE(read("TILT=NONE\n" + body("60", "1", angles + "\n0\n" + values + "\n"), r));
    EXPECT_EQ(r.vertical_angles[59], 177.0f);
    for (float v : r.candela[0]) ASSERT_EQ(v, 1234.5f);

    // Integer fields may be written as whole reals.
    ASSERT_TRUE(read("TILT=NONE\n1.0 100 1 2.0 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 1\n", r));
    // The lamp count 1.0 and the vertical count 2.0 are taken as 1 and 2, whereas the refusals
    // below include a count of 4.5.
    EXPECT_EQ(r.vertical_count, 2);
}

TEST_F(IesFiles, HeaderLinesAreCutAtEightyCharacters) {
    IesPhotometry r;
    // The surplus of a long line is not lost but becomes a keyword line of its own, so 100
    // characters give 80 and 20.
    const std::string hundred(100, 'k'), eighty(80, 'e');
    ASSERT_TRUE(read("IESNA:LM-63-1995\n" + hundred + "\n" + eighty + "\nTILT=NONE\n" +
                         body("37", "1", every_five_degrees("1")),
                     r));
    ASSERT_EQ(r.keyword_lines.size(), 3u);
    EXPECT_EQ(r.keyword_lines[0], std::string(80, 'k'));
    EXPECT_EQ(r.keyword_lines[1], std::string(20, 'k'));
    EXPECT_EQ(r.keyword_lines[2], eighty);  // exactly 80: one line, no empty one after it
}

TEST_F(IesFiles, Refusals) {
    // A valid opening, so that in the cases built on it the fault lies in the numbers that follow.
    const std::string head = "IESNA:LM-63-1995\nTILT=NONE\n";
    struct Case {
        const char* what;
        // Some texts would pass a careless reader. The count 4294967297 is 2^32 + 1 and wraps to 1
        // in 32 bits, which is exactly what its lists hold. The product 50000 * 50000 is 2.5 *
        // 10^9, past a signed 32-bit integer.
        std::string text;
        // A part of the expected message, which shows that the text was refused for the intended
        // reason and not for some other fault.
        const char* says;
    } cases[] = {
        {"empty file", "", "empty"},
        {"no TILT line", "IESNA:LM-63-1995\n[TEST] a\n", "TILT="},
        {"junk token", head + body("4", "1", "0 30 x60 90\n0\n1 2 3 4\n"), "\"x60\""},
        {"junk after a number", head + body("4", "1", "0 30 60 90\n0\n1 2 3 4q\n"), "\"4q\""},
        {"empty line between lists", head + body("4", "1", "0 30 60 90\n0\n\n1 2 3 4\n"), "empty line"},
        {"end inside the candela table", head + body("4", "2", "0 30 60 90\n0 90\n1 2 3 4\n5 6\n"), "ends inside"},
        {"end before the candela table", head + body("4", "1", "0 30 60 90\n0\n"), "ends before"},
        {"vertical count 0", head + body("0", "1", "0\n0\n1\n"), "count 0"},
        {"horizontal count -3", head + body("4", "-3", "0 30 60 90\n0\n1 2 3 4\n"), "count -3"},
        {"count 10^9", head + body("1000000000", "1", "0 30 60 90\n0\n1 2 3 4\n"), "more than the file holds"},
        {"counts that multiply past the file", head + body("50000", "50000", "0\n0\n1\n"), "more than the file holds"},
        {"count past 32 bits", head + body("4294967297", "1", "0\n0\n1\n"), "\"4294967297\""},
        {"fractional count", head + body("4.5", "1", "0\n0\n1\n"), "\"4.5\""},
        {"infinite number", head + body("2", "1", "0 90\n0\n1e99 1\n"), "\"1e99\""},
        {"infinity written out", head + body("2", "1", "0 90\n0\ninf 1\n"), "\"inf\""},
        {"not a number written out", head + body("2", "1", "0 nan\n0\n1 1\n"), "\"nan\""},
        {"missing ballast line", head + "1 1000 1 2 1 1 2 0 0 0\n", "ballast"},
        {"tilt count 0", "TILT=INCLUDE\n1\n0\n" + body("2", "1", "0 90\n0\n1 1\n"), "count 0"},
        {"tilt count without a number", "TILT=INCLUDE\n1\n\n" + body("2", "1", "0 90\n0\n1 1\n"), "empty line"},
    };
    for (const Case& c : cases) {
        IesPhotometry r;
        std::string why;
        EXPECT_FALSE(read(c.text, r, &why)) << c.what;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
    IesPhotometry r;
    std::string why;
    EXPECT_FALSE(ReadIesFile((dir / "none.ies").c_str(), r, nullptr, &why));
    // A folder exists and may even open as a stream, so it needs a refusal of its own.
    EXPECT_FALSE(ReadIesFile(dir.c_str(), r, nullptr, &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

// --- the intensity table ---

std::string half_circle_file(const std::string& horizontal, const std::string& rows) {
    // The horizontal count is the number of blanks plus one: "0 30 60 90" has three blanks and
    // four angles. A trailing blank would therefore make the count one too high.
    return "TILT=NONE\n" + body("3", std::to_string(std::count(horizontal.begin(), horizontal.end(), ' ') + 1),
                                "0 45 90\n" + horizontal + "\n" + rows);
}

TEST_F(IesFiles, TableHoldsCandelaOver683) {
    IesPhotometry r;
    // Vertical 0..90 in 5 degree steps, one horizontal angle: 37 rows, one column.
    std::string angles, values;
    // The file stops at 90 degrees, yet the table covers 0 to 180 in the file's 5 degree step,
    // which gives 180 / 5 + 1 = 37 rows.
    for (int a = 0; a <= 90; a += 5) {
        angles += std::to_string(a) + " ";
        values += std::to_string(100 + a) + " ";
    }
    ASSERT_TRUE(read("TILT=NONE\n" + body("19", "1", angles + "\n0\n" + values + "\n"), r));
    x::matrix t;
    ASSERT_TRUE(BuildIesIntensityTable(r, t));
    ASSERT_EQ(t.rows(), 37u);
    ASSERT_EQ(t.columns(), 1u);
    for (int i = 0; i <= 18; ++i) EXPECT_FLOAT_EQ(t.at(i, 0), (100 + 5 * i) / 683.0f) << i;
    // Directions past the file's last angle hold zero, not a repeat of the last value.
    for (int i = 19; i < 37; ++i) EXPECT_EQ(t.at(i, 0), 0.0f) << i;

    // Between the file's angles the table is linear: steps of 10 and 15 give 5.
    ASSERT_TRUE(read("TILT=NONE\n" + body("3", "1", "0 10 25\n0\n100 200 500\n"), r));
    ASSERT_TRUE(BuildIesIntensityTable(r, t));
    ASSERT_EQ(t.rows(), 19u);  // 180 / 10 + 1
    EXPECT_FLOAT_EQ(t.at(1, 0), 200 / 683.0f);
    // Row 2 is 20 degrees, which lies between the file's 10 and 25: 200 + 10 / 15 * 300 = 400.
    EXPECT_NEAR(t.at(2, 0) * 683, 200 + (20.0 - 10) / 15 * 300, 1e-3);
    EXPECT_EQ(t.at(3, 0), 0.0f);  // beyond the last angle
    // The multiplier scales the table.
    r.candela_multiplier = 2;
    ASSERT_TRUE(BuildIesIntensityTable(r, t));
    // The first value, 100, is doubled before the division.
    EXPECT_FLOAT_EQ(t.at(0, 0), 200 / 683.0f);
}

TEST_F(IesFiles, SymmetricFilesMatchTheFullCircle) {
    // Candela of plane h: 100 + h at 0, 45, 90 degrees of polar angle.
    auto rows_of = [](const std::vector<int>& planes) {
        std::string s;
        // Each plane has its own values, so a mix-up of planes shows in the table.
        for (int h : planes) s += std::to_string(100 + h) + " " + std::to_string(200 + h) + " " + std::to_string(300 + h) + "\n";
        return s;
    };
    // What a quadrant and a half file say about every plane of the full circle.
    auto quadrant = [](int h) { h %= 180; return h > 90 ? 180 - h : h; };
    // Both functions fold a plane onto one the file holds: 300 becomes 60 in either, while 240
    // becomes 60 for a quadrant but 120 for a half.
    auto half = [](int h) { return h > 180 ? 360 - h : h; };
    std::vector<int> full_angles, q_rows, h_rows;
    // The full circle lists 360 as well, which folds to plane 0 and closes the circle.
    for (int h = 0; h <= 360; h += 30) full_angles.push_back(h);
    std::string full_text;
    // No blank after the last angle, because half_circle_file counts blanks.
    for (int h : full_angles) full_text += std::to_string(h) + (h == 360 ? "" : " ");

    IesPhotometry q, b, fq, fb;
    ASSERT_TRUE(read(half_circle_file("0 30 60 90", rows_of({0, 30, 60, 90})), q));
    ASSERT_TRUE(read(half_circle_file("0 30 60 90 120 150 180", rows_of({0, 30, 60, 90, 120, 150, 180})), b));
    for (int h : full_angles) {
        q_rows.push_back(quadrant(h));
        h_rows.push_back(half(h));
    }
    ASSERT_TRUE(read(half_circle_file(full_text, rows_of(q_rows)), fq));
    ASSERT_TRUE(read(half_circle_file(full_text, rows_of(h_rows)), fb));
    struct Pair {
        const char* what;
        IesPhotometry *symmetric, *full;
    } pairs[] = {{"quadrant", &q, &fq}, {"half", &b, &fb}};
    for (const Pair& p : pairs) {
        x::matrix ts, tf;
        ASSERT_TRUE(BuildIesIntensityTable(*p.symmetric, ts));
        ASSERT_TRUE(BuildIesIntensityTable(*p.full, tf));
        ASSERT_EQ(ts.rows(), tf.rows());
        // 360 / 30 = 12 columns: plane 360 is the same as plane 0 and gets no column of its own.
        ASSERT_EQ(ts.columns(), 12u);
        ASSERT_EQ(tf.columns(), 12u);
        for (std::uint32_t i = 0; i < ts.rows(); ++i)
            for (std::uint32_t k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(ts.at(i, k), tf.at(i, k)) << p.what << " " << i << " " << k;
        // Azimuth 0 (+x) is the file's plane 0, not the plane opposite it.
        EXPECT_FLOAT_EQ(tf.at(0, 0), 100 / 683.0f) << p.what;
        EXPECT_FLOAT_EQ(tf.at(0, 2), 160 / 683.0f) << p.what;
        // Column 4 is azimuth 120, which a quadrant file mirrors to plane 60 and a half file holds
        // directly, so the values are 160 and 220.
        EXPECT_FLOAT_EQ(tf.at(0, 4), (100 + (p.symmetric == &q ? 60 : 120)) / 683.0f) << p.what;
        // Between planes: linear in the azimuth.
        EXPECT_NEAR(EvaluateIesCandela(*p.symmetric, 0, 15), 115, 1e-3) << p.what;
        // 345 lies midway between 330, which folds to plane 30 with 130, and 360, which equals
        // plane 0 with 100. The result is 115.
        EXPECT_NEAR(EvaluateIesCandela(*p.full, 0, 345), 115, 1e-3) << p.what;
    }
}

TEST_F(IesFiles, TableSizeIsCappedAndAnglesMustAscend) {
    IesPhotometry r;
    // Steps of a thousandth of a degree ask for a quarter-degree table at most.
    ASSERT_TRUE(read("TILT=NONE\n" + body("3", "3", "0 0.001 90\n0 0.001 180\n1 1 1\n1 1 1\n1 1 1\n"), r));
    x::matrix t;
    ASSERT_TRUE(BuildIesIntensityTable(r, t));
    // At a quarter degree, 180 * 4 + 1 = 721 rows include both poles, while 360 * 4 = 1440 columns
    // wrap round without a repeat.
    EXPECT_EQ(t.rows(), 721u);
    EXPECT_EQ(t.columns(), 1440u);

    // In turn: vertical angles that fall, vertical angles that repeat, and horizontal angles that
    // fall. The counts below match them by position.
    const char* lists[] = {"0 90 45\n0\n1 1 1\n", "0 45 45\n0\n1 1 1\n", "0 45 90\n0 180 90\n1 1 1\n1 1 1\n1 1 1\n"};
    const char* counts[] = {"1", "1", "3"};
    for (int i = 0; i < 3; ++i) {
        // The reader itself accepts such lists; their order is only checked when the table is
        // built.
        ASSERT_TRUE(read("TILT=NONE\n" + body("3", counts[i], lists[i]), r)) << lists[i];
        // A table of known size makes it visible whether a refusal wrote to the output.
        t = x::matrix(2, 2);
        std::string why;
        EXPECT_FALSE(BuildIesIntensityTable(r, t, &why)) << lists[i];
        EXPECT_NE(why.find("do not ascend"), std::string::npos) << why;
        EXPECT_EQ(t.rows(), 2u);  // untouched
    }
    // Values that overflow once multiplied.
    ASSERT_TRUE(read("TILT=NONE\n1 1000 1e30 2 1 1 2 0 0 0\n1 1 1\n0 90\n0\n1e30 1\n", r));
    // Each factor fits a float and reads without complaint, but their product of 1e60 is far
    // beyond its range of about 3.4e38.
    EXPECT_FALSE(BuildIesIntensityTable(r, t));
}

// --- the summary ---

TEST_F(IesFiles, SummaryOfAUniformLamp) {
    IesPhotometry r;
    ASSERT_TRUE(read(uniform_1995, r));
    IesPhotometricSummary s;
    ASSERT_TRUE(SummarizeIesPhotometry(r, s));
    // The lumens of each 10 degree zone are 2 * pi * 1000 * (cos a - cos b), cut to whole numbers:
    // the first zone gives 95.46 and so 95, the third 462.9 and so 462.
    const int zones[9] = {95, 283, 462, 628, 774, 897, 992, 1057, 1091};
    for (int z = 0; z < 9; ++z) {
        EXPECT_EQ(s.zonal_lumens[z], zones[z]) << z;
        // A uniform lamp sends as much up as down, so the upper zones mirror the lower ones.
        EXPECT_EQ(s.zonal_lumens[17 - z], zones[z]) << z;
    }
    // The total adds the already cut zones, 2 * 6279 = 12558, and therefore falls short of the
    // lamp's 12566.
    EXPECT_EQ(s.cumulative_lumens[8], 12558);
    EXPECT_EQ(s.cumulative_lumens[3], 6279);
    EXPECT_EQ(s.luminaire_class, 2);
    // Agrees with the closed form checked below: 1.8 * 6279 / 12566 / 0.84 is about 1.07, or 107
    // percent.
    EXPECT_EQ(s.utilization[0][0], 107);
    EXPECT_EQ(s.match_count, 1);
    EXPECT_EQ(s.plane_map[0], 0);
    // The file has a single plane, so the second plane of the grid finds no match, is marked -1
    // and keeps zeros in candela_grid.
    EXPECT_EQ(s.plane_map[1], -1);
    EXPECT_EQ(s.angle_map[36], 36);
    EXPECT_EQ(s.candela_grid[0][20], 1000);
    EXPECT_EQ(s.candela_grid[1][20], 0);
    EXPECT_DOUBLE_EQ(s.lamp_lumens, 12566);
    EXPECT_NEAR(s.efficiency, 1255800.0 / 12566, 1e-9);
    EXPECT_EQ(s.percent_luminaire[7], 50);
    // 12558 / 12566 is 99.94 percent, cut to 99 and not rounded up.
    EXPECT_EQ(s.percent_lamp[8], 99);
    // The closed form at room cavity ratio 0: (Fd + pc Fu) / (1 - pc pf).
    EXPECT_NEAR(CoefficientOfUtilization(s, 0, 0.7, 0.8, 0.2), (6279 + 0.8 * 6279) / 12566.0 / 0.84, 1e-12);
    // A third argument of 1.0 must give exactly zero here. At room cavity ratio 0 that argument
    // does not appear in the closed form.
    EXPECT_EQ(CoefficientOfUtilization(s, 2, 1.0, 0.8, 0.2), 0.0);
    // Deeper rooms take less of the light to the floor.
    for (int ratio = 1; ratio <= 10; ++ratio) EXPECT_LE(s.utilization[ratio][0], s.utilization[ratio - 1][0]) << ratio;
}

TEST_F(IesFiles, SummaryRefusals) {
    struct Case {
        const char* what;
        // The last case swaps the leading lamp count 1 for 0, so the total lamp lumens are zero
        // and leave nothing to divide by. The second stops at 10 degrees, short of a full
        // hemisphere.
        std::string text;
    } cases[] = {
        {"no plane matches", "TILT=NONE\n" + body("37", "1", every_five_degrees("1000"))},
        {"no hemisphere", "TILT=NONE\n" + body("3", "1", "0 5 10\n0\n1 1 1\n")},
        {"no lumens", "TILT=NONE\n" + body("37", "1", every_five_degrees("0"))},
        {"no lamp lumens", "TILT=NONE\n0" + body("37", "1", every_five_degrees("1000")).substr(1)},
    };
    // The first case's one horizontal angle moves off every plane.
    std::string& moved = cases[0].text;
    // The match begins at the closing 180 of the vertical list, and four characters on stands the
    // horizontal angle 0. Replacing it with 10 keeps the count of one valid.
    moved.replace(moved.find("180\n0\n") + 4, 1, "10");
    for (const Case& c : cases) {
        IesPhotometry r;
        // Every text must read without fault, so that the refusal can only come from the summary.
        ASSERT_TRUE(read(c.text, r)) << c.what;
        IesPhotometricSummary s;
        EXPECT_FALSE(SummarizeIesPhotometry(r, s)) << c.what;
    }
}

}  // namespace
