// Oxel::Kernel: the root object of the engine. It holds ten lists of modules, one
// active entry per list, the log its warnings go to and the module registry.
// Everything else is reached from it by path: "./Scenes/Room/Models/Active",
// "./Ray Tracers/Standard Ray Tracer/..."; scripts, the scene reader and the
// dialogs configure the engine only through its children, parameters and commands.
//
// The lists are stored in one order (List below: Interfaces, Ray Tracers, ...,
// Libraries) and shown everywhere - children, parameters, commands - in another:
// Interfaces, Modellers, Image Handlers, Ray Tracers, Irradiance Estimators, Direct
// Light Estimators, Environments, Filters, Scenes, Libraries.
//
// Modules are shared, never copied: a kernel copy holds the same handles (the
// copy's lists are its own), and modules live as long as any handle holds them.
// An empty slot reads as the shared default instance of its list's class.
//
// The kernel takes no lock: one thread at a time uses a kernel.
#pragma once

#include "core/image/bitmapinfo.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/shading/hit/hitrecord.h"
#include "core/image/image.h"
#include "core/kinds/io/image_handler.h"
#include "core/base/log.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/all.h"
#include "core/object/parameters.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/color/shadingcolor.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_list.h"
#include "engine/registry/process.h"

#include <atomic>
#include <cstdint>

namespace x {
class random;
}

namespace Oxel {

class Scene;
class GlobalSettings;
class RenderSettings;

class Kernel : public Declared<Kernel, Object> {
public:
    // The lists in storage order.
    enum List : int {
        interfaces,
        ray_tracers,
        irradiance_estimators,
        direct_light_estimators,
        filters,
        environments,
        image_handlers,
        modellers,
        scenes,
        libraries,
        list_count
    };
    // The lists in the order they are shown.
    static const List display_order[list_count];

    Kernel() = default;
    // Shares both handles (engine start-up passes GlobalLinker and GlobalLog).
    Kernel(const x::iconnector<Linker>& linker, const x::iconnector<x::Log>& log);
    // A copy shares the log, the registry, every module and the active entries;
    // adding or removing entries in one leaves the other's lists alone.
    Kernel(const Kernel&) = default;
    Kernel& operator=(const Kernel&) = default;
    // Releases the active handles (Libraries first), then the lists (Libraries
    // first), then the registry and the log: members are declared in reverse. The
    // modules that were handed this kernel forget it first.
    ~Kernel() override;

    // --- identity ---
    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // "2.0.19 Linux 64bit": engine version, platform, word size of this build.
    x::string GetModuleVersion() const override;

    // Releases what removed entries left behind the lists' ends and compacts every
    // scene and library (an empty slot first receives a new default one).
    void Compact() override;

    // --- children: the ten lists as one sequence in display order ---
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    // "./" + list word + "/" + the entry's name; "" past the end.
    x::string GetChildName(unsigned index) const override;
    // Appends to the first list whose prefix ("./Ray Tracers/") begins the path; the
    // rest of the path is not used. The module must have the list's type. A list
    // without an active entry makes its first entry active.
    bool SetChild(const x::string& path, const Handle& child, int type_filter) override;

    // --- commands: the list commands ---
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    // --- parameters (declared in kernel.cpp) ---
    static const ParameterTable<Kernel>& Parameters();

    // --- lists and active modules ---
    static const char* ListWord(List list);  // "Ray Tracers"
    static x::string ListPrefix(List list);  // "./Ray Tracers/"
    static int ListType(List list);          // the type code its entries report
    // What an empty slot or active handle of the list reads as.
    static const Object* ListDefault(List list);

    x::array<Handle>& GetList(List list) { return lists_[list]; }
    const x::array<Handle>& GetList(List list) const { return lists_[list]; }
    // The active handle as a plain object handle (another reference to it).
    Handle GetActive(List list) const;
    // Replaces the active handle; with verbose logging on, logs the change (except
    // for filters). Always true.
    bool SetActive(List list, const Handle& module);
    // The first entry becomes active when the list has entries and no active one.
    void ActivateFirstIfNone(List list);

