// Side by side with POV-Ray 3.7: N spheres (16, 64, 256, 1024; diffuse, mirror and
// glass in turn) standing on a plane under one point light, 1024 x 768, one sample per
// pixel, at most five bounces. One description of the scene is built into our kernel
// (the "Octree Environment" with its unmeshed list, "Standard Ray Tracer" without
// antialiasing, "Refraction Enhanced") and written as a POV-Ray scene, so the two
// cannot drift apart. POV-Ray's diffuse is pi times ours, so its light is pi times
// dimmer. The plane is plain grey in both: we have no checker texture yet.
//
// Both render the same light paths, to the same depth (POV-Ray's "max_trace_level" counts
// the camera ray too: five bounces are its level 6). Every ray that leaves the scene sees
// the one colour, as POV-Ray's background: ours is a sky of that colour (a background
// colour would be seen by camera rays only, reflections and refractions leaving black).
// Our shadow rays stop at glass while POV-Ray's pass it, tinted: the glass balls cast
// no shadow on either side.
//
// Ours renders in-process (through "Threaded Ray Tracer" over copies of the tracer,
// as bench/render_scaling); POV-Ray runs as a process, `+WT1` and `+WT<all>`, and its
// own "Trace Time" is taken. Each round renders ours, then POV-Ray's, so that a
// machine whose speed drifts slows both alike; each figure is the median of its rounds
// and the ratio the median of the rounds' own ratios. Printed per N and thread count:
// both times, ours / POV-Ray, the processor seconds of both (ours: the process's during
// the render; POV-Ray's: its own "CPU-seconds") and their ratio, which a loaded machine
// disturbs less than the times, our microseconds per ray (one thread's render time over
// the environment's ray tests, shadow rays included), and the machine's load (the
// one-minute figure of /proc/loadavg) when the line's rounds ended. Our rounds render
// into one picture, as a window renders again into its own: only the first round makes
// its pages, as POV-Ray's trace time leaves out its set-up.
//
// The bench checks that the two render one scene: the first one-thread pictures are
// compared pixel by pixel (display values, the 2.2 curve of each linear colour clamped
// to [0, 1]), and the share of pixels where a channel differs by more than 0.05 is
// printed. Above 1 % the scenes are not the same and the count's ratios are refused
// (printed as "refused", and the bench exits with 2).
//
// POV-Ray is a benchmark-only peer (Debian: povray); without it, a line says so and
// only our figures are printed.
//
// Usage: peer_spheres [rounds] [folder|-] [N...]   (default 1 round, no pictures, the
// four counts; with a folder, both renderers' pictures of the first round go there).
// The hash of each one-thread float picture is printed, so that speed work can show the
// same picture bit for bit; PEER_SPHERES_ONE_THREAD=1 leaves out the all-threads renders.
#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"
#include "tests/modules/glass_mirror_scene.h"
#include "tests/modules/module_engine.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
using x::vec3;

// --- the one description ---

enum Kind { diffuse, mirror, glass };

struct Ball {
    vec3 centre;
    float radius;
    Kind kind;
    float r, g, b;  // the diffuse colour
};

// Our coordinates: y points down (image rows grow along it), the camera looks along z.
struct Description {
    int width = 1024, height = 768;
    float floor = 1.5f;  // the plane y = floor, facing up (-y)
    vec3 camera{0, -3, 0};
    vec3 view{0, 0.35f, 1};  // the camera's z axis (normalised when used)
    vec3 light{-4, -9, 3};
    float light_power = 60;  // ours, at 1 unit; inverse-square fall-off
    std::vector<Ball> balls;
};

// n spheres on a jittered grid over the floor in front of the camera, resting on it,
// their size following the cell.
Description describe(int n) {
    Description d;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    const int side = int(std::ceil(std::sqrt(double(n))));
    const float x0 = -6, x1 = 6, z0 = 4, z1 = 16;
    const float cell = std::min((x1 - x0), (z1 - z0)) / float(side);
    for (int i = 0; i < n; ++i) {
        const int cx = i % side, cz = i / side;
        Ball b;
        b.radius = cell * (0.25f + 0.15f * u(rng));
        const float slack = cell * 0.5f - b.radius;
        b.centre = vec3(x0 + (float(cx) + 0.5f) * cell + (2 * u(rng) - 1) * slack, d.floor - b.radius,
                        z0 + (float(cz) + 0.5f) * cell + (2 * u(rng) - 1) * slack);
        b.kind = Kind(i % 3);
        b.r = 0.2f + 0.7f * u(rng);
        b.g = 0.2f + 0.7f * u(rng);
        b.b = 0.2f + 0.7f * u(rng);
        d.balls.push_back(b);
    }
    return d;
}

