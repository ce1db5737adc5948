// "Pinhole Camera": the camera scenes are rendered through. A film and a focal
// length behind the eye, an optional thin lens (circular or polygonal diaphragm)
// focused at a distance, a resolution with super-sampling, and four projections
// (planar, cylindrical, spherical, parallel).
//
// Camera space: a point (x, y, z) lies at origin + x X + y Y + z Z; Z looks into the
// view, image columns grow along X and rows along Y. Pixel c covers columns c to c + 1.
// Lengths given in millimetres are stored in scene units (times 0.001), so a scene
// modelled in metres gets a 25 mm film and a 25 mm lens by default.
#include "core/kinds/render/camera.h"

#include "core/base/number_text.h"
#include "core/math/random.h"
#include "engine/system/text_scan.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr float pi = 3.14159265358979f;

enum Projection : int { planar = 0, cylindrical = 1, spherical = 2, parallel = 3 };
enum Diaphragm : int { circular = 0, polygonal = 1 };

const char* const projection_names[] = {"Planar", "Cylindrical", "Spherical", "Parallel"};
const char* const diaphragm_names[] = {"Circular", "Polygonal"};

// What every ray operation answers for a projection the camera does not know.
x::Ray fallback_ray() {
    x::Ray ray;
    ray.origin = x::vec3(0, 0, 0);
    ray.end = x::vec3(1, 0, 0);
    ray.direction = x::vec3(1, 0, 0);
    return ray;
}

// A half-line from the origin along the direction.
x::Ray half_line(const x::vec3& origin, const x::vec3& direction) {
    x::Ray ray;
    ray.origin = origin;
    ray.end = origin + direction;
    ray.direction = ray.end - ray.origin;
    ray.open_before = 0;
    ray.open_beyond = 1;
    return ray;
}

float draw(x::random* generator) { return generator ? generator->next() : x::GlobalRandom.next(); }

// An image of width x height pixels that the render target can hold: both sides at
// least 1 and the pixel count within a signed 32-bit count (the render size is
// reported as int, and every pass indexes pixels by row x width + column).
bool valid_size(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && height >= 1 && width * height <= static_cast<std::uint64_t>(INT_MAX);
}

// "%ux%u": two unsigned numbers around a lower-case x; what follows is ignored.
bool scan_resolution(const x::string& text, std::uint32_t& width, std::uint32_t& height) {
    std::string_view rest = text.view();
    return Oxel::ScanUnsigned(rest, width) && Oxel::ScanLiteral(rest, "x") && Oxel::ScanUnsigned(rest, height);
}

}  // namespace

class CPinholeCamera : public Oxel::Module<CPinholeCamera, Oxel::Camera> {
public:
    static constexpr const char* module_name = "Pinhole Camera";

