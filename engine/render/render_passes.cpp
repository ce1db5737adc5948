/*
 * Runs the passes of a render over an image: optional precomputation, ray tracing in one of three
 * orders, antialiasing, and a last step that hands over the film or drops the buffers.
 * RenderOnOneThread takes the whole image through the passes, RenderPassOverRegion does one pass
 * of one region, and RenderWorkerShare adds a worker's progressive samples to a shared image. They
 * reach the pixels through TraceRegion, and AntialiasRegion refines what that left. Regions share
 * the process-wide PassBuffers under their locks. The pixel loops ask KeepGoing as they go; a stop
 * ends a pass without making its result false.
 */
#include "engine/render/render_passes.h"

#include "engine/render/image_film.h"
#include "engine/render/refinement_3x3.h"

#include <algorithm>

namespace Oxel {

// --- progress line ---

ProgressLine::ProgressLine(x::Log* log, const char* head) : log_(log), start_(std::time(nullptr)) {
    if (log_) log_->write(head);
}

ProgressLine::ProgressLine(x::Log* log, const char* head, unsigned number, const char* tail)
    : log_(log), start_(std::time(nullptr)) {
    if (log_) log_->write(head).write(number).write(tail);
}

// The bar is 40 characters long, so progress 0.5 gives 20. Zero, negative and NaN progress give
// none, and anything above 1 is cut to a full bar.
void ProgressLine::extend(float progress) {
    extend_to(progress > 0 ? static_cast<unsigned>(std::min(progress, 1.0f) * 40) : 0);
}

// Adds what is lacking up to the given length and never takes characters back, so a smaller value
// after a larger one writes nothing. Every eighth character is a "|", which makes a full line five
// groups of seven "o" and a "|".
void ProgressLine::extend_to(unsigned characters) {
    if (!log_) return;
    for (unsigned n = std::min(characters, 40u); written_ < n; ++written_) log_->write(written_ % 8 == 7 ? "|" : "o");
}

// A clock set back during the pass gives 0 rather than a huge unsigned number.
unsigned ProgressLine::seconds() const {
    std::time_t now = std::time(nullptr);
    return now > start_ ? static_cast<unsigned>(now - start_) : 0;
}

void ProgressLine::end() {
    if (log_) log_->write(" (").write(seconds()).write(" seconds)\n");
}

// Answers whether tracing goes on, and serves a waiting stop callback on the way. The thread whose
// exchange takes the callback runs it; threads that ask meanwhile find none and get false, as
// tracing is still off. The render resumes after the callback unless stop() took the hold.
bool PassControl::keep_going() {
    if (is_tracing()) return true;
    StopCallback pending = callback.exchange(nullptr);
    if (!pending) return false;
    // The exchange above already orders this load after the store in stop_with_callback, so
    // relaxed is enough.
    pending(callback_data.load(std::memory_order_relaxed));
    // Tracing is set before the hold is taken back, so that a stop at any moment in
    // between either finds the hold or clears the flag again.
    tracing = true;
    if (holding.exchange(false)) return true;
    tracing = false;
    return false;
}

// True when this call ended something: a running trace, or a render held for its callback. Taking
// the hold makes keep_going turn tracing off again and answer false once the callback has
// returned.
bool PassControl::stop() {
    if (tracing.exchange(false)) return true;
    return holding.exchange(false);
}

// The order of the stores matters: the data before the callback that uses it, and tracing cleared
// last, so that a thread which sees tracing off finds the callback and the hold in place.
bool PassControl::stop_with_callback(StopCallback c, std::intptr_t data) {
    if (!is_tracing()) return false;
    callback_data = data;
    callback = c;
    holding = true;
    tracing = false;
    return true;
}

// Cuts the region's end to the image, in the caller's variables, and leaves its start alone. False
// means there is nothing to do: an empty or reversed region, a start beyond the image, or an image
// without pixels.
bool ClipRegion(const x::float_image& image, std::uint32_t& x0, std::uint32_t& y0, std::uint32_t& x1,
                std::uint32_t& y1) {
    x1 = std::min(x1, image.columns());
    y1 = std::min(y1, image.rows());
    return x0 < x1 && y0 < y1 && image.has_pixels();
}

// Adds the tracer's queued colours to the image in one go, so the mutex is taken once per batch
// and not once per sample. Colours are summed, not averaged; the number of passes behind the sums
// goes into the image's shared weight, which progressive() raises.
void FlushSplats(PassTracer& tracer, x::float_image& image, std::mutex& image_mutex) {
    {
        std::lock_guard<std::mutex> hold(image_mutex);
        for (const PendingSplat& s : tracer.pending_splats) {
            // Splats carry signed positions and may fall outside the image; those are skipped, and
            // the clear below removes them with the rest.
            if (s.row < 0 || s.column < 0 || std::uint32_t(s.row) >= image.rows() ||
                std::uint32_t(s.column) >= image.columns())
                continue;
            x::rgbf& p = image.at(std::uint32_t(s.column), std::uint32_t(s.row));
            x::float_image::store(p, {p.r + s.colour.r, p.g + s.colour.g, p.b + s.colour.b});
        }
    }
    tracer.pending_splats.clear();
}

namespace {

void set_pixel(x::float_image& image, std::uint32_t x, std::uint32_t y, const x::shading_color& c) {
    x::float_image::store(image.at(x, y), {c.r, c.g, c.b});
}

// What every pass keeps while it runs over one region.
struct Pass {
    // Width and height are the smaller of settings and image, so loops bounded by them stay inside
    // both.
    Pass(PassTracer& t, x::float_image& i, bool log)
        : tracer(t), image(i), camera(t.PassCamera()), environment(t.PassEnvironment()), log(log ? &t.PassLog() : nullptr),
          width(std::min(t.settings.width, i.columns())), height(std::min(t.settings.height, i.rows())) {}

