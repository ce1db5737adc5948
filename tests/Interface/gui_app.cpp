#include "gui_app.h"
#include "gui_input.h"

// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>

void settle() {
    Display* display = static_cast<Display*>(application()->getDisplay());
    // Handling an event may send more requests (a repaint draws), whose events then
    // come back: round trips until one brings nothing (a bound against a window
    // that keeps itself busy).
    for (int round = 0; round < 1000; ++round) {
        XSync(display, False);
        application()->runWhileEvents();
        XSync(display, False);
        if (XPending(display) == 0) return;
    }
}

FXDEFMAP(ModalSteps) ModalStepsMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, ModalSteps::ID_LOOK, ModalSteps::onLook)};
FXIMPLEMENT(ModalSteps, FX::FXObject, ModalStepsMap, ARRAYNUMBER(ModalStepsMap))