    float film_width = 0.025f;
    float film_height = 0.025f;
    float focal_length = 0.025f;
    float focus_distance = 1.0f;
    float f_number = 0;  // 0: infinite (no lens)
    float lens_radius = 0;
    std::uint32_t blades = 6;
    std::uint32_t lens_samples = 3;  // strata per axis
    std::uint32_t render_width = 200;
    std::uint32_t render_height = 200;
    std::uint32_t base_width = 200;
    std::uint32_t base_height = 200;
    int projection = planar;
    int diaphragm = circular;

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CPinholeCamera(*this)); }

    static const Oxel::ParameterTable<CPinholeCamera>& Parameters();

    // Quick panels: "Film", "Lens", "Geometry". The parallel projection shows the
    // viewed area instead of the film and has no focal length.
    int GetParameterGroupCount(int) override { return 3; }
    x::string GetParameterGroupName(int group, int) override {
        static const char* const names[] = {"Film", "Lens", "Geometry"};
        return x::string(group >= 0 && group < 3 ? names[group] : "");
    }
    int GetGroupParameterCount(int group, int) override {
        if (group == 0) return projection == parallel ? 2 : 3;
        return group == 1 || group == 2 ? 3 : 0;
    }
    int GetGroupParameterKind(int, int, int) override { return Oxel::row_value; }
    x::string GetGroupParameterName(int group, int row, int) override {
        static const char* const rows[3][3] = {{"Resolution", "Film Height (mm)", "Focal Length (mm)"},
                                               {"f-number", "Focus Distance", "Lens Samples"},
                                               {"Projection", "Diaphragm", "Blades"}};
        if (group < 0 || group > 2 || row < 0 || row > 2) return x::string();
        if (group == 0 && row == 1 && projection == parallel) return x::string("View Area");
        return x::string(rows[group][row]);
    }

    int GetWidth() const override { return static_cast<int>(render_width); }
    int GetHeight() const override { return static_cast<int>(render_height); }

    // A size of 0 or one whose pixel count overflows is refused and changes nothing.
    void SetResolution(int width, int height) override {
        if (width < 1 || height < 1) return;
        set_resolution(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    }
    void GetSuperSampling(int& factor_x, int& factor_y) const override {
        factor_x = static_cast<int>(render_width / base_width);
        factor_y = static_cast<int>(render_height / base_height);
    }
    // Factors of 0, or ones that make the render size overflow, are refused.
    void SetSuperSampling(int factor_x, int factor_y) override {
        if (factor_x < 1 || factor_y < 1) return;
        std::uint64_t w = std::uint64_t{base_width} * static_cast<std::uint64_t>(factor_x);
        std::uint64_t h = std::uint64_t{base_height} * static_cast<std::uint64_t>(factor_y);
        if (!valid_size(w, h)) return;
        render_width = static_cast<std::uint32_t>(w);
        render_height = static_cast<std::uint32_t>(h);
    }

    x::Ray GenerateRay(float a, float b) const override { return pinhole_ray(a, b); }

    x::Ray GenerateJitteredRay(float* a, float* b, x::random* generator, x::vec3* lens_point) const override {
        *a += draw(generator);
        *b += draw(generator);
        if (pinhole_mode()) {
            if (lens_point) *lens_point = frame().origin;
            return pinhole_ray(*a, *b);
        }
        float u = draw(generator);
        float v = draw(generator);
        return thin_lens_ray(*a, *b, u, v, lens_point);
    }

    float GetImportance(const x::vec3& point) const override {
        const x::transform& f = frame();
        x::vec3 d = point - f.origin;
        switch (projection) {
            case planar: {
                float c = x::dot(d, f.z_axis);
                if (c <= 0) return 0;
                float cosine = c / x::length(d);
                return focal_length * focal_length / (cosine * cosine * cosine * film_width * film_height);
            }
            case cylindrical: {
                float s = off_axis_sine(d);
                return focal_length / (s * s * s * film_height * 2 * pi);
            }
            case spherical: return 1 / (off_axis_sine(d) * 2 * pi * pi);
            case parallel: return 1 / (film_width * film_height);
            default: return 0;
        }
    }

    int GetLensSampleCount() const override {
        return pinhole_mode() ? 1 : static_cast<int>(lens_samples * lens_samples);
    }

    // The pixel centre, its lens strata covered once by samples 0 to n^2 - 1: the
    // stratum column steers the angle (or sector), the stratum row the radius.
    x::Ray GenerateLensRay(int sample, float a, float b, x::random* generator) const override {
        a += 0.5f;
        b += 0.5f;
        if (pinhole_mode()) return pinhole_ray(a, b);
        std::uint32_t i = static_cast<std::uint32_t>(sample), n = lens_samples;
        float u = (static_cast<float>(i % n) + draw(generator)) / static_cast<float>(n);
        float v = (static_cast<float>(i / n) + draw(generator)) / static_cast<float>(n);
        return thin_lens_ray(a, b, u, v, nullptr);
    }

    x::vec3 SampleLensPoint(x::random* generator) const override {
        if (pinhole_mode()) return frame().origin;
        float u = draw(generator);
        float v = draw(generator);
        return lens_point(u, v);
    }

    float GetFocusDistance() const override { return focus_distance; }
    bool GetFilm(float& width, float& height, float& focal) const override {
        width = film_width;
        height = film_height;
        focal = focal_length;
        return true;
    }
    bool IsPerspective() const override { return projection != parallel; }
    bool IsVisible(const x::vec3& point) const override {
        x::vec2 ignored;
        return WorldToPixel(point, ignored);
    }

    bool WorldToPixel(const x::vec3& point, x::vec2& pixel) const override;
    bool WorldToPixelThroughLens(const x::vec3& point, x::vec3& lens, x::vec2& pixel) const override;

    float GetDepth(const x::vec3& point) const override {
        x::vec3 d = point - frame().origin;
        switch (projection) {
            case planar:
            case parallel: return x::dot(d, frame().z_axis);
            case cylindrical: {
                x::vec3 c = frame().inverse_point(point);
                return std::sqrt(c.x * c.x + c.z * c.z);
            }
            case spherical: return x::length(d);
            default: return 0;
        }
    }

    void SetFocusDistance(float distance) override { focus_distance = distance; }

    // Sets the film as given: the width is not derived from the resolution here.
    void SetFilm(float width, float height, float focal) override {
        film_width = width;
        film_height = height;
        focal_length = focal;
        update_lens_radius();
    }

private:
    const x::transform& frame() const { return GetFrameConst(); }
    bool pinhole_mode() const { return lens_radius <= 0 || projection == parallel; }
    // The exact middle of the image (pixel c covers columns c to c + 1): the integer
    // half would shift an odd-sized image by half a pixel, its middle pixel no longer
    // looking along the axis and its rays no longer meeting their projections.
    float half_width() const { return static_cast<float>(render_width) * 0.5f; }
    float half_height() const { return static_cast<float>(render_height) * 0.5f; }

    void set_resolution(std::uint32_t width, std::uint32_t height) {
        if (!valid_size(width, height)) return;
        base_width = render_width = width;
        base_height = render_height = height;
        update_film_width();
    }
    void update_film_width() {
        film_width = static_cast<float>(base_width) * film_height / static_cast<float>(base_height);
    }
    void update_lens_radius() { lens_radius = f_number > 0 ? focal_length / f_number * 0.5f : 0; }

    // Sine of the angle between d and the camera's Y axis.
    float off_axis_sine(const x::vec3& d) const {
        float y = x::dot(d, frame().y_axis);
        return std::sqrt(1 - y * y / x::dot(d, d));
    }

    // The direction of the ray through image position (a, b), in world axes, for the
    // three projections from the eye.
    x::vec3 pinhole_direction(float a, float b) const {
        const x::transform& f = frame();
        float w = static_cast<float>(render_width), h = static_cast<float>(render_height);
        switch (projection) {
            case planar: {
                float u = (a - half_width()) * film_width / (w * focal_length);
                float v = (b - half_height()) * film_height / (h * focal_length);
                return f.x_axis * u + f.y_axis * v + f.z_axis;
            }
            case cylindrical: {
                float theta = (a - half_width()) * pi / (w * 0.5f);  // the width spans one turn
                float v = (b - half_height()) * film_height / (h * focal_length);
                return f.x_axis * std::sin(theta) + f.y_axis * v + f.z_axis * std::cos(theta);
            }
            default: {  // spherical
                float theta = (a - half_width()) * pi / (w * 0.5f);
                float phi = (b - half_height()) * (pi / 2) / (h * 0.5f);  // the height spans half a turn
                return f.x_axis * (std::sin(theta) * std::cos(phi)) + f.y_axis * std::sin(phi) +
                       f.z_axis * (std::cos(theta) * std::cos(phi));
            }
        }
    }

    x::Ray pinhole_ray(float a, float b) const {
        const x::transform& f = frame();
        switch (projection) {
            case planar:
            case cylindrical:
            case spherical: return half_line(f.origin, pinhole_direction(a, b));
            case parallel: {
                float u = (a - half_width()) * film_width / static_cast<float>(render_width);
                float v = (b - half_height()) * film_height / static_cast<float>(render_height);
                return half_line(f.origin + f.x_axis * u + f.y_axis * v, f.z_axis);
            }
            default: return fallback_ray();
        }
    }

    // Every lens ray of one image position passes through the same focus point: the
    // pinhole ray's point at the focus distance.
    x::Ray thin_lens_ray(float a, float b, float u, float v, x::vec3* lens_out) const {
        if (projection < planar || projection > spherical) return fallback_ray();
        x::vec3 lens = lens_point(u, v);
        if (lens_out) *lens_out = lens;
        x::vec3 focus = frame().origin + pinhole_direction(a, b) * focus_distance;
        x::Ray ray = half_line(lens, x::vec3(0, 0, 0));
        ray.end = focus;
        ray.direction = focus - lens;
        return ray;
    }

    // A point of the lens from two numbers in [0, 1].
    x::vec3 lens_point(float u, float v) const {
        const x::transform& f = frame();
        if (pinhole_mode()) return f.origin;
        if (projection == planar && diaphragm == circular) {
            float rho = lens_radius * std::sqrt(v), alpha = 2 * pi * u;
            return f.origin + f.x_axis * (rho * std::cos(alpha)) + f.y_axis * (rho * std::sin(alpha));
        }
        if (projection == planar && diaphragm == polygonal) {
            float p, q;
            polygon_point(u, v, p, q);
            return f.origin + f.x_axis * p + f.y_axis * q;
        }
        // The other projections look all around: a point on the sphere of the lens
        // radius, in world axes.
        float z = 2 * v - 1, s = std::sqrt(std::fmax(0.0f, 1 - z * z)), alpha = 2 * pi * u;
        return f.origin + x::vec3(lens_radius * s * std::cos(alpha), lens_radius * s * std::sin(alpha), lens_radius * z);
    }

    // Uniform over the regular n-gon of circumradius R with corner 0 on the X axis:
    // u picks the sector and the place along its outer edge, sqrt(v) the distance
    // from the centre.
    void polygon_point(float u, float v, float& p, float& q) const {
        float n = static_cast<float>(blades), s = std::sqrt(v), t = n * u;
        std::uint32_t k = static_cast<std::uint32_t>(t);
        if (k >= blades) k = blades - 1;
        t -= static_cast<float>(k);
        float g0 = static_cast<float>(k) * 2 * pi / n, g1 = static_cast<float>(k + 1) * 2 * pi / n;
        p = s * lens_radius * ((1 - t) * std::cos(g0) + t * std::cos(g1));
        q = s * lens_radius * ((1 - t) * std::sin(g0) + t * std::sin(g1));
    }

    bool pixel_of_camera_point(const x::vec3& c, x::vec2& pixel) const;
};

