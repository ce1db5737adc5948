/*
 * Tests the table of interface texts: English by default, looked up by number, and replaced by key
 * from a language file. The table is shared by the whole process, so the fixture loads English
 * before and after each test. Tests that need a file write a small one to the scratch folder, load
 * it and compare single entries.
 */
#include "Interface/common/language.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class LanguageTable : public ::testing::Test {
protected:
    void SetUp() override { InitLanguageTable(nullptr); }
    void TearDown() override {
        InitLanguageTable(nullptr);
        // The result is ignored because tests that never call write leave no file to remove.
        std::remove(path_.c_str());
    }
    const char* write(const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is used. Each call replaces the earlier content.
        std::ofstream(path_) << content;
        return path_.c_str();
    }
    // The process number keeps test runs that share the folder apart.
    std::string path_ = scratch_root() + "/language_test_" + std::to_string(::getpid()) + ".txt";
};

TEST_F(LanguageTable, EnglishTextsByNumber) {
    // 649 is the last number in the table and 650 the first beyond it. Unset and outside numbers
    // give an empty text, not null.
    const std::pair<int, const char*> cases[] = {
        {QUIT_CRASH, "Quarimond has just crashed :("},
        {CONS_TITLE, "Console Log"},
        {RITM_NONE, "None"},
        {RITM_GC, "Gamma Correction"},
        {RITM_EHCM, "Exponential HSV Color Mapping"},
        {ERROR_FILTERSUBMIT, "Can not submit filter because it is not present!"},
        {589, "Custom"},
        {157, "Light"},
        {0, ""},     // never set
        {649, "Very Fast"},
        {36, ""},    // never set
        {650, ""},   // outside the table
        {-1, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetLanguageString(c.first), c.second) << c.first;
    // rfind from position 0 gives 0 only when the text starts with these words; what follows them
    // is not compared.
    EXPECT_EQ(std::string(GetLanguageString(QUIT_CRASHINFO))
                  .rfind("We are sorry for the inconvenience - your latest changes have been saved\nwith the name "
                         "\"recovered.xml\" in the current directory.",
                         0),
              0u);
    EXPECT_STREQ(GetLanguageEntry(SIMPLE_ERROR).c_str(), "Error");
}

TEST_F(LanguageTable, FileReplacesTextsByKey) {
    // Covers comments, two pairs on one line, a tab between key and text, and an unknown key,
    // which must not make loading fail. The file holds a backslash and a letter, which the table
    // turns into a real line break or tab.
    const char* path = write(
        "# Deutsch\n"
        "CONS_TITLE \"Konsole\"   # comment after a pair\n"
        "RI_QUEABORT \"Abbrechen?\\nWirklich?\" UNKNOWN_KEY \"ignored\"\n"
        "WND_IMAGE\t\"Bild\\tF5\"\n");
    EXPECT_TRUE(InitLanguageTable(path));
    EXPECT_STREQ(GetLanguageString(CONS_TITLE), "Konsole");
    EXPECT_STREQ(GetLanguageString(557), "Abbrechen?\nWirklich?");
    EXPECT_STREQ(GetLanguageString(WND_IMAGE), "Bild\tF5");
    EXPECT_STREQ(GetLanguageString(QUIT_CRASH), "Quarimond has just crashed :(");  // not in the file
    // A new table starts again from English.
    EXPECT_TRUE(InitLanguageTable(nullptr));
    EXPECT_STREQ(GetLanguageString(CONS_TITLE), "Console Log");
}

TEST_F(LanguageTable, BrokenFilesKeepEnglishAndSaySo) {
    x::string error;
    EXPECT_FALSE(InitLanguageTable("/nonexistent/Language/Deutsch.txt", &error));
    EXPECT_NE(std::string(error.c_str()).find("Can not open language file"), std::string::npos);
    EXPECT_STREQ(GetLanguageString(CONS_TITLE), "Console Log");

    // The second text lacks its quotes. Loading fails there, but the pair read before it stays in
    // force.
    const char* path = write("CONS_TITLE \"Konsole\"\nWND_IMAGE Bild\n");
    EXPECT_FALSE(InitLanguageTable(path, &error));
    EXPECT_STREQ(GetLanguageString(CONS_TITLE), "Konsole");
    EXPECT_STREQ(GetLanguageString(WND_IMAGE), "Rendered Image");

    // 2 << 20 is 2097152 bytes, all one comment, so it is the size and not a bad pair that gets
    // the file refused.
    path = write(std::string(2 << 20, '#'));
    EXPECT_FALSE(InitLanguageTable(path, &error));
    // "Konsole" from the previous load is gone: a failed load also starts again from English.
    EXPECT_STREQ(GetLanguageString(CONS_TITLE), "Console Log");
}

}  // namespace
