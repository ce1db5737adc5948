// "Animation Camera": a camera path through key nodes. Each node holds a camera of
// its own (normally one of the scene's pinhole cameras), a time, a translational
// speed and an angular speed. For a time the animation camera builds its current
// camera, a clone of the first node's camera placed by the nodes around that time:
// the nearest node (no interpolation), straight segments (Linear), or a C2 cubic
// spline through the node poses travelled at the node speeds (Spline). Every ray,
// projection and lens question a tracer asks is answered by the current camera;
// settings the path does not interpolate come from the first node's camera.
//
// Parameters, beside those passed to the node cameras:
//   "Normalized Time"  Real     time over the last node's time (0 when that is 0)
//   "Time"             Real     seconds with interpolation, node index without
//   "Duration"         Real     seconds the path takes with interpolation (30)
//   "Rate"             Integer  frames per second (24)
//   "Interpolation"    String   "None", "Linear" or "Spline" (Spline)
//   "Frame Selection"  String   frames to render, "3-8,15,17-20"; empty: all
//   "./NodeN/Time", "./NodeN/Translation", "./NodeN/Rotation"   Real, per node
//
// Times: with interpolation Initialize times the nodes by their travel (distance
// over speed or turn over angular speed, whichever takes longer, walked in 400
// steps per segment) and scales them so that the last node lies at the duration;
// without, node k lies at time k. A pose is the frame's origin and its Euler
// angles (radians, each in [0, 2 pi]); all arithmetic is in floats.
//
// The renderers change the camera only between frames (SetTime replaces the
// current camera); while a frame renders, the ray operations read the current
// camera through a plain pointer and change nothing.
#include "core/kinds/render/camera.h"

#include "core/math/matrix.h"
#include "core/object/objectpath.h"
#include "engine/render/animation_frames.h"
#include "engine/system/text_scan.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float default_speed = 0.25f;
constexpr float default_angular_speed = 0.0872665f;  // 5 degrees
// The node times of AddNode count whole frames at 30 frames per second.
constexpr float thirtieth = 0.033333335f;
// Each segment is walked in 400 steps of its parameter.
constexpr int segment_steps = 400;
constexpr float step_size = 0.0025f;
// The spline speeds never fall to 0: every step of travel takes some time.
constexpr float least_speed = 0.001f;
constexpr float least_angular_speed = 0.00005f;

const char* const interpolation_names[] = {"None", "Linear", "Spline"};
const char* const node_help = "The time, translational and rotational speed parameters of the camera at given node.";

// Translation x, y, z, then the angles about x, y and z.
struct Pose {
    float v[6] = {0, 0, 0, 0, 0, 0};
};

struct SpeedPair {
    float speed = 0;
    float angular = 0;
};

// The representative of a - b nearest to 0; a tie keeps a - b.
float WrapAngleDifference(float a, float b) {
    const float d = a - b;
    if (std::fabs(d + two_pi) < std::fabs(d)) return d + two_pi;
    if (std::fabs(d - two_pi) < std::fabs(d)) return d - two_pi;
    return d;
}

// Each angle into [0, 2 pi]: a negative multiple of 2 pi becomes 2 pi, and 0 and
// 2 pi stay.
void WrapAngles(Pose& p) {
    for (int i = 3; i < 6; ++i) {
        float& a = p.v[i];
        if (a < 0) {
            const float k = std::trunc(-a / two_pi);
            a = two_pi - (-a - k * two_pi);
        } else if (a > two_pi) {
            const float k = std::trunc((a - two_pi) / two_pi);
            a = (a - two_pi) - k * two_pi;
        }
    }
}

Pose PoseOf(const Oxel::Camera& camera) {
    const x::transform& f = camera.GetFrameConst();
    Pose p;
    p.v[0] = f.origin.x;
    p.v[1] = f.origin.y;
    p.v[2] = f.origin.z;
    f.to_euler_angles(p.v[3], p.v[4], p.v[5]);
    WrapAngles(p);
    return p;
}

x::transform FrameOf(const Pose& p) {
    x::transform f = x::transform::from_euler_angles(p.v[3], p.v[4], p.v[5]);
    f.origin = x::vec3(p.v[0], p.v[1], p.v[2]);
    return f;
}