OXEL_MODULE(CPinholeCamera)

// The inverse of the ray mapping, measured from the same middle.
bool CPinholeCamera::pixel_of_camera_point(const x::vec3& c, x::vec2& pixel) const {
    float w = static_cast<float>(render_width), h = static_cast<float>(render_height);
    switch (projection) {
        case planar: {
            if (!(c.z > 0)) return false;
            float u = c.x * focal_length / c.z, v = c.y * focal_length / c.z;
            if (u < -film_width / 2 || u > film_width / 2 || v < -film_height / 2 || v > film_height / 2) return false;
            pixel = x::vec2(u * w / film_width + half_width(), v * h / film_height + half_height());
            return true;
        }
        case cylindrical: {
            if (c.x == 0 && c.z == 0) return false;
            float theta = std::atan2(c.x, c.z);
            float row = c.y * focal_length / std::sqrt(c.x * c.x + c.z * c.z) * h / film_height + half_height();
            if (!(row >= 0 && row < h)) return false;
            pixel = x::vec2(theta * w / (2 * pi) + half_width(), row);
            return true;
        }
        case spherical: {
            float theta = std::atan2(c.x, c.z);
            float phi = std::atan2(c.y, std::sqrt(c.x * c.x + c.z * c.z));
            pixel = x::vec2(theta * w / (2 * pi) + half_width(), phi * (2 / pi) * (h * 0.5f) + half_height());
            return true;
        }
        case parallel: {
            if (!(c.z > 0) || !(std::fabs(c.x) <= film_width / 2) || !(std::fabs(c.y) <= film_height / 2)) return false;
            pixel = x::vec2(c.x * w / film_width + half_width(), c.y * h / film_height + half_height());
            return true;
        }
        default: return false;
    }
}

