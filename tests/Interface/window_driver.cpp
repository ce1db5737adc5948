// window_driver: a test driver that acts on the program's windows as a window
// manager would, through the X server alone.
//
//   window_driver wait TITLE SECONDS   exit 0 once a window with the title is mapped
//   window_driver close TITLE          ask that window to close (WM_DELETE_WINDOW)
//   window_driver press TITLE          press Return in that window (confirms a box)
// A TITLE beginning with "*" matches every title that ends with the rest (a render's
// window shows its progress before the scene's name).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

bool title_matches(const char* name, const char* title) {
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
    std::fprintf(stderr, "usage: window_driver wait|close|press TITLE [SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string action = argv[1];
    const char* title = argv[2];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_driver: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    double seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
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
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    } else if (action != "wait") {
        XCloseDisplay(display);
        return usage();
    }
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
