// Walkthroughs without the toolkit: the speed presets a node's speed pair is shown
// and typed as, the working path the walkthrough editor's rows edit, and the Ok step
// that builds an "Animation Camera" from the rows' texts and puts it into the
// active scene.
//
// A speed pair is the distance a path moves per frame step towards a node's camera
// and the angle (radians) it turns per step; its text is a preset's name or the
// speed and the angle in degrees, "%.3f %.3f".
#pragma once

#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/object/object.h"

#include <cstdint>

namespace Oxel {
class Kernel;
}

constexpr int speedPresetCount = 6;
extern const float speedPresetSpeeds[speedPresetCount];
extern const float speedPresetAngles[speedPresetCount];  // radians
// The presets' names from the language table, fetched by the first use.
extern const char* speedPresetNames[speedPresetCount];
void FetchSpeedPresetNames();

// The first preset within 0.00001 in both values, else "%.3f %.3f" (degrees).
x::string SpeedPresetText(float speed, float angularSpeed);
// A preset's exact name (case and blanks count) gives its pair; otherwise up to two
// numbers, the speed and an angle in degrees, each replacing the Slow preset's value.
void ParseSpeedText(const x::string& text, float& speed, float& angularSpeed);

// The editor's working path: the model of its node rows.
struct WalkthroughNode {
    Oxel::Handle camera;
    float time = -1;
    float speed = 0.25f;
    float angularSpeed = 0.08726646f;
};

struct WalkthroughPath {
    x::string name;
    float duration = 30;
    std::uint32_t rate = 24;
    std::int32_t interpolation = 2;  // spline
    x::array<WalkthroughNode> nodes;
};

extern WalkthroughPath walkthroughCamera;
extern bool walkthroughEditing;

bool IsAnimationCamera(const Oxel::Handle& camera);
// The working path made anew from the active scene's cameras at these positions
// (one animation camera alone is edited as it stands; with others, its nodes join
// in its place; an ordinary camera becomes a node). Sets walkthroughEditing.
void StartWalkthrough(Oxel::Kernel& kernel, const x::array<std::uint32_t>& cameraIndices);

// What the Ok step reads from the dialog.
struct WalkthroughRowText {
    x::string camera;
    x::string speed;
};
struct WalkthroughForm {
    x::string name;
    x::string duration;
    x::string rate;
    bool interpolation = true;
    x::array<WalkthroughRowText> rows;
};

// The Ok step's messages, shown by the dialog (modal boxes) or recorded by tests.
class WalkthroughMessages {
public:
    virtual ~WalkthroughMessages() = default;
    virtual void Inform(int caption, int text) = 0;
    virtual void Warn(int caption, int text) = 0;
    // A refusal whose text is not in the language table.
    virtual void Refuse(const char* text) = 0;
    virtual bool AskYesNo(int caption, int text) = 0;
};

// The leading decimal number (0 when none) and the leading base-10 integer (0 when
// none, -1 when negative or beyond 32 bits, which the Ok step refuses).
float ReadWalkthroughDuration(const x::string& text);
std::int64_t ReadWalkthroughRate(const x::string& text);

extern const char* const walkthroughTimingRefused;

// Builds the walkthrough and appends it to the active scene's cameras, or puts it
// in place of the camera that answers to its name (after asking, unless editing);
// the replaced camera's active entry passes to the walkthrough. False, the scene
// unchanged, when the name is empty, the duration is not above 0, the rate is not
// at least 1, no row names a scene camera, or the replacement is declined.
bool BuildWalkthrough(Oxel::Kernel& kernel, const WalkthroughForm& form, bool editing, WalkthroughMessages& messages);

// Playback in the viewer, one tick at a time: milliseconds between frames (1000 /
// rate, at least 1; 1000 for rate 0), and the time the camera's path ends (the last
// node's time with interpolation, the last node's index without, 0 without nodes).
unsigned WalkthroughFrameInterval(std::int64_t rate);
float WalkthroughEndTime(Oxel::Object& camera);
// Poses the camera at `time` (0 when a new playback begins, as `playing` is clear).
void PoseWalkthrough(Oxel::Object& camera, bool playing, float& time);
// After the view has been drawn: the time advanced by one frame, and the interval
// to wait before the next tick; 0, with `playing` cleared, once the end is passed
// or the playback was stopped.
unsigned AdvanceWalkthrough(Oxel::Object& camera, bool& playing, float& time);
