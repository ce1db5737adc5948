// "Metropolis Light Transport": renders the image progressively by mutating a few
// good light paths instead of drawing every path afresh (Metropolis light transport
// in primary sample space, Oxel::MetropolisChain), for scenes lit through narrow
// openings. A seed phase estimates the average image brightness and picks the
// chain's first path; every pass then runs a fixed number of mutations per pixel,
// and both the current and the proposed path are splatted with expected-value
// weights wherever they land.
//
// Accumulation: the image holds sums and its weight advances with every row of
// mutations (one pass adds 1), so a render stopped in mid-pass keeps the brightness
// of a finished one. Without threads Render owns the image and turns it into
// averages at the end; with threads every copy (one per worker, made by Clone) adds
// its splats through a buffer of 1024 records and its row weights under the image
// mutex, and the threaded tracer divides at the end. Thread 0 runs the seed phase;
// the other workers start from its state with numbers of their own.
#include "core/image/image.h"
#include "core/kinds/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/progressive_output.h"
#include "engine/render/metropolis_chain.h"
#include "engine/render/pass_buffers.h"
#include "engine/render/path_tracer.h"
#include "engine/render/render_passes.h"
#include "engine/render/tracer_help.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

Kernel* kernel = nullptr;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

constexpr std::uint32_t automatic_seed = 5489;
constexpr std::int32_t automatic_seed_paths = -1;
constexpr std::uint32_t automatic_seed_path_count = 50000;
// A super-sampling factor beyond this only multiplies the image's memory.
constexpr std::uint32_t max_super_sampling = 16;

enum State : std::uint32_t { state_idle = 0, state_building = 1, state_warming_up = 4, state_tracing = 5 };

double Seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

class CMetropolisLightTransport : public Oxel::Module<CMetropolisLightTransport, Oxel::RayTracer> {
public:
    static constexpr const char* module_name = "Metropolis Light Transport";
    static const Oxel::ParameterTable<CMetropolisLightTransport>& Parameters();

    CMetropolisLightTransport() { SetName(x::string(module_name)); }
    // A copy takes the settings; its path tracer, chain, stream and buffers are new.
    CMetropolisLightTransport(const CMetropolisLightTransport& o)
        : Module(o),
          max_depth(o.max_depth),
          max_iterations(o.max_iterations),
          filtering(o.filtering),
          seed_paths(o.seed_paths),
          max_mutation_distance(o.max_mutation_distance),
          live_probability(o.live_probability),
          super_sampling_x(o.super_sampling_x),
          super_sampling_y(o.super_sampling_y),
          bidirectional(o.bidirectional),
          volumetric_scattering(o.volumetric_scattering),
          linear_lightflow(o.linear_lightflow),
          seed(o.seed),
          max_rejections(o.max_rejections),
          image_filename(o.image_filename),
          large_step_probability(o.large_step_probability),
          redistribution(o.redistribution) {}

    static bool SetModuleKernel(Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    Handle Clone() const override { return Handle::owning(new CMetropolisLightTransport(*this)); }

    bool Finish() override;
    bool Stop() override {
        bool expected = true;
        return running.compare_exchange_strong(expected, false);
    }
    bool StopWithCallback(Oxel::StopCallback callback, std::intptr_t data) override {
        std::lock_guard<std::mutex> hold(callback_mutex);
        bool expected = true;
        if (!running.compare_exchange_strong(expected, false)) return false;
        stop_callback = callback;
        stop_callback_data = data;
        return true;
    }
    float GetProgress(x::string* status) override;

    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        if (running) {
            names.push_back(x::string("Stop Tracing"));
            names.push_back(x::string("Stop Tracing Next Pass"));
        }
        return names;
    }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        if (command.equals("Stop Tracing"))
            stop_now = true;
        else if (command.equals("Stop Tracing Next Pass"))
            stop_now = false;
        else
            return false;
        return Stop();
    }

    bool InitializeThread(int index, int offset) override;
    bool InitializeThreads(x::array<x::iconnector<Oxel::RayTracer>>& tracers, int offset) override;
    bool IsInitialized() const override { return initialised; }
    int GetPassCount() const override { return whole_image_per_thread; }
    bool Render(x::float_image& image) override;
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override;

    // --- settings ---
    std::uint32_t max_depth = 100;
    std::uint32_t max_iterations = 10000;
    std::int32_t filtering = 0;
    std::int32_t seed_paths = 50000;
    float max_mutation_distance = 0.02f;
    float live_probability = 0.7f;
    std::uint32_t super_sampling_x = 3, super_sampling_y = 3;
    bool bidirectional = true;
    bool volumetric_scattering = false;
    bool linear_lightflow = true;
    std::uint32_t seed = automatic_seed;
    std::uint32_t max_rejections = 200;
    x::string image_filename = "temp.jpg";
    float large_step_probability = 0.2f;
    bool redistribution = true;

