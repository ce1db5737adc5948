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
    MENU_FILE = 1,
    MENU_NEW = 2,
    MENU_OPEN = 3,
    MENU_QUIT = 4,
    MENU_VIEW = 5,
    MENU_POINTCLOUD = 6,
    MENU_WIREFRAME = 7,
    MENU_MIXED = 8,
    MENU_SOLID = 9,
    MENU_HIDDENLINE = 10,
    MENU_COLWIRE = 11,
    MENU_INSTBOXES = 12,
    MENU_INSTPOINTS = 13,
    MENU_FRONT = 14,
    MENU_BACK = 15,
    MENU_LEFT = 16,
    MENU_RIGHT = 17,
    MENU_TOP = 18,
    MENU_BOTTOM = 19,
    MENU_FIT = 20,
    MENU_CENTER = 21,
    MENU_LEVEL = 22,
    MENU_RESET = 23,
    MENU_NEXTCAM = 24,
    MENU_HIDESEL = 25,
    MENU_SHOWALL = 26,
    MENU_MOUSE = 27,
    MENU_MSELECT = 28,
    MENU_MROTATE = 29,
    MENU_MPAN = 30,
    MENU_MROLL = 31,
    MENU_MDOLLY = 32,
    MENU_MERGE = 33,
    MENU_SAVESCENE = 34,
    MENU_RUNSCRIPT = 35,
    MENU_RENDER = 60,
    MENU_START = 61,
    MENU_RENDERNOW = 62,
    MENU_STOP = 63,
    MENU_PAUSE = 64,
    MENU_WINDOW = 65,
    MENU_EDIT = 66,
    MENU_DUPLICATE = 67,
    WND_IMAGE = 111,
    WND_CONSOLE = 112,
    WND_NETWORK = 113,
    QUIT_CRASH = 145,
    QUIT_CRASHINFO = 146,
    CRT_MYSCENE = 147,
    CRT_MERGESCENE = 148,
    CRT_OPENSCENE = 149,
    CRT_MERGING = 150,
    CRT_SAVESCENE = 153,
    ELEM_SCENE = 154,
    ELEM_MODELER = 155,
    ELEM_HEADLIGHT = 158,
    ELEM_MODELS = 159,
    ELEM_LIGHTS = 160,
    ELEM_CAMERAS = 161,
    SIMPLE_ERROR = 162,
    FATAL_ERROR = 163,
    ERROR_COPYBITMAPS = 165,
    ERROR_SAVINGSCENE = 166,
    ERROR_INVALIDEXT = 167,
    ERROR_UNKNOWNTYPE = 168,
    ERROR_INITSCRTHREAD = 175,
    ERROR_NOCAMERAS = 178,
    ERROR_INITRTTHREAD = 179,
    ERROR_DURRENDER = 180,
    ERROR_INSCRIPT = 181,
    ERROR_MODNOTEXISTS = 182,
    ERROR_MISSMAPS = 184,
    ERROR_MISSMAPSEXT = 185,
    WARN_CLEARSCN = 189,
    SCR_EXECUTE = 194,
    SCR_EXECUTING = 195,
    INFO_PAUSED = 197,
    INFO_PAUSEDOK = 198,
    RENDERED_IMAGE = 199,
    INFO_ADDHLIGHT = 203,
    INFO_ADDHLIGHTEXT = 204,
    COM_OK = 283,
    COM_CANCEL = 284,
    COM_APPLY = 285,
    RENDER_TITLE = 371,
    RENDER_CUSTOM = 372,
    RENDER_CAM = 373,
    RENDER_RES = 374,
    RENDER_SET = 375,
    RENDER_THRD = 376,
    RENDER_NET = 377,
    RENDER_NONET = 378,
    RENDER_SERVER = 379,
    RENDER_CLIENT = 380,
    RENDER_BACK = 381,
    RENDER_APPLY = 382,
    RENDER_APPINFO = 383,
    ERROR_WRONGCAM = 384,
    ERROR_WRONGRES = 385,
    ERROR_WRONGSET = 386,
    ERROR_RTNOTFOUND = 387,
    ERROR_MTNOTFOUND = 388,
    ERROR_NOSCENE = 389,
    TRCM_GROUP = 242,
    TRCM_UNGROUP = 243,
    TRCM_DELETE = 244,
    TIP_UNDO = 245,
    TIP_REDO = 246,
    CONS_TITLE = 390,
    SIMPLE_WARN = 510,
    NET_TITLE = 520,
    NET_HEADERS = 521,
    OS_TITLE = 522,
    RI_TITLE = 536,
    RITM_NONE = 540,
    RITM_GC = 541,
    RITM_LCM = 542,
    RITM_ECM = 543,
    RITM_EHCM = 544,
    ERROR_FILTERSUBMIT = 555,
    ERROR_FILTERENABLE = 556,
    WAIT_TITLE = 624,
    WAIT_STOPPING = 625,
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
