// The application. Until the main window exists this starts nothing graphical: it
// reports what it is and that the GUI and renderers are not built yet.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argv;
    std::printf("Quarimond: the render engine library is built; the application shell and "
                "renderers are not built yet, so nothing is rendered.\n");
    return argc > 1 ? 1 : 0;
}
