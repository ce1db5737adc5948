// window_driver: a test driver that acts on the program's windows as a window
// manager would, through the X server alone.
//
//   window_driver wait TITLE SECONDS   exit 0 once a window with the title is mapped
//   window_driver close TITLE          ask that window to close (WM_DELETE_WINDOW)
//   window_driver press TITLE          press Return in that window (confirms a box)
//   window_driver key TITLE KEYS       press keys in that window: "ctrl+o", "Return", "2"
//   window_driver type TITLE TEXT      type the text in that window
//   window_driver click TITLE X Y [BUTTON]   a click at window point (X, Y): the left
//                                      button, or BUTTON 2 middle, 3 right, 4 and 5
//                                      a wheel notch up and down
//   window_driver popup TITLE X Y      a right click there: exit 0 once a menu pane
//                                      shows (it is left open)
//   window_driver unpop TITLE          Escape in the menu pane that shows (a popup
//                                      run modally takes keys only when it has the
//                                      server's focus): exit 0 once no pane shows
//   window_driver drag TITLE X0 Y0 X1 Y1   a left drag between window points
//   window_driver canvas TITLE         print "X Y W H WX WY": the largest window inside it
//                                      (the viewer), X and Y relative to the titled
//                                      window, whose own place on the screen is WX, WY
//   window_driver menu TITLE LETTER    Alt+LETTER opens a menu: print the milliseconds
//                                      until its pane shows, then close it with Escape
//                                      (with "open" for "menu": exit 0 once it shows,
//                                      and leave it open)
//   window_driver respond TITLE KEYS WATCH   press the keys (blank-separated, as for
//                                      key; "click:X:Y" clicks there) in that window and
//                                      print the milliseconds from the last key until
//                                      WATCH changes: "canvas" the pixels of the
//                                      window's largest inner window, any other text
//                                      whether a window of that title shows (-1 after
//                                      5 s)
//   window_driver above TITLE OTHER...  once the window manager has dealt with the
//                                      input sent before, exit 0 when that window is
//                                      stacked above each of the others (the
//                                      manager's _NET_CLIENT_LIST_STACKING); prints
//                                      the stacking, bottom first
// Input goes through the X server's test extension when the system has it (as a
// person's would), else as events sent to the window.
//   window_driver dial TITLE X Y DY COUNT RX RY RW RH [PID]
//                                      COUNT drags, one after another, of DY pixels
//                                      (up when negative) on the dial at window point
//                                      (X, Y): for each, print the milliseconds from
//                                      its first motion until the window's rectangle
//                                      (RX, RY, RW, RH) shows other pixels than before
//                                      it (-1 after 5 s), then release; with PID, last
//                                      "threads N": the most threads that process had
//                                      after a release. Exit 0 when every drag showed
//                                      on the rectangle.
//   window_driver place TITLE          print "X Y W H": the window's inside on the screen
//   window_driver resize TITLE W H     ask that the window's inside be W x H (as a
//                                      person dragging its frame's corner asks)
//   window_driver painted TITLE SECONDS   exit 0 once the window's largest inner window
//                                      (the viewer) shows more than one colour
//   window_driver fault TITLE PID TID  once that window shows, a bad-access fault
//                                      signal (SIGSEGV) on thread TID of process PID
//                                      alone, as a fault of that thread's own would
//                                      raise it (the window's own thread once it
//                                      waits for input)
// A TITLE beginning with "*" matches every title that ends with the rest (a render's
// window shows its progress before the scene's name); one beginning with "~" is an
// extended regular expression ("~Ray Tracing [6-9] - box$").
// Every limit in seconds, here and in the commands' own waits, is multiplied by the
// build's OXEL_TIME_FACTOR (environment) when it is set.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <dlfcn.h>
#include <regex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <thread>

namespace {

double time_factor() {
    const char* text = std::getenv("OXEL_TIME_FACTOR");
    const double f = text ? std::atof(text) : 1.0;
    return f >= 1.0 ? f : 1.0;
}

bool title_matches(const char* name, const char* title) {
    if (title[0] == '~') {
        regex_t pattern;
        if (regcomp(&pattern, title + 1, REG_EXTENDED | REG_NOSUB) != 0) return false;
        const bool found = regexec(&pattern, name, 0, nullptr, 0) == 0;
        regfree(&pattern);
        return found;
    }
    if (title[0] != '*') return std::strcmp(name, title) == 0;
    const std::size_t n = std::strlen(name), t = std::strlen(title + 1);
    return n >= t && std::strcmp(name + n - t, title + 1) == 0;
}

// The first viewable window below `parent` whose name is the title.
Window find_window(Display* display, Window parent, const char* title) {
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name) {
            if (title_matches(name, title)) found = children[i];
        }
        if (name) XFree(name);
        if (!found) found = find_window(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

int usage() {
    std::fprintf(stderr,
                 "usage: window_driver wait|close|press|key|type|click|popup|unpop|drag|dial|canvas|menu|open|respond|painted|"
                 "above|fault TITLE [ARGUMENTS]\n");
    return 2;
}

// A request the window manager answers (the frame extents of a window of ours):
// it takes requests and input in order, so once it has answered, it has dealt with
// everything sent before. False when no manager answers within five seconds.
bool sync_with_window_manager(Display* display, Window root) {
    Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event))
            answered = event.xproperty.atom == extents;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}

