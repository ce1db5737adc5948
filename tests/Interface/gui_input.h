// Input for window tests, as a person gives it: keys and text sent through the X
// server to a window, the pointer moved over a widget, a button pressed there; and
// the steps that answer the modal windows a command opens while it runs.
#pragma once

#include "gui_app.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <deque>
#include <functional>
#include <string>
#include <vector>
// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace gui_input {

inline Display* display() { return static_cast<Display*>(application()->getDisplay()); }

// A key pressed and released in a top window (its shell hands it on to its focus);
// the window takes the keyboard first, as a window manager gives it on a click.
inline void key(FX::FXWindow* window, KeySym symbol, unsigned state = 0) {
    XSetInputFocus(display(), static_cast<Window>(window->id()), RevertToParent, CurrentTime);
    XEvent event{};
    event.xkey.display = display();
    event.xkey.window = static_cast<Window>(window->id());
    event.xkey.root = DefaultRootWindow(display());
    event.xkey.keycode = XKeysymToKeycode(display(), symbol);
    event.xkey.state = state;
    event.xkey.same_screen = True;
    event.xkey.type = KeyPress;
    XSendEvent(display(), event.xkey.window, True, KeyPressMask, &event);
    event.xkey.type = KeyRelease;
    XSendEvent(display(), event.xkey.window, True, KeyReleaseMask, &event);
    XFlush(display());
}

// Printable text, a key per character (Shift where the character needs it).
inline void type(FX::FXWindow* window, const std::string& text) {
    for (char c : text) {
        const KeySym symbol = static_cast<unsigned char>(c);
        const KeyCode code = XKeysymToKeycode(display(), symbol);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(display(), code, 1, &per_code);
        const bool shift = map && per_code > 0 && map[0] != symbol;
        if (map) XFree(map);
        key(window, symbol, shift ? ShiftMask : 0);
    }
}

// The pointer at a point of the widget (its own coordinates).
inline void point_at(FX::FXWindow* widget, int x, int y) {
    widget->setCursorPosition(x, y);
    XSync(display(), False);
}

// A button pressed and released at a point of the widget, through the server (1
// left, 3 right); the pointer stays there.
inline void click(FX::FXWindow* widget, int x, int y, unsigned button = Button1, int count = 1) {
    point_at(widget, x, y);
    for (int k = 0; k < count; ++k) {
        XEvent event{};
        event.xbutton.display = display();
        event.xbutton.window = static_cast<Window>(widget->id());
        event.xbutton.root = DefaultRootWindow(display());
        event.xbutton.x = x, event.xbutton.y = y;
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display(), event.xbutton.window, event.xbutton.root, x, y, &rx, &ry, &child);
        event.xbutton.x_root = rx, event.xbutton.y_root = ry;
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        event.xbutton.time = CurrentTime;
        event.xbutton.type = ButtonPress;
        XSendEvent(display(), event.xbutton.window, True, ButtonPressMask, &event);
        event.xbutton.type = ButtonRelease;
        event.xbutton.state = button == Button1 ? Button1Mask : button == Button3 ? Button3Mask : 0;
        XSendEvent(display(), event.xbutton.window, True, ButtonReleaseMask, &event);
    }
    XFlush(display());
}

// The pointer and its buttons as the X server's own input (the test extension, found
// at run time: its library comes with every X server, its header not): presses that
// grab the pointer as a person's do.
struct RealPointer {
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    Button button = nullptr;
    Motion motion = nullptr;
    RealPointer() {
        if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
            button = reinterpret_cast<Button>(dlsym(library, "XTestFakeButtonEvent"));
            motion = reinterpret_cast<Motion>(dlsym(library, "XTestFakeMotionEvent"));
        }
    }
    static RealPointer& get() {
        static RealPointer pointer;
        return pointer;
    }
    void move(FX::FXWindow* widget, int x, int y) {
        FX::FXint rx = 0, ry = 0;
        widget->translateCoordinatesTo(rx, ry, widget->getRoot(), x, y);
        motion(gui_input::display(), -1, rx, ry, CurrentTime);
        XSync(gui_input::display(), False);
    }
    void click(FX::FXWindow* widget, int x, int y, unsigned which) {
        move(widget, x, y);
        press(which);
    }
    // A press and release where the pointer is (buttons 4 and 5: the wheel turned a
    // notch up or down).
    void press(unsigned which) {
        button(gui_input::display(), which, True, CurrentTime);
        button(gui_input::display(), which, False, CurrentTime);
        XSync(gui_input::display(), False);
    }
};

