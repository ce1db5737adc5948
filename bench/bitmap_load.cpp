// bitmap_load: what loading bitmaps costs through the "Free Image Support" handler:
// the textured example scene (the kernel's load of the scene file, its 128 x 128
// brick bitmap among it) and a 4096 x 4096 texture written here as PNG, JPEG, BMP and
// TGA, loaded with its alpha as the kernel loads texture bitmaps.
//
//   bitmap_load [EXAMPLES_FOLDER] [REPEATS]
//
// For each: the first load, then the best and the median of REPEATS loads after it
// (default 9), in milliseconds. The textured example comes first, in a fresh
// process, and again after the brick bitmap alone was loaded ten times as often.
#include "core/image/image.h"
#include "core/kinds/io/image_handler.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"
#include "engine/startup/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef OXEL_EXAMPLES_FOLDER
#define OXEL_EXAMPLES_FOLDER "examples"
#endif

namespace {

double milliseconds(const std::function<bool()>& load, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = load() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// First, best and median of the loads after it.
void measure(const char* what, int repeats, const std::function<bool()>& load) {
    bool ok = true;
    const double first = milliseconds(load, ok);
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) times.push_back(milliseconds(load, ok));
    std::sort(times.begin(), times.end());
    std::printf("%-22s %10.2f %10.2f %10.2f%s\n", what, first, times.front(), times[times.size() / 2],
                ok ? "" : "  (a load failed)");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : OXEL_EXAMPLES_FOLDER;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
    std::printf("%-22s %10s %10s %10s   (ms; load %.2f)\n", "bitmap", "first", "best", "median", [] {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : -1.0;
    }());

    const auto textured = [&] {
        Oxel::Kernel kernel;
        Oxel::InitializeApplicationKernel(kernel, "");
        return kernel.Load((folder + "/textured.qzx").c_str());
    };
    measure("textured example", repeats, textured);

    Oxel::Kernel kernel;
    Oxel::InitializeApplicationKernel(kernel, "");
    Oxel::ImageHandler* handler = nullptr;
    x::iconnector<Oxel::ImageHandler> held;
    for (std::size_t i = 0; !handler && i < kernel.GetList(Oxel::Kernel::image_handlers).size(); ++i) {
        handler = dynamic_cast<Oxel::ImageHandler*>(kernel.GetList(Oxel::Kernel::image_handlers)[i].get());
    }
    if (!handler) {
        std::printf("no image handler\n");
        return 1;
    }
    measure("128 x 128 bmp (bricks)", repeats * 10, [&] {
        x::image<x::rgb8> colour;
        x::image<std::uint8_t> alpha;
        return handler->LoadBitmapWithAlpha(x::string((folder + "/textures/bricks.bmp").c_str()), colour, alpha) &&
               colour.rows() == 128;
    });
    measure("textured example again", repeats, textured);
    // A smooth picture with some grain, as a painted or photographed texture.
    const std::uint32_t side = 4096;
    x::image<x::rgb8> texture;
    texture.resize(side, side);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const unsigned grain = seed >> 29;
            texture.at(x, y) = {std::uint8_t((x >> 4) + grain), std::uint8_t((y >> 4) + grain),
                                std::uint8_t(((x + y) >> 5) + grain)};
        }
    char pattern[] = "/tmp/oxel-bitmap-load-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string scratch = pattern;
    int status = 0;
    for (const char* extension : {"png", "jpg", "bmp", "tga"}) {
        const std::string file = scratch + "/texture." + extension;
        if (!handler->SaveBitmap(x::string(file.c_str()), texture)) {
            std::printf("%s can not be written\n", file.c_str());
            status = 1;
            continue;
        }
        measure(("4096 x 4096 " + std::string(extension)).c_str(), repeats, [&] {
            x::image<x::rgb8> colour;
            x::image<std::uint8_t> alpha;
            return handler->LoadBitmapWithAlpha(x::string(file.c_str()), colour, alpha) && colour.rows() == side;
        });
        ::unlink(file.c_str());
    }
    ::rmdir(scratch.c_str());
    return status;
}