    // A pixel's shading threw: the first ten of the pass are counted and, on a
    // logged pass, reported.
    void caught(const char* what, std::uint32_t x, std::uint32_t y) {
        // The result turns false for every exception, counted or not, and nothing sets it back:
        // one failed pixel makes the pass answer false although the pass goes on with the next
        // pixel.
        result = false;
        if (exceptions >= 10) return;
        ++exceptions;
        if (log)
            log->write("Warning: Exception caught during ").write(what).write(" of pixel (").write(unsigned(x))
                .write(",").write(unsigned(y)).write(").\n");
    }
    void set_progress(float value) { tracer.SetProgress(value); }

    PassTracer& tracer;
    x::float_image& image;
    Camera& camera;
    Environment& environment;
    x::Log* log;
    std::uint32_t width, height;
    unsigned lens_samples = 1;
    bool result = true;
    unsigned exceptions = 0;
};

// --- ray tracing ---

struct TracePass : Pass {
    using Pass::Pass;

    // Traces one pixel; false when it threw.
    bool trace(std::uint32_t x, std::uint32_t y, x::shading_color& colour) {
        // Caught per pixel, so that a failure costs its own pixel and not the pass. After a throw,
        // colour still holds what an earlier pixel left there, hence the callers store it on true
        // only.
        try {
            colour = tracer.TracePixelPosition(lens_samples, float(x), float(y), camera, environment,
                                               records ? &records->at(x, y).trace : nullptr);
            return true;
        } catch (...) {
            caught("rendering", x, y);
            return false;
        }
    }
    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t size, const x::shading_color& c) {
        // Blocks at the right and bottom edges can hang over the image and are cut there: a block
        // of 4 at column 98 of an image 100 wide fills two columns.
        std::uint32_t xe = std::min(x + size, width), ye = std::min(y + size, height);
        for (std::uint32_t r = y; r < ye; ++r)
            for (std::uint32_t col = x; col < xe; ++col) set_pixel(image, col, r, c);
    }

    bool scanline(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, bool precomputing);
    bool hierarchical(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, int level,
                      bool precomputing);
    bool progressive(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::mutex* mutex);

    PixelRecordArray* records = nullptr;
    float share = 0;  // the weight of one camera sample
};

const char* trace_head(bool precomputing) { return precomputing ? "Precomputation  : |" : "Ray Tracing     : |"; }

// Goes row by row and traces each pixel once. A pixel that threw keeps the colour the image had. A
// stop returns the result so far and leaves the progress line without its closing time.
bool TracePass::scanline(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, bool precomputing) {
    ProgressLine line(log, trace_head(precomputing));
    x::shading_color c;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            if (!tracer.KeepGoing()) return result;
            if (trace(x, y, c)) set_pixel(image, x, y, c);
        }
        if (!tracer.KeepGoing()) return result;
        if (log) {
            set_progress(float(y + 1) / float(height));
            line.extend(float(y + 1) / float(height));
        }
    }
    line.end();
    return result;
}

