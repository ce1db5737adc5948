// A scratch folder made the program folder for one test; the window sets its own
// when it is created, so this comes after the window.
#pragma once

#include "Interface/common/app_state.h"
#include "tests/scratch_folder.h"

struct ProgramFolder {
    ProgramFolder() : saved(programFolder) { programFolder = x::string(scratch.path.c_str()); }
    ~ProgramFolder() { programFolder = saved; }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    ScratchFolder scratch;
    x::string saved;
};
