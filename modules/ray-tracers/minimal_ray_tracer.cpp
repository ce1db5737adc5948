// "Minimal Ray Tracer": the smallest complete ray tracer. One camera ray per pixel;
// a hit is shaded by the active direct light estimator plus the active irradiance
// estimator, a miss shows the background or the sky. No parameters, antialiasing,
// reflection, refraction, emission or threads (its pass count is the base's 0).
//
// It is not in the built-in module table: made through its record, it works for the
// kernel its record's kernel hook was given, and without one it refuses to run.
#include "core/kinds/render/ray_tracer.h"

#include "engine/kernel/kernel.h"
#include "engine/render/render_passes.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <atomic>

namespace {

using Oxel::GlobalSettings;
using Oxel::Handle;

Oxel::ModuleKernel kernel;

class CMinimalRayTracer : public Oxel::Module<CMinimalRayTracer, Oxel::RayTracer> {
public:
    static constexpr const char* module_name = "Minimal Ray Tracer";

    CMinimalRayTracer() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    bool Finish() override {
        if (!initialised_) {
            if (kernel) kernel->GetLog().write("Warning: Minimal ray tracer not properly initialized.\n");
            return false;
        }
        initialised_ = false;
        ShutDown();
        return true;
    }

    // Stops the estimators and the render's loops, which end at the next pixel.
    bool Stop() override {
        if (!running_) return false;
        if (!direct_.empty()) direct_->Stop();
        if (!irradiance_.empty()) irradiance_->Stop();
        running_ = false;
        return true;
    }

    float GetProgress(x::string* status) override {
        if (status) *status = x::string();
        return progress_;
    }

    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        if (running_) names.push_back(x::string("Stop Tracing"));
        return names;
    }

    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        return command.equals("Stop Tracing") && Stop();
    }

    bool InitializeThread(int, int) override {
        if (!kernel) return false;
        if (initialised_) {
            kernel->GetLog().write("Warning: Minimal ray tracer already initialized.\n");
            return false;
        }
        initialised_ = true;
        SetUp();
        return true;
    }

    bool IsInitialized() const override { return initialised_; }

    bool TracePixel(const x::Ray& ray, x::shading_color& out) override {
        x::HitRecord hit;
        Oxel::Environment* environment = environment_.get_or_create();
        if (environment->Intersect(ray, hit, 0)) {
            out = Shade(ray, hit);
            return true;
        }
        GlobalSettings* settings = settings_.get_or_create();
        out = settings->skyPortalsPresent ? x::shading_color(0, 0, 0) : settings->GetSkyRadiance(ray.direction);
        return true;
    }

    bool Render(x::float_image& image) override;

private:
    void SetUp();
    void ShutDown();
    // Direct light plus irradiance at a hit; an estimator that fails adds nothing.
    // Each estimator writes into a zeroed colour of its own.
    x::shading_color Shade(const x::Ray& ray, x::HitRecord& hit) {
        x::shading_color colour(0, 0, 0), direct(0, 0, 0);
        if (!direct_.empty() && direct_->EstimateSurface(ray.origin, hit, direct, nullptr, 0)) colour = direct;
        x::shading_color indirect(0, 0, 0);
        const int flags = Oxel::estimate::diffuse | Oxel::estimate::caustics |
                          (direct_.empty() ? 0 : Oxel::estimate::direct_light_added);
        if (!irradiance_.empty() && irradiance_->EstimateIrradiance(ray.origin, hit, indirect, flags, nullptr, 0))
            colour += indirect;
        return colour;
    }

    bool initialised_ = false;
    // Written by the GUI thread's Stop while the render thread polls them.
    std::atomic<bool> running_{false};
    std::atomic<float> progress_{0};
    x::iconnector<Oxel::Environment> environment_;
    x::iconnector<Oxel::IrradianceEstimator> irradiance_;
    x::iconnector<Oxel::DirectLightEstimator> direct_;
    x::iconnector<GlobalSettings> settings_;
};