std::uint32_t power_of_two_at_least(std::uint32_t n) {
    if (n == 0) return 0;
    std::uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Traces a coarse grid and halves its spacing s while s / 2 is above `level`, painting each sample
// as a block so that a rough picture shows early. At level 0 an 8 x 8 region starts with s = 4 and
// 4 samples; going to spacing 2 adds 4 block centres and 8 edge middles, going to 1 adds 16 and
// 32. That makes 64 samples, one for each pixel.
bool TracePass::hierarchical(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, int level,
                             bool precomputing) {
    ProgressLine line(log, trace_head(precomputing));
    const double pixels = double(width) * height;
    std::uint32_t traced = 0;
    x::shading_color c;
    // One step: rows from `first_row` by `row_step`; each row's columns start at
    // column_start(row) and go by `column_step`; blocks of `size`.
    auto step = [&](std::uint32_t first_row, std::uint32_t row_step, auto column_start, std::uint32_t column_step,
                    std::uint32_t size) {
        for (std::uint32_t y = first_row; y < y1; y += row_step) {
            for (std::uint32_t x = column_start(y); x < x1; x += column_step) {
                if (!tracer.KeepGoing()) return false;
                ++traced;
                // A block starts at its own sample and is no larger than the new spacing, so finer
                // blocks replace painted pixels of this region but not traced ones.
                if (trace(x, y, c)) fill(x, y, size, c);
            }
            if (!tracer.KeepGoing()) return false;
            if (log) {
                set_progress(float(traced / pixels));
                line.extend(float(traced / pixels));
            }
        }
        return true;
    };
    std::uint32_t s = std::max(power_of_two_at_least(x1 - x0), power_of_two_at_least(y1 - y0)) / 2;
    // A region of one pixel gives 1 / 2 = 0, and a row step of 0 would never end.
    if (s == 0) s = 1;
    if (!step(y0, s, [&](std::uint32_t) { return x0; }, s, s)) return result;
    for (;;) {
        std::uint32_t d = s / 2;
        // With level 0 this is reached at s = 1, when every pixel is traced; with level 2 an 8 x 8
        // region ends at s = 4 and keeps its blocks of that size.
        if (int(d) <= level) break;
        d = std::max(d, 1u);
        // Centres of the blocks, then the middles of their edges: rows on the block
        // grid take the columns between, the rows between take the grid's columns.
        if (!step(y0 + d, s, [&](std::uint32_t) { return x0 + d; }, s, d)) return result;
        // Counted from y0, so that a tile away from the origin alternates like the first one: even
        // rows start at x0 + d, odd rows at x0.
        auto edge_columns = [&](std::uint32_t y) { return ((y - y0) / d) % 2 ? x0 : x0 + d; };
        if (!step(y0, d, edge_columns, s, d)) return result;
        s = d;
    }
    line.end();
    return result;
}

// Traces the region again and again with one jittered sample per pixel and pass. Without a mutex
// the image is this thread's own: it is cleared and holds a running mean. With one, workers add
// plain sums to a shared image and raise its shared weight by 1 for each of their passes; clearing
// it here would wipe out the work of the others.
bool TracePass::progressive(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                            std::mutex* mutex) {
    if (!mutex)
        for (std::uint32_t r = 0; r < image.rows(); ++r)
            for (std::uint32_t col = 0; col < image.columns(); ++col) x::float_image::store(image.at(col, r), {0, 0, 0});
    // A negative count: passes until the render is stopped.
    const int passes = tracer.settings.max_iterations;
    for (unsigned p = 0; passes < 0 || p < unsigned(passes); ++p) {
        // The counter names the pass before its line is written: a stop asked once
        // the line is there must find it under way.
        if (tracer.settings.thread_index == 0) PassBuffers::global().progressive_pass = p;
        ProgressLine line(log, "Ray Tracing #", p, "  : |");
        float a = 1, b = 0;
        if (mutex) {
            std::lock_guard<std::mutex> hold(*mutex);
            image.set_shared_weight(image.weight + 1.0);
        } else {
            // The shares of the new sample and of the old mean: for p = 3 they are 1/4 and 3/4.
            // For p = 0 the old value counts nothing.
            a = 1.0f / float(p + 1);
            b = float(p) / float(p + 1);
        }
        // A stop that is not immediate lets the pass finish.
        auto stop_now = [&] { return !tracer.KeepGoing() && tracer.StopsImmediately(); };
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) {
                if (stop_now()) return result;
                try {
                    float px = float(x), py = float(y);
                    // px and py go in by address, so SetCurrentPixel comes after the ray and takes
                    // them as the camera left them. The colour is still booked to the whole pixel
                    // (x, y).
                    x::Ray ray = camera.GenerateJitteredRay(&px, &py, &tracer.Generator(), nullptr);
                    tracer.SetCurrentPixel(px, py);
                    float importance = camera.GetImportance(ray.end);
                    // A camera without importance gives the samples no weight rather
                    // than an infinite one.
                    float weight = importance > 0 ? share / importance : 0;
                    x::shading_color c = tracer.TraceCameraRay(ray, environment, nullptr, weight);
                    if (mutex) {
                        tracer.pending_splats.push_back({std::int32_t(y), std::int32_t(x), c});
                        // Full batches go out in mid-pass to keep the list short; 1024 is also the
                        // room that RenderWorkerShare reserves.
                        if (tracer.pending_splats.size() >= 1024) FlushSplats(tracer, image, *mutex);
                    } else {
                        x::rgbf& old = image.at(x, y);
                        x::float_image::store(old, {old.r * b + c.r * a, old.g * b + c.g * a, old.b * b + c.b * a});
                    }
                } catch (...) {
                    caught("rendering", x, y);
                }
            }
            if (stop_now()) return result;
            set_progress(float(y + 1) / float(height));
            line.extend(float(y + 1) / float(height));
        }
        // The rest of the batch goes in before the pass ends, so that the sums in the image catch
        // up with the weight raised at its start.
        if (mutex) FlushSplats(tracer, image, *mutex);
        line.end();
        if (!mutex && !tracer.settings.image_filename.empty())
            tracer.SaveRunningImage(tracer.settings.image_filename, image);
        // A stop callback still waiting is called here, at the pass's end: a stop that
        // came with it ends the render now rather than after one more pass.
        if (!tracer.KeepGoing()) return result;
    }
    return result;
}