// The time to go from a to b: the distance over the speed or the largest turn over
// the angular speed, whichever is longer.
float TravelTime(const Pose& a, const Pose& b, float speed, float angular_speed) {
    float turn = 0;
    for (int i = 3; i < 6; ++i) turn = std::fmax(turn, std::fabs(WrapAngleDifference(a.v[i], b.v[i])));
    const float dx = a.v[0] - b.v[0], dy = a.v[1] - b.v[1], dz = a.v[2] - b.v[2];
    const float translation = std::sqrt(dx * dx + dy * dy + dz * dz) / speed;
    return std::fmax(turn / angular_speed, translation);
}

}  // namespace

class CAnimationCamera : public Oxel::Module<CAnimationCamera, Oxel::Camera>, public Oxel::AnimatedCamera {
public:
    static constexpr const char* module_name = "Animation Camera";

    struct Node {
        Oxel::Handle camera;
        float time = -1;
        float speed = default_speed;
        float angular_speed = default_angular_speed;
    };

    x::array<Node> nodes;
    Oxel::FrameSelection selection;
    float duration = 30;
    std::uint32_t rate = 24;
    float time = 0;
    float travel_scale = 0;  // total travel time over the duration, set by UpdateNodeTimes
    x::array<Pose> spline_poses;
    x::array<Pose> spline_tangents;
    x::array<SpeedPair> speed_tangents;
    std::int32_t interpolation = Oxel::interpolation_spline;
    bool closed = false;

    static const Oxel::ParameterTable<CAnimationCamera>& Parameters();

    Oxel::Handle Clone() const override {
        auto* copy = new CAnimationCamera(*this);
        for (std::size_t i = 0; i < copy->nodes.size(); ++i) copy->nodes[i].camera = CloneCamera(copy->node_camera(i));
        return Oxel::Handle::owning(copy);
    }

    bool Initialize() override {
        if (nodes.size() < 2) return false;
        closed = nodes[nodes.size() - 1].camera == nodes[0].camera;
        if (interpolation == Oxel::interpolation_spline) BuildSpline();
        UpdateNodeTimes();
        return true;
    }

    void AddNode(const Oxel::Handle& camera, float node_time, float speed, float angular_speed) override {
        if (node_time < 0 && !nodes.empty()) {
            const Pose a = PoseOf(node_camera(nodes.size() - 1));
            const Oxel::Camera* c = camera.empty() ? nullptr : dynamic_cast<const Oxel::Camera*>(camera.get());
            const Pose b = PoseOf(c ? *c : *x::default_instance<Oxel::Camera>::get());
            const float frames = std::trunc(TravelTime(a, b, default_speed, default_angular_speed));
            node_time = nodes[nodes.size() - 1].time + frames * thirtieth;
        } else if (node_time < 0) {
            node_time = 0;
        }
        Node n;
        n.camera = camera;
        n.time = node_time;
        n.speed = speed < 0 ? default_speed : speed;
        n.angular_speed = angular_speed < 0 ? default_angular_speed : angular_speed;
        nodes.push_back(n);
        if (nodes.size() == 1) set_current(CloneCamera(node_camera(0)));
    }