// The managed windows bottom first, with their titles.
std::vector<std::pair<Window, std::string>> client_stacking(Display* display, Window root) {
    std::vector<std::pair<Window, std::string>> out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) != Success || !data)
        return out;
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, Window(windows[i]), &name) && name) title = name;
        if (name) XFree(name);
        out.emplace_back(Window(windows[i]), title);
    }
    XFree(data);
    return out;
}

// The X test extension's three calls, found at run time: the library is part of
// every X installation but its header is not.
struct FakeInput {
    using Key = int (*)(Display*, unsigned, Bool, unsigned long);
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    Key key = nullptr;
    Button button = nullptr;
    Motion motion = nullptr;
    FakeInput() {
        if (std::getenv("WINDOW_DRIVER_SEND_EVENTS")) return;
        if (void* library = dlopen("libXtst.so.6", RTLD_NOW)) {
            key = reinterpret_cast<Key>(dlsym(library, "XTestFakeKeyEvent"));
            button = reinterpret_cast<Button>(dlsym(library, "XTestFakeButtonEvent"));
            motion = reinterpret_cast<Motion>(dlsym(library, "XTestFakeMotionEvent"));
        }
    }
    bool available() const { return key && button && motion; }
};

void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void focus(Display* display, Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    pause(100);
}

// One key with modifiers (Shift, Control, Alt by their left keys).
void send_key(Display* display, Window window, KeySym symbol, bool shift, bool control, bool alt) {
    static FakeInput fake;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (!code) return;
    KeyCode modifiers[3] = {shift ? XKeysymToKeycode(display, XK_Shift_L) : KeyCode(0),
                            control ? XKeysymToKeycode(display, XK_Control_L) : KeyCode(0),
                            alt ? XKeysymToKeycode(display, XK_Alt_L) : KeyCode(0)};
    if (fake.available()) {
        for (KeyCode m : modifiers)
            if (m) fake.key(display, m, True, CurrentTime);
        fake.key(display, code, True, CurrentTime);
        fake.key(display, code, False, CurrentTime);
        for (KeyCode m : modifiers)
            if (m) fake.key(display, m, False, CurrentTime);
    } else {
        XEvent event{};
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.same_screen = True;
        event.xkey.keycode = code;
        event.xkey.state = (shift ? ShiftMask : 0) | (control ? ControlMask : 0) | (alt ? Mod1Mask : 0);
        event.xkey.type = KeyPress;
        XSendEvent(display, window, True, KeyPressMask, &event);
        event.xkey.type = KeyRelease;
        XSendEvent(display, window, True, KeyReleaseMask, &event);
    }
    XSync(display, False);
    pause(20);
}

// "ctrl+shift+o", "Return", "2".
bool send_key_spec(Display* display, Window window, std::string spec) {
    bool shift = false, control = false, alt = false;
    for (std::size_t plus; (plus = spec.find('+')) != std::string::npos && plus + 1 < spec.size();) {
        const std::string m = spec.substr(0, plus);
        shift |= m == "shift", control |= m == "ctrl", alt |= m == "alt";
        spec = spec.substr(plus + 1);
    }
    const KeySym symbol = XStringToKeysym(spec.c_str());
    if (symbol == NoSymbol) return false;
    send_key(display, window, symbol, shift, control, alt);
    return true;
}

void type_text(Display* display, Window window, const char* text) {
    for (const char* p = text; *p; ++p) {
        const KeySym symbol = static_cast<unsigned char>(*p);
        const KeyCode code = XKeysymToKeycode(display, symbol);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(display, code, 1, &per_code);
        const bool shift = map && per_code > 0 && map[0] != symbol;
        if (map) XFree(map);
        send_key(display, window, symbol, shift, false, false);
    }
}