private:
    void SetUp();
    // The check before every mutation and after every row: false when the render
    // must leave at once. A waiting stop callback is called here, on the render thread.
    bool KeepGoing();
    bool CallbackWaiting() {
        std::lock_guard<std::mutex> hold(callback_mutex);
        return stop_callback != nullptr;
    }
    // The passes over an image of the right size; `mutex` null without threads.
    bool RunPasses(x::float_image& image, std::mutex* mutex);

    Oxel::PathTracer path_tracer;
    Oxel::MetropolisChain chain;
    std::uint32_t width = 0, height = 0;
    // Asked by other threads while a render runs.
    std::atomic<bool> initialised{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stop_now{true};
    std::uint32_t thread_index = 0, network_offset = 0;
    std::atomic<std::uint32_t> state{state_idle};
    std::atomic<float> progress{0};
    std::mutex callback_mutex;
    Oxel::StopCallback stop_callback = nullptr;
    std::intptr_t stop_callback_data = 0;
    // Thread 0's tracer while this one initialises as a further thread.
    CMetropolisLightTransport* master = nullptr;
    bool builds_environment = true;

    Oxel::MetropolisImageSplatter splats;
};

const Oxel::ParameterTable<CMetropolisLightTransport>& CMetropolisLightTransport::Parameters() {
    using C = CMetropolisLightTransport;
    using Oxel::param;
    namespace vt = x::value_type;
    static const Oxel::ParameterTable<C> table = {
        Oxel::value("Max Ray Tracing Depth", &C::max_depth, Oxel::tracer_help::max_ray_tracing_depth),
        Oxel::value("Max Iterations", &C::max_iterations, Oxel::tracer_help::max_iterations),
        Oxel::value("Linear Lightflow", &C::linear_lightflow,
                    "If true and in the case of a gamma correction filter is active, a reverse gamma correction is "
                    "applied on all textures (colors, bitmaps, procedurals) during color retrieval. This keeps color "
                    "more vivid and less washed out when using a gamma correction filter."),
        param<C>(
            "Seed Paths", Oxel::typed_by_value,
            "Defines the number of seed paths used to calculate the initial distribution as well as the average "
            "image brightness (used to scale the samples afterwards).",
            [](C& c, x::any& v) {
                if (c.seed_paths == automatic_seed_paths)
                    v = x::any("Automatic");
                else
                    v = x::any(static_cast<int>(c.seed_paths));
            },
            [](C& c, const x::any& v) {
                if (v.get_type() == vt::string) {
                    if (v.get_string() != "Automatic") return false;
                    c.seed_paths = automatic_seed_paths;
                    return true;
                }
                if (v.get_type() != vt::integer) return false;
                // No seed path at all estimates no brightness (0 / 0).
                const int n = v.get_integer();
                if (n < 1 && n != automatic_seed_paths) return false;
                c.seed_paths = n;
                return true;
            }),
        Oxel::value("Large Step Probability", &C::large_step_probability,
                    "Defines the probability of generated an independent path making a large step something that "
                    "makes possible to more uniformly sample the path space."),
        Oxel::value("Max Mutation Distance", &C::max_mutation_distance,
                    "The distance that a sample is allowed to mutate in the random numbers space. The distance should "
                    "be inside (0,0.5)."),
        Oxel::value("Live Probability", &C::live_probability,
                    "Defines the probability of extending the path, i.e. evaluating the transfer by extending the path "
                    "by another vertex."),
        Oxel::value("Max Consecutive Rejections", &C::max_rejections,
                    "Defines the number of maximum rejections after which mutation will be forced to be accepted. "
                    "Leads to better performance and render bias (which is unnoticeable in most cases)."),
        Oxel::value("Bidirectional", &C::bidirectional,
                    "If true, mutations will be applied on bidirectional paths which is a better way to evaluate "
                    "difficult indirect lighting cases."),
        param<C>(
            "Super Sampling", vt::string,
            "Super sampling produces better antialiasing and less noise at the expense of more memory reserved for "
            "allocating higher resolution image.",
            [](C& c, x::any& v) {
                if (std::uint64_t(c.super_sampling_x) * c.super_sampling_y == 1) {
                    v = x::any("None");
                    return;
                }
                char text[32];
                std::snprintf(text, sizeof text, "%ux%u", c.super_sampling_x, c.super_sampling_y);
                v = x::any(text);
            },
            [](C& c, const x::any& v) {
                if (v.get_type() != vt::string) return false;
                if (v.get_string() == "None") {
                    c.super_sampling_x = c.super_sampling_y = 1;
                    return true;
                }
                std::string_view text = v.get_string().view();
                std::uint32_t sx, sy;
                if (!Oxel::ScanUnsigned(text, sx) || !Oxel::ScanLiteral(text, "x") || !Oxel::ScanUnsigned(text, sy))
                    return false;
                if (sx == 0 || sy == 0 || sx > max_super_sampling || sy > max_super_sampling) return false;
                c.super_sampling_x = sx;
                c.super_sampling_y = sy;
                return true;
            })
            .with_choices({"None", "2x2", "3x3"}),
        Oxel::value("Image Filename", &C::image_filename,
                    "The filename used for saving the intermediate pass image after each pass has been finished. "
                    "Used only in progressive mode."),
        param<C>(
            "Random Seed", Oxel::typed_by_value,
            "The initial number for the random generator. Changing this affects the samples used for generating "
            "paths and it's obligatory in the case of distributed rendering.",
            [](C& c, x::any& v) {
                if (c.seed == automatic_seed)
                    v = x::any("Automatic");
                else
                    v = x::any(static_cast<int>(c.seed));
            },
            [](C& c, const x::any& v) {
                if (v.get_type() == vt::integer) {
                    c.seed = static_cast<std::uint32_t>(v.get_integer());
                    return true;
                }
                if (v.get_type() != vt::string) return false;
                if (v.get_string() == "Automatic") {
                    c.seed = automatic_seed;
                    return true;
                }
                std::string_view text = v.get_string().view();
                std::uint32_t n;
                if (!Oxel::ScanUnsigned(text, n)) return false;
                c.seed = n;
                return true;
            }),
        Oxel::value("Volumetric Scattering", &C::volumetric_scattering, "").unlisted(),
        param<C>(
            "Filtering", vt::string,
            "Filtering can be used to avoid jagged edges and produce a somewhat smoother render.\nIf one looks for "
            "strictly unbiased render then no filtering should be chosen.",
            [](C& c, x::any& v) {
                if (c.filtering == 0)
                    v = x::any("None");
                else if (c.filtering == 1)
                    v = x::any("Gauss");
                else
                    return false;
                return true;
            },
            [](C& c, const x::any& v) {
                if (v.get_type() == vt::integer) {
                    c.filtering = v.get_integer();
                    return true;
                }
                if (v.get_type() != vt::string) return false;
                if (v.get_string() == "None")
                    c.filtering = 0;
                else if (v.get_string() == "Gauss")
                    c.filtering = 1;
                else
                    return false;
                return true;
            })
            .with_choices({"None", "Gauss"})
            .unlisted(),
        param<C>("Redistribution", vt::boolean, "", nullptr,
                 [](C& c, const x::any& v) { c.redistribution = v.get_bool(); })
            .unlisted(),
    };
    return table;
}

