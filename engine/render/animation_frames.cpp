/*
 * Turns an animated camera's settings into a numbered sequence of rendered image files. Text
 * becomes a selection of frame ranges, and the camera's node count, interpolation, rate and
 * duration give the frame count and each frame's normalized time. RenderAnimation drives a
 * FrameRenderer through CanRender, Prepare, then Render and Save per selected frame, and Finish at
 * the end. Prepare comes before Render because it initialises the camera and locks the environment
 * cache that Finish later resets. The flags prepared_ and rendered_ record which of these steps
 * ran, so cleanup covers just what was begun.
 */
#include "engine/render/animation_frames.h"

#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Oxel {

namespace {

// These are the six characters isspace accepts in the C locale; comparing them directly keeps
// parsing independent of the process locale and of the sign of char.
void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r' || text.front() == '\v' || text.front() == '\f'))
        text.remove_prefix(1);
}

// Decimal digits after blanks, at most 2^31 - 1 (a frame range holds signed
// numbers, -1 meaning "not set"). False, text untouched, when there is none.
bool read_frame_number(std::string_view& text, std::int32_t& value) {
    // Works on a copy of the view, so a failure leaves the caller's position where it was, before
    // the blanks.
    std::string_view rest = text;
    skip_blanks(rest);
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        n = n * 10 + static_cast<unsigned>(rest[digits] - '0');
        // Checked after each digit, so n never exceeds ten times INT32_MAX plus nine and the
        // 64-bit sum cannot wrap, however long the run of digits.
        if (n > static_cast<std::uint64_t>(INT32_MAX)) return false;
        ++digits;
    }
    if (digits == 0) return false;
    value = static_cast<std::int32_t>(n);
    text = rest.substr(digits);
    return true;
}

// The next character after blanks; false at the end of the text.
bool read_character(std::string_view& text, char& c) {
    skip_blanks(text);
    if (text.empty()) return false;
    c = text.front();
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::uint32_t FrameRange::Count() const {
    if (first == -1 && last == -1) return 0;
    if (first == -1 || last == -1) return 1;
    // Widened to 64 bits before subtracting, and the sign is dropped because a range may run
    // backwards: 8 to 3 gives d = -5 and a count of 6.
    std::int64_t d = std::int64_t{last} - first;
    return static_cast<std::uint32_t>((d < 0 ? -d : d) + 1);
}

bool FrameRange::Contains(std::uint32_t frame) const {
    const std::int64_t f = frame;
    if (first == -1 && last == -1) return false;
    if (last == -1) return f == first;
    if (first == -1) return f == last;
    // Ends in descending order are compared the other way round, so 8 to 3 holds the same frames
    // as 3 to 8.
    return first <= last ? f >= first && f <= last : f >= last && f <= first;
}

// For "3-8,15" the first pass reads 3, "-" and 8, stores the range and consumes the comma; the
// second reads 15, meets the end and stores (15, -1). Empty text succeeds with an empty selection,
// which AnimationFrames takes as every frame.
bool ParseFrameSelection(std::string_view text, FrameSelection& selection) {
    selection = FrameSelection();
    for (;;) {
        FrameRange range;
        if (!read_frame_number(text, range.first)) return true;
        char c = 0;
        if (!read_character(text, c)) {
            selection.push_back(range);
            return true;
        }
        if (c == ',') {
            selection.push_back(range);
            continue;
        }
        if (c != '-') return false;
        // A "-" that no number follows leaves the range's end unknown.
        if (!read_frame_number(text, range.last)) return false;
        selection.push_back(range);
        if (!read_character(text, c)) return true;
    }
}

x::string FormatFrameSelection(const FrameSelection& selection) {
    x::string text;
    for (std::size_t i = 0; i < selection.size(); ++i) {
        const FrameRange& r = selection[i];
        if (i) text << ",";
        // Two 32-bit numbers of at most ten digits, the dash and the terminator need 22
        // characters, so the buffer holds any range. It starts empty so that a range without ends
        // adds nothing.
        char piece[32] = "";
        if (r.first != -1 && r.last != -1)
            std::snprintf(piece, sizeof piece, "%u-%u", static_cast<unsigned>(r.first), static_cast<unsigned>(r.last));
        else if (r.first != -1 || r.last != -1)
            std::snprintf(piece, sizeof piece, "%u", static_cast<unsigned>(r.first != -1 ? r.first : r.last));
        text << piece;
    }
    return text;
}

std::uint32_t AnimationFrames::TimeSteps() const {
    if (interpolation == interpolation_none || nodeCount < 2) return 0;
    const float product = static_cast<float>(rate) * duration;
    // Written as a negated comparison so that a NaN product also gives 0; converting NaN or a
    // negative float to an unsigned integer would be undefined.
    if (!(product >= 1)) return 0;
    // The float constant rounds to 2^32, so whatever passes this test fits the conversion below.
    // Saturating one short of UINT32_MAX leaves room for the + 1 in FrameCount, which would
    // otherwise wrap to 0.
    if (product >= 4294967295.0f) return UINT32_MAX - 1;
    return static_cast<std::uint32_t>(product);
}

std::uint32_t AnimationFrames::FrameCount() const {
    if (interpolation != interpolation_none && nodeCount >= 2) return TimeSteps() + 1;
    return nodeCount;
}

std::uint32_t AnimationFrames::SelectedCount() const {
    if (selection.empty()) return FrameCount();
    // Summed in 64 bits because a single range can already hold 2^31 frames, so two of them would
    // wrap a 32-bit sum to 0.
    std::uint64_t count = 0;
    for (const FrameRange& r : selection) count += r.Count();
    return count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count);
}