    // Builds the current camera for the time; false, nothing changed, without nodes.
    bool SetTime(float x) {
        const std::size_t n = nodes.size();
        if (n == 0) return false;
        std::size_t i = 0;
        while (i < n && !(nodes[i].time >= x)) ++i;
        set_current(CloneCamera(node_camera(0)));
        Oxel::Camera& current = *current_view_;
        time = x;
        if (i == n) {
            take_optics(current, node_camera(n - 1));
        } else if (i > 0) {
            const float before = nodes[i - 1].time, after = nodes[i].time;
            Oxel::Camera& a = node_camera(i - 1);
            Oxel::Camera& b = node_camera(i);
            if (interpolation == Oxel::interpolation_none) {
                // A time halfway between two nodes takes the later one.
                take_optics(current, after - x > x - before ? a : b);
            } else {
                const float w = (after - x) / (after - before), s = 1 - w;
                x::transform frame;
                if (interpolation == Oxel::interpolation_linear)
                    frame = FrameOf(LinearPose(PoseOf(a), PoseOf(b), s));
                else if (spline_current())
                    frame = FrameOf(PoseAtTravel(i - 1, (x - before) * travel_scale));
                else
                    frame = a.GetFrameConst();
                current.SetFrame(frame);
                current.SetFocusDistance(w * a.GetFocusDistance() + s * b.GetFocusDistance());
                float wa = 0, ha = 0, fa = 0, wb = 0, hb = 0, fb = 0;
                if (a.GetFilm(wa, ha, fa) && b.GetFilm(wb, hb, fb))
                    current.SetFilm(w * wa + s * wb, w * ha + s * hb, w * fa + s * fb);
            }
        }
        Oxel::Camera::GetFrame() = current.GetFrameConst();
        return true;
    }

    // --- what the renderers of animations read ---
    Oxel::AnimationFrames GetAnimationFrames() const override {
        Oxel::AnimationFrames f;
        f.nodeCount = static_cast<std::uint32_t>(nodes.size());
        f.interpolation = interpolation;
        f.rate = rate;
        f.duration = duration;
        f.selection = selection;
        return f;
    }

    // --- children: the node cameras ---
    unsigned GetChildCount() const override { return static_cast<unsigned>(nodes.size()); }
    Oxel::Handle* GetChildSlot(unsigned index) override {
        return index < nodes.size() ? &nodes[index].camera : nullptr;
    }
    const Oxel::Handle* GetChildSlotConst(unsigned index) const override {
        return index < nodes.size() ? &nodes[index].camera : nullptr;
    }
    // A camera joins the path one time unit after its last node.
    bool SetChild(const x::string&, const Oxel::Handle& child, int) override {
        if (child.empty() || child->GetModuleType() != Oxel::type_camera) return false;
        AddNode(child, nodes.empty() ? 0 : nodes[nodes.size() - 1].time + 1, default_speed, default_angular_speed);
        return true;
    }