// --- antialiasing ---

struct AntialiasPass : Pass {
    // A region that covers the image has no neighbouring region, so `whole` lets shared() answer
    // false at once and spares the pass the lock.
    AntialiasPass(PassTracer& t, x::float_image& i, bool log, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                  std::uint32_t y1)
        : Pass(t, i, log), x0(x0), y0(y0), x1(x1), y1(y1),
          whole(x0 == 0 && y0 == 0 && x1 >= width && y1 >= height) {}

    // Whether a 3x3 treatment of the pixel, or its test, reaches a pixel that a
    // neighbouring region's treatments reach too: the two-pixel ring inside the
    // region's edges, except along the image's edges.
    bool shared(std::uint32_t x, std::uint32_t y) const {
        if (whole) return false;
        // A region of columns 32 to 63 in an image 100 wide shares 32, 33, 62 and 63: the
        // neighbour's treatment of column 31 writes into 32, and so does this region's treatment
        // of 33.
        return (x0 > 0 && x < x0 + 2) || (x1 < width && x + 2 >= x1) || (y0 > 0 && y < y0 + 2) ||
               (y1 < height && y + 2 >= y1);
    }
    bool aliased(std::uint32_t x, std::uint32_t y);
    // The test, under the lock where neighbours' treatments reach (the tracing of a
    // treatment runs outside it).
    bool aliased_now(std::uint32_t x, std::uint32_t y) {
        // An empty unique_lock owns nothing, so inner pixels cost no locking. The lock ends with
        // the return, before treat() starts to trace.
        std::unique_lock<std::mutex> hold;
        if (shared(x, y)) hold = std::unique_lock<std::mutex>(buffers.antialiasing_lock);
        return aliased(x, y);
    }
    void treat(std::uint32_t x, std::uint32_t y, bool jitter);
    bool extra(ProgressLine& line, unsigned& rays);
    bool iterative(unsigned& iterations);

    std::uint32_t x0, y0, x1, y1;
    bool whole;
    PassBuffers& buffers = PassBuffers::global();
};

bool AntialiasPass::aliased(std::uint32_t x, std::uint32_t y) {
    return AliasedAgainstNeighbours(image, x, y, width, height, [this](const x::rgbf& p, const x::rgbf& q) {
        return tracer.ColorsDiffer(x::shading_color(p.r, p.g, p.b), x::shading_color(q.r, q.g, q.b));
    });
}

// All samples are traced before the image is touched. A throw from the tracer therefore leaves the
// pixel and its weight as they were, and the lock is held for the blending alone.
void AntialiasPass::treat(std::uint32_t x, std::uint32_t y, bool jitter) {
    Refinement3x3 r;
    r.Place(float(x), float(y), jitter, &tracer.Generator());
    for (int k = 1; k <= 8; ++k)
        r.colour[k] = tracer.TracePixelPosition(lens_samples, r.sample_x[k], r.sample_y[k], camera, environment,
                                                nullptr);
    if (jitter)
        r.colour[0] = tracer.TracePixelPosition(lens_samples, r.sample_x[0], r.sample_y[0], camera, environment,
                                                nullptr);
    std::unique_lock<std::mutex> hold;
    if (shared(x, y)) hold = std::unique_lock<std::mutex>(buffers.antialiasing_lock);
    r.Spread(image, buffers.weights, x, y, width, height);
}

// One sweep that changes the image as it goes, so a later pixel is compared with neighbours that
// may already be refined. False means stopped; failed pixels show in `result` instead.
bool AntialiasPass::extra(ProgressLine& line, unsigned& rays) {
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            if (!tracer.KeepGoing()) return false;
            try {
                if (aliased_now(x, y)) {
                    treat(x, y, false);
                    rays += 9;
                }
            } catch (...) {
                caught("1st antialiasing", x, y);
            }
            if (!tracer.KeepGoing()) return false;
        }
        if (log) {
            set_progress(float(y + 1) / float(height));
            line.extend(float(y + 1) / float(height));
        }
    }
    return true;
}