bool CPinholeCamera::WorldToPixel(const x::vec3& point, x::vec2& pixel) const {
    return pixel_of_camera_point(frame().inverse_point(point), pixel);
}

// The line from the lens point through the world point meets the surface in focus;
// that point's pinhole image is the answer.
bool CPinholeCamera::WorldToPixelThroughLens(const x::vec3& point, x::vec3& lens, x::vec2& pixel) const {
    if (lens_radius <= 0 && projection != parallel) return WorldToPixel(point, pixel);
    const x::transform& f = frame();
    x::vec3 c = f.inverse_point(point);
    switch (projection) {
        case planar: {
            if (!(c.z > 0)) return false;
            float k = focus_distance / c.z;
            float lx = x::dot(lens - f.origin, f.x_axis), ly = x::dot(lens - f.origin, f.y_axis);
            float u = (lx + k * (c.x - lx)) * focal_length / focus_distance;
            float v = (ly + k * (c.y - ly)) * focal_length / focus_distance;
            if (u < -film_width / 2 || u > film_width / 2 || v < -film_height / 2 || v > film_height / 2) return false;
            float w = static_cast<float>(render_width), h = static_cast<float>(render_height);
            pixel = x::vec2(u * w / film_width + half_width(), v * h / film_height + half_height());
            return true;
        }
        case cylindrical:
        case spherical: {
            if (projection == cylindrical && c.x == 0 && c.z == 0) return false;
            float r = projection == cylindrical ? std::sqrt(c.x * c.x + c.z * c.z) : x::length(c);
            x::vec3 q = lens + (point - lens) * (focus_distance / r);
            return WorldToPixel(q, pixel);
        }
        case parallel: {
            if (!pixel_of_camera_point(c, pixel)) return false;
            lens = f.origin + f.x_axis * c.x + f.y_axis * c.y;
            return true;
        }
        default: return false;
    }
}