    // The active accessors: each writes its warning line ("Warning: Active scene is
    // null\n") while the handle is empty, then returns its address.
    x::iconnector<Scene>* GetActiveSceneHandle();
    x::iconnector<RayTracer>* GetActiveRayTracerHandle();
    x::iconnector<IrradianceEstimator>* GetActiveIrradianceEstimatorHandle();
    x::iconnector<DirectLightEstimator>* GetActiveDirectLightEstimatorHandle();
    x::iconnector<Environment>* GetActiveEnvironmentHandle();
    x::iconnector<Modeller>* GetActiveModellerHandle();
    x::iconnector<MaterialLibrary>* GetActiveMaterialLibraryHandle();
    // The lists without an accessor are read directly.
    x::iconnector<Interface>& ActiveInterface() { return active_interface_; }
    x::iconnector<ImageHandler>& ActiveImageHandler() { return active_image_handler_; }
    x::iconnector<Filter>& ActiveFilter() { return active_filter_; }
    // Read without the accessors' warning and without copying a handle, so render
    // threads may ask: what they read does not change while a render runs.
    const x::iconnector<Scene>& ActiveScene() const { return active_scene_; }
    const x::iconnector<DirectLightEstimator>& ActiveDirectLightEstimator() const {
        return active_direct_light_estimator_;
    }
    // Counts the renders begun (Render, PrepareRender), for notices given once per render.
    std::uint32_t RenderSerial() const { return render_serial_; }

    bool SetActiveScene(const x::iconnector<Scene>& scene);
    bool SetActiveModeller(const x::iconnector<Modeller>& modeller);
    bool SetActiveRayTracer(const x::iconnector<RayTracer>& tracer);
    bool SetActiveEnvironment(const x::iconnector<Environment>& environment);
    bool SetActiveMaterialLibrary(const x::iconnector<MaterialLibrary>& library);

    // Appends a scene; the first scene becomes active when none is.
    bool AddScene(const x::iconnector<Scene>& scene);
    // Erases entry i in place (its active handle cleared first); false past the end.
    bool RemoveScene(unsigned index);

    // --- log and registry ---
    x::iconnector<x::Log>& GetLogHandle() { return log_; }
    x::iconnector<Linker>& GetLinkerHandle() { return linker_; }
    // The log for writing: an empty handle first receives a log that discards.
    x::Log& GetLog();
    // The registry for reading: the shared empty registry while the handle is empty.
    const Linker& GetLinker() const { return *linker_.get(); }
    // Makes the handle both this kernel's log and GlobalLog.
    void SetLog(const x::iconnector<x::Log>& log);

    bool GetMipMapping() const { return mip_mapping_; }
    void SetMipMapping(bool on) { mip_mapping_ = on; }

    // --- start-up ---
    // A new object from this kernel's registry (an empty registry is put into an
    // empty handle first); null when it makes none. The caller owns it.
    Object* NewModule(int index);
    // Installs, from the registry in index order, the first environment, ray tracer
    // and direct light estimator when their lists are empty, and every image
    // handler, modeller and interface; then makes the first entry of seven lists
    // active.
    void SetDefaultModules();

    // --- loading and saving (engine/kernel_files.cpp) ---
    // Root types a file may hold, as the modellers report them.
    enum FileRoot : int {
        root_scene = type_scene,
        root_kernel = type_kernel,
        root_render_settings = type_render_settings,
        root_material_library = type_material_library,
    };
    // Loads through the first modeller, in list order, that reads the file and
    // succeeds; each modeller tried becomes the active one. The file's root type
    // decides what changes: a scene replaces the active scene and ends the scene
    // list; a kernel replaces the render lists and the scenes (never the modellers,
    // image handlers, interfaces or libraries); render settings replace the render
    // lists; a material library joins the libraries, active. A failed attempt puts
    // everything back before the next modeller is tried. The modeller's position
    // goes to `index`, -1 when none succeeded.
    bool Load(const x::string& file, int* index = nullptr);
    // What Save writes.
    enum SaveMode : unsigned { save_kernel = 0, save_scene = 1, save_render_settings = 2 };
    // Saves through the first modeller that accepts the file name; no other is
    // tried after it, whatever it answers. An existing file without write
    // permission is refused. The material libraries are taken out of
    // the kernel while it is written and put back afterwards. The modeller's
    // position goes to `index`.
    bool Save(const x::string& file, unsigned mode, int* index = nullptr);
    // Saves the kernel (or `content`, a copy of it made by CopyForSaving), then
    // copies every bitmap file the writer used into the file's folder, never over a
    // file already there. The bitmaps are those of this kernel's active scene, which
    // the writer marks. The names of the bitmaps that could not be copied, and of
    // those whose name a different file already has there, are appended to
    // `failed`, one a line. The modeller's position goes to `index`.
    bool SaveWithBitmaps(const x::string& file, bool create_directory, x::string* failed = nullptr,
                         int* index = nullptr, Kernel* content = nullptr);
    // What a save writes while a render runs on this kernel, taken before the render
    // starts: the render's own state changes the modules it renders with (a tracer
    // lowers its sample counts for a pass, replaces its generator), and it counts
    // their references without atomics. The copy holds, in their places and under
    // their names, a copy of every interface, render module and image handler as it
    // stands now (a module that makes no copy is referred to in place, by a handle of
    // the copy's own), and for every scene a new scene on the same objects, without
    // the entries holding `left_out` (a light added for one render). Modellers,
    // libraries, log and registry are shared. Writing it takes no reference to
    // anything the render holds; it must be let go only once the render has ended.
    Kernel CopyForSaving(const Object* left_out = nullptr) const;

