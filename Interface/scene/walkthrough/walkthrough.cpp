/*
 * Turns selected cameras and typed timings into an Animation Camera, reads such a camera back for
 * editing, and steps it through time. StartWalkthrough fills the shared walkthroughCamera and
 * walkthroughEditing from the scene; BuildWalkthrough goes the other way, from the form's texts to
 * a camera object stored in the scene. The speed presets translate both ways through one lazily
 * filled name table. For playback, PoseWalkthrough writes the caller's time into the camera and
 * AdvanceWalkthrough moves that time on, both working on the same playing flag.
 */
#include "Interface/scene/walkthrough/walkthrough.h"

#include "Interface/common/c_numbers.h"
#include "Interface/common/language.h"
#include "core/kinds/render/camera.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/render/animation_frames.h"
#include "engine/scene/scene.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

const float speedPresetSpeeds[speedPresetCount] = {0.001f, 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f};
// In radians: from the second entry on 1.25, 2.5, 5, 10 and 20 degrees. The same index in
// speedPresetSpeeds and speedPresetNames belongs to the same preset.
const float speedPresetAngles[speedPresetCount] = {0.0001f, 0.021816615f, 0.04363323f, 0.08726646f, 0.17453292f,
                                                   0.34906584f};
const char* speedPresetNames[speedPresetCount] = {};

WalkthroughPath walkthroughCamera;
bool walkthroughEditing = false;

const char* const walkthroughTimingRefused =
    "The duration must be more than 0 seconds and the rate at least 1 frame per second!";

namespace {

constexpr int slow_preset = 2;
constexpr float degrees_per_radian = 57.29578f;
constexpr float radians_per_degree = 0.017453292f;

Oxel::Scene& active_scene(Oxel::Kernel& kernel) {
    if (kernel.ActiveScene().empty()) kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    return *kernel.ActiveScene().get();
}

// The first of the scene's cameras that answers to the name; -1 for none.
int find_camera(const Oxel::Scene& scene, const x::string& name) {
    for (std::size_t i = 0; i < scene.cameras.size(); ++i)
        if (!scene.cameras[i].empty() && scene.cameras[i]->HasName(name)) return static_cast<int>(i);
    return -1;
}

float real_parameter(Oxel::Object& object, const x::string& name, float fallback) {
    x::any value;
    return object.GetParameter(name, value, nullptr) ? value.get_real() : fallback;
}

}  // namespace

void FetchSpeedPresetNames() {
    // Slot 0 stands for the whole table: once it is filled, the texts are not fetched again. The
    // loop relies on the ids from WTA_ZERO on being consecutive and in the presets' order.
    if (speedPresetNames[0]) return;
    for (int i = 0; i < speedPresetCount; ++i) speedPresetNames[i] = GetLanguageString(WTA_ZERO + i);
}

// Both numbers must match the same preset; otherwise they are written out, the angle in degrees:
// 0.3 and 0.1 radians give "0.300 5.730", a form ParseSpeedText can read.
x::string SpeedPresetText(float speed, float angularSpeed) {
    FetchSpeedPresetNames();
    for (int i = 0; i < speedPresetCount; ++i)
        if (std::fabs(speed - speedPresetSpeeds[i]) < 0.00001f && std::fabs(angularSpeed - speedPresetAngles[i]) < 0.00001f)
            return x::string(speedPresetNames[i]);
    const std::string text = FormatNumberC("%.3f", speed) + " " + FormatNumberC("%.3f", angularSpeed * degrees_per_radian);
    return x::string(text.c_str());
}

void ParseSpeedText(const x::string& text, float& speed, float& angularSpeed) {
    // Needed before the loop, as strcmp must not be given a null name.
    FetchSpeedPresetNames();
    for (int i = 0; i < speedPresetCount; ++i)
        if (std::strcmp(text.c_str(), speedPresetNames[i]) == 0) {
            speed = speedPresetSpeeds[i];
            angularSpeed = speedPresetAngles[i];
            return;
        }
    // The defaults go in first and the text overwrites what it supplies: "0.3" alone gives speed
    // 0.3 with the preset's 2.5 degrees, and a text without a leading number leaves the whole
    // preset.
    speed = speedPresetSpeeds[slow_preset];
    angularSpeed = speedPresetAngles[slow_preset];
    const char* at = text.c_str();
    char* end = nullptr;
    const double first = ReadNumberC(at, &end);
    if (end == at) return;
    speed = static_cast<float>(first);
    at = end;
    const double second = ReadNumberC(at, &end);
    if (end != at) angularSpeed = static_cast<float>(second) * radians_per_degree;
}

