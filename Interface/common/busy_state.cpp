#include "Interface/common/busy_state.h"

namespace {

// Set before any thread is started; read on the window's thread.
bool (*busy_answer)() = nullptr;

}  // namespace

bool IsApplicationBusy() { return busy_answer && busy_answer(); }

void AnswerBusyWith(bool (*answer)()) { busy_answer = answer; }