    // --- merge (engine/kernel_merge.cpp) ---
    // What happens to the models, lights or cameras of the current scene and of
    // the loaded one; render and global settings take only the first two.
    enum MergePolicy : std::uint32_t {
        merge_keep_current = 0,
        merge_replace_with_new = 1,
        merge_add = 2,
        merge_collision_keep = 3,
        merge_collision_replace = 4,
        merge_collision_replace_geometry = 5,  // mesh, or position for lights and cameras
        merge_collision_replace_look = 6,      // material, emitter or lens
        merge_policy_count = 7,
    };
    // Joins the scene this kernel just loaded (its active scene) with the
    // snapshot's active scene under the five policies, and with policy 0 for the
    // render settings takes the snapshot's render modules back. What the merged
    // scene gives up goes to the snapshot's. Every valid policy is applied; the
    // answer is false when any is out of range.
    bool Merge(Kernel& snapshot, std::uint32_t models, std::uint32_t lights, std::uint32_t cameras,
               std::uint32_t render_settings, std::uint32_t global_settings);

    // --- rendering for the application (engine/kernel_commands.cpp) ---
    // Called once a render has ended, whatever its result, on the rendering thread.
    using RenderCallback = void (*)(void* argument);
    // Renders into RenderImage as the command "Render" does, then calls the
    // callback (when there is one) with the argument; answers the render's result.
    // The command language has no form of this: a script must not name code to run.
    bool RenderWithCallback(RenderCallback callback, void* argument);

    // --- bitmap cache (engine/kernel_bitmaps.cpp) ---
    // The images of one bitmap, shared with the cache entry; the flag stays false.
    struct BitmapRecord {
        x::iconnector<ColorPyramid> color;
        x::iconnector<AlphaPyramid> alpha;
        x::iconnector<x::float_bitmap> float_bitmap;
        bool flag = false;
    };
    // The active scene's cached images of the bitmap name, loaded through the image
    // handlers on the first request (a scene is provided when none is active). A
    // name that no handler reads is remembered with empty images and not tried
    // again. The mipmap switch: -1 follows "Mip Mapping", 0 builds no pyramid, any
    // other value builds one.
    BitmapRecord RetrieveBitmap(const x::string& name, int mipmap = -1);
    // The files a bitmap name may stand for, in the order they are tried: below the
    // scene directory, the name itself, its leaf, and the name re-mapped from the
    // directory the scene file recorded to the one it was loaded from.
    static StringList BitmapPathCandidates(const x::string& name);
    // The first candidate that exists; empty when none does.
    static x::string ResolveBitmapPath(const x::string& name);
    // The loaders: the image handlers are asked in list order (an empty slot first
    // receives a default handler, which refuses) and the first that reads the file
    // wins; then the pyramid levels, averages and maxima. False when none reads it.
    bool LoadBitmap(const x::string& file, ColorPyramid& pyramid, int mipmap);
    bool LoadBitmapWithAlpha(const x::string& file, ColorPyramid& colour, AlphaPyramid& alpha, int mipmap);
    bool LoadHighDynamicRangeImage(const x::string& file, x::float_bitmap& bitmap);
    bool IsHighDynamicRangeFile(const x::string& file) const;
    // The active scene's bitmaps without an image, one name a line.
    x::string GetMissingBitmaps() const;
    // Drops from every scene's and library's bitmap list the entries whose images
    // nobody else holds; answers how many went. The order of the rest may change.
    unsigned PurgeUnusedBitmaps();
    // Appends copies of every library's bitmap entries (images shared) to the list.
    void CollectLibraryBitmaps(x::array<BitmapInfo>& list);

