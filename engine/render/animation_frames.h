// Animations rendered frame by frame. An animated camera ("Animation Camera") tells
// its renderers which frames its sequence holds and which of them are selected; the
// renderers initialise it once, set its "Normalized Time" before each frame, render
// the frame and save it under a name numbered from the output file. Everything a
// renderer of animations needs lives here once: the frame rules, the frame
// selection text, the frame file names, the steps of one frame and the road that
// renders a whole sequence on this machine.
#pragma once

#include "core/base/log.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/image/image.h"
#include "core/kinds/io/image_handler.h"
#include "core/object/object.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace Oxel {

class Kernel;

// Frames `first` to `last` inclusive, in either order. -1 leaves an end unset:
// (n, -1) selects frame n alone, and a range with neither end selects nothing.
struct FrameRange {
    std::int32_t first = -1;
    std::int32_t last = -1;

    // 0 without ends, 1 with one end, |last - first| + 1 with both.
    std::uint32_t Count() const;
    bool Contains(std::uint32_t frame) const;
};
using FrameSelection = x::array<FrameRange>;

// Reads a selection such as "3-8,15,17-20" into `selection` (emptied first):
// numbers of decimal digits up to 2^31 - 1, blanks allowed around every number
// and sign. A number followed by the end or a "," is a single frame; by "-", a
// range, whose closing number must follow, and the character after it is passed
// over whatever it is. Text that holds no number where one may begin ends the
// selection. Any other character, or a "-" without a number, answers false with
// the ranges read before it kept. Ranges stay in the order and direction written.
bool ParseFrameSelection(std::string_view text, FrameSelection& selection);
// "3-8,15,17-20": ranges joined by ",", a range with one end as that number, one
// without ends as nothing; the empty text for an empty selection.
x::string FormatFrameSelection(const FrameSelection& selection);

// The interpolation of an animated camera's path.
enum PathInterpolation : std::int32_t { interpolation_none = 0, interpolation_linear = 1, interpolation_spline = 2 };

// What renderers read of an animated camera, and the frame rules derived from it.
struct AnimationFrames {
    std::uint32_t nodeCount = 0;
    std::int32_t interpolation = interpolation_none;
    std::uint32_t rate = 0;  // frames per second
    float duration = 0;      // seconds
    FrameSelection selection;  // empty: every frame

    // With interpolation and at least two nodes, the integer part of rate x
    // duration (saturated to 32 bits); 0 otherwise.
    std::uint32_t TimeSteps() const;
    // The frames of the sequence: TimeSteps() + 1 with interpolation and at least
    // two nodes, otherwise one per node.
    std::uint32_t FrameCount() const;
    // The frames to render: the selection's count, or every frame without one.
    std::uint32_t SelectedCount() const;
    bool IsSelected(std::uint32_t frame) const;
    // The "Normalized Time" of a frame: frame / TimeSteps() with interpolation,
    // frame / (nodes - 1) without, which puts frame k on node k; the frame itself
    // with fewer than two nodes. A sequence of one time step has its frame 0 at 0.
    float NormalizedTime(std::uint32_t frame) const;
};

// A camera whose renders are sequences of frames, along a path of key nodes that
// each hold a camera of their own.
class AnimatedCamera {
public:
    virtual AnimationFrames GetAnimationFrames() const = 0;
    // Appends a key node, as the walkthrough editor builds its paths: a negative
    // time follows the last node by the frames (at 30 per second) its travel takes
    // at the default speeds, or is 0 for the first node; a negative speed or
    // angular speed takes its default (0.25 scene units, 5 degrees per time unit).
    virtual void AddNode(const Handle& camera, float time, float speed, float angularSpeed) = 0;

protected:
    ~AnimatedCamera() = default;
};

// The frame files of an output name: frame k is prefix + "_%04u" of k + suffix.
// The prefix is the name without its extension and the suffix "." + extension;
// the extension is the text after the last ".", when that dot lies after the
// last "/" and "\", and empty otherwise (the prefix is then the whole name).
struct FrameFileNames {
    explicit FrameFileNames(const x::string& output);
    x::string operator()(std::uint32_t frame) const;

    x::string prefix;
    x::string extension;
    x::string suffix;
};

// "Finished in [D days, ][H hours, ][M minutes and ]S seconds!\n": a unit appears
// once it or a larger one is not zero.
void LogElapsedTime(x::Log& log, std::uint32_t seconds);

// The steps of a frame-by-frame render on the kernel's active scene and modules,
// for the render thread of the application and for the frames a networked batch
// renders on each machine. Everything runs on the thread that renders, between
// frames: the camera changes only while no worker traces. The kernel keeps the
// scene, and with it the camera, alive for the whole render; the renderer holds
// plain pointers only.
struct AnimationJob;

class FrameRenderer {
public:
    // Takes the active scene's active camera and its frames.
    FrameRenderer(Kernel& kernel, x::float_image& image);
    // Runs Finish when Prepare ran and Finish did not.
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Whether the active camera renders sequences; nothing else here may be asked
    // of a renderer whose camera does not.
    bool IsAnimation() const { return animated_ != nullptr; }
    const AnimationFrames& Frames() const { return frames_; }
    // Whether the job can be rendered: an animation with frames selected and an
    // output name to number them from; an "Error: " line saying what is missing when not.
    bool CanRender(const AnimationJob& job);
    // "Starting batch/animation rendering of R frames in total (rate f/sec)\n".
    void LogStart();
    // Before the first frame: the filters' steps before rendering and the filter
    // hand-over, the active environment told to keep its structure over the frames
    // ("Reset Cache", then "Lock Cache"), and the camera initialised.
    void Prepare();
    // Poses the camera at the frame's normalised time and renders it with the
    // active ray tracer, timing it in the log. After the first frame the
    // irradiance estimators keep their caches for the next ones. Answers the
    // tracer's result.
    bool Render(std::uint32_t frame);
    // Writes the image through the image handlers; an "Error: " line when none
    // wrote it.
    bool Save(const x::string& file, PixelCallback callback, std::int32_t reduction);
    // After the last frame: the caches the frames kept are let go.
    void Finish();

private:
    Kernel& kernel_;
    x::float_image& image_;
    Object* camera_ = nullptr;
    const AnimatedCamera* animated_ = nullptr;
    AnimationFrames frames_;
    bool prepared_ = false;
    bool rendered_ = false;
};

// A sequence rendered on this machine alone, and what it tells the application.
struct AnimationJob {
    x::string output;  // the file name the frames are numbered from
    PixelCallback callback = nullptr;
    std::int32_t reduction = 0;
    // Cleared by a stop: the frame being rendered is not saved and no other begins.
    const std::atomic<bool>* keepRendering = nullptr;
    // Set while frames are rendered, with the frame being rendered and the count.
    std::atomic<bool>* rendering = nullptr;
    std::atomic<unsigned>* frame = nullptr;
    std::atomic<unsigned>* frameCount = nullptr;
};

struct AnimationResult {
    bool rendered = false;  // every frame begun was rendered
    bool saved = false;     // every frame rendered and not stopped was written
    std::uint32_t written = 0;  // the frame files written (by every machine of a networked one)
};

// Renders the selected frames of the active camera in order and saves each, until
// the last or a stop. A camera that renders no sequence, a sequence without frames
// or an empty output name renders nothing ("Error: " line). A frame that cannot be
// written ends the sequence.
AnimationResult RenderAnimation(Kernel& kernel, x::float_image& image, const AnimationJob& job);

// The active scene's active camera when it renders sequences; null otherwise.
const AnimatedCamera* ActiveAnimatedCamera(Kernel& kernel);

}  // namespace Oxel
