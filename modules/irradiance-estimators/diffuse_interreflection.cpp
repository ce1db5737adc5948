// "Diffuse Interreflection": indirect diffuse light by final gathering with an
// irradiance cache (final_gathering.h), one cache per render thread, all of them
// sharing the stores of the render.
//
// "Lock Cache" carries the stores into the next render, "Reset Cache" drops them,
// "Save Cache" and "Load Cache" write and read the shapes of their octrees as a
// ".cch" file (irradiance_cache_file.h). Between Initialize and Finish the caches
// belong to the render: parameter changes, "Reset Cache", "Load Cache" and "Save
// Cache" are refused, so that nothing frees, changes or reads what the render
// threads write.
#include "core/kinds/render/irradiance_estimator.h"

#include "core/base/log.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/model.h"
#include "modules/irradiance-estimators/final_gathering.h"
#include "modules/irradiance-estimators/irradiance_cache_file.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Filled in by SetModuleKernel and shared by the objects of this module. It can be empty, so log,
// PlaceKeptStores and SecondaryChoices test it before they use it.
Oxel::ModuleKernel kernel;

// Falls back to the default log without a kernel, so that messages can be written before
// SetModuleKernel has run.
x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

struct AccuracyName {
    const char* name;
    float value;
};
// SetAccuracy compares strings with these names exactly, upper and lower case included. The list
// given to with_choices in Parameters repeats them by hand, so a name added or changed here has to
// be changed there too.
constexpr AccuracyName accuracy_names[] = {
    {"Low", 0.5f}, {"Medium", 0.25f}, {"High", 0.1f}, {"Very High", 0.05f}, {"Perfect", 0.0f}};

// The lobes a tracing criterion stands for.
constexpr std::uint32_t specular_bits = x::lobe::specular | x::lobe::transmitted;

// Holds the parameters and the list of caches; the gathering itself is done by
// x::TabelionIrradianceCaching. Initialize copies the parameters into the caches, the render
// threads then reach their own cache by thread number through CacheOf, and Finish closes the
// render but leaves the list standing, which is what the cache commands work on between renders.
class CDiffuseInterreflection : public Oxel::Module<CDiffuseInterreflection, Oxel::IrradianceEstimator> {
public:
    static constexpr const char* module_name = "Diffuse Interreflection";
    static constexpr const char* module_version = "1.02";