// Sweeps over the region until a sweep counts no pixel. With a limit of 3 and counts that start at
// 0, three sweeps raise the counts to 3, and the fourth skips the pixels and ends the loop. A
// pixel that throws isn't counted and is tried again in the next sweep, but it doesn't keep the
// loop going by itself.
bool AntialiasPass::iterative(unsigned& iterations) {
    // A negative count: iterations until the render is stopped.
    const int limit = tracer.settings.max_iterations;
    for (unsigned k = 1;; ++k) {
        ++iterations;
        tracer.SetPhase(6);
        set_progress(0);
        ProgressLine line(log, "Antialiasing ", k, "+ : |");
        bool changed = false;
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = x0; x < x1; ++x) {
                std::uint32_t& count = buffers.counts.at(x, y);
                if (limit >= 0 && count >= unsigned(limit)) continue;
                if (!tracer.KeepGoing()) return false;
                try {
                    // The count goes up whether or not the pixel was refined, so the fixed pattern
                    // belongs to a pixel's first counted sweep and jitter to the later ones.
                    if (aliased_now(x, y)) treat(x, y, count > 0);
                    ++count;
                    changed = true;
                } catch (...) {
                    caught("iterative antialiasing", x, y);
                }
                if (!tracer.KeepGoing()) return false;
            }
            if (log) {
                set_progress(float(y + 1) / float(height));
                line.extend(float(y + 1) / float(height));
            }
        }
        line.end();
        if (!changed) return true;
    }
}

}  // namespace

// Sets up one pass over a region and picks its order. A progressive render stays progressive
// whatever `precomputing` says; otherwise precomputing takes the hierarchical order even if the
// settings ask for scanlines. The image mutex reaches the progressive order alone. An empty region
// counts as success.
bool TraceRegion(PassTracer& tracer, x::float_image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                 std::uint32_t y1, bool log, std::mutex* image_mutex, bool precomputing) {
    if (!ClipRegion(image, x0, y0, x1, y1)) return true;
    TracePass pass(tracer, image, log);
    const PassSettings& s = tracer.settings;
    bool progressive = s.rasterization == PassSettings::progressive;
    pass.lens_samples = progressive || precomputing ? 1 : unsigned(std::max(pass.camera.GetLensSampleCount(), 1));
    double samples = double(s.width) * s.height * pass.lens_samples;
    // The share is taken of the whole image and not of the region, so that tiles agree: 100 x 50
    // pixels with 4 lens samples give 1 / 20000 outside progressive renders. A size of zero gives
    // 0 in place of a division by zero.
    pass.share = samples > 0 ? float((progressive ? 0.1 : 1.0) / samples) : 0.0f;
    tracer.SetPixelShare(pass.share);
    if (s.antialiasing == PassSettings::production && !precomputing) {
        PassBuffers& buffers = PassBuffers::global();
        // Regions may start on several threads at once, and the records are one array for the
        // process, so the allocation goes under the lock.
        std::lock_guard<std::mutex> hold(buffers.record_lock);
        buffers.records.allocate_once(image.columns(), image.rows());
        pass.records = &buffers.records;
    }
    if (progressive) return pass.progressive(x0, y0, x1, y1, image_mutex);
    bool hierarchical = s.rasterization == PassSettings::hierarchical ||
                        (s.rasterization == PassSettings::rasterization_auto && s.has_irradiance_estimator);
    if (hierarchical || precomputing)
        return pass.hierarchical(x0, y0, x1, y1, precomputing ? s.irradiance_precomputation : 0, precomputing);
    return pass.scanline(x0, y0, x1, y1, precomputing);
}