// The window's position on the screen.
void origin_of(Display* display, Window window, int& x, int& y) {
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

// The deepest window under a point of `window`, and the point in its coordinates.
Window window_under(Display* display, Window window, int x, int y, int& tx, int& ty) {
    Window target = window, child = 0;
    tx = x, ty = y;
    for (;;) {
        if (!XTranslateCoordinates(display, window, target, x, y, &tx, &ty, &child) || !child) break;
        target = child;
    }
    return target;
}

void button(Display* display, Window window, bool press, int x, int y, unsigned which = 1) {
    static FakeInput fake;
    int ox = 0, oy = 0;
    origin_of(display, window, ox, oy);
    if (fake.available()) {
        fake.button(display, which, press ? True : False, CurrentTime);
    } else {
        int tx = 0, ty = 0;
        const Window target = window_under(display, window, x, y, tx, ty);
        XEvent event{};
        event.xbutton.type = press ? ButtonPress : ButtonRelease;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = tx, event.xbutton.y = ty;
        event.xbutton.x_root = ox + x, event.xbutton.y_root = oy + y;
        event.xbutton.button = which;
        event.xbutton.state = press ? 0 : Button1Mask << (which - 1);
        event.xbutton.same_screen = True;
        XSendEvent(display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
    }
    XSync(display, False);
    pause(30);
}

void move_to(Display* display, Window window, int x, int y, bool dragging) {
    static FakeInput fake;
    int ox = 0, oy = 0;
    origin_of(display, window, ox, oy);
    if (fake.available()) {
        fake.motion(display, -1, ox + x, oy + y, CurrentTime);
    } else {
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, ox + x, oy + y);
        int tx = 0, ty = 0;
        const Window target = window_under(display, window, x, y, tx, ty);
        XEvent event{};
        event.xmotion.type = MotionNotify;
        event.xmotion.display = display;
        event.xmotion.window = target;
        event.xmotion.root = DefaultRootWindow(display);
        event.xmotion.x = tx, event.xmotion.y = ty;
        event.xmotion.x_root = ox + x, event.xmotion.y_root = oy + y;
        event.xmotion.state = dragging ? Button1Mask : 0;
        event.xmotion.same_screen = True;
        XSendEvent(display, target, True, PointerMotionMask | ButtonMotionMask, &event);
    }
    XSync(display, False);
    pause(15);
}

// The largest viewable window inside `parent`, by area.
void largest_inside(Display* display, Window parent, Window& best, long& area) {
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        Window grandchild_root, grandparent, *grandchildren = nullptr;
        unsigned grandcount = 0;
        XQueryTree(display, children[i], &grandchild_root, &grandparent, &grandchildren, &grandcount);
        if (grandchildren) XFree(grandchildren);
        if (grandcount == 0 && long(a.width) * a.height > area) {
            area = long(a.width) * a.height;
            best = children[i];
        }
        largest_inside(display, children[i], best, area);
    }
    if (children) XFree(children);
}

// The menu pane that shows (a viewable override-redirect window), 0 when none does.
Window shown_menu(Display* display) {
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}
bool menu_shows(Display* display) { return shown_menu(display) != 0; }