    // --- parameters: the path's own, and any other for the cameras ---
    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        for (const char* fixed : {"Normalized Time", "Time", "Duration", "Rate", "Interpolation", "Frame Selection"})
            names.push_back(x::string(fixed));
        for (std::size_t i = 0; i < nodes.size(); ++i)
            for (const char* field : {"/Time", "/Translation", "/Rotation"}) {
                x::string name("./Node");
                name << static_cast<int>(i) << field;
                names.push_back(name);
            }
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack* stack) override {
        if (own_parameter(name)) return Module::GetParameter(name, value, stack);
        return current_view_ && current_view_->GetParameter(name, value, stack);
    }
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) override {
        if (own_parameter(name, &value)) return Module::SetParameter(name, value, stack);
        return set_on_cameras(name, value, stack);
    }
    x::string GetParameterHelp(const x::string& name, Oxel::ObjectStack* stack) override {
        if (own_parameter(name)) return Module::GetParameterHelp(name, stack);
        return x::string();
    }
    Oxel::ValueList GetParameterChoices(const x::string& name, Oxel::ObjectStack* stack) override {
        if (nodes.empty()) return Oxel::ValueList();
        return first_node_reading().GetParameterChoices(name, stack);
    }

    // --- quick panels: the first node's camera's ---
    int GetParameterGroupCount(int panel) override {
        return nodes.empty() ? 0 : first_node_reading().GetParameterGroupCount(panel);
    }
    x::string GetParameterGroupName(int group, int panel) override {
        return nodes.empty() ? x::string() : first_node_reading().GetParameterGroupName(group, panel);
    }
    int GetGroupParameterCount(int group, int panel) override {
        return nodes.empty() ? 0 : first_node_reading().GetGroupParameterCount(group, panel);
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        return nodes.empty() ? 0 : first_node_reading().GetGroupParameterKind(group, row, panel);
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        return nodes.empty() ? x::string() : first_node_reading().GetGroupParameterName(group, row, panel);
    }

    // --- the camera: answered by the current camera ---
    int GetWidth() const override { return reading().GetWidth(); }
    int GetHeight() const override { return reading().GetHeight(); }
    void SetResolution(int width, int height) override {
        created().SetResolution(width, height);
        for (std::size_t i = 0; i < nodes.size(); ++i) node_camera(i).SetResolution(width, height);
    }
    void GetSuperSampling(int& factor_x, int& factor_y) const override { created().GetSuperSampling(factor_x, factor_y); }
    void SetSuperSampling(int factor_x, int factor_y) override {
        created().SetSuperSampling(factor_x, factor_y);
        for (std::size_t i = 0; i < nodes.size(); ++i) node_camera(i).SetSuperSampling(factor_x, factor_y);
    }
    x::Ray GenerateRay(float a, float b) const override { return reading().GenerateRay(a, b); }
    x::Ray GenerateJitteredRay(float* a, float* b, x::random* generator, x::vec3* lens_point) const override {
        return reading().GenerateJitteredRay(a, b, generator, lens_point);
    }
    float GetImportance(const x::vec3& point) const override { return reading().GetImportance(point); }
    int GetLensSampleCount() const override { return reading().GetLensSampleCount(); }
    x::Ray GenerateLensRay(int sample, float a, float b, x::random* generator) const override {
        return reading().GenerateLensRay(sample, a, b, generator);
    }
    x::vec3 SampleLensPoint(x::random* generator) const override { return reading().SampleLensPoint(generator); }
    float GetFocusDistance() const override { return reading().GetFocusDistance(); }
    bool GetFilm(float& width, float& height, float& focal_length) const override {
        return reading().GetFilm(width, height, focal_length);
    }
    bool IsPerspective() const override { return reading().IsPerspective(); }
    bool IsVisible(const x::vec3& point) const override { return reading().IsVisible(point); }
    bool WorldToPixel(const x::vec3& point, x::vec2& pixel) const override { return reading().WorldToPixel(point, pixel); }
    bool WorldToPixelThroughLens(const x::vec3& point, x::vec3& lens_point, x::vec2& pixel) const override {
        return reading().WorldToPixelThroughLens(point, lens_point, pixel);
    }
    float GetDepth(const x::vec3& point) const override { return reading().GetDepth(point); }
    x::transform& GetFrame() override {
        return current_view_ ? current_view_->GetFrame() : x::default_instance<Oxel::Camera>::get()->GetFrame();
    }
    const x::transform& GetFrameConst() const override { return created().GetFrameConst(); }
    void SetFrame(const x::transform& frame) override { created().SetFrame(frame); }
    // The whole path moves.
    void ApplyTransform(const x::transform& t) override {
        created().ApplyTransform(t);
        for (std::size_t i = 0; i < nodes.size(); ++i) node_camera(i).ApplyTransform(t);
    }
    void SetFocusDistance(float distance) override { created().SetFocusDistance(distance); }
    void SetFilm(float width, float height, float focal_length) override {
        created().SetFilm(width, height, focal_length);
    }