// Refines what TraceRegion left in the image. The extra and iterative passes write into the image
// itself. The production pass works through the film, and the image receives that by the copy at
// the end of a logged pass or in the last pass of RenderPassOverRegion.
bool AntialiasRegion(PassTracer& tracer, x::float_image& image, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t x1, std::uint32_t y1, bool log) {
    const PassSettings& s = tracer.settings;
    if (s.antialiasing == PassSettings::no_antialiasing) return true;
    if (s.antialiasing == PassSettings::production) {
        // Two pixels along each edge get no samples of their own, so with 4 or fewer rows or
        // columns none would be left to sample. The check also keeps the subtractions of 2 below
        // from wrapping round.
        if (image.rows() <= 4 || image.columns() <= 4) return false;
    }
    if (!ClipRegion(image, x0, y0, x1, y1)) return true;
    AntialiasPass pass(tracer, image, log, x0, y0, x1, y1);
    pass.lens_samples = s.rasterization == PassSettings::progressive
                            ? 1
                            : unsigned(std::max(pass.camera.GetLensSampleCount(), 1));
    PassBuffers& buffers = pass.buffers;

    if (s.antialiasing == PassSettings::extra_pass || s.antialiasing == PassSettings::iterative_pass) {
        {
            std::lock_guard<std::mutex> hold(buffers.antialiasing_lock);
            // Set up anew on a change of size and not otherwise, because other regions of the same
            // image may already have added their weights. The starting weight 1 stands for the
            // colour already in the pixel.
            if (buffers.weights.width != image.columns() || buffers.weights.height != image.rows())
                buffers.weights.assign(image.columns(), image.rows(), 1.0f);
            if (s.antialiasing == PassSettings::iterative_pass &&
                (buffers.counts.width != image.columns() || buffers.counts.height != image.rows()))
                buffers.counts.assign(image.columns(), image.rows(), 0);
        }
        if (s.antialiasing == PassSettings::iterative_pass) {
            unsigned iterations = 0;
            pass.iterative(iterations);
            return pass.result;
        }
        tracer.SetPhase(6);
        pass.set_progress(0);
        ProgressLine line(pass.log, "Antialiasing 1+ : |");
        unsigned rays = 0;
        // A stop skips the summary but is no failure: the result tells of exceptions alone.
        if (!pass.extra(line, rays)) return pass.result;
        if (pass.log) pass.log->write(" (").write(line.seconds()).write(" seconds, ").write(rays).write(" AA rays)\n");
        return pass.result;
    }
    if (s.antialiasing != PassSettings::production) return true;

    // "Production AA": the film.
    {
        std::lock_guard<std::mutex> hold(buffers.film_lock);
        // A film of another size can't take this image, so its content and its valid mark go
        // together. Under the lock, the first region to arrive does this and the later ones find
        // the right size.
        if (buffers.film.columns() != image.columns() || buffers.film.rows() != image.rows()) {
            buffers.film.clear();
            buffers.film.resize(image.rows(), image.columns());
            buffers.film_valid = false;
        }
    }
    {
        std::lock_guard<std::mutex> hold(buffers.record_lock);
        buffers.records.allocate_once(image.columns(), image.rows());
    }
    ImageFilm film(tracer, image, pass.camera, pass.environment, pass.lens_samples, s.antialiasing_threshold,
                   buffers.records, buffers.film);
    // Footprints reach over a region's edge into its neighbours, so regions that run side by side
    // need the per-pixel locks; a region that covers the image does without.
    if (!pass.whole) film.SetLocks(&buffers.film_pixel_locks);
    tracer.SetPhase(6);
    pass.set_progress(0);
    std::time_t t1 = std::time(nullptr);
    // The film's steps keep this order: region, edges, sub-samples, splat. A stop during the
    // sampling returns before SplatRegion is called.
    film.SetRegion(x0, y0, x1, y1);
    film.FlagEdges();
    ProgressLine line(pass.log, "Antialiasing #", 1, " : |");
    unsigned rays = 0;
    // In an image 100 wide, a region that covers all columns samples 2 to 97; a tile in the middle
    // keeps its full extent.
    const std::uint32_t row_end = std::min(y1, image.rows() - 2), column_end = std::min(x1, image.columns() - 2);
    for (std::uint32_t y = std::max(y0, 2u); y < row_end; ++y) {
        for (std::uint32_t x = std::max(x0, 2u); x < column_end; ++x) {
            if (!tracer.KeepGoing()) return pass.result;
            try {
                rays += film.TraceSubSamples(y, x);
            } catch (...) {
                pass.caught("1 antialiasing", x, y);
            }
        }
        if (!tracer.KeepGoing()) return pass.result;
        if (pass.log) {
            pass.set_progress(float(y + 1) / float(pass.height));
            line.extend(float(y + 1) / float(pass.height));
        }
    }
    if (pass.log) {
        pass.set_progress(1);
        line.extend(1);
        pass.log->write(" (").write(line.seconds()).write(" seconds, ").write(rays).write(" AA rays)\n");
    }
    film.SplatRegion();
    // The region that ends in the bottom right corner marks the film as valid, but not after a
    // stop. The last pass of RenderPassOverRegion copies a film that carries this mark.
    if (x1 == image.columns() && y1 == image.rows() && tracer.IsTracing()) {
        std::lock_guard<std::mutex> hold(buffers.film_lock);
        buffers.film_valid = true;
    }
    if (pass.log) {
        // Assigns through the base class, so that just the picture part is copied and whatever
        // float_image adds to it stays as it is.
        static_cast<x::image<x::rgbf>&>(image) = static_cast<const x::image<x::rgbf>&>(buffers.film);
        std::time_t now = std::time(nullptr);
        pass.log->write("Antialiasing completed in ").write(unsigned(now > t1 ? now - t1 : 0)).write(" seconds (")
            .write(rays).write(" AA total rays) [HC ").write(film.GetWhiteLevel()).write("]\n");
    }
    return pass.result;
}

// --- the pass scheme ---

namespace {

// Tiles go in four phases by even or odd column (p & 1) and row (p >> 1), so that no two tiles of
// one phase touch. On 5 x 3 tiles the phases hold 6, 4, 3 and 2.
std::uint32_t TilesOfPhase(std::uint32_t p, std::uint32_t across, std::uint32_t down) {
    return ((across + 1 - (p & 1)) / 2) * ((down + 1 - (p >> 1)) / 2);
}

// Begins the tile in the tracer on construction and ends it on the way out, a throw
// or a stop included.
struct TileScope {
    PassTracer& tracer;
    TileScope(PassTracer& t, std::uint32_t x0, std::uint32_t y0, int pass) : tracer(t) {
        tracer.BeginTile(x0, y0, pass);
    }
    ~TileScope() { tracer.EndTile(); }
    // A copy would end the same tile twice.
    TileScope(const TileScope&) = delete;
    TileScope& operator=(const TileScope&) = delete;
};

}  // namespace