// With a selection, the sequence's length is not tested here; RenderAnimation bounds the frame by
// FrameCount itself.
bool AnimationFrames::IsSelected(std::uint32_t frame) const {
    if (selection.empty()) return frame < FrameCount();
    for (const FrameRange& r : selection)
        if (r.Contains(frame)) return true;
    return false;
}

float AnimationFrames::NormalizedTime(std::uint32_t frame) const {
    // Must come before the division by nodeCount - 1, which would be by zero for one node and
    // would wrap for none.
    if (nodeCount < 2) return static_cast<float>(frame);
    if (interpolation != interpolation_none) {
        const std::uint32_t steps = TimeSteps();
        // At rate 25 and duration 2 there are 50 steps and 51 frames: frame 25 gets 0.5 and frame
        // 50 gets 1. Zero steps means a sequence of one frame, placed at 0 instead of dividing by
        // zero.
        return steps == 0 ? 0.0f : static_cast<float>(frame) / static_cast<float>(steps);
    }
    return static_cast<float>(frame) / static_cast<float>(nodeCount - 1);
}

FrameFileNames::FrameFileNames(const x::string& output) {
    const std::string_view name = output.view();
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    // The dot must follow the last separator, so that a dot in a folder name such as "a.b/shot" is
    // not taken for the start of an extension.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        prefix = x::text_of(name.substr(0, dot));
        extension = x::text_of(name.substr(dot + 1));
    } else {
        prefix = output;
    }
    suffix = x::string(".") + extension;
}

// From "out/shot.png", frame 7 becomes "out/shot_0007.png". Four digits are a minimum width: frame
// 12345 gives "_12345", and the longest 32-bit number still fits the buffer.
x::string FrameFileNames::operator()(std::uint32_t frame) const {
    char number[16];
    std::snprintf(number, sizeof number, "_%04u", frame);
    x::string name = prefix;
    name << number;
    name << suffix;
    return name;
}