// The kernel's active scene, a new default one when it has none.
Oxel::Scene* active_scene() {
    if (kernel->GetActive(Oxel::Kernel::scenes).empty())
        kernel->SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    return kernel->GetActiveSceneHandle()->get();
}

void CMinimalRayTracer::SetUp() {
    running_ = true;
    progress_ = 0;
    Oxel::Scene* scene = active_scene();
    settings_ = x::iconnector_cast<GlobalSettings>(scene->globalSettings);
    environment_ = *kernel->GetActiveEnvironmentHandle();
    if (!scene->PrepareEnvironment(environment_))
        kernel->GetLog().write("Warning: Can not build environment from scene.\n");
    irradiance_ = *kernel->GetActiveIrradianceEstimatorHandle();
    if (!irradiance_.empty() && !irradiance_->IsEnabled()) irradiance_ = {};
    if (!irradiance_.empty()) irradiance_->Initialize();
    direct_ = *kernel->GetActiveDirectLightEstimatorHandle();
    if (!direct_.empty() && !direct_->IsEnabled()) direct_ = {};
    if (!direct_.empty()) direct_->Initialize();
}

void CMinimalRayTracer::ShutDown() {
    if (!direct_.empty()) direct_->Finish();
    direct_ = {};
    if (!irradiance_.empty()) irradiance_->Finish();
    irradiance_ = {};
    environment_.get_or_create()->Finish();
    environment_ = {};
    running_ = false;
    progress_ = 0;
}

bool CMinimalRayTracer::Render(x::float_image& image) {
    if (!kernel) return false;
    x::Log& log = kernel->GetLog();
    SetUp();
    Oxel::Environment* environment = environment_.get_or_create();
    Oxel::Scene* scene = active_scene();
    if (scene->activeCamera.empty()) {
        log.write("Warning: Active camera is null\n");
        scene->activeCamera = Handle::owning(new Oxel::Camera);
    }
    const Oxel::Camera& camera = *static_cast<Oxel::Camera*>(scene->activeCamera.get());
    int w = camera.GetWidth(), h = camera.GetHeight();
    std::uint32_t width = w > 0 ? std::uint32_t(w) : 0, height = h > 0 ? std::uint32_t(h) : 0;
    if (!image.is_borrowed() && (image.columns() != width || image.rows() != height)) image.resize(height, width);
    image.supersampling_x = image.supersampling_y = 1;
    image.set_shared_weight(1.0);
    image.set_shown_picture(true);
    // A borrowed image smaller than the camera's gets what fits.
    std::uint32_t rows = std::min(height, image.rows()), columns = std::min(width, image.columns());

    x::HitRecord blank;
    Oxel::ProgressLine line(&log, "Ray Tracing     : |");
    for (std::uint32_t y = 0; y < rows && running_; ++y) {
        for (std::uint32_t x = 0; x < columns && running_; ++x) {
            x::Ray ray = camera.GenerateRay(float(x), float(y));
            x::HitRecord hit = blank;
            x::shading_color colour;
            if (environment->Intersect(ray, hit, 0)) {
                colour = Shade(ray, hit);
            } else {
                GlobalSettings* settings = settings_.get_or_create();
                if (settings->backgroundType < Oxel::sky_color || settings->backgroundType > Oxel::physical_sky)
                    colour = settings->GetBackgroundRadiance(float(x), float(y), width, height);
                else if (settings->skyPortalsPresent)
                    colour = x::shading_color(0, 0, 0);
                else
                    colour = settings->GetSkyRadiance(ray.direction);
            }
            x::float_image::store(image.at(x, y), {colour.r, colour.g, colour.b});
        }
        progress_ = float(y + 1) / float(height);
        line.extend(progress_);
    }
    log.write("\n");
    ShutDown();
    return true;
}

}  // namespace

OXEL_MODULE(CMinimalRayTracer)
