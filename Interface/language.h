// The language table: every text the windows show, by entry number. The English
// texts are built in; a language file replaces them entry by entry.
//
// A language file holds pairs of an entry's key and its quoted text ("CONS_TITLE
// "Konsole""), separated by blanks; a word beginning with "#" starts a comment
// that runs to the end of its line. In a text, \n stands for a line break and \t
// for a tab (menu texts hold label, accelerator and help separated by tabs).
#pragma once

#include "core/base/xstring.h"

// Entries named by the code; the rest are addressed by number.
enum LanguageEntryNumber : int {
    WND_IMAGE = 111,
    WND_CONSOLE = 112,
    WND_NETWORK = 113,
    QUIT_CRASH = 145,
    QUIT_CRASHINFO = 146,
    SIMPLE_ERROR = 162,
    FATAL_ERROR = 163,
    RENDERED_IMAGE = 199,
    CONS_TITLE = 390,
    RI_TITLE = 536,
    RITM_NONE = 540,
    RITM_GC = 541,
    RITM_LCM = 542,
    RITM_ECM = 543,
    RITM_EHCM = 544,
    ERROR_FILTERSUBMIT = 555,
    ERROR_FILTERENABLE = 556,
};

constexpr int LanguageEntryCount = 650;

// The zero-terminated text of the entry (English until a language file is read); ""
// for an entry that was never set and for a number outside the table.
const char* GetLanguageString(int entry);
x::string GetLanguageEntry(int entry);

// The entry with this key; -1 when no entry has it.
int FindLanguageKey(const char* key);

// Fills the table with the English texts, then, when a path is given, with the
// texts of that file. False (with the reason in `error`) when the file cannot be
// read or holds something else than key and text pairs; the entries read before
// the fault keep their new texts, the others their English ones.
bool InitLanguageTable(const char* path, x::string* error = nullptr);