    // Returns false for a null kernel, after storing it: the module is then left without one.
    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // The table is built on the first call and then serves all objects, which is why the lambdas
    // take the object as an argument and capture only member pointers or constants. The setters
    // refuse while initialised_ is set, because the caches took their copies of the values in
    // Initialize.
    static const Oxel::ParameterTable<CDiffuseInterreflection>& Parameters() {
        using C = CDiffuseInterreflection;
        // Makes the parameter for one bool member. The setter goes through truth, so integers and
        // reals are accepted as well: 0 is false, 2 is true.
        auto boolean = [](const char* name, bool C::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help, [field](C& c, x::any& v) { v = c.*field; },
                [field](C& c, const x::any& v) {
                    if (c.initialised_) return false;
                    c.*field = truth(v);
                    return true;
                });
        };
        // A depth or a ray count from 0 to most: a negative one would be taken for
        // billions of levels or rays.
        auto integer = [](const char* name, std::int32_t C::*field, std::int32_t most, const char* help) {
            // The setter stores the number as it comes; the limits are attached to the parameter
            // by in, so a new integer parameter needs its largest value stated here.
            return Oxel::param<C>(
                       name, x::value_type::integer, help, [field](C& c, x::any& v) { v = static_cast<int>(c.*field); },
                       [field](C& c, const x::any& v) {
                           if (c.initialised_) return false;
                           c.*field = v.get_integer();
                           return true;
                       })
                .in(Oxel::between(0, most));
        };
        using Caching = x::TabelionIrradianceCaching;
        // A parameter with one value: the getter returns the constant and the setter keeps
        // nothing, answering true outside a render. The constants have to agree with the literals
        // Initialize gives the caches for the same settings.
        auto fixed = [](const char* name, float value, const char* help) {
            return Oxel::param<C>(
                       name, x::value_type::real, help, [value](C&, x::any& v) { v = value; },
                       [](C& c, const x::any&) { return !c.initialised_; })
                .in(Oxel::factor_range);
        };
        // Makes a switch over a group of bits in tracing_mask_. It reads true only when the whole
        // group is set, and a write sets or clears the whole group: with one of the two bits of
        // specular_bits set, "Trace Specularities" reads false, and switching it on adds the
        // other.
        auto criterion = [](const char* name, std::uint32_t bits) {
            return Oxel::param<C>(
                name, x::value_type::boolean, "", [bits](C& c, x::any& v) { v = (c.tracing_mask_ & bits) == bits; },
                [bits](C& c, const x::any& v) {
                    if (c.initialised_) return false;
                    if (truth(v))
                        c.tracing_mask_ |= bits;
                    else
                        c.tracing_mask_ &= ~bits;
                    return true;
                });
        };
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Enabled", x::value_type::boolean,
                "If true, then diffuse interreflection is enabled. Note that the technique has to be active if used "
                "as irradiance estimator.",
                [](C& c, x::any& v) { v = c.IsEnabled(); },
                [](C& c, const x::any& v) { return !c.initialised_ && c.SetEnabled(truth(v)); }),
            integer("Max Recursion Depth", &C::gathering_depth_, Caching::max_gathering_depth,
                    "The maximum depth for diffuse factor estimation. This depth corresponds to the nodes of tracing "
                    "a ray from an intersection between diffuse surfaces. Obviously, a 0 depth will give zero diffuse "
                    "estimation. Usually, a value of 2 is enough for a big part of diffuse-diffuse light interaction."),
            integer("Max Ray Tracing Depth", &C::tracing_depth_, Caching::max_tracing_depth,
                    "The maximum depth for mirror reflection/refraction/transparency tracing. This depth corresponds "
                    "to bouncing on mirrors and inside glass objects until reaching a completely diffuse surface. Of "
                    "course, the bigger this value is the more will slow down the process. Logical values are 0 (for "
                    "diffuse only environments) and 2-5 for environments containing mirrors or/and glasses."),
            integer("Final Gathering Rays", &C::gathering_rays_, Caching::max_gathering_rays,
                    "The number of gathering rays used to make the estimation for an intersection. The more rays the "
                    "better the estimation will be, but this will also increase the rendering time."),
            boolean("Light Sampling", &C::light_sampling_,
                    "If true, then for each intersection, during tracing a ray between diffuse surfaces, the radiance "
                    "coming from explicit light sources is computed. Otherwise, only the directly hit ambient "
                    "surfaces are used in the irradiance estimation."),
            boolean("Ambient Lighting", &C::ambient_lighting_,
                    "If true, then the ambient materials are considered to be light sources and if hit, their "
                    "reflectance is used as emitted radiance."),
            Oxel::param<C>(
                "Accuracy", x::value_type::real,
                "Gathering does not take place on every intersection because simply this would take way too much "
                "time. With this parameter (set between 0 and 1) you can balance the gatherings / interpolation "
                "ratio in a scene. The lower this number, the more gatherings will be made resulting in a more "
                "accurate rendering.",
                [](C& c, x::any& v) { v = c.accuracy_; }, [](C& c, const x::any& v) { return c.SetAccuracy(v); })
                // 0 ("Perfect") gathers at every hit; a number outside 0 to 1 means nothing.
                .in(Oxel::unit_range)
                .with_choices({"Low", "Medium", "High", "Very High", "Perfect"}),
            fixed("Minimum Pixel Reuse", 1,
                  "A positive value that sets the minimum distance in the image space where an irradiance cache will "
                  "be used even if not originally applicable."),
            fixed("Maximum Pixel Reuse", 0,
                  "A positive value that sets the maximum distance in the image space where an irradiance cache will "
                  "be used even if not originally applicable."),
            // Honoured: an absolute radiance cap cuts real light in any bright scene,
            // so 0 turns it off as the help says.
            Oxel::param<C>(
                "Radiance Limit", x::value_type::real,
                "A positive value to limit the incoming radiance - in this way strong flashes can be excluded. If "
                "this value is zero, then this cropping does not take place. A value different than zero, may "
                "introduce strong bias in the rendered image depending on the overall lighting conditions.",
                [](C& c, x::any& v) { v = c.radiance_limit_; },
                [](C& c, const x::any& v) {
                    if (c.initialised_) return false;
                    // Taken through number, so an integer 2 is stored as 2.0. A limit of 0 makes
                    // gather skip limit_radiances.
                    c.radiance_limit_ = number(v);
                    return true;
                })
                .in(Oxel::factor_range),
            boolean("Irradiance Gradients", &C::gradients_,
                    "If true, an estimation of the change of irradiance with respect to translation/rotation will be "
                    "computed for smoother interpolation."),
            boolean("Gathering Diagnostics", &C::diagnostics_,
                    "If enabled, the pixels where gathering is performed will be white, while the rest (where "
                    "interpolation occurs) will be black."),
            boolean("Secondary Final Gathering", &C::secondary_gathering_,
                    "If true, a secondary final gathering will be performed only on \"nearby\" surfaces. These "
                    "surfaces are determined based on the given threshold."),
            Oxel::param<C>(
                "Secondary Final Gathering Threshold", x::value_type::real,
                "The threshold that determines whether a secondary final gathering process will take place giving "
                "increasing visual quality near corners and intersecting surfaces.",
                [](C& c, x::any& v) { v = c.secondary_threshold_; },
                [](C& c, const x::any& v) {
                    if (c.initialised_) return false;
                    // A distance in scene units: gather compares it with the length of the ray to
                    // each first hit, so its useful size depends on the scale of the scene.
                    c.secondary_threshold_ = number(v);
                    return true;
                })
                .in(Oxel::length_range),
            Oxel::param<C>(
                "Secondary Estimator", x::value_type::string,
                "This string identifies a second irradiance estimator (like photon mapping) that can be used as "
                "additional irradiance gatherer. Note that the estimator must exist in the irradiance estimator "
                "list.",
                [](C& c, x::any& v) { v = x::string(c.secondary_name_.c_str()); },
                [](C& c, const x::any& v) {
                    if (c.initialised_) return false;
                    // A value that is no string clears the name and still counts as accepted.
                    c.secondary_name_ = v.get_type() == x::value_type::string ? v.get_string().c_str() : "";
                    return true;
                })
                .with_choices([](C& c) { return c.SecondaryChoices(); }),
            criterion("./Tracing Criteria/Trace Specularities", specular_bits),
            criterion("./Tracing Criteria/Trace Transparencies", x::lobe::transparent),
            criterion("./Tracing Criteria/Trace Reflections", x::lobe::reflection),
            criterion("./Tracing Criteria/Trace Refractions", x::lobe::refraction),
        };
        return table;
    }

    CDiffuseInterreflection() { SetName(x::string(module_name)); }

    // Offers the one of "Reset Cache" and "Lock Cache" that changes something in the present
    // state; HasCommand and ExecuteCommand know both whatever the state is.
    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Oxel::IrradianceEstimator::GetCommandNames(stack);
        names.push_back(x::string(locked_ ? "Reset Cache" : "Lock Cache"));
        names.push_back(x::string("Load Cache"));
        names.push_back(x::string("Save Cache"));
        return names;
    }

    bool HasCommand(const x::string& name, Oxel::ObjectStack* stack) override {
        const std::string text = name.c_str();
        return text == "Reset Cache" || text == "Lock Cache" || text == "Load Cache" || text == "Save Cache" ||
               Oxel::IrradianceEstimator::HasCommand(name, stack);
    }

    // Reset and Lock must match the whole text. Save and Load are recognised by their first ten
    // characters, since a file name may follow, and CacheFileName takes it from the full text.
    // What is left goes to the base class.
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack* stack) override {
        const std::string text = command.c_str();
        if (text == "Reset Cache") return ResetCache();
        if (text == "Lock Cache") return LockCache();
        const std::string head = text.substr(0, 10);
        if (head == "Save Cache") return SaveCache(CacheFileName(text));
        if (head == "Load Cache") return LoadCache(CacheFileName(text));
        return Oxel::IrradianceEstimator::ExecuteCommand(command, stack);
    }

    // Builds one cache per render thread, sets up the first in full and lets the others copy what
    // it resolved. The flag goes up at once and stays up when a set-up fails and the result is
    // false, so Finish has to run before another Initialize is accepted.
    bool Initialize() override {
        if (initialised_) {
            log().write("Warning: Diffuse interreflection already initialized.\n");
            return false;
        }
        initialised_ = true;
        x::IrradianceStores kept;
        const bool keep = locked_ && !caches_.empty();
        // Taken before the list is replaced below. The stores of the first cache stand for those
        // of all threads, because the threads share them.
        if (keep) kept = caches_.front()->stores;
        // No thread count means the one rendering thread.
        const int count = std::max(thread_count_, 1);
        // The new caches are made before the lock is taken, so Stop and GetProgress wait for no
        // more than a swap. Afterwards this list holds the old caches, which are destroyed on
        // return, with the lock already released.
        std::vector<std::unique_ptr<x::TabelionIrradianceCaching>> fresh;
        for (int i = 0; i < count; ++i) {
            fresh.push_back(std::make_unique<x::TabelionIrradianceCaching>());
            if (keep) {
                fresh.back()->kept = true;
                fresh.back()->stores = kept;
            }
        }
        {
            // The window asks for progress from its own thread during the set-up.
            std::lock_guard<std::mutex> hold(caches_mutex_);
            caches_.swap(fresh);
        }
        // The first cache gets the parameters themselves. They have to be in place before setup
        // below, and the other caches receive them through setup_from, so a new setting must be
        // added there as well as here.
        x::TabelionIrradianceCaching& first = *caches_.front();
        first.ambient_lighting_wanted = ambient_lighting_;
        first.sky_lighting_wanted = true;
        first.light_sampling_wanted = light_sampling_;
        first.caustics_wanted = true;
        first.secondary_final_gathering_wanted = secondary_gathering_;
        first.gradients_wanted = false;
        first.neighbour_clamping = true;
        first.diagnostics = diagnostics_;
        first.gathering_depth_wanted = gathering_depth_;
        first.tracing_depth_wanted = tracing_depth_;
        first.radiance_limit = radiance_limit_;
        // With 1 and 0, gather can only lower a record's inverse radius to the pixel bound: its
        // second adjustment needs the minimum to be below the maximum.
        first.minimum_pixel_reuse = 1;
        first.maximum_pixel_reuse = 0;
        first.secondary_threshold = secondary_threshold_;
        first.tracing_mask = tracing_mask_;
        first.gathering_rays = gathering_rays_;
        first.accuracy = accuracy_;
        first.secondary_name = secondary_name_;
        first.secondary_thread_count = count;
        first.owner = this;
        first.thread_index = 0;
        first.kernel = kernel;
        first.multi_threaded = count > 1;
        bool ok = first.setup();
        // One pass over the first cache's stores is enough, since setup_from hands the same stores
        // to the other caches.
        if (keep) PlaceKeptStores(first);
        for (int i = 1; i < count; ++i) {
            x::TabelionIrradianceCaching& cache = *caches_[static_cast<std::size_t>(i)];
            // The number and the threading flag are not copied by setup_from, so they are set here
            // for each cache.
            cache.thread_index = i;
            cache.multi_threaded = true;
            // The call stands to the left of && so that the remaining caches are still set up
            // after one has failed.
            ok = cache.setup_from(first) && ok;
        }
        return ok;
    }

    // Closes the render in a fixed order: open tiles are ended, waiting tiles are settled into the
    // store, the counts are gathered in the first cache, and then each cache finishes. Ending and
    // settling need the gathering levels, which TabelionIrradianceCaching::finish clears. The list
    // of caches is kept, so their stores can still be saved or locked.
    bool Finish() override {
        if (!initialised_) return false;
        // From here CacheOf returns null, so late estimates and tile calls do nothing.
        initialised_ = false;
        x::TabelionIrradianceCaching& first = *caches_.front();
        // A stopped render leaves tiles under way and pending: their records count.
        for (auto& cache : caches_) cache->end_tile();
        // Once, through the first cache, does for all threads: their ended tiles wait in the one
        // shared store of level 0.
        first.settle_tiles();
        for (std::size_t i = 1; i < caches_.size(); ++i) first.add_statistics(*caches_[i]);
        bool ok = true;
        for (auto& cache : caches_) ok = cache->finish_render() && ok;
        return ok;
    }

    // Passed on to the secondary estimator, which the first cache answers for because setup_from
    // gives the others the same one. Without one the answer is true.
    bool Stop() override {
        std::lock_guard<std::mutex> hold(caches_mutex_);
        Oxel::IrradianceEstimator* secondary = caches_.empty() ? nullptr : caches_.front()->secondary_estimator();
        return secondary ? secondary->Stop() : true;
    }

    // Progress is that of the secondary estimator. Without one the result is 0 and the status is
    // left as it was.
    float GetProgress(x::string* status) override {
        std::lock_guard<std::mutex> hold(caches_mutex_);
        Oxel::IrradianceEstimator* secondary = caches_.empty() ? nullptr : caches_.front()->secondary_estimator();
        return secondary ? secondary->GetProgress(status) : 0;
    }

    bool IsInitialized() const override { return initialised_; }

    // Despite its name this gives the light the surface reflects diffusely: the irradiance at the
    // hit, times the diffuse reflectance, over pi. It returns false, with out untouched, when the
    // thread has no cache or the material no diffuse reflectance.
    bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int flags,
                            x::random* generator, int thread) override {
        x::TabelionIrradianceCaching* cache = CacheOf(thread);
        if (!cache) return false;
        const Oxel::Model& model = hit.model ? *hit.model : *x::default_instance<Oxel::Model>::get();
        const x::material& material = *model.GetMaterial()->GetBrdf();
        const x::vec3 view =
            hit.shading.shading_frame.inverse_vector(viewpoint - hit.shading.geometric_frame.origin);
        x::shading_color reflectance;
        // Asked before the irradiance, so that a surface without diffuse reflection costs no
        // gathering.
        if (!material.lobe_reflectance(view, hit.shading, reflectance, x::lobe::diffuse)) return false;
        // The caller's generator is used when there is one; otherwise the cache's own, so that
        // threads do not draw from a common one. It is set again on each call because the record
        // keeps the pointer of the call before.
        cache->sampling_record.generator = generator ? generator : &cache->own_generator;
        const x::shading_color e = cache->irradiance_at_hit(viewpoint, hit, (flags & 2) != 0);
        // The factor is 1 / pi: an irradiance of pi on a reflectance of 0.5 gives 0.5.
        out = reflectance * e * 0.31830987f;
        return true;
    }

    // The result is the plain irradiance at the point, with no reflectance and no division by pi.
    // There is no viewer here, so the given normal alone decides which side is lit.
    bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int flags,
                          x::random* generator, int thread) override {
        x::TabelionIrradianceCaching* cache = CacheOf(thread);
        if (!cache) return false;
        cache->sampling_record.generator = generator ? generator : &cache->own_generator;
        out = cache->irradiance_at_point(point, normal, (flags & 2) != 0);
        return true;
    }

    void BeginTile(std::uint64_t key, int thread) override {
        if (x::TabelionIrradianceCaching* cache = CacheOf(thread)) cache->begin_tile(key);
    }

    void EndTile(int thread) override {
        if (x::TabelionIrradianceCaching* cache = CacheOf(thread)) cache->end_tile();
    }

    // Any one cache could settle, as the ended tiles wait in the shared store; thread 0 is used
    // because its cache exists in every render.
    void EndTilePhase() override {
        if (x::TabelionIrradianceCaching* cache = CacheOf(0)) cache->settle_tiles();
    }

    // Ignored during a render, whose caches are already counted out. A count of 0 or less is
    // stored and raised to 1 by Initialize.
    void SetThreadCount(int count) override {
        if (!initialised_) thread_count_ = count;
    }

    // For tests: the caches of the last initialisation.
    const std::vector<std::unique_ptr<x::TabelionIrradianceCaching>>& Caches() const { return caches_; }