vec3 unit(const vec3& v) { return v / std::sqrt(x::dot(v, v)); }

// The camera frame: z along the view, x to the right, y down the image.
x::transform camera_frame(const Description& d) {
    const vec3 z = unit(d.view), x = unit(x::cross(vec3(0, 1, 0), z)), y = x::cross(z, x);
    return x::transform(x, y, z, d.camera, x::transform::orthonormal);
}

// The film: 25 mm high behind a 25 mm lens, its width following the picture's.
float horizontal_angle_degrees(const Description& d) {
    return float(2 * std::atan(0.5 * double(d.width) / double(d.height)) * 180 / 3.14159265358979);
}

// --- ours ---

// The test modules' engine, with a log whose text the bench reads, and the glass and
// mirror scene's builder for the models.
struct Engine : testing_modules::Engine {
    testing_modules::TextLog* text = new testing_modules::TextLog;
    Engine() { kernel.SetLog(x::iconnector<x::Log>::owning(text)); }
};
using Builder = glass_mirror_scene::Builder<Engine>;

// A Whitted material of the builder with a coloured diffuse channel.
Handle whitted(Builder& b, const x::rgb_triple& colour, float reflection, float refraction) {
    Handle m = b.whitted(1, reflection, refraction);
    b.check(m->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"), x::any(colour), &b.e.stack));
    return m;
}

bool build(Engine& e, const Description& d, int copies) {
    Builder b{e};
    // A lobe POV-Ray's scene does not have is no lobe here either: a black diffuse
    // channel would still send glass hits' shadow rays, a black specular one a Phong
    // term at every lit hit, each adding nothing to the picture.
    b.black_channels = false;
    e.kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(e.make("Octree Environment", Oxel::type_environment)));
    Handle estimator = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    e.kernel.GetList(Kernel::direct_light_estimators).push_back(estimator);
    e.kernel.SetActive(Kernel::direct_light_estimators, estimator);
    Oxel::GlobalSettings& settings = *b.scene().EditGlobalSettings();
    settings.backgroundType = Oxel::sky_color;
    settings.backgroundColor = x::shading_color(0.1f, 0.15f, 0.25f);

    Handle camera = e.make("Pinhole Camera", Oxel::type_camera);
    const std::string resolution = std::to_string(d.width) + "x" + std::to_string(d.height);
    b.check(camera->SetParameter(x::string("Resolution"), x::any(resolution.c_str()), nullptr));
    b.check(camera->SetParameter(x::string("Frame"), x::any(camera_frame(d)), nullptr));
    b.scene().activeCamera = camera;

    b.add("Plane", x::transform::frame_from_normal(vec3(0, d.floor, 0), vec3(0, -1, 0)), b.whitted(0.7f, 0, 0));
    for (const Ball& ball : d.balls) {
        Oxel::Model& m = b.sphere(ball.centre, ball.radius,
                                  ball.kind == diffuse  ? whitted(b, {ball.r, ball.g, ball.b}, 0, 0)
                                  : ball.kind == mirror ? b.whitted(0.05f, 0.9f, 0)
                                                        : b.whitted(0, 0.05f, 0.9f));
        if (ball.kind == glass) m.flags = Oxel::ModelFlags(m.flags & ~Oxel::flag_shadow_caster);
    }
    x::transform at;
    at.origin = d.light;
    Handle omni = b.emitter("Omni Light", d.light_power);
    b.check(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
    b.scene().lights.push_back(Handle::owning(
        new Oxel::Light(omni, at, x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));

    Handle tracer = e.make("Standard Ray Tracer", Oxel::type_ray_tracer);
    b.check(tracer->SetParameter(x::string("Antialiasing"), x::any("None"), nullptr));
    e.kernel.GetList(Kernel::ray_tracers).push_back(tracer);
    for (int i = 0; i < copies; ++i) {
        Handle copy = tracer->Clone();
        copy->SetName(x::string(("#" + std::to_string(i)).c_str()));
        e.kernel.GetList(Kernel::ray_tracers).push_back(copy);
    }
    return b.ok;
}

void activate_threads(Engine& e, int n) {
    Handle threaded = e.make("Threaded Ray Tracer", Oxel::type_ray_tracer);
    for (int i = 0; i < n; ++i)
        threaded->SetParameter(x::string(("Thread #" + std::to_string(i)).c_str()),
                               x::any(("#" + std::to_string(i)).c_str()), nullptr);
    e.kernel.SetActive(Kernel::ray_tracers, threaded);
}

// The environment's count of rays (camera, reflected, refracted and shadow rays) from
// its closing log line.
double ray_tests(const std::string& log) {
    double total = 0;
    const std::regex counts("(Total|Shadow) Ray Tests : ([0-9]+)");
    const std::size_t line = log.rfind("Total Ray Tests");
    if (line == std::string::npos) return 0;
    const std::string last = log.substr(line, log.find('\n', line) - line);
    for (std::sregex_iterator i(last.begin(), last.end(), counts), end; i != end; ++i) total += std::stod((*i)[2]);
    return total;
}

// A picture's linear colours, row 0 at the top.
struct Picture {
    int width = 0, height = 0;
    std::vector<float> rgb;
};

Picture picture_of(x::float_image& image) {
    image.normalize();
    Picture p;
    p.width = int(image.columns());
    p.height = int(image.rows());
    for (std::uint32_t row = 0; row < image.rows(); ++row)
        for (std::uint32_t column = 0; column < image.columns(); ++column) {
            const x::rgbf& c = image.at(column, row);
            p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
        }
    return p;
}

// The display value of a linear colour channel.
float display(float c) { return std::pow(std::min(std::max(c, 0.0f), 1.0f), 1 / 2.2f); }

// PPM with the display curve.
void write_picture(const Picture& p, const std::string& file) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    for (float c : p.rgb) out.put(char(int(display(c) * 255 + 0.5f)));
}

// A binary PPM (POV-Ray's, 16 bits a channel, linear); an empty picture when the file is
// not one.
Picture read_ppm(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    auto number = [&]() {
        int c = in.get();
        while (in && (std::isspace(c) || c == '#')) {
            if (c == '#')
                while (in && c != '\n') c = in.get();
            c = in.get();
        }
        long v = 0;
        for (; in && std::isdigit(c); c = in.get()) v = v * 10 + (c - '0');
        return v;
    };
    Picture p;
    if (in.get() != 'P' || in.get() != '6') return p;
    const long w = number(), h = number(), top = number();
    if (w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15 || top <= 0 || top > 65535) return p;
    const int bytes = top > 255 ? 2 : 1;
    std::vector<unsigned char> data(std::size_t(w) * std::size_t(h) * 3 * std::size_t(bytes));
    if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return p;
    p.width = int(w);
    p.height = int(h);
    for (std::size_t i = 0; i < data.size(); i += std::size_t(bytes)) {
        const long v = bytes == 2 ? long(data[i]) << 8 | long(data[i + 1]) : long(data[i]);
        p.rgb.push_back(float(double(v) / double(top)));
    }
    return p;
}

// The share of pixels where a channel's display value differs by more than 0.05; 1 when
// the pictures differ in size.
double differing_share(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        bool d = false;
        for (std::size_t k = 0; k < 3; ++k) d = d || std::fabs(display(a.rgb[i + k]) - display(b.rgb[i + k])) > 0.05f;
        differ += d;
    }
    return double(differ) / double(a.rgb.size() / 3);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// --- POV-Ray ---

// Ours mirrored in y (POV-Ray's y points up), which keeps the picture as it is.
std::string pov(const vec3& v) {
    char text[96];
    std::snprintf(text, sizeof text, "<%.6g, %.6g, %.6g>", double(v.x), double(-v.y), double(v.z));
    return text;
}

std::string pov_scene(const Description& d) {
    std::string s = "#version 3.7;\n";
    // POV-Ray counts the camera ray as the first level of a trace: five bounces after it
    // are six levels (at 5 it stops a bounce short of ours, and the pixels that differ
    // are those where a fifth bounce shows).
    s += "global_settings { assumed_gamma 1.0 max_trace_level 6 ambient_light 0 }\n";
    s += "background { rgb <0.1, 0.15, 0.25> }\n";
    s += "camera { perspective location " + pov(d.camera) + " direction <0, 0, 1> right x * " +
         std::to_string(double(d.width) / d.height) + " up y angle " + std::to_string(horizontal_angle_degrees(d)) +
         " look_at " + pov(d.camera + unit(d.view)) + " }\n";
    // POV-Ray's fade is 2 / (1 + d^2): twice the inverse square far out.
    const float power = d.light_power / (2 * 3.14159265f);
    char light[160];
    std::snprintf(light, sizeof light, " color rgb %.6g fade_distance 1 fade_power 2 }\n", double(power));
    s += "light_source { " + pov(d.light) + light;
    s += "plane { y, " + std::to_string(-d.floor) + " pigment { rgb 0.7 } finish { ambient 0 diffuse 1 } }\n";
    for (const Ball& b : d.balls) {
        char text[320];
        const char* look = b.kind == diffuse ? nullptr
                           : b.kind == mirror
                               ? "pigment { rgb 0.05 } finish { ambient 0 diffuse 1 reflection 0.9 }"
                               : "pigment { rgbf <1, 1, 1, 0.9> } finish { ambient 0 diffuse 0 reflection 0.05 } "
                                 "interior { ior 1.5 } no_shadow";
        if (look)
            std::snprintf(text, sizeof text, "sphere { %s, %.6g %s }\n", pov(b.centre).c_str(), double(b.radius), look);
        else
            std::snprintf(text, sizeof text,
                          "sphere { %s, %.6g pigment { rgb <%.4g, %.4g, %.4g> } finish { ambient 0 diffuse 1 } }\n",
                          pov(b.centre).c_str(), double(b.radius), double(b.r), double(b.g), double(b.b));
        s += text;
    }
    return s;
}

bool have_povray() { return std::system("povray --version >/dev/null 2>&1") == 0; }

// Processor seconds of this process so far.
double processor_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct PovTimes {
    double trace = -1, processor = -1;
};

// POV-Ray's own trace time and processor seconds; a negative trace time when it failed.
PovTimes povray_trace(const Description& d, const std::string& folder, int threads, const std::string& picture) {
    const std::string scene = folder + "/spheres.pov";
    std::ofstream(scene) << pov_scene(d);
    // Linear 16-bit colours, read back for the pixel check.
    const std::string command = "povray +I" + scene + " +O" + (picture.empty() ? folder + "/pov.ppm" : picture) +
                                " +FP16 File_Gamma=1.0 +W" + std::to_string(d.width) + " +H" +
                                std::to_string(d.height) + " -D -A +WT" + std::to_string(threads) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pclose(pipe) != 0) return {};
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("Trace Time:[^(]*\\(([0-9.]+) seconds\\)"))) return {};
    PovTimes times;
    times.trace = std::stod(m[1]);
    const std::string rest = m.suffix();
    if (std::regex_search(rest, m, std::regex("with ([0-9.]+) CPU-seconds"))) times.processor = std::stod(m[1]);
    return times;
}