// This is also the position at which phase p begins: on 5 x 3 tiles 0, 6, 10 and 13, and for p = 4
// the number of all tiles, 15.
std::uint32_t TilesBeforePhase(std::uint32_t p, std::uint32_t across, std::uint32_t down) {
    std::uint32_t n = 0;
    for (std::uint32_t q = 0; q < p && q < 4; ++q) n += TilesOfPhase(q, across, down);
    return n;
}

// Turns position k of the phase order into a row-major tile index. On 5 x 3 tiles, k = 7 passes
// over the 6 tiles of phase 0, is the second tile of phase 1 and gives row 0, column 3: index 3.
std::uint32_t TileOfPhaseOrder(std::uint32_t k, std::uint32_t across, std::uint32_t down) {
    std::uint32_t p = 0;
    while (p < 3 && k >= TilesOfPhase(p, across, down)) k -= TilesOfPhase(p++, across, down);
    const std::uint32_t cx = p & 1, cy = p >> 1;
    const std::uint32_t columns = (across + 1 - cx) / 2;
    // With a single column of tiles the odd phases are empty, and a k past the last tile ends up
    // in one of them; returning here avoids a division by zero.
    if (columns == 0) return 0;
    return (cy + 2 * (k / columns)) * across + cx + 2 * (k % columns);
}

bool PrecomputationApplies(const PassTracer& tracer) {
    const PassSettings& s = tracer.settings;
    return s.irradiance_precomputation != -1 &&
           (s.rasterization == PassSettings::hierarchical ||
            (s.rasterization == PassSettings::rasterization_auto && s.has_irradiance_estimator));
}

int PassCount(const PassTracer& tracer) {
    if (tracer.settings.rasterization == PassSettings::progressive) return 1;
    // The conditions add as 0 or 1: with antialiasing and precomputation there are 4 passes, which
    // are cases 0 to 3 of RenderPassOverRegion.
    return 2 + (tracer.settings.antialiasing != PassSettings::no_antialiasing) + PrecomputationApplies(tracer);
}

namespace {

// A pass that fills an irradiance cache, over the threaded tracer's tiles in its
// dispenser's phases, with one progress line for the whole image.
bool TraceTiles(PassTracer& tracer, x::float_image& image, bool precomputing) {
    const PassSettings& s = tracer.settings;
    const std::uint32_t width = std::min(s.width, image.columns()), height = std::min(s.height, image.rows());
    ProgressLine line(&tracer.PassLog(), trace_head(precomputing));
    const std::uint32_t across = (width + render_tile_side - 1) / render_tile_side;
    const std::uint32_t down = (height + render_tile_side - 1) / render_tile_side;
    const std::uint32_t tiles = across * down;
    bool ok = true, stopped = false;
    std::uint32_t phase = 0;
    for (std::uint32_t k = 0; k < tiles; ++k) {
        // Reports a phase as ended before the first tile of the next one: on 5 x 3 tiles before k
        // = 6, 10 and 13. It is a loop because an empty phase is passed, and reported, at the same
        // k.
        while (phase < 4 && k >= TilesBeforePhase(phase + 1, across, down)) {
            tracer.EndTilePhase();
            ++phase;
        }
        if (!tracer.KeepGoing()) {
            stopped = true;
            break;
        }
        const std::uint32_t t = TileOfPhaseOrder(k, across, down);
        const std::uint32_t x0 = (t % across) * render_tile_side, y0 = (t / across) * render_tile_side;
        {
            TileScope scope(tracer, x0, y0, precomputing ? 0 : 1);
            // The call stands before `ok`, so that a failed tile doesn't keep later ones from
            // being traced. It gets no log, since the line here speaks for the whole image.
            ok = TraceRegion(tracer, image, x0, y0, std::min(x0 + render_tile_side, width),
                             std::min(y0 + render_tile_side, height), false, nullptr, precomputing) &&
                 ok;
        }
        const float done = float(k + 1) / float(tiles);
        tracer.SetProgress(done);
        line.extend(done);
    }
    // A stopped pass too: what its tiles made stays in the cache.
    tracer.EndTilePhase();
    if (!stopped) line.end();
    return ok;
}

// The precomputation or ray-tracing pass of a render on one thread.
bool TraceWholeRender(PassTracer& tracer, x::float_image& image, bool precomputing) {
    const PassSettings& s = tracer.settings;
    if (s.has_irradiance_estimator && s.rasterization != PassSettings::progressive)
        return TraceTiles(tracer, image, precomputing);
    return TraceRegion(tracer, image, 0, 0, s.width, s.height, true, nullptr, precomputing);
}

}  // namespace