    // --- filters, colour hooks and render settings (engine/kernel_render.cpp) ---
    // Runs one stage of the filters in list order: stage 1 the steps before the
    // render, any other stage the step on the image of every filter whose mask
    // shares a bit with it. The first failing step ends the walk with false.
    bool ApplyFilters(x::float_image& image, int stage);
    // Hands the first filter (none for an empty list) to every ray tracer; true when
    // every tracer took it. An empty tracer slot first receives a plain tracer.
    bool PassFilterToRayTracers();
    // Installs the colour hook in the material and emittance classes of the engine
    // and of every registered module.
    void SetColorHooks(ColorHookCallback callback, float value);
    // A snapshot of the five render lists and their actives (modules shared), with
    // default global settings when there is an active scene.
    x::iconnector<RenderSettings> GetRenderSettings();
    // Adopts the five lists and actives; answers the active scene's global settings
    // (created when it has none), or an empty handle without an active scene.
    x::iconnector<GlobalSettings> SetRenderSettings(const RenderSettings& settings);
    // Loads a render-settings file through the first modeller that reads it as one
    // and adopts it; the modeller's position (-1 for none) goes to `index`.
    bool LoadRenderSettings(const x::string& file, int* index);

    // --- rendering and image saving (engine/kernel_render.cpp) ---
    // The filters' steps before rendering, then the filter hand-over.
    bool PrepareRender();
    // Prepares, renders with the active ray tracer (a plain one, with a warning,
    // when there is none) and runs the filters' steps on the image. Without
    // `mapPixels` the filters that only map colours (a tone curve) leave the finished
    // image as rendered: for a caller that maps every pixel itself whenever it shows
    // or saves the image, which would otherwise map it twice.
    bool Render(x::float_image& target, bool mapPixels = true);
    // Offers the image to the image handlers in list order; the first that writes
    // it ends the search.
    bool SaveImage(const x::string& file, const x::float_image& image, PixelCallback callback,
                   std::int32_t reduction);
    bool SaveBitmap(const x::string& file, const x::image<x::rgb8>& image);

    // --- threaded render set-up (engine/kernel/kernel_threaded_setup.cpp) ---
    // Rebuilds "./Ray Tracers/" as copies "#0", "#1", ... of the base tracer (the
    // active one, or the first plain entry behind an active "Threaded Ray Tracer"),
    // followed by a "Threaded Ray Tracer" that drives them, made active. A count of 0
    // means one per processor, -1 the current count; any other count is kept within
    // 1 .. GetMaxRenderThreads(). With networking, port 0 asks for none, a port with
    // an empty host for a server, with a host for a client. `irradiance` replaces an
    // "Irradiance Precomputation" of -1 in the copies (-1: no replacement). A base
    // tracer that cannot be split, or workers that cannot be gathered, leave the base
    // tracer rendering alone. False without an active tracer, without a base tracer
    // or without the threaded module; the kernel is then unchanged.
    bool ConfigureThreadedRayTracer(int thread_count, bool networking, int port, const x::string& host,
                                    int irradiance);

    // The rebuilding step both the batch set-up above and the render dialog take,
    // once the base tracer and the count are known: the copies, the threaded
    // tracer (a clone of the active one when that is threaded), its network
    // parameters and its "Fill". The log line ends in `unchangedLine` when the
    // network was left as it was or its parameters were refused; `overrideLine` is
    // logged when an "Irradiance Precomputation" of -1 is replaced.
    struct ThreadedSetup {
        enum Networking { unchanged, none, server, client };
        x::iconnector<RayTracer> base;
        int threads = 1;
        Networking networking = unchanged;
        int port = 0;
        x::string host;
        int irradiance = -1;
        const char* overrideLine = "";
        const char* unchangedLine = "";
    };
    enum ThreadedSetupResult { threaded_running, threaded_single, threaded_module_missing };
    // threaded_single: "Fill" failed and the base tracer renders alone;
    // threaded_module_missing: no threaded tracer could be made, nothing changed.
    ThreadedSetupResult BuildThreadedRayTracer(const ThreadedSetup& setup);

