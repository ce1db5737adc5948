// Insert > Models over one model library of many names: the time of building the
// cascade's entries from the ".names" file and of creating and showing its pane, for
// 5 000 to 80 000 names, so that a cost that grows faster than the count shows as a
// ratio. Prints one line per count and the load average.
//
// Usage (needs a display): xvfb-run -a bench/library_menu
#include "Interface/common/app_state.h"
#include "Interface/shell/main_window.h"
#include "Modeller/library_files.h"

#include <fx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    FX::FXApp app("library_menu", "bench");
    int one = 1;
    app.init(one, argv);
    (void)argc;
    auto* window = new dMainFrame(&app);
    app.create();
    char folder[] = "/tmp/library_menu-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    // The window took its own folder as the program's when it was created.
    programFolder = x::string(folder);
    ::mkdir((std::string(folder) + "/Models").c_str(), 0777);
    ::mkdir((std::string(folder) + "/Models/big").c_str(), 0777);
    const std::string names_file = std::string(folder) + "/Models/big/big.names";
    double first = 0;
    for (int n : {5000, 10000, 20000, 40000, 80000}) {
        x::array<x::string> names;
        for (int i = 0; i < n; ++i) names.push_back(x::string(("Model " + std::to_string(i)).c_str()));
        if (!Oxel::WriteLibraryNames(x::string(names_file.c_str()), names)) return 1;
        auto* menu = new FX::FXMenuPane(window);
        auto* cascade = new FX::FXMenuCascade(menu, "Models");
        auto start = std::chrono::steady_clock::now();
        const int made = window->CreateLibraryPopup(menu, cascade, false, true);
        const double built = seconds_since(start);
        start = std::chrono::steady_clock::now();
        menu->create();
        for (FX::FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
            if (auto* library = dynamic_cast<FX::FXMenuCascade*>(c)) {
                auto* pane = static_cast<FX::FXPopup*>(library->getMenu());
                pane->create();
                pane->popup(nullptr, 10, 10);
                app.repaint();
                app.flush(true);
                pane->popdown();
            }
        const double shown = seconds_since(start);
        if (first == 0) first = (built + shown) / n;
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("%d names: %d entries built in %.3f s, pane created and shown in %.3f s; per name %.2f x the "
                    "5 000 names' (load %.2f)\n",
                    n, made, built, shown, (built + shown) / n / first, load[0]);
        delete menu;
    }
    std::system((std::string("rm -rf '") + folder + "'").c_str());
    return 0;
}