// The first row of a list at which the widget finds the item, scanning its height
// (-1 when it shows it nowhere).
template <class Find>
int row_y(FX::FXWindow* widget, int x, Find&& is_item) {
    for (int y = 0; y < widget->getHeight(); ++y)
        if (is_item(x, y)) return y;
    return -1;
}

// The texts of the labels below a window (its buttons' too), joined by "|".
inline std::string texts_of(FX::FXWindow* window) {
    std::string texts;
    for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
        if (auto* label = dynamic_cast<FX::FXLabel*>(child))
            if (!label->getText().empty()) texts += std::string(texts.empty() ? "" : "|") + label->getText().text();
        const std::string inner = texts_of(child);
        if (!inner.empty()) texts += (texts.empty() ? "" : "|") + inner;
    }
    return texts;
}

}  // namespace gui_input

// Answers the modal windows that open while it lives, one step each, in order: a
// step gets the innermost modal window (a dialog, a message box, a popup menu) and
// must end its modal run. A window that opens when no step is left is cancelled
// and counted in `unexpected`. Of several alive, the one made last answers.
class ModalSteps : public FX::FXObject {
    FXDECLARE(ModalSteps)
public:
    using Step = std::function<void(FX::FXWindow*)>;
    enum { ID_LOOK = 1 };
    explicit ModalSteps(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {
        alive().push_back(this);
        application()->addTimeout(this, ID_LOOK, 20);
    }
    ~ModalSteps() override {
        application()->removeTimeout(this, ID_LOOK);
        alive().erase(std::find(alive().begin(), alive().end(), this));
    }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        // Armed again first: a step may run a modal window of its own.
        application()->addTimeout(this, ID_LOOK, 20);
        if (alive().back() != this) return 1;
        FX::FXWindow* window = application()->getModalWindow();
        if (!window || !window->shown()) return 1;
        // The window a step answered may still be dealing with the keys it was sent:
        // it is not a new one (a new window has a new X window id).
        if (window == answered_ && window->id() == answeredId_) return 1;
        answered_ = window;
        answeredId_ = window->id();
        if (steps_.empty()) {
            ++unexpected;
            seen.push_back("unexpected: " + title(window));
            end(window, false);
            return 1;
        }
        Step step = steps_.front();
        steps_.pop_front();
        seen.push_back(title(window));
        step(window);
        return 1;
    }
    bool done() const { return steps_.empty(); }

    // Ends a modal run: a dialog accepted or cancelled, a menu closed.
    static void end(FX::FXWindow* window, bool accept) {
        if (auto* pane = dynamic_cast<FX::FXPopup*>(window)) {
            pane->popdown();
            return;
        }
        window->handle(window, FXSEL(FX::SEL_COMMAND, accept ? FX::FXDialogBox::ID_ACCEPT : FX::FXDialogBox::ID_CANCEL),
                       nullptr);
    }
    // The command of a popup menu labelled with the text, run as a click runs it.
    static bool choose(FX::FXWindow* menu, const std::string& label) {
        for (FX::FXWindow* child = menu->getFirst(); child; child = child->getNext())
            if (auto* command = dynamic_cast<FX::FXMenuCommand*>(child))
                if (label == command->getText().text()) {
                    static_cast<FX::FXPopup*>(menu)->popdown();
                    command->getTarget()->handle(command, FXSEL(FX::SEL_COMMAND, command->getSelector()), nullptr);
                    return true;
                }
        return false;
    }
    static std::string title(FX::FXWindow* window) {
        if (auto* top = dynamic_cast<FX::FXTopWindow*>(window)) return top->getTitle().text();
        return "menu";
    }
    std::vector<std::string> seen;
    int unexpected = 0;

protected:
    ModalSteps() = default;

private:
    static std::vector<ModalSteps*>& alive() {
        static std::vector<ModalSteps*> list;
        return list;
    }
    std::deque<Step> steps_;
    FX::FXWindow* answered_ = nullptr;
    FX::FXID answeredId_ = 0;
};

// Runs the command on the target and reads the box a refusal shows: its title and
// texts joined by "|", "" when no box showed; the command's result in `result`.
inline std::string refusal_of(FX::FXObject* target, FX::FXSelector command, long& result) {
    std::string said;
    ModalSteps box({[&](FX::FXWindow* w) {
        said = ModalSteps::title(w) + "|" + gui_input::texts_of(w);
        ModalSteps::end(w, true);
    }});
    result = target->handle(target, FXSEL(FX::SEL_COMMAND, command), nullptr);
    EXPECT_EQ(box.unexpected, 0) << "more than one box";
    return said;
}
