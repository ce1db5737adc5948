/*
 * Holds the interface texts in one table indexed by entry number and lets a language file replace
 * them by key. The table starts with the built-in English texts, and InitLanguageTable restores
 * these before it reads a file, so an entry the file leaves out stays English. Lookups go straight
 * to the table and build it on first use.
 */
#include "Interface/common/language.h"

#include "core/base/file.h"
#include "core/base/token.h"

#include <istream>
#include <string>

namespace {

struct EnglishText {
    int entry;
    const char* key;
    const char* text;
};

// Sorted by entry number.
const EnglishText english_texts[] = {
#include "Interface/common/language_english.inc"
};

// A language file larger than this is not a language file.
constexpr std::streamoff max_language_file_bytes = 1 << 20;

// The table, holding the English texts from its first use on.
std::string* table() {
    // The static initializer runs once; entries without an English row stay empty strings.
    static std::string* texts = [] {
        static std::string storage[LanguageEntryCount];
        for (const EnglishText& row : english_texts) storage[row.entry] = row.text;
        return storage;
    }();
    return texts;
}

// \n and \t as a line break and a tab; every other character as it is.
std::string unescape(const x::string& text) {
    std::string out;
    const char* p = text.c_str();
    for (; *p; ++p) {
        // A backslash before any other character, or at the end, is kept. It can't be escaped
        // itself: two backslashes and an n give one backslash and a line break.
        if (p[0] == '\\' && (p[1] == 'n' || p[1] == 't')) {
            out += p[1] == 'n' ? '\n' : '\t';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

bool fail(x::string* error, const std::string& message) {
    if (error) *error = x::string(message.c_str());
    return false;
}

}  // namespace

const char* GetLanguageString(int entry) {
    // The pointer handed out below leads into the table, so it must not be kept across
    // InitLanguageTable, which rewrites the strings.
    if (entry < 0 || entry >= LanguageEntryCount) return "";
    return table()[entry].c_str();
}

x::string GetLanguageEntry(int entry) { return x::string(GetLanguageString(entry)); }

int FindLanguageKey(const char* key) {
    for (const EnglishText& row : english_texts)
        if (std::string(row.key) == key) return row.entry;
    return -1;
}

bool InitLanguageTable(const char* path, x::string* error) {
    std::string* texts = table();
    for (int i = 0; i < LanguageEntryCount; ++i) texts[i].clear();
    for (const EnglishText& row : english_texts) texts[row.entry] = row.text;
    if (!path) return true;

    Oxel::ifstream in(path);
    if (!in) return fail(error, std::string("Can not open language file ") + path);
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 when the position can't be found, and that is refused here too.
    if (size < 0 || size > max_language_file_bytes)
        return fail(error, std::string("Language file too large: ") + path);

    x::string word, text;
    for (;;) {
        x::read_token(in, word, ' ');
        if (word.empty()) return true;
        if (word[0] == '#') {
            x::read_token(in, text, '\n');
            continue;
        }
        // The text must follow its key directly.
        in >> std::ws;
        if (in.peek() != '"')
            return fail(error, std::string("Language file ") + path + ": no quoted text after " + word.c_str());
        x::read_token(in, text, '"');
        // An unknown key gives -1 and its text is skipped without an error. Texts stored before a
        // later failure stay in the table.
        int entry = FindLanguageKey(word.c_str());
        if (entry >= 0) texts[entry] = unescape(text);
    }
}