private:
    // The camera of node i; an empty handle first receives a plain camera. An object
    // that is no camera is read as the plain default.
    Oxel::Camera& node_camera(std::size_t i) {
        Oxel::Handle& h = nodes[i].camera;
        if (h.empty()) h = Oxel::Handle::owning(new Oxel::Camera);
        auto* c = dynamic_cast<Oxel::Camera*>(h.get());
        return c ? *c : *x::default_instance<Oxel::Camera>::get();
    }
    // The first node's camera as it reads, without filling its handle.
    Oxel::Object& first_node_reading() {
        const Oxel::Handle& h = nodes[0].camera;
        if (h.empty()) return *x::default_instance<Oxel::Camera>::get();
        return *h.get();
    }

    const Oxel::Camera& reading() const {
        return current_view_ ? *current_view_ : *x::default_instance<Oxel::Camera>::get();
    }
    // The current camera, a plain one made first when there is none.
    Oxel::Camera& created() const {
        if (!current_view_) set_current(Oxel::Handle::owning(new Oxel::Camera));
        return *current_view_;
    }
    void set_current(const Oxel::Handle& camera) const {
        current_ = camera;
        current_view_ = dynamic_cast<Oxel::Camera*>(current_.get());
        if (!current_view_) {
            current_ = Oxel::Handle::owning(new Oxel::Camera);
            current_view_ = static_cast<Oxel::Camera*>(current_.get());
        }
    }

    // A camera's own clone; a camera that makes none (the plain camera) is copied
    // as a plain camera in the same place.
    static Oxel::Handle CloneCamera(const Oxel::Camera& camera) {
        Oxel::Handle copy = camera.Clone();
        if (!copy.empty() && dynamic_cast<Oxel::Camera*>(copy.get())) return copy;
        auto* plain = new Oxel::Camera;
        plain->SetFrame(camera.GetFrameConst());
        return Oxel::Handle::owning(plain);
    }

    // Frame, focus distance and, when the source has one, film.
    static void take_optics(Oxel::Camera& to, const Oxel::Camera& from) {
        to.SetFrame(from.GetFrameConst());
        to.SetFocusDistance(from.GetFocusDistance());
        float w = 0, h = 0, f = 0;
        if (from.GetFilm(w, h, f)) to.SetFilm(w, h, f);
    }

    // Names of the path's own, and whether a write of `value` (when given) stays
    // here: "Interpolation" and "Frame Selection" written with another type than a
    // String go to the cameras like any other name.
    static bool own_parameter(const x::string& name, const x::any* value = nullptr) {
        if (x::begins_with(name, "./Node")) return true;
        if (name == "Interpolation" || name == "Frame Selection")
            return !value || value->get_type() == x::value_type::string;
        return name == "Normalized Time" || name == "Time" || name == "Duration" || name == "Rate";
    }

    // Every node camera in order, then the current camera; true when all took it.
    bool set_on_cameras(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) {
        if (nodes.empty() && !current_view_) return false;
        bool all = true;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            Oxel::Handle& h = nodes[i].camera;
            if (h.empty()) h = Oxel::Handle::owning(new Oxel::Camera);
            if (!h->SetParameter(name, value, stack)) all = false;
        }
        if (current_view_ && !current_view_->SetParameter(name, value, stack)) all = false;
        return all;
    }

    // The node a "./NodeN/..." name addresses and its field; null when the number
    // is missing or not below the node count, or the field is none of the three.
    float* node_field(const x::string& name) {
        std::string_view rest = name.view().substr(6);
        std::uint32_t index = 0;
        if (!Oxel::ScanUnsigned(rest, index) || index >= nodes.size()) return nullptr;
        const x::string field = Oxel::PathTail(name);
        Node& n = nodes[index];
        if (field == "Time") return &n.time;
        if (field == "Translation") return &n.speed;
        if (field == "Rotation") return &n.angular_speed;
        return nullptr;
    }

    float last_node_time() const { return nodes.empty() ? 0 : nodes[nodes.size() - 1].time; }

    bool spline_current() const { return !nodes.empty() && spline_tangents.size() == nodes.size(); }

    // --- the path ---

    static Pose LinearPose(const Pose& a, const Pose& b, float s) {
        Pose p;
        for (int i = 0; i < 3; ++i) p.v[i] = a.v[i] + (b.v[i] - a.v[i]) * s;
        // Each angle turns the shorter way and stays in [0, 2 pi].
        for (int i = 3; i < 6; ++i) {
            const float o = a.v[i], n = b.v[i];
            float angle;
            if (n > o && n - o > two_pi - (n - o)) {
                angle = o + ((n - two_pi) - o) * s;
                if (angle < 0) angle += two_pi;
            } else if (n <= o && o - n > n + two_pi - o) {
                angle = o + (n + two_pi - o) * s;
                if (angle > two_pi) angle -= two_pi;
            } else {
                angle = o + (n - o) * s;
            }
            p.v[i] = angle;
        }
        return p;
    }

    // Tangents of a C2 spline through the node poses and of one through the node
    // speeds, one unit of parameter per segment; natural ends on an open path, the
    // first tangent equal to the last on a closed one. False, data emptied, with
    // fewer than two nodes or a singular system.
    bool BuildSpline() {
        const std::size_t n = nodes.size();
        spline_poses = x::array<Pose>();
        spline_tangents = x::array<Pose>();
        speed_tangents = x::array<SpeedPair>();
        if (n < 2) return false;
        for (std::size_t j = 0; j < n; ++j) spline_poses.push_back(PoseOf(node_camera(j)));
        const float third = 0.33333334f, two_thirds = 0.6666667f, four_thirds = 1.3333334f;
        const auto count = static_cast<std::uint32_t>(n);
        x::matrix a(count, count), b(count, 8);
        // Row r of b: pose j minus pose k (angles wrapped), then the speed differences.
        auto difference = [&](std::size_t r, std::size_t j, std::size_t k) {
            for (int c = 0; c < 6; ++c) {
                const float pj = spline_poses[j].v[c], pk = spline_poses[k].v[c];
                b.at(r, c) = c < 3 ? pj - pk : WrapAngleDifference(pj, pk);
            }
            b.at(r, 6) = nodes[j].speed - nodes[k].speed;
            b.at(r, 7) = nodes[j].angular_speed - nodes[k].angular_speed;
        };
        for (std::size_t j = 1; j + 1 < n; ++j) {
            a.at(j, j - 1) = third;
            a.at(j, j) = four_thirds;
            a.at(j, j + 1) = third;
            difference(j, j + 1, j - 1);
        }
        if (!closed) {
            a.at(0, 0) = two_thirds;
            a.at(0, 1) = third;
            difference(0, 1, 0);
            a.at(n - 1, n - 2) = third;
            a.at(n - 1, n - 1) = two_thirds;
            difference(n - 1, n - 1, n - 2);
        } else {
            // The last node stands for the first: their tangents are equal.
            a.at(0, 0) = third;
            a.at(0, n - 1) = -third;
            for (int c = 0; c < 8; ++c) b.at(0, c) = 0;
            a.at(n - 1, n - 2) = third;
            a.at(n - 1, 1) = third;
            a.at(n - 1, n - 1) = four_thirds;
            difference(n - 1, 1, n - 2);
        }
        if (!x::matrix::solve(a, b)) {
            spline_poses = x::array<Pose>();
            return false;
        }
        for (std::size_t j = 0; j < n; ++j) {
            Pose t;
            for (int c = 0; c < 6; ++c) t.v[c] = b.at(j, c);
            spline_tangents.push_back(t);
            speed_tangents.push_back(SpeedPair{b.at(j, 6), b.at(j, 7)});
        }
        return true;
    }

    // Segment i (node i to node i + 1) at parameter t in [0, 1]: along the spline
    // when its data is current, along the straight segment otherwise, and so for
    // Linear, whose frames follow straight segments.
    struct Path {
        const CAnimationCamera& camera;
        bool spline;
        x::array<Pose> straight_poses;

        Pose pose(std::size_t i, float t) const {
            Pose p;
            if (spline) {
                const Pose &p0 = camera.spline_poses[i], &p1 = camera.spline_poses[i + 1];
                const Pose &t0 = camera.spline_tangents[i], &t1 = camera.spline_tangents[i + 1];
                const float h00 = (2 * t + 1) * (t - 1) * (t - 1), h10 = t * (t - 1) * (t - 1), h11 = t * t * (t - 1);
                for (int c = 0; c < 6; ++c) {
                    const float d = c < 3 ? p0.v[c] - p1.v[c] : WrapAngleDifference(p0.v[c], p1.v[c]);
                    p.v[c] = p1.v[c] + d * h00 + t0.v[c] * h10 + t1.v[c] * h11;
                }
            } else {
                const Pose &p0 = straight_poses[i], &p1 = straight_poses[i + 1];
                for (int c = 0; c < 6; ++c) {
                    const float d = c < 3 ? p1.v[c] - p0.v[c] : WrapAngleDifference(p1.v[c], p0.v[c]);
                    p.v[c] = p0.v[c] + d * t;
                }
            }
            return p;
        }
        SpeedPair speeds(std::size_t i, float t) const {
            const CAnimationCamera::Node &n0 = camera.nodes[i], &n1 = camera.nodes[i + 1];
            SpeedPair s;
            if (spline) {
                const float h00 = (2 * t + 1) * (t - 1) * (t - 1), h10 = t * (t - 1) * (t - 1), h11 = t * t * (t - 1);
                const SpeedPair &d0 = camera.speed_tangents[i], &d1 = camera.speed_tangents[i + 1];
                s.speed = n1.speed + (n0.speed - n1.speed) * h00 + d0.speed * h10 + d1.speed * h11;
                s.angular = n1.angular_speed + (n0.angular_speed - n1.angular_speed) * h00 + d0.angular * h10 +
                            d1.angular * h11;
            } else {
                s.speed = n0.speed + (n1.speed - n0.speed) * t;
                s.angular = n0.angular_speed + (n1.angular_speed - n0.angular_speed) * t;
            }
            s.speed = std::fmax(std::fabs(s.speed), least_speed);
            s.angular = std::fmax(std::fabs(s.angular), least_angular_speed);
            return s;
        }
    };

    Path MakePath() {
        Path path{*this, interpolation == Oxel::interpolation_spline && spline_current(), x::array<Pose>()};
        if (!path.spline)
            for (std::size_t j = 0; j < nodes.size(); ++j) path.straight_poses.push_back(PoseOf(node_camera(j)));
        return path;
    }

    // The time of one step of segment i from t to t + h; `current` moves on to
    // t + h. A step on which the camera stands still costs the change of its
    // optics, and at least 0.001.
    float StepTravelTime(const Path& path, Pose& previous, Pose& current, std::size_t i, float t, float h) {
        previous = current;
        current = path.pose(i, t + h);
        const SpeedPair s = path.speeds(i, t + h / 2);
        const float r = TravelTime(previous, current, s.speed, s.angular);
        if (r >= FLT_MIN) return r;
        Oxel::Camera& a = node_camera(i);
        Oxel::Camera& b = node_camera(i + 1);
        Pose oa, ob;
        oa.v[0] = a.GetFocusDistance();
        ob.v[0] = b.GetFocusDistance();
        float wa = 0, ha = 0, fa = 0, wb = 0, hb = 0, fb = 0;
        if (a.GetFilm(wa, ha, fa) && b.GetFilm(wb, hb, fb)) {
            oa.v[1] = 1;
            ob.v[1] = std::fmax(fa, fb) / std::fmin(fa, fb);
        }
        const float r2 = TravelTime(oa, ob, s.speed, s.angular);
        return r2 >= FLT_MIN ? r2 : 0.001f;
    }

    float SegmentTravelTime(const Path& path, std::size_t i) {
        Pose previous, current = path.pose(i, 0);
        float total = 0, t = 0;
        for (int k = 0; k < segment_steps; ++k) {
            total += StepTravelTime(path, previous, current, i, t, step_size);
            t += step_size;
        }
        return total;
    }

    void UpdateNodeTimes() {
        const std::size_t n = nodes.size();
        if (interpolation == Oxel::interpolation_none) {
            for (std::size_t k = 0; k < n; ++k) nodes[k].time = static_cast<float>(k);
            return;
        }
        if (n == 0) return;
        const Path path = MakePath();
        nodes[0].time = 0;
        for (std::size_t k = 0; k + 1 < n; ++k) nodes[k + 1].time = nodes[k].time + SegmentTravelTime(path, k);
        const float total = nodes[n - 1].time;
        travel_scale = total / duration;
        for (std::size_t k = 1; k < n; ++k) nodes[k].time *= duration / total;
    }

    // The pose after travelling g time units along segment i (of the spline).
    Pose PoseAtTravel(std::size_t i, float g) {
        const Path path = MakePath();
        if (!(g >= 0)) return path.pose(i, 0);
        Pose previous, current = path.pose(i, 0);
        float travelled = 0, t = 0, r = 0;
        // Rounding can carry g a little past the segment's whole travel: the walk
        // may take one step beyond t = 1, never more.
        for (int k = 0; k <= segment_steps + 1; ++k) {
            r = StepTravelTime(path, previous, current, i, t, step_size);
            if (travelled + r > g) break;
            travelled += r;
            t += step_size;
        }
        return path.pose(i, t + (g - travelled) / r * step_size);
    }

    mutable Oxel::Handle current_;
    // The current camera as the ray operations read it; null while there is none.
    mutable Oxel::Camera* current_view_ = nullptr;
};

