// OBJ import speed: writes two files and loads each through the "OBJ Modeller" of an
// engine with the built-in modules, as the program opens one:
//   grid:   1,000,000 triangles of a 1001 x 501 grid, "f v/t/n" with positions,
//           texture coordinates and normals (one of each per grid point);
//   groups: 10,000 groups ("g") of 100 triangles, each a strip over positions of
//           its own (1,020,000 positions in all), so that every record's vertex map
//           spans a million positions.
// For each, three rounds: the parse alone and the whole load (parse and
// construction), and the peak resident memory of the round, which runs in a child
// process of its own so that the peaks do not mix.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOXEL_BENCH=ON
//   cmake --build build-bench --target obj_load && build-bench/bin/obj_load [FOLDER]
#include "Modeller/OBJModeller/WavefrontOBJ/OBJParser.h"
#include "Modeller/OBJModeller/obj_modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void write_grid(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    const int columns = 1001, rows = 501;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) std::fprintf(f, "v %.6f %.6f %.6f\n", x * 0.01, y * 0.01, 0.05 * ((x * y) % 7));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) std::fprintf(f, "vt %.6f %.6f\n", x / 1000.0, y / 500.0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) std::fprintf(f, "vn %.6f %.6f %.6f\n", 0.1 * (x % 3), -0.1 * (y % 5), 1.0);
    std::fprintf(f, "g grid\nusemtl Grid\n");
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            const int a = y * columns + x + 1, b = a + 1, c = a + columns + 1, d = a + columns;
            std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
            std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, c, c, c, d, d, d);
        }
    std::fclose(f);
}

void write_groups(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    const int groups = 10000, points = 102;  // a strip of 50 quads: 100 triangles
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < points; ++i) std::fprintf(f, "v %d %d %d\n", i / 2, i % 2, g);
    for (int g = 0; g < groups; ++g) {
        std::fprintf(f, "g part%d\n", g);
        const int base = g * points + 1;
        for (int q = 0; q < 50; ++q) {
            const int a = base + 2 * q;
            std::fprintf(f, "f %d %d %d\nf %d %d %d\n", a, a + 2, a + 3, a, a + 3, a + 1);
        }
    }
    std::fclose(f);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor seconds of this process: on a busy machine they show the work itself.
double processor_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One parse and one load in this process; prints a line of figures.
int measure(const std::string& file, const char* label) {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::Kernel kernel(linker, x::iconnector<x::Log>::owning(new x::Log));
    x::Log quiet;
    Oxel::RegisterBuiltinModules(*linker, quiet);
    linker->SetKernel(&kernel);

    auto start = std::chrono::steady_clock::now();
    double cpu = processor_seconds();
    {
        WavefrontOBJ::OBJModel model;
        std::uint32_t largest = 0;
        if (!WavefrontOBJ::parseOBJ(file, model, true, false, false, &largest, nullptr)) return 1;
    }
    const double parse = seconds_since(start), parse_cpu = processor_seconds() - cpu;

    Oxel::COBJModeller modeller;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    kernel.SetActiveScene(scene);
    start = std::chrono::steady_clock::now();
    cpu = processor_seconds();
    if (!modeller.Load(x::string(file.c_str()), scene)) return 1;
    const double load = seconds_since(start), load_cpu = processor_seconds() - cpu;

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-7s parse %.3f s (processor %.3f s)  load, parse and construction, %.3f s (processor %.3f s)  "
                "models %zu  peak memory %.0f MiB  page faults %ld, system time %.3f s\n",
                label, parse, parse_cpu, load, load_cpu, scene->models.size(), usage.ru_maxrss / 1024.0,
                usage.ru_minflt, double(usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_stime.tv_usec));
    std::fflush(stdout);
    linker->SetKernel(nullptr);
    return 0;
}

int in_child(const std::string& file, const char* label) {
    std::fflush(stdout);  // the child would print what is buffered again
    const pid_t child = fork();
    if (child == 0) std::_Exit(measure(file, label));
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : std::string("/tmp/");
    const std::string grid = folder + "obj_load_grid.obj", groups = folder + "obj_load_groups.obj";
    write_grid(grid);
    write_groups(groups);
    for (const auto& [file, label] : {std::pair<std::string, const char*>{grid, "grid"}, {groups, "groups"}}) {
        struct stat st;
        stat(file.c_str(), &st);
        std::printf("%s: %.1f MiB, %ld online processors\n", file.c_str(), st.st_size / 1048576.0,
                    sysconf(_SC_NPROCESSORS_ONLN));
        for (int round = 0; round < 3; ++round)
            if (in_child(file, label) != 0) {
                std::fprintf(stderr, "obj_load: %s did not load\n", file.c_str());
                return 1;
            }
    }
    std::remove(grid.c_str());
    std::remove(groups.c_str());
    return 0;
}