void LogElapsedTime(x::Log& log, std::uint32_t seconds) {
    log.write("Finished in ");
    std::uint32_t days = seconds / 86400, rest = seconds % 86400;
    // Once a larger unit is printed the smaller ones follow even when zero: 3600 seconds reads "1
    // hours, 0 minutes and 0 seconds!".
    bool larger = false;
    if (days > 0) {
        log.write(days).write(" days, ");
        larger = true;
    }
    if (larger || rest >= 3600) {
        log.write(rest / 3600).write(" hours, ");
        larger = true;
    }
    rest %= 3600;
    if (larger || rest >= 60) log.write(rest / 60).write(" minutes and ");
    log.write(rest % 60).write(" seconds!\n");
}

const AnimatedCamera* ActiveAnimatedCamera(Kernel& kernel) {
    // Read through the kernel's own handle, never a copy: a render thread asks this
    // while the window's thread may be copying the same scene handle.
    const x::iconnector<Scene>& scene = kernel.ActiveScene();
    if (scene.empty() || scene->activeCamera.empty()) return nullptr;
    // The handle yields a plain object pointer, and the cast finds out at run time whether that
    // object also implements AnimatedCamera; it gives null when it does not.
    return dynamic_cast<const AnimatedCamera*>(scene->activeCamera.get());
}

// Without a scene or camera the pointers stay null and IsAnimation answers false. The frame
// settings are taken once here, so frame count and times stay the same for the renderer's whole
// life even if the camera's settings change.
FrameRenderer::FrameRenderer(Kernel& kernel, x::float_image& image) : kernel_(kernel), image_(image) {
    x::iconnector<Scene>* scene = kernel_.GetActiveSceneHandle();
    if (scene->empty() || (*scene)->activeCamera.empty()) return;
    camera_ = (*scene)->activeCamera.get();
    animated_ = dynamic_cast<const AnimatedCamera*>(camera_);
    if (animated_) frames_ = animated_->GetAnimationFrames();
}

FrameRenderer::~FrameRenderer() {
    if (prepared_) Finish();
}

bool FrameRenderer::CanRender(const AnimationJob& job) {
    x::Log& log = kernel_.GetLog();
    // Tested first because frames_ keeps its empty defaults when the camera is not animated, and
    // the next message would then name the wrong cause.
    if (!IsAnimation()) {
        log.write("Error: The active camera renders no animation\n");
        return false;
    }
    if (frames_.SelectedCount() == 0) {
        log.write("Error: The animation has no frame to render\n");
        return false;
    }
    if (job.output.empty()) {
        log.write("Error: No file name to number the animation frames from\n");
        return false;
    }
    return true;
}

void FrameRenderer::LogStart() {
    kernel_.GetLog()
        .write("Starting batch/animation rendering of ")
        .write(frames_.SelectedCount())
        .write(" frames in total (")
        .write(frames_.rate)
        .write(" f/sec)\n");
}

// Needs a camera: camera_ is used without a test, so CanRender must have answered true.
void FrameRenderer::Prepare() {
    kernel_.PrepareRender();
    Environment* environment = kernel_.GetActiveEnvironmentHandle()->get();
    environment->ExecuteCommandByPath(x::string("Reset Cache"), nullptr);
    environment->ExecuteCommandByPath(x::string("Lock Cache"), nullptr);
    camera_->Initialize();
    // From here on the destructor runs Finish if the caller leaves early.
    prepared_ = true;
    rendered_ = false;
}

