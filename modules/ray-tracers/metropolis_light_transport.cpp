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
#include "modules/ray-tracers/metropolis_chain.h"
#include "engine/render/pass_buffers.h"
#include "modules/ray-tracers/path_tracer.h"
#include "modules/ray-tracers/progressive_tracer.h"
#include "engine/render/render_passes.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

constexpr std::int32_t automatic_seed_paths = -1;
constexpr std::uint32_t automatic_seed_path_count = 50000;

double Seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

class CMetropolisLightTransport : public Oxel::ProgressiveTracer<CMetropolisLightTransport> {
public:
    static constexpr const char* module_name = "Metropolis Light Transport";
    static constexpr const char* log_name = "Metropolis light transport";
    static const Oxel::ParameterTable<CMetropolisLightTransport>& Parameters();

    CMetropolisLightTransport() = default;
    // A copy takes the settings; its path tracer, chain, stream and buffers are new.
    CMetropolisLightTransport(const CMetropolisLightTransport& o)
        : ProgressiveTracer(o),
          filtering(o.filtering),
          seed_paths(o.seed_paths),
          max_mutation_distance(o.max_mutation_distance),
          live_probability(o.live_probability),
          bidirectional(o.bidirectional),
          volumetric_scattering(o.volumetric_scattering),
          max_rejections(o.max_rejections),
          large_step_probability(o.large_step_probability),
          redistribution(o.redistribution) {}

    bool InitializeThreads(x::array<x::iconnector<Oxel::RayTracer>>& tracers, int offset) override;
    bool Render(x::float_image& image) override;
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override;

    // --- settings ---
    std::int32_t filtering = 0;
    std::int32_t seed_paths = 50000;
    float max_mutation_distance = 0.02f;
    float live_probability = 0.7f;
    bool bidirectional = true;
    bool volumetric_scattering = false;
    std::uint32_t max_rejections = 200;
    float large_step_probability = 0.2f;
    bool redistribution = true;

private:
    bool SetUp() override;
    // The camera goes back to one sample per pixel.
    void EnvironmentFinished() override;
    // The passes over an image of the right size; `mutex` null without threads.
    bool RunPasses(x::float_image& image, std::mutex* mutex);

    Oxel::MetropolisChain chain;
    // Thread 0's tracer while this one initialises as a further thread.
    CMetropolisLightTransport* master = nullptr;

    Oxel::MetropolisImageSplatter splats;
};

namespace {

// The count a "Seed Paths" value is checked as: an Integer as itself, except -1 (as
// "Automatic") which counts as a path; another text as none.
double seed_paths_of(const x::any& v) {
    if (v.get_type() == x::value_type::string) return v.get_string() == "Automatic" ? 1 : 0;
    if (v.get_type() != x::value_type::integer) return 0;
    return v.get_integer() == automatic_seed_paths ? 1 : v.get_integer();
}

}  // namespace

const Oxel::ParameterTable<CMetropolisLightTransport>& CMetropolisLightTransport::Parameters() {
    using C = CMetropolisLightTransport;
    using Oxel::param;
    namespace vt = x::value_type;
    static const Oxel::ParameterTable<C> table = {
        MaxDepthRow(),
        MaxIterationsRow(),
        LinearLightflowRow(),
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
                c.seed_paths = v.get_integer();
                return true;
            })
            // No seed path at all estimates no brightness (0 / 0); -1 is "Automatic".
            .in(Oxel::between(1, 10000000))
            .reading(seed_paths_of),
        // Probabilities outside 0 to 1 (or NaN) weight the splats wrongly or not at
        // all; a mutation wider than half the unit interval is a large step.
        Oxel::within("Large Step Probability", &C::large_step_probability, 0, 1,
                     "Defines the probability of generated an independent path making a large step something that "
                     "makes possible to more uniformly sample the path space."),
        Oxel::within("Max Mutation Distance", &C::max_mutation_distance, 0, 0.5f,
                     "The distance that a sample is allowed to mutate in the random numbers space. The distance should "
                     "be inside (0,0.5)."),
        Oxel::within("Live Probability", &C::live_probability, 0, 1,
                     "Defines the probability of extending the path, i.e. evaluating the transfer by extending the path "
                     "by another vertex."),
        Oxel::value("Max Consecutive Rejections", &C::max_rejections,
                    "Defines the number of maximum rejections after which mutation will be forced to be accepted. "
                    "Leads to better performance and render bias (which is unnoticeable in most cases).")
            .in(Oxel::between(0, 1000000000)),
        Oxel::value("Bidirectional", &C::bidirectional,
                    "If true, mutations will be applied on bidirectional paths which is a better way to evaluate "
                    "difficult indirect lighting cases."),
        SuperSamplingRow(),
        ImageFilenameRow(),
        RandomSeedRow(),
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

bool CMetropolisLightTransport::SetUp() {
    // Thread 0 builds the scene's environment, and so does a tracer that runs alone
    // (no thread 0 to start from).
    PrepareScene(thread_index == 0 || !master);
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
    chain.Attach(path_tracer, max_mutation_distance, WorkerSeed());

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
    if (chain.b > 0 && std::isfinite(chain.b)) return true;
    log().write("Error: Zero average brightness - Metropolis light transport can not be performed\n");
    return false;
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

void CMetropolisLightTransport::EnvironmentFinished() {
    x::iconnector<Oxel::Scene>* scene = kernel ? kernel->GetActiveSceneHandle() : nullptr;
    if (scene && !scene->empty())
        if (auto* camera = dynamic_cast<Oxel::Camera*>((*scene)->activeCamera.get())) camera->SetSuperSampling(1, 1);
}

bool CMetropolisLightTransport::Render(x::float_image& image) {
    const bool initialised_ok = InitializeThread(0, 0);
    if (!initialised_ok || !running) {
        Finish();
        return initialised_ok;
    }
    if (!StartImage(image)) {
        Finish();
        return false;
    }
    const bool ok = RunPasses(image, nullptr);
    // Sums over the passes traced: the image of a stopped render keeps its brightness.
    if (image.shared_weight() > 0)
        image.normalize();
    else
        image.set_shared_weight(1.0);
    return Finish() && ok;
}

bool CMetropolisLightTransport::RenderThread(x::float_image& image, std::mutex& mutex) {
    if (!ImageFits(image)) return false;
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
        // The counter names the pass before its line is written: a stop asked once
        // the line is there must find it under way.
        if (thread_index == 0) Oxel::PassBuffers::global().progressive_pass = pass;
        Oxel::ProgressLine line(mutex ? nullptr : &log(), "Ray Tracing #", pass, "  : |");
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
        if (!NextPass(pass + 1)) {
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