private:
    // Reads a switch from a boolean or a number. Other types, strings among them, count as false,
    // so the text "true" switches a parameter off.
    static bool truth(const x::any& v) {
        switch (v.get_type()) {
            case x::value_type::boolean: return v.get_bool();
            case x::value_type::integer: return v.get_integer() != 0;
            case x::value_type::real: return v.get_real() != 0;
            default: return false;
        }
    }
    // The same leniency for reals: an integer is converted, a boolean becomes 1 or 0, and the rest
    // becomes 0.
    static float number(const x::any& v) {
        switch (v.get_type()) {
            case x::value_type::real: return v.get_real();
            case x::value_type::integer: return static_cast<float>(v.get_integer());
            case x::value_type::boolean: return v.get_bool() ? 1.0f : 0.0f;
            default: return 0;
        }
    }

    // Takes a real or one of the names in accuracy_names, so "Medium" stores 0.25. An integer or
    // an unknown name is refused and leaves the old value.
    bool SetAccuracy(const x::any& v) {
        if (initialised_) return false;
        if (v.get_type() == x::value_type::real) {
            accuracy_ = v.get_real();
            return true;
        }
        if (v.get_type() != x::value_type::string) return false;
        for (const AccuracyName& a : accuracy_names)
            if (std::string(v.get_string().c_str()) == a.name) {
                accuracy_ = a.value;
                return true;
            }
        return false;
    }

    Oxel::ValueList SecondaryChoices() {
        Oxel::ValueList choices;
        choices.push_back(x::any(""));
        if (!kernel) return choices;
        for (Oxel::Handle& slot : kernel->GetList(Oxel::Kernel::irradiance_estimators)) {
            // The slot is a reference into the kernel's own list, so an empty slot is filled there
            // for good and not just for this call.
            if (slot.empty()) slot = Oxel::Handle::owning(new Oxel::IrradianceEstimator);
            // The estimator is not offered to itself: as its own secondary it would call itself
            // without end.
            if (slot.get() == this) continue;
            choices.push_back(x::any(slot->GetName()));
        }
        return choices;
    }

    // Gives the cache of a render thread, or null outside a render and for a number without a
    // cache: with 4 caches 0 to 3 are valid, -1 and 4 give null. The estimate and tile methods
    // rely on this check in place of their own.
    x::TabelionIrradianceCaching* CacheOf(int thread) {
        if (!initialised_ || thread < 0 || static_cast<std::size_t>(thread) >= caches_.size()) return nullptr;
        return caches_[static_cast<std::size_t>(thread)].get();
    }

    // Kept and loaded trees are given the boxes of this scene's cube before the
    // render descends them (a loaded tree has none).
    static void PlaceKeptStores(x::TabelionIrradianceCaching& first) {
        // Without a kernel or an environment both corners stay at the origin.
        x::vec3 lo{0, 0, 0}, hi{0, 0, 0};
        if (kernel && !kernel->GetActiveEnvironmentHandle()->empty())
            (*kernel->GetActiveEnvironmentHandle())->GetBoundingBox(lo, hi);
        for (auto& store : first.stores) {
            if (!store) continue;
            x::place_irradiance_tree(store->plain, lo, hi);
            x::place_irradiance_tree(store->gradient, lo, hi);
            // The same smallest node size as for the stores that setup_levels and build_stores
            // make.
            store->plain_minimum_size = store->gradient_minimum_size = 0.005f;
        }
    }

    // Drops the ten characters of the command and two of separator: "Save Cache: room" gives
    // "room.cch". Twelve characters or fewer hold no name and give the default file.
    static std::string CacheFileName(const std::string& command) {
        return command.size() > 12 ? command.substr(12) + ".cch" : std::string("irradiance.cch");
    }

    // Without a lock there is nothing to drop and the answer is true. Clearing must reach every
    // cache, since each holds its own list of the shared stores and one list left over would keep
    // them in use.
    bool ResetCache() {
        if (initialised_) return false;
        if (!locked_) return true;
        locked_ = false;
        for (auto& cache : caches_) {
            cache->kept = false;
            cache->stores.clear();
        }
        return true;
    }

    // Changes only flags, no store, and is therefore accepted during a render as well. Initialize
    // reads locked_ when it decides whether to carry the stores over.
    bool LockCache() {
        if (locked_) return true;
        locked_ = true;
        for (auto& cache : caches_) cache->kept = true;
        return true;
    }

    bool SaveCache(const std::string& file) {
        if (caches_.empty() || initialised_) return false;
        return x::save_irradiance_cache(file, caches_.front()->stores, log());
    }

    // The file is read into a local list first, so a failed load leaves the present stores and the
    // lock as they were. On success every cache gets the loaded stores and the cache is locked,
    // without which the next Initialize would start with new ones.
    bool LoadCache(const std::string& file) {
        if (initialised_) return false;
        x::IrradianceStores loaded;
        if (!x::load_irradiance_cache(file, loaded, log())) return false;
        if (caches_.empty()) {
            std::lock_guard<std::mutex> hold(caches_mutex_);
            // Before the first render there is no cache to hold the stores, so one is made;
            // Initialize later takes them from the front of the list.
            caches_.push_back(std::make_unique<x::TabelionIrradianceCaching>());
        }
        for (auto& cache : caches_) {
            cache->stores = loaded;
            cache->kept = true;
        }
        locked_ = true;
        return true;
    }

    // One cache per render thread, the thread number being the index. The list outlives Finish and
    // is replaced by the next Initialize.
    std::vector<std::unique_ptr<x::TabelionIrradianceCaching>> caches_;
    // Guards changes to the list of caches against Stop and GetProgress, which come
    // from other threads; the render threads read their caches without it.
    mutable std::mutex caches_mutex_;
    std::int32_t thread_count_ = 1;
    // True from Initialize to Finish; parameter setters, SetThreadCount and the commands that
    // touch the stores test it.
    bool initialised_ = false;
    bool locked_ = false;
    std::string secondary_name_;
    bool gradients_ = true;
    bool diagnostics_ = false;
    float accuracy_ = 0.5f;
    // For level 0, setup_level turns 100 rays into a grid of 17 by 6, which is 102 rays.
    std::int32_t gathering_rays_ = 100;
    std::int32_t gathering_depth_ = 1;
    bool ambient_lighting_ = false;
    bool light_sampling_ = false;
    bool secondary_gathering_ = false;
    float secondary_threshold_ = 0.1f;
    std::uint32_t tracing_mask_ = static_cast<std::uint32_t>(-1056);
    std::int32_t tracing_depth_ = 5;
    float radiance_limit_ = 1;
};

}  // namespace

OXEL_MODULE(CDiffuseInterreflection)