bool FrameRenderer::Render(std::uint32_t frame) {
    camera_->SetParameter(x::string("Normalized Time"), x::any(frames_.NormalizedTime(frame)), nullptr);
    x::iconnector<RayTracer>* active = kernel_.GetActiveRayTracerHandle();
    if (active->empty()) *active = x::iconnector<RayTracer>::owning(new RayTracer);
    // The render goes through a copy of the handle, so assigning another tracer to the kernel's
    // handle meanwhile does not redirect it.
    x::iconnector<RayTracer> tracer = *active;
    // The steady clock is not moved by changes to the system time; the cast below drops fractions,
    // so 59.9 seconds is logged as 59.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = tracer->Render(image_);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    LogElapsedTime(kernel_.GetLog(), static_cast<std::uint32_t>(seconds.count()));
    // Locking waits until one frame has been rendered, so the estimators' caches can be filled by
    // it first; later frames skip this.
    if (!rendered_) {
        x::array<Handle>& estimators = kernel_.GetList(Kernel::irradiance_estimators);
        for (std::size_t i = 0; i < estimators.size(); ++i)
            estimators[i]->ExecuteCommandByPath(x::string("Lock Cache"), nullptr);
    }
    rendered_ = true;
    return ok;
}

bool FrameRenderer::Save(const x::string& file, PixelCallback callback, std::int32_t reduction) {
    if (kernel_.SaveImage(file, image_, callback, reduction)) return true;
    kernel_.GetLog().write("Error: The frame can not be written to \"").write(file.c_str()).write("\"\n");
    return false;
}

// The estimators are reset just when a frame was rendered, since Render is what locks them, while
// the environment was locked by Prepare in every case. Clearing prepared_ keeps the destructor
// from repeating the work.
void FrameRenderer::Finish() {
    if (rendered_) {
        x::array<Handle>& estimators = kernel_.GetList(Kernel::irradiance_estimators);
        for (std::size_t i = 0; i < estimators.size(); ++i)
            estimators[i]->ExecuteCommandByPath(x::string("Reset Cache"), nullptr);
    }
    kernel_.GetActiveEnvironmentHandle()->get()->ExecuteCommandByPath(x::string("Reset Cache"), nullptr);
    prepared_ = false;
}

AnimationResult RenderAnimation(Kernel& kernel, x::float_image& image, const AnimationJob& job) {
    AnimationResult result;
    FrameRenderer renderer(kernel, image);
    x::Log& log = kernel.GetLog();
    if (!renderer.CanRender(job)) return result;
    const AnimationFrames& frames = renderer.Frames();
    const FrameFileNames names(job.output);
    // Without a stop flag the sequence always runs on. The flag is read again before each frame
    // and after each render, so a stop takes effect at both points.
    auto keep_rendering = [&job] { return !job.keepRendering || job.keepRendering->load(std::memory_order_relaxed); };
    if (job.frameCount) job.frameCount->store(frames.FrameCount(), std::memory_order_relaxed);
    if (job.frame) job.frame->store(0, std::memory_order_relaxed);
    if (job.rendering) job.rendering->store(true, std::memory_order_relaxed);

    renderer.LogStart();
    renderer.Prepare();
    result.rendered = true;
    result.saved = true;
    const std::uint32_t count = frames.FrameCount();
    // Walks the sequence rather than the selection, so files come in ascending order and once
    // each: "17-20,3-8,5" renders 3 to 8, then 17 to 20. Selected frames past the end of the
    // sequence are never reached.
    for (std::uint32_t f = 0; f < count && keep_rendering(); ++f) {
        if (!frames.IsSelected(f)) continue;
        if (job.frame) job.frame->store(f, std::memory_order_relaxed);
        if (!renderer.Render(f)) {
            result.rendered = false;
            log.write("Error: Frame ").write(f).write(" could not be rendered\n");
        }
        // A stopped frame is incomplete: it is not written.
        if (keep_rendering()) {
            if (!renderer.Save(names(f), job.callback, job.reduction)) {
                result.saved = false;
                break;
            }
            ++result.written;
        }
        // Comes after the save, so a frame whose render failed is still written unless a stop
        // came, and then the sequence ends.
        if (!result.rendered) break;
    }
    // Reached after the last frame, a stop and either break alike, so the caches are released
    // before the rendering flag is cleared.
    renderer.Finish();
    if (job.rendering) job.rendering->store(false, std::memory_order_relaxed);
    return result;
}

}  // namespace Oxel