float CMetropolisLightTransport::GetProgress(x::string* status) {
    x::string text;
    switch (state.load()) {
        case state_building:
            if (status) *status = x::string("Building Environment");
            return 0;
        case state_warming_up: text = "Warming Up"; break;
        case state_tracing: {
            char line[64];
            std::snprintf(line, sizeof line, "Ray Tracing %u/%u",
                          Oxel::PassBuffers::global().progressive_pass.load(std::memory_order_relaxed) + 1,
                          max_iterations);
            text = line;
            break;
        }
        default: break;
    }
    if (status) *status = text;
    return progress;
}

bool CMetropolisLightTransport::InitializeThread(int index, int offset) {
    if (initialised) {
        log().write("Warning: Metropolis light transport already initialized.\n");
        return false;
    }
    initialised = true;
    stop_now = true;
    thread_index = static_cast<std::uint32_t>(index);
    network_offset = static_cast<std::uint32_t>(offset);
    try {
        SetUp();
    } catch (...) {
        x::string status;
        GetProgress(&status);
        log().write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
        return false;
    }
    if (chain.b > 0 && std::isfinite(chain.b)) return true;
    log().write("Error: Zero average brightness - Metropolis light transport can not be performed\n");
    return false;
}

void CMetropolisLightTransport::SetUp() {
    state = state_idle;
    progress = 0;
    {
        std::lock_guard<std::mutex> hold(callback_mutex);
        stop_callback = nullptr;
        stop_callback_data = 0;
    }
    running = true;

    x::iconnector<Oxel::Scene> fallback_scene;
    x::iconnector<Oxel::Scene>* scene = kernel ? kernel->GetActiveSceneHandle() : &fallback_scene;
    if (scene->empty()) {
        log().write("Warning: Active scene is null\n");
        *scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    }
    if ((*scene)->activeCamera.empty()) {
        log().write("Warning: Active camera is null\n");
        (*scene)->activeCamera = Handle::owning(new Oxel::Camera);
    }
    auto* camera = dynamic_cast<Oxel::Camera*>((*scene)->activeCamera.get());
    if (!camera) throw std::runtime_error("the active camera is no camera");
    camera->SetSuperSampling(static_cast<int>(super_sampling_x), static_cast<int>(super_sampling_y));
    const int w = camera->GetWidth(), h = camera->GetHeight();
    width = w > 0 ? static_cast<std::uint32_t>(w) : 0;
    height = h > 0 ? static_cast<std::uint32_t>(h) : 0;

    x::iconnector<Oxel::Environment> fallback_environment;
    x::iconnector<Oxel::Environment>* environment =
        kernel ? kernel->GetActiveEnvironmentHandle() : &fallback_environment;
    if (environment->empty()) log().write("Warning: Active environment is null\n");
    // Thread 0 builds the scene's environment, and so does a tracer that runs alone
    // (no thread 0 to start from).
    builds_environment = thread_index == 0 || !master;
    if (builds_environment) {
        Oxel::SetupColorCorrection(linear_lightflow, kernel);
        state = state_building;
        if (!(*scene)->PrepareEnvironment(*environment))
            log().write("Warning: Can not build environment from scene.\n");
    }
    path_tracer.Prepare(*scene, *environment);
    path_tracer.threadIndex = static_cast<std::int32_t>(thread_index);
    path_tracer.volumetricScattering = volumetric_scattering;
    path_tracer.emissionFlag = false;
    path_tracer.emissionSample.emission_flag = 0;
    path_tracer.splatTracer = nullptr;
    path_tracer.splatImage = nullptr;
    path_tracer.splatScale = 1;

    chain.bidirectional = bidirectional;
    chain.maxDepth = max_depth;
    chain.largeStepProbability = large_step_probability;
    chain.maxConsecutiveRejections = max_rejections;
    chain.liveProbability = live_probability;
    chain.maxChainLength = redistribution ? 128 : 0;
    for (std::uint32_t& limit : chain.reuseLimits) limit = redistribution ? 512 : 0;
    chain.splatter = &splats;
    // Every worker draws numbers of its own, also with an explicit seed (which then
    // gives the same picture run after run): its place is mixed into the seed.
    const std::uint32_t place = network_offset + thread_index;
    const std::uint32_t first = seed == automatic_seed ? automatic_seed + place : seed + 0x9E3779B9u * place;
    chain.Attach(path_tracer, max_mutation_distance, first);

    state = state_warming_up;
    splats.Bind(nullptr, nullptr);
    chain.t = chain.tL = 0;
    chain.proposed.largeStep = true;
    chain.current.largeStep = true;
    if (!master) {
        const std::uint32_t n =
            seed_paths == automatic_seed_paths ? automatic_seed_path_count : static_cast<std::uint32_t>(seed_paths);
        chain.SeedPhase(n, &running, &progress, &log());
    } else {
        chain.CopyStateFrom(master->chain);
    }
}