// Does a complete render. A pass after the first runs if tracing is still on, and the answer is
// true when the passes that ran and EndRender all succeeded. EndRender is also called after a
// BeginRender that failed.
bool RenderOnOneThread(PassTracer& tracer, x::float_image& image) {
    if (!tracer.BeginRender()) {
        tracer.EndRender();
        return false;
    }
    const PassSettings& s = tracer.settings;
    // A borrowed image isn't resized and may differ from the settings; the passes then work on the
    // smaller of the two in each direction.
    if (!image.is_borrowed() && (image.columns() != s.width || image.rows() != s.height))
        image.resize(s.height, s.width);
    image.set_shared_weight(1.0);
    image.supersampling_x = s.super_sampling_x;
    image.supersampling_y = s.super_sampling_y;
    image.set_shown_picture(true);
    bool ok = true;
    // Read once, before ApplyPrecomputationSettings, because the answer depends on the settings
    // and decides below whether a second tracing pass follows.
    bool precomputed = PrecomputationApplies(tracer);
    if (precomputed) {
        tracer.SetPhase(4);
        tracer.ApplyPrecomputationSettings();
        ok = TraceWholeRender(tracer, image, true);
        // Put back before phase 5, so that the ray tracing pass reads the render's own settings
        // again.
        tracer.RestorePrecomputationSettings();
    } else {
        ok = TraceWholeRender(tracer, image, false);
    }
    tracer.SetPhase(5);
    if (precomputed && tracer.IsTracing()) ok = TraceWholeRender(tracer, image, false) && ok;
    if (tracer.IsTracing() && s.antialiasing != PassSettings::no_antialiasing)
        ok = AntialiasRegion(tracer, image, 0, 0, s.width, s.height, true) && ok;
    // EndRender stands first so that it runs even when a pass has failed.
    return tracer.EndRender() && ok;
}

// Does one pass over one region, without a progress line, for callers that hand out the regions
// themselves. Negative or reversed bounds answer false before anything is changed.
bool RenderPassOverRegion(PassTracer& tracer, x::float_image& image, int x0, int y0, int x1, int y1, int pass) {
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0) return false;
    // Pass numbers start at the first pass the render has: without precomputation, pass 0 is the
    // ray tracing and becomes case 1.
    int effective = PrecomputationApplies(tracer) ? pass : pass + 1;
    const int antialiasing = tracer.settings.antialiasing;
    switch (effective) {
        case 0: {
            tracer.SetPhase(4);
            TileScope scope(tracer, std::uint32_t(x0), std::uint32_t(y0), 0);
            tracer.ApplyPrecomputationSettings();
            bool ok = TraceRegion(tracer, image, x0, y0, x1, y1, false, nullptr, true);
            // The settings go back before the tile ends, as TileScope calls EndTile on leaving the
            // block.
            tracer.RestorePrecomputationSettings();
            return ok;
        }
        case 1: {
            tracer.SetPhase(5);
            TileScope scope(tracer, std::uint32_t(x0), std::uint32_t(y0), 1);
            return TraceRegion(tracer, image, x0, y0, x1, y1, false, nullptr);
        }
        case 2:
            return antialiasing != PassSettings::no_antialiasing &&
                   AntialiasRegion(tracer, image, x0, y0, x1, y1, false);
        case 3: {
            PassBuffers& buffers = PassBuffers::global();
            if (antialiasing == PassSettings::production) {
                // scoped_lock takes both locks with deadlock avoidance, so their order here needs
                // no match elsewhere.
                std::scoped_lock hold(buffers.film_lock, buffers.record_lock);
                // When several regions call this, the first to find the mark copies the whole film
                // and clears the buffers; the others find nothing left to do and still answer
                // true.
                if (buffers.film_valid) {
                    static_cast<x::image<x::rgbf>&>(image) = static_cast<const x::image<x::rgbf>&>(buffers.film);
                    buffers.records.clear();
                    buffers.film.clear();
                    buffers.film_valid = false;
                }
                return true;
            }
            std::lock_guard<std::mutex> hold(buffers.antialiasing_lock);
            if (antialiasing == PassSettings::extra_pass) {
                // The buffers outlive the render: left in place, they would give the next image of
                // the same size these weights to start from.
                buffers.weights.clear();
                return true;
            }
            if (antialiasing == PassSettings::iterative_pass) {
                buffers.weights.clear();
                buffers.counts.clear();
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// One worker's part of a render on several threads: it goes over the whole image, and a
// progressive render sums its samples under image_mutex. Splats left over from an earlier render
// are dropped first, or they would be added to the new image.
bool RenderWorkerShare(PassTracer& tracer, x::float_image& image, std::mutex& image_mutex) {
    if (tracer.settings.rasterization == PassSettings::progressive) tracer.pending_splats.reserve(1024);
    tracer.pending_splats.clear();
    return TraceRegion(tracer, image, 0, 0, tracer.settings.width, tracer.settings.height, false, &image_mutex);
}

}  // namespace Oxel