bool IsAnimationCamera(const Oxel::Handle& camera) {
    return !camera.empty() && camera->GetModuleName() == "Animation Camera";
}

// A path is opened for editing, with its name and timing, only when it is the sole index given. In
// a larger selection its nodes are merely copied: a plain camera and a path of three nodes give
// four nodes in selection order.
void StartWalkthrough(Oxel::Kernel& kernel, const x::array<std::uint32_t>& cameraIndices) {
    walkthroughEditing = false;
    walkthroughCamera = WalkthroughPath();
    if (cameraIndices.empty()) return;
    Oxel::Scene& scene = active_scene(kernel);
    for (std::uint32_t index : cameraIndices) {
        if (index >= scene.cameras.size()) continue;
        const Oxel::Handle camera = scene.cameras[index];
        if (IsAnimationCamera(camera)) {
            Oxel::Object& path = *camera.get();
            if (cameraIndices.size() == 1) {
                walkthroughEditing = true;
                walkthroughCamera.name = path.GetName();
                walkthroughCamera.duration = real_parameter(path, x::string("Duration"), 30);
                x::any value;
                if (path.GetParameter(x::string("Rate"), value, nullptr))
                    walkthroughCamera.rate = static_cast<std::uint32_t>(value.get_integer());
                if (path.GetParameter(x::string("Interpolation"), value, nullptr)) {
                    // Texts other than "None" and "Linear" count as 2, which covers the "Spline"
                    // that BuildWalkthrough writes.
                    const x::string mode = value.get_string();
                    walkthroughCamera.interpolation = mode == "None" ? 0 : mode == "Linear" ? 1 : 2;
                }
            }
            for (unsigned i = 0; i < path.GetChildCount(); ++i) {
                WalkthroughNode node;
                if (const Oxel::Handle* slot = path.GetChildSlotConst(i)) node.camera = *slot;
                x::string field("./Node");
                field << static_cast<int>(i);
                // The node's own default is the fallback, so a path that lacks a field such as
                // "./Node2/Time" leaves it unchanged.
                node.time = real_parameter(path, field + "/Time", node.time);
                node.speed = real_parameter(path, field + "/Translation", node.speed);
                node.angularSpeed = real_parameter(path, field + "/Rotation", node.angularSpeed);
                walkthroughCamera.nodes.push_back(node);
            }
        } else {
            WalkthroughNode node;
            node.camera = camera;
            walkthroughCamera.nodes.push_back(node);
        }
    }
}

float ReadWalkthroughDuration(const x::string& text) { return static_cast<float>(ReadNumberC(text.c_str())); }

// Answers -1 for a negative or too large number and 0 when no digit is found, both of which
// BuildWalkthrough refuses. Text after the digits is ignored: "25fps" gives 25, "-5" gives -1 and
// "-0" gives 0.
std::int64_t ReadWalkthroughRate(const x::string& text) {
    const char* at = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*at))) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    std::int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        if (value > 0xffffffffLL) return -1;
    }
    return negative && value != 0 ? -1 : value;
}