OXEL_MODULE(CAnimationCamera)

// Times of an animation in seconds: a day either way.
constexpr Oxel::Range animation_seconds = Oxel::between(-86400, 86400);

const Oxel::ParameterTable<CAnimationCamera>& CAnimationCamera::Parameters() {
    using C = CAnimationCamera;
    using Oxel::param;
    namespace vt = x::value_type;
    static const Oxel::ParameterTable<C> table = {
        param<C>(
            "Normalized Time", vt::real,
            "The time is given in the range [0,1] for easy control over the frames generation.",
            // A path whose last node lies at time 0 has no span to divide by.
            [](C& c, x::any& v) {
                const float last = c.last_node_time();
                v = x::any(last == 0 ? 0.0f : c.time / last);
            },
            [](C& c, const x::any& v) {
                if (v.get_type() != vt::real || c.nodes.empty()) return false;
                return c.SetTime(v.get_real() * c.last_node_time());
            })
            .in(Oxel::unit_range),
        param<C>(
            "Time", vt::real, "The current time which controls the camera position and characteristics.",
            [](C& c, x::any& v) { v = x::any(c.time); },
            [](C& c, const x::any& v) { return v.get_type() == vt::real && c.SetTime(v.get_real()); })
            .in(animation_seconds),
        param<C>(
            "Duration", vt::real,
            "The total duration of the animation in seconds\nused to normalize automatic time calculation when "
            "interpolation is used.",
            [](C& c, x::any& v) { v = x::any(c.duration); },
            // The node times are scaled by it and the frames stepped over it: a
            // duration of 0 would give them no span at all.
            [](C& c, const x::any& v) { c.duration = v.get_real(); })
            .in(Oxel::above(0, animation_seconds.most)),
        param<C>(
            "Rate", vt::integer,
            "The rate of the animation in frames per second\ndefines the total renders to be made when "
            "interpolation is used.",
            [](C& c, x::any& v) { v = x::any(static_cast<int>(c.rate)); },
            // A negative rate would read as billions of frames per second.
            [](C& c, const x::any& v) { c.rate = static_cast<std::uint32_t>(v.get_integer()); })
            .in(Oxel::between(0, 10000)),
        param<C>(
            "Interpolation", vt::string,
            "The type of interpolation - Linear and Spline interpolation correspond to linear and cubic interpolation "
            "correspondingly.\nWhen there is no interpolation, only the renders at the node cameras are produced "
            "(useful for batch rendering).",
            [](C& c, x::any& v) {
                if (c.interpolation < 0 || c.interpolation > 2) return false;
                v = x::any(interpolation_names[c.interpolation]);
                return true;
            },
            [](C& c, const x::any& v) {
                for (int i = 0; i < 3; ++i)
                    if (v.get_string() == x::string(interpolation_names[i])) {
                        c.interpolation = i;
                        return true;
                    }
                return false;
            }),
        param<C>(
            "Frame Selection", vt::string,
            "Enter the frames to be rendered such as \"3-8,15,17-20\". If left empty, all frames will be rendered.",
            [](C& c, x::any& v) { v = x::any(Oxel::FormatFrameSelection(c.selection)); },
            [](C& c, const x::any& v) { return Oxel::ParseFrameSelection(v.get_string().view(), c.selection); }),
        param<C>(
            "./Node", vt::real, node_help,
            [](C& c, const x::string& name, x::any& v, Oxel::ObjectStack*) {
                float* field = c.node_field(name);
                if (!field) return false;
                v = x::any(*field);
                return true;
            },
            [](C& c, const x::string& name, const x::any& v, Oxel::ObjectStack*) {
                float* field = c.node_field(name);
                if (!field) return false;
                *field = v.get_real();
                return true;
            })
            .in(animation_seconds)
            .answering([](const x::string& name) { return x::begins_with(name, "./Node"); })
            .unlisted(),
    };
    return table;
}