    // --- developer tools (engine/kernel/kernel_manual.cpp, kernel_benchmarks.cpp) ---
    // Writes an HTML page documenting every module the registry can create, by
    // asking a fresh instance of each for its commands and parameters. Every text a
    // module gives is escaped. The page is written whole under a temporary name and
    // then put in place: false, and nothing written, when that fails anywhere.
    bool WriteModulesManual(const x::string& file);
    // Times three inner loops of a render on the active scene through the active
    // environment. Each non-null count holds the samples on entry (truncated) and
    // the seconds taken on return (millisecond precision); a benchmark that cannot
    // run (no model, no bitmap) leaves its count. False, the counts untouched, without
    // an active scene or environment, when either cannot be prepared, or while a
    // render runs (the environment is prepared and then finished here). Each call
    // draws from a generator of its own seeded with 5489.
    struct BenchmarkResults {
        std::uint32_t samples[3] = {0, 0, 0};  // intersections, positions, bitmaps
        bool ran[3] = {false, false, false};
        std::uint32_t hits = 0;  // of the intersections
    };
    bool RunBenchmarks(float* intersections, float* positions, float* bitmaps, BenchmarkResults* results = nullptr);
    // Random segments between points of the box through the environment; `hits`
    // counts those that hit. Always true.
    bool BenchmarkIntersections(Environment& environment, const x::vec3& min, const x::vec3& max,
                                std::uint32_t samples, std::uint32_t& hits, float& seconds, x::random& generator);
    // Surface points of the environment's models as light sampling sets them up;
    // false without models.
    bool BenchmarkPositionSampling(Environment& environment, std::uint32_t samples, float& seconds,
                                   x::random& generator);
    // Filtered colour lookups in the active scene's bitmaps; false without bitmaps.
    bool BenchmarkBitmapSampling(std::uint32_t samples, float& seconds, x::random& generator);
    // Renders running through Render: the benchmarks must not finish an environment
    // they use.
    int RendersRunning() const { return renders_running_.count.load(); }

private:
    // The image handler of slot i, an empty slot first filled with a default one;
    // the handle keeps it alive while it works.
    x::iconnector<ImageHandler> image_handler_at(std::size_t i);
    // Makes sure there is an active scene, as the bitmap cache needs one.
    void provide_active_scene();
    // The file and render commands; false when the text is none of them, the
    // command's answer in `result` otherwise.
    bool file_command(const x::string& command, bool& result);
    // "Merge ": the file and up to five policies, loaded into a snapshot's kernel.
    bool merge_command(const x::string& arguments);
    // One root type of Load, read by one modeller; each undoes itself on failure.
    bool load_scene(Modeller& modeller, const x::string& file);
    bool load_kernel(Modeller& modeller, const x::string& file);
    bool load_render_settings(Modeller& modeller, const x::string& file);
    bool load_library(Modeller& modeller, const x::string& file);

    // Calls f on the typed active handle of a list.
    template <class F>
    decltype(auto) with_active(List list, F&& f);
    template <class F>
    decltype(auto) with_active(List list, F&& f) const;
    // Calls f on the list as a ModuleList over its typed active handle.
    template <class F>
    decltype(auto) with_list(List list, F&& f) const;

    x::connector_block* active_block(List list) const;
    // SetActive without its log line.
    void activate(List list, const Handle& module);
    void warn_if_empty(List list, const char* warning);
    void log_active_change(List list);
    // Position in the child sequence -> list and index; false past the end.
    bool locate(unsigned child, List& list, std::size_t& index) const;
    bool list_command(List list, const x::string& rest);
    // "Bitmap Info List": provides an active scene, then its bitmap list.
    bool read_bitmap_list(x::any& value);
    static Parameter<Kernel> active_parameter(List list);

    // Declared in reverse order of release.
    // A count that a kernel copy does not take over: renders run on the kernel that
    // started them.
    struct RenderCount {
        std::atomic<int> count{0};
        RenderCount() = default;
        RenderCount(const RenderCount&) {}
        RenderCount& operator=(const RenderCount&) { return *this; }
    };

    x::iconnector<x::Log> log_;
    x::iconnector<Linker> linker_;
    bool mip_mapping_ = true;
    std::uint32_t render_serial_ = 0;
    x::array<Handle> lists_[list_count];
    x::iconnector<Interface> active_interface_;
    x::iconnector<RayTracer> active_ray_tracer_;
    x::iconnector<IrradianceEstimator> active_irradiance_estimator_;
    x::iconnector<DirectLightEstimator> active_direct_light_estimator_;
    x::iconnector<Filter> active_filter_;
    x::iconnector<Environment> active_environment_;
    x::iconnector<ImageHandler> active_image_handler_;
    x::iconnector<Modeller> active_modeller_;
    x::iconnector<Scene> active_scene_;
    x::iconnector<MaterialLibrary> active_library_;
    RenderCount renders_running_;
};

// The filter walk of Kernel::ApplyFilters over a list of filter handles.
// Without `mapPixels` the pixel-mapping filters' steps on the image are skipped.
bool ApplyFilterList(x::float_image& image, const x::array<Handle>& filters, int stage, bool mapPixels = true);

}  // namespace Oxel