// The camera is built completely before the scene's list is touched, so a return of false leaves
// that list as it was. Rows naming a camera the scene lacks are dropped; a path with a single node
// draws a warning but is still made.
bool BuildWalkthrough(Oxel::Kernel& kernel, const WalkthroughForm& form, bool editing, WalkthroughMessages& messages) {
    if (form.name.empty()) {
        messages.Inform(WTA_MISSNAME, WTA_MISSNAMEINFO);
        return false;
    }
    // Playback and the frame count divide by both: a path of no time or no frames
    // is refused while the user can still correct it.
    const float duration = ReadWalkthroughDuration(form.duration);
    const std::int64_t rate = ReadWalkthroughRate(form.rate);
    // The negated comparison also refuses NaN, and the upper bound keeps the later cast of the
    // rate to int in range.
    if (!(duration > 0) || !std::isfinite(duration) || rate < 1 || rate > 0x7fffffff) {
        messages.Refuse(walkthroughTimingRefused);
        return false;
    }
    const Oxel::Linker& linker = kernel.GetLinker();
    const int module = linker.FindModule(x::string("Animation Camera"), Oxel::type_camera);
    Oxel::Object* made = module < 0 ? nullptr : linker.NewObject(module);
    // A missing module (null) and an object of another type both end up as null here. The object
    // is still a raw pointer, hence the delete; from the owning handle on, an early return
    // releases it.
    auto* animated = dynamic_cast<Oxel::AnimatedCamera*>(made);
    if (!animated) {
        delete made;
        kernel.GetLog().write("Error: The \"Animation Camera\" module is not available\n");
        return false;
    }
    Oxel::Handle path = Oxel::Handle::owning(made);
    Oxel::Scene* scene = kernel.ActiveScene().empty() ? nullptr : kernel.ActiveScene().get();
    std::size_t nodes = 0;
    for (const WalkthroughRowText& row : form.rows) {
        const int found = scene ? find_camera(*scene, row.camera) : -1;
        if (found < 0) continue;
        float speed = 0, angularSpeed = 0;
        ParseSpeedText(row.speed, speed, angularSpeed);
        animated->AddNode(scene->cameras[static_cast<std::size_t>(found)], -1, speed, angularSpeed);
        ++nodes;
    }
    if (nodes == 0) {
        messages.Warn(WTA_EMPTY, WTA_EMPTYINFO);
        return false;
    }
    if (nodes == 1) messages.Warn(WTA_SINGLE, WTA_SINGLEINFO);
    path->SetName(form.name);
    path->SetParameter(x::string("Duration"), x::any(static_cast<double>(duration)), nullptr);
    path->SetParameter(x::string("Rate"), x::any(static_cast<int>(rate)), nullptr);
    path->SetParameter(x::string("Interpolation"), x::any(x::string(form.interpolation ? "Spline" : "None")), nullptr);

    Oxel::Scene& target = active_scene(kernel);
    // The name alone decides what is replaced: editing under a new, unused name adds a camera and
    // leaves the old one in place.
    const int same = find_camera(target, form.name);
    if (same >= 0) {
        if (!editing && !messages.AskYesNo(WTA_EXISTS, WTA_EXISTSINFO)) return false;
        Oxel::Handle& slot = target.cameras[static_cast<std::size_t>(same)];
        // The active entry follows its camera's replacement: an active camera
        // outside the list could be neither shown nor chosen again.
        if (!target.activeCamera.empty() && target.activeCamera == slot) target.activeCamera = path;
        // Assigned last, because the comparison above needs the handle being replaced.
        slot = path;
    } else {
        target.cameras.push_back(path);
        // The first camera of the list becomes active, which is the new path only when the list
        // was empty.
        if (target.activeCamera.empty()) target.activeCamera = target.cameras[0];
    }
    return true;
}

// Milliseconds per frame, rounded down: 30 gives 33, and 2000 would give 0 but is raised to 1. The
// result has to stay above 0, since AdvanceWalkthrough answers 0 for a finished run.
unsigned WalkthroughFrameInterval(std::int64_t rate) {
    if (rate <= 0) return 1000;
    const std::int64_t interval = 1000 / rate;
    return interval < 1 ? 1u : static_cast<unsigned>(interval);
}

// Without interpolation the time counts nodes, so four nodes end at 3; otherwise the last node's
// own time is the end. The test for no nodes comes first because nodes - 1 is unsigned and would
// wrap.
float WalkthroughEndTime(Oxel::Object& camera) {
    const unsigned nodes = camera.GetChildCount();
    if (nodes == 0) return 0;
    x::any value;
    if (camera.GetParameter(x::string("Interpolation"), value, nullptr) && value.get_string() == "None")
        return static_cast<float>(nodes - 1);
    x::string last("./Node");
    last << static_cast<int>(nodes - 1);
    return real_parameter(camera, last + "/Time", 0);
}

// A stopped walkthrough goes back to its start: the caller's time is reset too, not just the
// camera's.
void PoseWalkthrough(Oxel::Object& camera, bool playing, float& time) {
    if (!playing) time = 0;
    camera.SetParameter(x::string("Time"), x::any(static_cast<double>(time)), nullptr);
}

// Time grows by the nominal interval, not by measured time. Three nodes without interpolation end
// at 2; at rate 1 the steps to 1 and 2 answer 1000, and the step to 3 clears playing and answers
// 0. A camera without a rate also advances one second per step.
unsigned AdvanceWalkthrough(Oxel::Object& camera, bool& playing, float& time) {
    x::any rate;
    const unsigned interval =
        WalkthroughFrameInterval(camera.GetParameter(x::string("Rate"), rate, nullptr) ? rate.get_integer() : 0);
    if (playing) {
        time += static_cast<float>(interval) * 0.001f;
        if (WalkthroughEndTime(camera) >= time) return interval;
    }
    playing = false;
    return 0;
}