// The pixels of a window as the server has them.
std::string window_pixels(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return std::string();
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return std::string();
    std::string bytes(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
    XDestroyImage(image);
    return bytes;
}

// The pixels of a rectangle of a window; empty when it cannot be read.
std::string rectangle_pixels(Display* display, Window window, int x, int y, int w, int h) {
    XImage* image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return std::string();
    std::string bytes(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
    XDestroyImage(image);
    return bytes;
}

// The "Threads:" count of a process's status; 0 when it cannot be read.
int thread_count(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    int n = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
    return n;
}

// Whether a window shows more than one colour.
bool several_colours(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a) || a.width < 1 || a.height < 1) return false;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool several = false;
    for (int y = 0; y < a.height && !several; ++y)
        for (int x = 0; x < a.width && !several; ++x) several = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return several;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string action = argv[1];
    const char* title = argv[2];
    // A window can go between a look at the tree and a question about it (a dialog
    // closes, a menu pane unmaps): such a window is simply not there any more, not a
    // reason for Xlib's default handler to end the driver.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_driver: no display\n");
        return 1;
    }
    // A window may go while the tree is walked (a menu pane closing, a dialog
    // ending): its calls fail and it is skipped, instead of the default handler
    // ending the driver.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = DefaultRootWindow(display);
    double seconds = (argc > 3 && action != "above" && action != "fault" ? std::atof(argv[3]) : 10.0) * time_factor();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    Window window = 0;
    while (!(window = find_window(display, root, title))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "window_driver: no window \"%s\"\n", title);
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // How long a menu or a command may take to show before the driver gives up.
    const auto answer_limit = std::chrono::milliseconds(long(5000 * time_factor()));
    if (action == "fault" && argc > 4) {
        const long pid = std::atol(argv[3]), tid = std::atol(argv[4]);
        XCloseDisplay(display);
        // The window's own thread gets the signal while it waits for input, as a
        // fault of its own would come from its own code: sent at any moment it can
        // land inside the C library's or a checker's runtime (a free under way),
        // which the jump back to the crash box then leaves half done.
        if (pid == tid) {
            const auto waits_for_input = [pid] {
                const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
                long number = -1;
                FILE* file = std::fopen(path.c_str(), "r");
                if (!file) return true;  // gone: the signal's own failure says so
                const bool read = std::fscanf(file, "%ld", &number) == 1;
                std::fclose(file);
                return read && (number == SYS_poll || number == SYS_select || number == SYS_pselect6 ||
                                number == SYS_ppoll);
            };
            const auto end = std::chrono::steady_clock::now() + answer_limit;
            while (!waits_for_input() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ::syscall(SYS_tgkill, pid, tid, SIGSEGV) == 0 ? 0 : 1;
    }
    if (action == "close") {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    } else if (action == "press") {
        // Without a window manager nobody gives the window the keyboard: take it
        // for the window first, so that the toolkit routes the key to its default
        // button.
        // The focus change reaches the program before the key: both come to it in
        // the order the server made them.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = root;
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(display, XK_Return);
        XSendEvent(display, window, True, KeyPressMask, &event);
        event.xkey.type = KeyRelease;
        XSendEvent(display, window, True, KeyReleaseMask, &event);
    } else if (action == "key" && argc > 3) {
        focus(display, window);
        if (!send_key_spec(display, window, argv[3])) {
            XCloseDisplay(display);
            return usage();
        }
    } else if (action == "type" && argc > 3) {
        focus(display, window);
        type_text(display, window, argv[3]);
    } else if (action == "click" && argc > 4) {
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        const int which = argc > 5 ? std::atoi(argv[5]) : 1;
        if (which < 1 || which > 5) {
            XCloseDisplay(display);
            return usage();
        }
        move_to(display, window, x, y, false);
        button(display, window, true, x, y, unsigned(which));
        button(display, window, false, x, y, unsigned(which));
    } else if ((action == "popup" && argc > 4) || action == "unpop") {
        const bool open = action == "popup";
        if (open) {
            const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
            move_to(display, window, x, y, false);
            button(display, window, true, x, y, 3);
            button(display, window, false, x, y, 3);
        } else if (const Window pane = shown_menu(display)) {
            focus(display, pane);
            send_key(display, pane, XK_Escape, false, false, false);
        }
        const auto t0 = std::chrono::steady_clock::now();
        bool done = false;
        while (!(done = menu_shows(display) == open) && std::chrono::steady_clock::now() - t0 < answer_limit)
            pause(5);
        XCloseDisplay(display);
        return done ? 0 : 1;
    } else if (action == "drag" && argc > 6) {
        const int x0 = std::atoi(argv[3]), y0 = std::atoi(argv[4]), x1 = std::atoi(argv[5]), y1 = std::atoi(argv[6]);
        move_to(display, window, x0, y0, false);
        button(display, window, true, x0, y0);
        for (int i = 1; i <= 20; ++i)
            move_to(display, window, x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20, true);
        button(display, window, false, x1, y1);
    } else if (action == "above" && argc > 3) {
        const bool synced = sync_with_window_manager(display, root);
        const auto stacking = client_stacking(display, root);
        auto level = [&](const char* t) {
            long found = -1;
            for (std::size_t i = 0; i < stacking.size(); ++i)
                if (title_matches(stacking[i].second.c_str(), t)) found = long(i);
            return found;
        };
        for (const auto& entry : stacking) std::printf("\"%s\" ", entry.second.c_str());
        std::printf("\n");
        const long top = level(title);
        bool above = synced && top >= 0;
        for (int i = 3; i < argc; ++i) {
            const long other = level(argv[i]);
            if (other < 0) std::printf("window_driver: \"%s\" is not stacked\n", argv[i]);
            above = above && other >= 0 && other < top;
        }
        if (!synced) std::printf("window_driver: no window manager answered\n");
        XCloseDisplay(display);
        return above ? 0 : 1;
    } else if (action == "place") {
        XWindowAttributes a;
        XGetWindowAttributes(display, window, &a);
        int wx = 0, wy = 0;
        origin_of(display, window, wx, wy);
        std::printf("%d %d %d %d\n", wx, wy, a.width, a.height);
    } else if (action == "resize" && argc > 4) {
        XResizeWindow(display, window, unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])));
        XSync(display, False);
    } else if (action == "canvas") {
        Window best = 0;
        long area = 0;
        largest_inside(display, window, best, area);
        if (!best) {
            XCloseDisplay(display);
            return 1;
        }
        XWindowAttributes a;
        XGetWindowAttributes(display, best, &a);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, best, window, 0, 0, &x, &y, &child);
        int wx = 0, wy = 0;
        origin_of(display, window, wx, wy);
        std::printf("%d %d %d %d %d %d\n", x, y, a.width, a.height, wx, wy);
    } else if ((action == "menu" || action == "open") && argc > 3) {
        focus(display, window);
        const auto t0 = std::chrono::steady_clock::now();
        send_key(display, window, XStringToKeysym(argv[3]), false, false, true);
        bool shown = false;
        while (!(shown = menu_shows(display)) && std::chrono::steady_clock::now() - t0 < answer_limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (action == "menu") {
            std::printf("%.0f\n", shown ? ms : -1.0);
            send_key(display, window, XK_Escape, false, false, false);
            send_key(display, window, XK_Escape, false, false, false);
        }
        XCloseDisplay(display);
        return shown ? 0 : 1;
    } else if (action == "dial" && argc > 10) {
        const int x = std::atoi(argv[3]), y = std::atoi(argv[4]), dy = std::atoi(argv[5]), count = std::atoi(argv[6]);
        const int rx = std::atoi(argv[7]), ry = std::atoi(argv[8]), rw = std::atoi(argv[9]), rh = std::atoi(argv[10]);
        const int pid = argc > 11 ? std::atoi(argv[11]) : 0;
        bool all = true;
        int most = 0;
        for (int k = 0; k < count; ++k) {
            const std::string before = rectangle_pixels(display, window, rx, ry, rw, rh);
            move_to(display, window, x, y, false);
            button(display, window, true, x, y);
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 1; i <= 4; ++i) move_to(display, window, x, y + dy * i / 4, true);
            bool changed = false;
            while (!(changed = rectangle_pixels(display, window, rx, ry, rw, rh) != before) &&
                   std::chrono::steady_clock::now() - t0 < answer_limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            button(display, window, false, x, y + dy);
            XSync(display, False);
            std::printf("%.1f\n", changed ? ms : -1.0);
            all = all && changed;
            if (pid) most = std::max(most, thread_count(pid));
        }
        if (pid) std::printf("threads %d\n", most);
        XCloseDisplay(display);
        return all ? 0 : 1;
    } else if (action == "respond" && argc > 4) {
        const std::string watch = argv[4];
        Window canvas = 0;
        long area = 0;
        if (watch == "canvas") largest_inside(display, window, canvas, area);
        auto state = [&] {
            return canvas ? window_pixels(display, canvas)
                          : std::string(find_window(display, root, watch.c_str()) ? "shown" : "hidden");
        };
        const std::string before = state();
        focus(display, window);
        // The command is the last key: the ones before it lead to it (a menu opened).
        std::vector<std::string> keys;
        std::istringstream words(argv[3]);
        for (std::string word; words >> word;) keys.push_back(word);
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            int x = 0, y = 0;
            if (std::sscanf(keys[i].c_str(), "click:%d:%d", &x, &y) == 2) {
                move_to(display, window, x, y, false);
                button(display, window, true, x, y);
                button(display, window, false, x, y);
            } else {
                send_key_spec(display, window, keys[i]);
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (!keys.empty()) send_key_spec(display, window, keys.back());
        bool changed = false;
        while (!(changed = state() != before) && std::chrono::steady_clock::now() - t0 < answer_limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.1f\n", changed ? ms : -1.0);
        XCloseDisplay(display);
        return changed ? 0 : 1;
    } else if (action == "painted") {
        Window canvas = 0;
        long area = 0;
        bool painted = false;
        while (!(painted = canvas && several_colours(display, canvas)) && std::chrono::steady_clock::now() < deadline) {
            area = 0, canvas = 0;
            largest_inside(display, window, canvas, area);
            if (!canvas || !several_colours(display, canvas)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        XCloseDisplay(display);
        if (!painted) std::fprintf(stderr, "window_driver: \"%s\" shows one colour\n", title);
        return painted ? 0 : 1;
    } else if (action != "wait") {
        XCloseDisplay(display);
        return usage();
    }
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