namespace {

// Focal lengths and film heights in millimetres: above 0 (a length of 0 sees nothing)
// up to a kilometre.
constexpr Oxel::Range lens_millimetres = Oxel::above(0, 1e6);

// The number an f-number value stands for: "Pinhole" and "Infinite" are 0, another
// text is read as a number (NaN when it is none, which the range refuses).
double f_number_of(const x::any& v) {
    if (v.get_type() != x::value_type::string) return v.get_real();
    const x::string& text = v.get_string();
    if (text == x::string("Pinhole") || text == x::string("Infinite")) return 0;
    float value = 0;
    const char* p = text.c_str();
    return x::scan_float(p, p + text.length(), value) ? value : std::nan("");
}

}  // namespace

const Oxel::ParameterTable<CPinholeCamera>& CPinholeCamera::Parameters() {
    using C = CPinholeCamera;
    using Oxel::param;
    namespace vt = x::value_type;
    static const Oxel::ParameterTable<C> table = {
        param<C>(
            "Focal Length (mm)", vt::real,
            "The focal length of the camera in mm. The greater it is the smaller the view field of the camera.",
            [](C& c, x::any& v) { v = x::any(c.focal_length * 1000); },
            [](C& c, const x::any& v) {
                c.focal_length = v.get_real() * 0.001f;
                c.update_lens_radius();
            })
            .in(lens_millimetres),
        param<C>(
            "Film Height (mm)", vt::real,
            "The height of the film in mm. Note that the width of the film is set indirectly based on camera "
            "resolution.",
            [](C& c, x::any& v) { v = x::any(c.film_height * 1000); },
            [](C& c, const x::any& v) {
                c.film_height = v.get_real() * 0.001f;
                c.update_film_width();
            })
            .in(lens_millimetres),
        param<C>(
            "Resolution", vt::string, "The resolution of the generated image in the format PxL (P: pixels, L: lines).",
            [](C& c, x::any& v) {
                char text[32];
                std::snprintf(text, sizeof text, "%ux%u", c.base_width, c.base_height);
                v = x::any(text);
            },
            [](C& c, const x::any& v) {
                std::uint32_t w = 0, h = 0;
                if (!scan_resolution(v.get_string(), w, h) || !valid_size(w, h)) return false;
                c.set_resolution(w, h);
                return true;
            })
            .with_choices({"200x200", "320x200", "320x240", "500x500", "512x384", "640x480", "768x576", "800x600",
                           "1024x768", "1280x1024", "1600x1200", "2048x1536", "2816x2112"}),
        param<C>(
            "Frame", vt::transform,
            "The position and orientation of the camera is set according to this homogeneous 3x4 matrix. Edit with "
            "caution! Note that z-axis points from the camera towards the view.",
            [](C& c, x::any& v) { v = x::any(c.GetFrameConst()); },
            [](C& c, const x::any& v) { c.SetFrame(v.get_transform()); })
            .in(Oxel::frame()),
        param<C>(
            "Focus Distance", vt::real,
            "The distance along the z-axis where the target of the camera lies (this is just target descriptive "
            "parameter - used when the camera obeys the thin-lens model).",
            [](C& c, x::any& v) { v = x::any(c.focus_distance); },
            [](C& c, const x::any& v) { c.focus_distance = v.get_real(); })
            .in(Oxel::length_range),
        param<C>(
            "f-number", Oxel::typed_by_value,
            "The f-number corresponds to focal length - lens diameter ratio. It is related to focal blur and flux "
            "arriving at film.\n(Note: rendering computes flux density thus exposure will be automatically adjusted "
            "and not dependent on f-number.\nThe less the f-number is the more focal blur the image will have - "
            "infinite f-number corresponds to zero blur.)",
            [](C& c, x::any& v) { v = c.f_number == 0 ? x::any("Pinhole") : x::any(c.f_number); },
            [](C& c, const x::any& v) {
                float value = 0;
                if (v.get_type() == vt::string) {
                    const x::string& text = v.get_string();
                    if (text == x::string("Pinhole") || text == x::string("Infinite")) {
                        value = 0;
                    } else {
                        const char* p = text.c_str();
                        if (!x::scan_float(p, p + text.length(), value)) return false;
                    }
                } else {
                    value = v.get_real();
                }
                c.f_number = value;
                c.update_lens_radius();
                return true;
            })
            .in(Oxel::between(0, 1e6))
            .reading(f_number_of)
            .with_choices({"1", "1.4", "2", "2.8", "4", "5.6", "8", "16", "22", "Pinhole"}),
        param<C>(
            "Lens Samples", vt::integer,
            "The samples (squared) taken on the lens when the thin-lens model of the camera is used. If this value "
            "is A then there are actually AxA stratified samples taken on the lens.",
            [](C& c, x::any& v) { v = x::any(static_cast<int>(c.lens_samples)); },
            // A negative count would be taken for billions of samples: refused.
            [](C& c, const x::any& v) {
                const int n = v.get_integer();
                c.lens_samples = n < 1 ? 1 : std::uint32_t(n);
            })
            .in(Oxel::between(0, 64)),
        param<C>(
            "Blades", vt::integer,
            "The order of the polygonal lens (lens type must be polygonal for this parameter to have effect - "
            "minimum value that makes sense is 3).",
            [](C& c, x::any& v) { v = x::any(static_cast<int>(c.blades)); },
            [](C& c, const x::any& v) {
                const int n = v.get_integer();
                c.blades = n < 3 ? 3 : std::uint32_t(n);
            })
            .in(Oxel::between(0, 100000)),
        param<C>(
            "Diaphragm", Oxel::typed_by_value, "The generic shape of the lens.",
            [](C& c, x::any& v) {
                if (c.diaphragm != circular && c.diaphragm != polygonal) return false;
                v = x::any(diaphragm_names[c.diaphragm]);
                return true;
            },
            [](C& c, const x::any& v) {
                if (v.get_type() != vt::string) return false;
                for (int i = 0; i < 2; ++i) {
                    if (v.get_string() == x::string(diaphragm_names[i])) {
                        c.diaphragm = i;
                        return true;
                    }
                }
                return false;
            })
            .with_choices({"Circular", "Polygonal"}),
        param<C>(
            "Projection", Oxel::typed_by_value,
            "Corresponds to the kind of the (virtual) camera and how the incoming light is flushed on the film.",
            [](C& c, x::any& v) {
                if (c.projection < planar || c.projection > parallel) return false;
                v = x::any(projection_names[c.projection]);
                return true;
            },
            // An Integer selects by number; only the four known kinds are taken, so
            // the camera never holds a projection it cannot trace.
            [](C& c, const x::any& v) {
                if (v.get_type() == vt::integer) {
                    int i = v.get_integer();
                    if (i < planar || i > parallel) return false;
                    c.projection = i;
                    return true;
                }
                if (v.get_type() != vt::string) return false;
                for (int i = 0; i < 4; ++i) {
                    if (v.get_string() == x::string(projection_names[i])) {
                        c.projection = i;
                        return true;
                    }
                }
                return false;
            })
            .with_choices({"Planar", "Cylindrical", "Spherical", "Parallel"}),
        // Accepted but not listed.
        param<C>(
            "View Area", vt::real, "", [](C& c, x::any& v) { v = x::any(c.film_height); },
            [](C& c, const x::any& v) {
                c.film_height = c.focal_length = v.get_real();
                c.update_film_width();
            })
            .in(Oxel::above(0, 1e3))
            .unlisted(),
        param<C>(
            "Lens Radius", vt::real,
            "The radius of the lens (in mm) used to simulate a thin-lens modeled camera (if this value is zero, then "
            "the camera is considered to obey the pinhole model).",
            [](C& c, x::any& v) { v = x::any(c.lens_radius * 1000); },
            [](C& c, const x::any& v) {
                c.lens_radius = v.get_real() * 0.001f;
                c.f_number = c.lens_radius > 0 ? c.focal_length / c.lens_radius * 0.5f : 0;
            })
            .in(Oxel::between(0, 1e6))
            .unlisted(),
        // A focal length in units of a 25 mm film height.
        param<C>("Focal Length", Oxel::typed_by_value, "", nullptr,
                 [](C& c, const x::any& v) {
                     c.focal_length = v.get_real() * 0.025f;
                     c.film_height = 0.025f;
                     c.update_film_width();
                     c.update_lens_radius();
                 })
            .in(Oxel::above(0, 1e6))
            .unlisted(),
    };
    return table;
}