// FNV-1a over the float picture's bits: a change of speed work must keep it.
std::uint64_t picture_hash(const x::float_image& image) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t row = 0; row < image.rows(); ++row)
        for (std::uint32_t column = 0; column < image.columns(); ++column) {
            const x::rgbf& p = image.at(column, row);
            for (float c : {p.r, p.g, p.b}) {
                std::uint32_t bits;
                std::memcpy(&bits, &c, sizeof bits);
                for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
            }
        }
    return h;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::string pictures = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        if (std::atoi(argv[i]) > 0) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {16, 64, 256, 1024};
    Oxel::SetRenderPriority(0);
    // PEER_SPHERES_ONE_THREAD=1: the one-thread render only (for profilers).
    const bool one_thread = std::getenv("PEER_SPHERES_ONE_THREAD") && *std::getenv("PEER_SPHERES_ONE_THREAD") == '1';
    const int all = GetProcessorCount();
    const bool peer = have_povray();
    char scratch[] = "/tmp/peer_spheres.XXXXXX";
    if (peer && !mkdtemp(scratch)) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    std::printf("peer_spheres: 1024 x 768, 1 sample per pixel, depth 5, one point light; %d hardware threads; "
                "medians of %d interleaved round(s); load %s\n",
                all, rounds, load().c_str());
    if (!peer) std::printf("POV-Ray not found (Debian: povray): its figures are skipped\n");
    std::printf("%6s %7s %10s %10s %13s %10s %10s %8s %12s %12s %6s\n", "N", "threads", "ours s", "POV-Ray s",
                "ours/POV-Ray", "ours cpu", "POV cpu", "cpu/cpu", "ours us/ray", "rays", "load");
    std::fflush(stdout);
    bool refused_any = false;
    for (int n : counts) {
        const Description d = describe(n);
        Engine e;
        if (!build(e, d, all)) {
            std::fprintf(stderr, "a module refused a setting of the scene\n");
            return 1;
        }
        bool refused = false;
        for (int threads : {1, all}) {
            if (threads == all && (all == 1 || one_thread)) break;
            activate_threads(e, threads);
            std::vector<double> ours_s, ours_cpu, pov_s, pov_cpu, ratios, cpu_ratios;
            double rays = 0;
            x::float_image image;
            for (int r = 0; r < rounds; ++r) {
                e.text->text.clear();
                const double cpu = processor_seconds();
                const auto start = std::chrono::steady_clock::now();
                if (!e.kernel.Render(image)) {
                    std::fprintf(stderr, "our render failed\n");
                    return 1;
                }
                ours_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                ours_cpu.push_back(processor_seconds() - cpu);
                rays = ray_tests(e.text->text);
                const bool first = r == 0 && threads == 1;
                if (first)
                    std::printf("N %d: picture %016llx\n", n, static_cast<unsigned long long>(picture_hash(image)));
                Picture ours;
                if (first) ours = picture_of(image);
                if (first && !pictures.empty()) write_picture(ours, pictures + "/ours-" + std::to_string(n) + ".ppm");
                if (peer) {
                    const std::string picture = first ? std::string(scratch) + "/povray-" + std::to_string(n) + ".ppm" : "";
                    const PovTimes t = povray_trace(d, scratch, threads, picture);
                    if (t.trace < 0) {
                        std::fprintf(stderr, "POV-Ray failed\n");
                        return 1;
                    }
                    pov_s.push_back(t.trace);
                    ratios.push_back(ours_s.back() / t.trace);
                    if (t.processor > 0) {
                        pov_cpu.push_back(t.processor);
                        cpu_ratios.push_back(ours_cpu.back() / t.processor);
                    }
                    if (first) {
                        const Picture theirs = read_ppm(picture);
                        const double share = differing_share(ours, theirs);
                        refused = share > 0.01;
                        std::printf("N %d: %.2f %% of pixels differ by more than 0.05%s\n", n, 100 * share,
                                    refused ? ": not one scene, ratios refused" : "");
                        if (!pictures.empty())
                            write_picture(theirs, pictures + "/povray-" + std::to_string(n) + ".ppm");
                    }
                }
            }
            refused_any = refused_any || refused;
            char ratio[32] = "-", pov_text[32] = "-", per_ray[32] = "-", pov_cpu_text[32] = "-", cpu_ratio[32] = "-";
            if (peer) {
                std::snprintf(pov_text, sizeof pov_text, "%.3f", median(pov_s));
                std::snprintf(ratio, sizeof ratio, "%s", refused ? "refused" : "");
                if (!refused) std::snprintf(ratio, sizeof ratio, "%.2f", median(ratios));
            }
            if (!pov_cpu.empty()) {
                std::snprintf(pov_cpu_text, sizeof pov_cpu_text, "%.3f", median(pov_cpu));
                if (refused)
                    std::snprintf(cpu_ratio, sizeof cpu_ratio, "refused");
                else
                    std::snprintf(cpu_ratio, sizeof cpu_ratio, "%.2f", median(cpu_ratios));
            }
            if (threads == 1 && rays > 0) std::snprintf(per_ray, sizeof per_ray, "%.3f", median(ours_s) * 1e6 / rays);
            std::printf("%6d %7d %10.3f %10s %13s %10.3f %10s %8s %12s %12.0f %6s\n", n, threads, median(ours_s),
                        pov_text, ratio, median(ours_cpu), pov_cpu_text, cpu_ratio, per_ray, rays,
                        load().substr(0, load().find(' ')).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("load after: %s\n", load().c_str());
    if (peer) {
        const std::string clean = std::string("rm -rf ") + scratch;
        if (std::system(clean.c_str()) != 0) return 1;
    }
    return refused_any ? 2 : 0;
}
