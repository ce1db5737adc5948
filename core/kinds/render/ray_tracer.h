// Oxel::RayTracer: the base class of the ray tracers. It adds to the object the
// operations by which the kernel and the threaded ray tracer drive a render:
// preparing workers, telling how the tracer splits over threads, tracing single
// rays and points, rendering the whole image, one worker's share or a region,
// splatting, and taking the tone-mapping filter. Every operation has a default
// body, so the plain tracer (no module name) is a usable, inert object: the kernel
// renders with it when it has no active ray tracer, and it refuses.
//
// The tone filter a tracer is handed is kept process-wide (ColorCorrection), as
// every tracer of the kernel receives the same one before a render.
#pragma once

#include "core/base/iconnector.h"
#include "core/kinds/render/filter.h"
#include "core/kinds/module/module.h"
#include "core/object/object.h"
#include "core/math/ray.h"
#include "core/color/shadingcolor.h"
#include "core/base/xarray.h"

#include <mutex>

namespace x {
class float_image;
}  // namespace x

namespace Oxel {

class RayTracer : public Object {
public:
    // What GetPassCount answers:
    //   0      the tracer cannot run on several threads (one thread is used);
    //   1      every worker runs RenderThread over the whole image, adding its
    //          passes to the shared image under the image mutex;
    //   2 to 4 that many passes through RenderRegion: workers take tiles of passes
    //          0 to count - 2 in turn, and the last pass runs once over the image.
    enum : int { single_thread_only = 0, whole_image_per_thread = 1 };

    RayTracer() = default;
    RayTracer(const RayTracer&) = default;
    RayTracer& operator=(const RayTracer&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool Finish() override;
    bool Stop() override;
    float GetProgress(x::string* status) override;

    // Ready to render as worker `index` (network workers are numbered from offset).
    virtual bool InitializeThread(int index, int offset);
    // InitializeThread on every entry with its index; an empty entry fails. Every
    // entry is tried; true only when all succeeded.
    virtual bool InitializeThreads(x::array<x::iconnector<RayTracer>>& tracers, int offset);
    virtual bool IsInitialized() const;
    virtual int GetPassCount() const;
    virtual bool TracePoint(int row, int column, x::shading_color& out);
    // The colour carried by one camera ray.
    virtual bool TracePixel(const x::Ray& ray, x::shading_color& out);
    // The colour of a ray with three further components (black unless a tracer
    // splits its result).
    virtual bool TracePixelSplit(const x::Ray& ray, x::shading_color& out, x::shading_color& second,
                                 x::shading_color& third, x::shading_color& fourth);
    virtual bool Render(x::float_image& image);
    virtual bool RenderThread(x::float_image& image, std::mutex& image_mutex);
    // Right and bottom are exclusive.
    virtual bool RenderRegion(x::float_image& image, int left, int top, int right, int bottom, int pass);
    virtual void Splat(int row, int column, const x::shading_color& colour);
    // How many of the first region passes fill a cache that their tiles all read (an
    // irradiance cache's precomputation and ray-tracing passes): a threaded render
    // hands their tiles out in phases of tiles that are not neighbours, and calls
    // EndTilePhase between phases, when no tile is under way.
    virtual int PhasedTilePasses() const;
    virtual void EndTilePhase();
    // Installs the filter as the engine's tone filter (ColorCorrection) and takes
    // its reverse-correction settings. Always true.
    virtual bool SetFilter(const x::iconnector<Filter>& filter);
};

// The tone filter the kernel handed to its ray tracers and what follows from it.
// Written before a render on the preparing thread, only read while it runs.
struct ColorCorrection {
    x::iconnector<Filter> filter;
    bool correction_on = false;
    float reverse_gamma = 1;
    float hook_exponent = 1;
    float exposure_scale = 1;

    // The one set of the process.
    static ColorCorrection& global();
};

// The colour as the installed tone filter maps it (unchanged without a filter): the
// pixel mapping tracers hand to the image saving.
x::shading_color MapThroughInstalledFilter(const x::shading_color& colour);
// The grey input level the installed tone filter maps to an average of 1 (within
// 0.0002): the level climbs by 1 until the output passes white, then halves its step
// at every change of direction; at most 100000 evaluations. 1 without a filter.
float FindFilterWhiteLevel();

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::RayTracer)
