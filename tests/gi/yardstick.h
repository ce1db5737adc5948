// The yardsticks of global illumination: the scenes of tests/scenes/ loaded on the
// application kernel, rendered through any tracer and estimators, and measured as
// patch means with their standard errors over independent seeds, beside the tables
// of analytic values, patches and reference means kept with the scenes.
//
//   yardstick::Stage stage("cornell", 64);                 // the scene, 64 x 64
//   ASSERT_TRUE(stage.Use(yardstick::Road{}));               // tracer + estimators
//   auto means = stage.Measure(yardstick::Patches("cornell"), 4);   // 4 seeds
//   double expected = yardstick::Analytic("furnace_b_a50", "wall radiance", "0");
//
// A seed is the worker offset the tracer is initialised with (a network client's
// place), and the program-wide generator and the "Random Seed" of every irradiance
// estimator that has one (the photon estimators) are seeded with it too: seed s
// renders the same picture every time, and different seeds draw different numbers. Header only,
// so that any test program can include it ("gi/yardstick.h").
#pragma once

#include "core/base/consolelog.h"
#include "core/base/xstring.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "modules/module_engine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef OXEL_TEST_DATA
#error "yardstick.h finds the scenes beside the test data folder tests/data"
#endif

namespace yardstick {

// OXEL_TEST_DATA is tests/data, which need not exist: the path is cut as text.
inline std::string SceneFolder() {
    std::string folder = OXEL_TEST_DATA;
    return folder.erase(folder.find_last_of('/')) + "/scenes/";
}
// A scene of tests/scenes/ by name; a name holding "/" is a file path as it stands.
inline std::string SceneFile(const std::string& scene) {
    return scene.find('/') != std::string::npos ? scene : SceneFolder() + scene + ".xml";
}

// The rows of a tab-separated table beside the scenes, "#" lines left out.
inline std::vector<std::vector<std::string>> ReadTable(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(SceneFolder() + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The form factor from a point to a rectangle in a parallel plane at height h, the
// point below one of its corners, sides a and b.
inline double CornerFormFactor(double a, double b, double h) {
    const double A = a / h, B = b / h, ra = std::sqrt(1 + A * A), rb = std::sqrt(1 + B * B);
    return (A / ra * std::atan(B / ra) + B / rb * std::atan(A / rb)) / (2 * 3.14159265358979);
}
// From a floor point (x, y) to the square |x|, |y| <= w / 2 at height h above it.
inline double SquareFormFactor(double x, double y, double w, double h) {
    double f = 0;
    for (double dx : {w / 2 - x, w / 2 + x})
        for (double dy : {w / 2 - y, w / 2 + y}) f += CornerFormFactor(dx, dy, h);
    return f;
}

// A scene of the folder with some texts replaced (each must occur), written to
// `file`; false when a text is missing or the file cannot be written.
inline bool EditScene(const std::string& scene, const std::vector<std::pair<std::string, std::string>>& replace,
                      const std::string& file) {
    std::ifstream in(SceneFile(scene));
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (const auto& [from, to] : replace) {
        const std::size_t at = s.find(from);
        if (at == std::string::npos) return false;
        s.replace(at, from.size(), to);
    }
    std::ofstream out(file);
    out << s;
    return static_cast<bool>(out);
}

// The value of analytic.tsv for a scene, quantity and bounce count k ("0" to "3",
// "inf"); NaN when the table has no such row.
inline double Analytic(const std::string& scene, const std::string& quantity, const std::string& k) {
    for (const auto& r : ReadTable("analytic.tsv"))
        if (r.size() >= 4 && r[0] == scene && r[1] == quantity && r[2] == k) return std::stod(r[3]);
    return std::nan("");
}

// A rectangle of the image in fractions of its width and height, row 0 at the top.
struct Rect {
    double x0, y0, x1, y1;
};
struct Patch {
    std::string name;
    Rect rect;
};

// The patches of patches.tsv for a family ("surround", "floor", "cornell").
inline std::vector<Patch> Patches(const std::string& family, bool with_emitter = false) {
    std::vector<Patch> out;
    for (const auto& r : ReadTable("patches.tsv"))
        if (r.size() >= 6 && r[0] == family && (with_emitter || r[1] != "emitter"))
            out.push_back({r[1], {std::stod(r[2]), std::stod(r[3]), std::stod(r[4]), std::stod(r[5])}});
    return out;
}

struct Rgb {
    double r = 0, g = 0, b = 0;
    double luminance() const { return 0.265103 * r + 0.670107 * g + 0.0647906 * b; }
};

// The mean over the pixels whose centres lie inside the rectangle; count gets their
// number (zero: the rectangle holds no pixel centre and the mean is black).
inline Rgb PatchMean(const x::float_image& image, const Rect& rect, int* count = nullptr) {
    const double w = image.columns(), h = image.rows();
    Rgb sum;
    int n = 0;
    for (unsigned y = 0; y < image.rows(); ++y)
        for (unsigned x = 0; x < image.columns(); ++x) {
            double u = (x + 0.5) / w, v = (y + 0.5) / h;
            if (u < rect.x0 || u > rect.x1 || v < rect.y0 || v > rect.y1) continue;
            const x::rgbf& p = image.at(x, y);
            sum.r += p.r, sum.g += p.g, sum.b += p.b;
            ++n;
        }
    if (count) *count = n;
    if (n > 0) sum.r /= n, sum.g /= n, sum.b /= n;
    return sum;
}

// The rectangle less half a pixel on every side at that image size: the pixels whose
// whole area lies inside, so that a tracer of jittered samples and one of central
// rays see the same surfaces there (an edge pixel mixes the neighbour in the first).
inline Rect Inside(const Rect& rect, unsigned columns, unsigned rows) {
    const double dx = 0.5 / columns, dy = 0.5 / rows;
    return {rect.x0 + dx, rect.y0 + dy, rect.x1 - dx, rect.y1 - dy};
}

// A patch measured over several seeds: the mean of the per-seed means and its
// standard error (the spread of the per-seed means over the square root of their
// number; zero for one seed).
struct PatchStat {
    std::string name;
    Rgb mean, error;
    int pixels = 0;
};

// The patches measured over several seeds, from each seed's patch means.
inline std::vector<PatchStat> Summarize(const std::vector<Patch>& patches, const std::vector<std::vector<Rgb>>& per_seed) {
    std::vector<PatchStat> stats(patches.size());
    for (std::size_t i = 0; i < patches.size() && i < per_seed.size(); ++i) {
        PatchStat& st = stats[i];
        st.name = patches[i].name;
        const double n = per_seed[i].size();
        for (const Rgb& m : per_seed[i]) st.mean.r += m.r / n, st.mean.g += m.g / n, st.mean.b += m.b / n;
        if (n > 1) {
            for (const Rgb& m : per_seed[i]) {
                st.error.r += (m.r - st.mean.r) * (m.r - st.mean.r);
                st.error.g += (m.g - st.mean.g) * (m.g - st.mean.g);
                st.error.b += (m.b - st.mean.b) * (m.b - st.mean.b);
            }
            const double f = 1 / ((n - 1) * n);
            st.error = {std::sqrt(st.error.r * f), std::sqrt(st.error.g * f), std::sqrt(st.error.b * f)};
        }
    }
    return stats;
}

// A patch of reference.tsv: its mean and standard error; false when the table has
// no such row.
inline bool ReferencePatch(const std::string& scene, const std::string& patch, Rgb& mean, Rgb& error) {
    for (const auto& r : ReadTable("reference.tsv"))
        if (r.size() >= 8 && r[0] == scene && r[1] == patch) {
            mean = {std::stod(r[2]), std::stod(r[3]), std::stod(r[4])};
            error = {std::stod(r[5]), std::stod(r[6]), std::stod(r[7])};
            return true;
        }
    return false;
}

// One line per patch: name, pixels, mean and standard error of each channel.
inline void Print(const std::vector<PatchStat>& stats, std::FILE* out = stdout) {
    for (const PatchStat& s : stats)
        std::fprintf(out, "%-18s %4d px  %.5g %.5g %.5g  +- %.2g %.2g %.2g\n", s.name.c_str(), s.pixels, s.mean.r,
                     s.mean.g, s.mean.b, s.error.r, s.error.g, s.error.b);
}

// For the benchmarks: the numbers after the last "Total Ray Tests : " an environment
// wrote to a log when it was finished (rays traced to their closest hit) and after
// "Shadow Ray Tests : " on the same line (any-hit tests); 0 when absent.
inline void RayCounts(const std::string& log, double& traced, double& shadow) {
    traced = shadow = 0;
    std::size_t at = log.rfind("Total Ray Tests : ");
    if (at == std::string::npos) return;
    traced = std::strtod(log.c_str() + at + 18, nullptr);
    std::size_t s = log.find("Shadow Ray Tests : ", at);
    std::size_t end = log.find('\n', at);
    if (s != std::string::npos && s < end) shadow = std::strtod(log.c_str() + s + 19, nullptr);
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
inline std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a;
    in >> a;
    return a.empty() ? "?" : a;
}

// What renders: the tracer, the direct-light and irradiance estimators by module name
// (empty: none active), and parameters set on the kernel by path before a render,
// e.g. {"./Ray Tracers/Standard Ray Tracer/Max Ray Tracing Depth", x::any(1)}.
struct Road {
    std::string tracer = "Standard Ray Tracer";
    std::string direct = "Refraction Enhanced";
    std::string irradiance;
    std::vector<std::pair<std::string, x::any>> settings;
};

// A scene (SceneFile) loaded on a kernel started as the program starts, its camera
// set to a square resolution (0 keeps the file's).
// A log that keeps its text, for the lines a benchmark reads back.
using TextLog = testing_modules::TextLog;
// The same with its numbers as the console writes them (the lines a progressive
// tracer logs with counts and rates).
struct NumberLog : TextLog {
    using TextLog::write;
    x::Log& write(int n) override {
        text += std::to_string(n);
        return *this;
    }
    x::Log& write(float v) override {
        text += x::float_to_string(v).c_str();
        return *this;
    }
    x::Log& write(double v) override {
        text += x::double_to_string(v).c_str();
        return *this;
    }
};

// Runs job(0) ... job(jobs - 1) side by side, each in a child process (a copy of
// this one: the engine keeps one kernel per process for its modules, so threads
// could not keep renders apart), at most one child per processor at a time. Each
// job appends `values` numbers to its vector, which the child sends back through a
// pipe; results[j] holds job j's. False when a job or a child failed.
template <class Job>
bool InChildren(int jobs, std::size_t values, std::vector<std::vector<double>>& results, Job job) {
    struct Child {
        pid_t pid = -1;
        int pipe = -1;
    };
    std::vector<Child> children(static_cast<std::size_t>(jobs));
    results.assign(static_cast<std::size_t>(jobs), {});
    const int at_once = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    bool ok = true;
    auto collect = [&](int j) {
        Child& c = children[static_cast<std::size_t>(j)];
        std::vector<double>& got = results[static_cast<std::size_t>(j)];
        got.assign(values, 0.0);
        std::size_t bytes = 0;
        char* to = reinterpret_cast<char*>(got.data());
        for (ssize_t n; bytes < values * sizeof(double) &&
                        (n = read(c.pipe, to + bytes, values * sizeof(double) - bytes)) != 0;)
            if (n > 0) bytes += static_cast<std::size_t>(n);
            else if (errno != EINTR) break;
        close(c.pipe);
        int status = 0;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && bytes == values * sizeof(double) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    std::fflush(nullptr);
    for (int j = 0; j < jobs; ++j) {
        if (j >= at_once) collect(j - at_once);
        int ends[2];
        if (pipe(ends) != 0) {
            for (int k = std::max(0, j - at_once + 1); k < j; ++k) collect(k);
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(ends[0]), close(ends[1]);
            for (int k = std::max(0, j - at_once + 1); k < j; ++k) collect(k);
            return false;
        }
        if (pid == 0) {
            close(ends[0]);
            std::vector<double> out;
            out.reserve(values);
            if (!job(j, out) || out.size() != values) _exit(1);
            const char* from = reinterpret_cast<const char*>(out.data());
            for (std::size_t done = 0; done < out.size() * sizeof(double);) {
                const ssize_t n = write(ends[1], from + done, out.size() * sizeof(double) - done);
                if (n < 0 && errno != EINTR) _exit(1);
                if (n > 0) done += static_cast<std::size_t>(n);
            }
            // No destructors, no exit handlers: the parent's test goes on.
            _exit(0);
        }
        close(ends[1]);
        children[static_cast<std::size_t>(j)] = {pid, ends[0]};
    }
    for (int j = std::max(0, jobs - at_once); j < jobs; ++j) collect(j);
    return ok;
}

class Stage {
public:
    // The engine's messages go to `log`; without one nowhere (a test reads its
    // results, not its log), or to standard output when YARDSTICK_LOG is set.
    explicit Stage(const std::string& scene, int resolution = 32, x::Log* log = nullptr) {
        own_log = log != nullptr;
        if (log)
            Oxel::GlobalLog = x::iconnector<x::Log>::owning(log);
        else if (std::getenv("YARDSTICK_LOG"))
            Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::ConsoleLog);
        else
            Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        loaded = kernel.Load(x::string(SceneFile(scene).c_str()));
        if (loaded && resolution > 0) {
            std::string r = std::to_string(resolution) + "x" + std::to_string(resolution);
            loaded = Camera() && Camera()->SetParameter(x::string("Resolution"), x::any(r.c_str()), nullptr);
        }
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool Loaded() const { return loaded; }
    Oxel::Scene& Scene() { return *kernel.GetActiveSceneHandle()->get_or_create(); }
    Oxel::Camera* Camera() { return dynamic_cast<Oxel::Camera*>(Scene().activeCamera.get()); }

    bool Set(const std::string& path, const x::any& value) {
        return kernel.SetParameterByPath(x::string(path.c_str()), value, nullptr);
    }

    // Makes the road's modules active (added from the registry when the kernel's
    // list has none of that name) and sets its parameters. False when a module is
    // missing or a parameter is refused.
    bool Use(const Road& road) {
        bool ok = Activate(Oxel::Kernel::ray_tracers, road.tracer) &&
                  Activate(Oxel::Kernel::direct_light_estimators, road.direct) &&
                  Activate(Oxel::Kernel::irradiance_estimators, road.irradiance);
        for (const auto& [path, value] : road.settings) ok = Set(path, value) && ok;
        return ok;
    }

    // One render on one thread with the given seed, as a threaded render's worker
    // draws it: the tracer is initialised as worker 0 of a network client at offset
    // `seed`, renders its passes over the whole image and is finished.
    bool Render(x::float_image& image, int seed) {
        x::iconnector<Oxel::RayTracer> tracer = *kernel.GetActiveRayTracerHandle();
        Oxel::Camera* camera = Camera();
        if (tracer.empty() || !camera) return false;
        x::random().seed(static_cast<std::uint32_t>(5489 + seed));
        // The photon estimators draw from a seed of their own: the render's.
        for (Oxel::Handle& h : kernel.GetList(Oxel::Kernel::irradiance_estimators))
            if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + seed), nullptr);
        if (!tracer->InitializeThread(0, seed)) {
            tracer->Finish();
            return false;
        }
        const int passes = tracer->GetPassCount();
        const unsigned w = static_cast<unsigned>(camera->GetWidth()), h = static_cast<unsigned>(camera->GetHeight());
        int sx = 1, sy = 1;
        camera->GetSuperSampling(sx, sy);
        image.resize(h, w);
        image.supersampling_x = static_cast<std::uint32_t>(std::max(sx, 1));
        image.supersampling_y = static_cast<std::uint32_t>(std::max(sy, 1));
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
        image.set_shown_picture(true);
        bool ok = passes > 0;
        if (passes >= 2) {
            // The tiled road: every pass but the last over the image, then the last.
            image.set_shared_weight(1.0);
            for (int pass = 0; ok && pass + 1 < passes; ++pass)
                ok = tracer->RenderRegion(image, 0, 0, static_cast<int>(w), static_cast<int>(h), pass);
            if (ok) tracer->RenderRegion(image, 0, 0, static_cast<int>(w), static_cast<int>(h), passes - 1);
        } else if (passes == 1) {
            // Whole images: the worker adds its passes under the image lock.
            image.set_shared_weight(0.0);
            std::mutex image_mutex;
            ok = tracer->RenderThread(image, image_mutex);
        }
        image.normalize();
        return tracer->Finish() && ok;
    }

    // The patch means over `seeds` renders with seeds first_seed, first_seed + 1, ...
    // Each seed renders from the state the stage is in now, so the seeds are rendered
    // side by side, each in a process of its own (a copy of this one; the engine keeps
    // one kernel per process for its modules, so threads could not keep them apart),
    // unless the caller reads the stage's log or the last image afterwards: those
    // render here, one seed after the other.
    std::vector<PatchStat> Measure(const std::vector<Patch>& patches, int seeds, int first_seed = 1,
                                   x::float_image* last = nullptr) {
        std::vector<std::vector<Rgb>> per_seed(patches.size());
        std::vector<int> pixels(patches.size());
        x::float_image image;
        if (seeds > 1 && !last && !own_log) {
            if (!RenderSeedsApart(patches, seeds, first_seed, per_seed, pixels)) return {};
        } else {
            for (int s = 0; s < seeds; ++s) {
                if (!Render(image, first_seed + s)) return {};
                for (std::size_t i = 0; i < patches.size(); ++i)
                    per_seed[i].push_back(PatchMean(image, patches[i].rect, &pixels[i]));
            }
        }
        std::vector<PatchStat> stats = Summarize(patches, per_seed);
        for (std::size_t i = 0; i < patches.size(); ++i) stats[i].pixels = pixels[i];
        if (last) *last = image;
        return stats;
    }

    // The camera's central ray through pixel (x, y) of the image it renders.
    x::Ray PixelRay(unsigned x, unsigned y) { return Camera()->GenerateRay(x + 0.5f, y + 0.5f); }

    Oxel::Kernel kernel;

private:
    // Measure's seeds, each rendered in a child process (see InChildren). False when a
    // render or a child failed.
    bool RenderSeedsApart(const std::vector<Patch>& patches, int seeds, int first_seed,
                          std::vector<std::vector<Rgb>>& per_seed, std::vector<int>& pixels) {
        std::vector<std::vector<double>> results;
        const bool ok = InChildren(seeds, patches.size() * 4, results, [&](int s, std::vector<double>& out) {
            x::float_image image;
            if (!Render(image, first_seed + s)) return false;
            for (const Patch& patch : patches) {
                int count = 0;
                const Rgb m = PatchMean(image, patch.rect, &count);
                out.insert(out.end(), {m.r, m.g, m.b, double(count)});
            }
            return true;
        });
        if (!ok) return false;
        for (int s = 0; s < seeds; ++s)
            for (std::size_t i = 0; i < patches.size(); ++i) {
                const double* v = &results[static_cast<std::size_t>(s)][4 * i];
                per_seed[i].push_back({v[0], v[1], v[2]});
                pixels[i] = static_cast<int>(v[3]);
            }
        return true;
    }

    // The module of that name in the list made active (added first when missing);
    // an empty name leaves the list without an active module.
    bool Activate(Oxel::Kernel::List list, const std::string& name) {
        if (name.empty()) return kernel.SetActive(list, Oxel::Handle());
        auto find = [&]() -> Oxel::Handle {
            for (std::size_t i = 0; i < kernel.GetList(list).size(); ++i) {
                Oxel::Handle& h = kernel.GetList(list)[i];
                if (!h.empty() && h->GetModuleName() == x::string(name.c_str())) return h;
            }
            return Oxel::Handle();
        };
        Oxel::Handle module = find();
        if (module.empty()) {
            std::string add = Oxel::Kernel::ListPrefix(list).c_str() + std::string("Add ") + name;
            if (!kernel.ExecuteCommand(x::string(add.c_str()), nullptr)) return false;
            module = find();
        }
        return !module.empty() && kernel.SetActive(list, module);
    }

    bool loaded = false;
    bool own_log = false;  // the caller's: it reads what the renders log
};

// The box at its own size, at 0.1 and 100 times its size, and with its emitter 10^4
// times brighter (written as `brighter_file`), each with the factor its patches read
// against the first's, measured with one seed at that resolution through the road.
// Empty when a scene does not load or render.
struct ScaledBox {
    std::string scene;
    double factor = 1;
    std::vector<PatchStat> stats;
};

inline std::vector<ScaledBox> MeasureScaledBoxes(const Road& road, int resolution, const std::string& brighter_file) {
    if (!EditScene("cornell", {{"Value=\"20 20 20\"", "Value=\"200000 200000 200000\""}}, brighter_file)) return {};
    std::vector<ScaledBox> boxes = {{"cornell", 1, {}}, {"cornell_x0.1", 1, {}}, {"cornell_x100", 1, {}},
                                    {brighter_file, 1e4, {}}};
    for (ScaledBox& box : boxes) {
        Stage stage(box.scene, resolution);
        if (!stage.Loaded() || !stage.Use(road)) return {};
        box.stats = stage.Measure(Patches("cornell"), 1);
        if (box.stats.empty()) return {};
    }
    return boxes;
}

}  // namespace yardstick
