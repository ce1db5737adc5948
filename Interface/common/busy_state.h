// Whether the program is busy: a load, a render or a script runs, a walkthrough
// plays or the material icons are built. The windows refuse their edits meanwhile.
// The shell, which runs that work, gives the answer once at the start; until then
// nothing is busy.
#pragma once

bool IsApplicationBusy();
void AnswerBusyWith(bool (*answer)());