bool CMetropolisLightTransport::InitializeThreads(x::array<x::iconnector<Oxel::RayTracer>>& tracers, int offset) {
    for (std::size_t i = 0; i < tracers.size(); ++i)
        if (tracers[i].empty() || !dynamic_cast<CMetropolisLightTransport*>(tracers[i].get())) return false;
    if (tracers.empty()) return true;
    auto* first = static_cast<CMetropolisLightTransport*>(tracers[0].get());
    bool ok = true;
    for (std::size_t i = 0; i < tracers.size(); ++i) {
        auto* t = static_cast<CMetropolisLightTransport*>(tracers[i].get());
        t->master = i > 0 ? first : nullptr;
        ok = t->InitializeThread(static_cast<int>(i), offset) && ok;
        t->master = nullptr;
    }
    return ok;
}

bool CMetropolisLightTransport::Finish() {
    if (!initialised) {
        log().write("Warning: Metropolis light transport not properly initialized.\n");
        return false;
    }
    initialised = false;
    try {
        if (builds_environment) {
            x::iconnector<Oxel::Environment> fallback;
            x::iconnector<Oxel::Environment>* environment = kernel ? kernel->GetActiveEnvironmentHandle() : &fallback;
            if (environment->empty()) {
                log().write("Warning: Active environment is null\n");
                *environment = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
            }
            (*environment)->Finish();
            x::iconnector<Oxel::Scene>* scene = kernel ? kernel->GetActiveSceneHandle() : nullptr;
            if (scene && !scene->empty())
                if (auto* camera = dynamic_cast<Oxel::Camera*>((*scene)->activeCamera.get()))
                    camera->SetSuperSampling(1, 1);
            Oxel::SetupColorCorrection(false, kernel);
        }
        path_tracer.Release();
        running = false;
        state = state_idle;
        progress = 0;
        std::lock_guard<std::mutex> hold(callback_mutex);
        stop_callback = nullptr;
        return true;
    } catch (...) {
        log().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
}

bool CMetropolisLightTransport::KeepGoing() {
    if (running) return true;
    Oxel::StopCallback callback;
    std::intptr_t data;
    {
        std::lock_guard<std::mutex> hold(callback_mutex);
        callback = stop_callback;
        data = stop_callback_data;
        stop_callback = nullptr;
    }
    if (callback) {
        callback(data);
        running = true;
        return true;
    }
    return !stop_now;
}

bool CMetropolisLightTransport::Render(x::float_image& image) {
    const bool initialised_ok = InitializeThread(0, 0);
    if (!initialised_ok || !running) {
        Finish();
        return initialised_ok;
    }
    // A borrowed image of another size would be written past (or left half done).
    if (!image.resize(height, width)) {
        log().write("Error: Metropolis light transport: the image given is not ").write(width).write("x")
            .write(height).write(" pixels.\n");
        Finish();
        return false;
    }
    image.set_shared_weight(0.0);
    image.supersampling_x = super_sampling_x;
    image.supersampling_y = super_sampling_y;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
    image.set_shown_picture(true);
    const bool ok = RunPasses(image, nullptr);
    // Sums over the passes traced: the image of a stopped render keeps its brightness.
    if (image.shared_weight() > 0)
        image.normalize();
    else
        image.set_shared_weight(1.0);
    return Finish() && ok;
}

bool CMetropolisLightTransport::RenderThread(x::float_image& image, std::mutex& mutex) {
    if (image.rows() != height || image.columns() != width) {
        log().write("Error: Metropolis light transport: the image given is not ").write(width).write("x")
            .write(height).write(" pixels.\n");
        return false;
    }
    return RunPasses(image, &mutex);
}

bool CMetropolisLightTransport::RunPasses(x::float_image& image, std::mutex* mutex) {
    if (!running) return true;
    progress = 0;
    state = state_tracing;
    splats.Bind(&image, mutex);
    chain.BeginRender();
    const double start = Seconds();
    std::uint64_t accepted_total = 0, rejected_total = 0;
    const float pL = chain.b != 0 ? large_step_probability : 1.0f;

    // Mutations per pixel and pass: 8 over the super-sampling factors (at least 1).
    const std::uint32_t factors = super_sampling_x * super_sampling_y;
    const std::uint32_t W = factors > 0 && 8 / factors > 1 ? 8 / factors : 1;
    const float s = 1.0f / float(W);
    // Each mutation adds its share of a pass to the image weight, added with every
    // row (and with a row left half done).
    const double mutation_weight = width > 0 && height > 0 ? 1.0 / (double(W) * height * width) : 0;
    std::uint64_t pending = 0;
    auto add_weight = [&] {
        if (mutex) {
            splats.Flush();
            std::lock_guard<std::mutex> hold(*mutex);
            image.set_shared_weight(image.shared_weight() + double(pending) * mutation_weight);
        } else {
            image.set_shared_weight(image.shared_weight() + double(pending) * mutation_weight);
        }
        pending = 0;
    };
    unsigned failures = 0;
    bool ok = true, leave = false, all_passes = true;

    for (std::uint32_t pass = 0; pass < max_iterations; ++pass) {
        Oxel::ProgressLine line(mutex ? nullptr : &log(), "Ray Tracing #", pass, "  : |");
        if (thread_index == 0) Oxel::PassBuffers::global().progressive_pass = pass;
        chain.acceptedInPass = 0;
        std::uint64_t mutations = 0;
        for (std::uint32_t j = 0; j < W && !leave; ++j) {
            for (std::uint32_t y = 0; y < height && !leave; ++y) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    if (!KeepGoing()) {
                        leave = true;
                        break;
                    }
                    try {
                        chain.Mutate(s, pL);
                    } catch (...) {
                        if (!mutex && failures < 10)
                            log().write("Warning: Exception caught during rendering of pixel (").write(x).write(",")
                                .write(y).write(").\n");
                        ++failures;
                        ok = false;
                    }
                    ++mutations;
                    ++pending;
                }
                add_weight();
                if (leave || !KeepGoing()) {
                    leave = true;
                    break;
                }
                progress = float(double(y + j * height + 1) / W / height);
                if (!mutex) line.extend(progress);
            }
        }
        splats.Flush();
        accepted_total += chain.acceptedInPass;
        rejected_total += mutations - chain.acceptedInPass;
        if (leave) {
            all_passes = false;
            break;
        }
        const unsigned seconds = line.seconds();
        if (!mutex) line.end();
        {
            std::unique_lock<std::mutex> hold;
            if (mutex) hold = std::unique_lock<std::mutex>(*mutex);
            if (mutex)
                log().write("Thread ID ").write(network_offset + thread_index).write(", Pass ").write(pass)
                    .write(" (").write(seconds).write(" seconds)\n");
            const double rate = seconds > 0 ? double(mutations) / seconds : 0;
            const double ratio = mutations > 0 ? double(chain.acceptedInPass) * 100.0 / double(mutations) : 0;
            log().write("Mutations: ").write(static_cast<unsigned>(mutations)).write(" , rate: ").write(rate)
                .write(" m/sec, average acceptance length: ").write(static_cast<float>(chain.meanRejectionRun))
                .write(" nodes, acceptance ratio: ").write(ratio).write("%\n");
        }
        if (thread_index == 0 && !image_filename.empty()) {
            std::unique_lock<std::mutex> hold;
            if (mutex) hold = std::unique_lock<std::mutex>(*mutex);
            Oxel::SaveRunningImage(kernel, image_filename, image);
        }
        if (!running && !CallbackWaiting()) {
            all_passes = false;
            break;
        }
    }
    // The current path's weight gathered since its last splat belongs to the
    // mutations made: without it the image would lose the last rejection run.
    if (chain.current.luminance > 0 && chain.currentWeight > 0) {
        try {
            chain.SplatPath(chain.current, chain.currentWeight, s, &chain.cameraSamples);
        } catch (...) {
            ok = false;
        }
        chain.currentWeight = 0;
        splats.Flush();
    }
    if (!mutex && all_passes) {
        const double seconds = Seconds() - start;
        const double all = double(accepted_total + rejected_total);
        log().write("Finished in ").write(static_cast<unsigned>(seconds)).write(" seconds, accepted ")
            .write(double(accepted_total) / (seconds + 1)).write(" m/sec, ratio ")
            .write(all > 0 ? double(accepted_total) * 100.0 / all : 0.0).write("%\n");
    }
    splats.Bind(nullptr, nullptr);
    return ok;
}

}  // namespace

OXEL_MODULE(CMetropolisLightTransport)
