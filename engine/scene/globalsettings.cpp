/*
 * Holds the scene-wide background, sky, sun and medium settings and turns them into radiance for
 * rays that leave the scene. Camera rays use GetBackgroundRadiance and lookups by direction use
 * GetSkyRadiance; both branch on backgroundType and read pictures through one small local sampler.
 * GetSkyColor and IsSkyBlack condense the same state into a single answer. Editing runs through a
 * parameter table, except for names under the background image prefix, which go to the texture
 * stack functions. The range tests rely on the numeric order of the background types, so image
 * types and sky types must each stay contiguous.
 */
#include "engine/scene/globalsettings.h"

#include "core/base/number_text.h"
#include "core/kinds/appearance/material.h"
#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/registry/texture_stack.h"
#include "engine/system/text_scan.h"

#include <cmath>
#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Default Global Settings" (-5) creates GlobalSettings objects.
const bool global_settings_installed =
    (Linker::SetBuiltin(-5, []() -> Object* { return new GlobalSettings; }, x::default_instance<GlobalSettings>::get()), true);
}  // namespace

namespace {

// Azimuth 0 points along +y while sine and cosine count from +x; this quarter turn converts
// between the two.
constexpr double half_pi = 1.5707963267948966;

// Indexed by the BackgroundType value, so the order must follow the enum. The "Background Type"
// parameter takes its choices from the same array.
const char* const background_type_names[] = {
    "Background Color", "Background Centered Image", "Background Tiled Image", "Background Fit Image", "Sky Color",
    "Sky Probe",        "Hemispherical Sky",         "Spherical Sky",          "Physical Sky"};

constexpr std::string_view background_image_prefix = "./Background Image/";

constexpr const char* volume_transfer_help =
    "If true, the volume transferring (for example: fog computation) is computed. When volume transfer includes "
    "light scattering, then this term is substancially more time consuming.";

using x::begins_with;

using x::text_of;

// "%u<sep>%u<sep>%u": all three numbers or nothing. (A partly read text used to
// change the fields up to the mismatch and still answer true.)
bool scan_triple(const x::string& text, char separator, std::uint32_t out[3]) {
    // Results gather in v and reach the caller only after the third number: "12:30" fails at the
    // second separator and leaves out untouched.
    std::string_view t = text.view();
    std::uint32_t v[3];
    const char sep[2] = {separator, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !ScanLiteral(t, sep)) return false;
        if (!ScanUnsigned(t, v[i])) return false;
    }
    out[0] = v[0], out[1] = v[1], out[2] = v[2];
    return true;
}

// Numbers are written without padding, so 12, 0, 0 with ':' reads "12:0:0".
x::string triple_text(std::uint32_t a, std::uint32_t b, std::uint32_t c, char separator) {
    return x::unsigned_to_string(a) + separator + x::unsigned_to_string(b) + separator + x::unsigned_to_string(c);
}

}  // namespace

const char* GlobalSettings::BackgroundTypeName(std::int32_t type) {
    return type >= 0 && type <= physical_sky ? background_type_names[type] : nullptr;
}

GlobalSettings::GlobalSettings() { Reset(); }

void GlobalSettings::Reset() {
    physicalSky = PhysicalSky();
    backgroundType = sky_color;
    ambientLight = x::shading_color(0, 0, 0);
    backgroundColor = x::shading_color(0, 0, 0);
    backgroundImage = x::BitmapTexture();
    skyIntensity = 1.0f;
    skyFrame = x::transform();
    // An empty handle is the default medium; GetGlobalMedium answers with the shared null interior
    // for it.
    globalMedium.release();
    indexOfRefraction = 1.0f;
    transferRecursionDepth = 1;
    scatterDensity = 0.1f;
    // Leaves one counter at zero, enough for thread 0. Threads beyond the counters get
    // transmittance without in-scattering, so a render on more threads needs the array enlarged
    // after a reset.
    if (transferDepthCounters.capacity() < 1) transferDepthCounters.reallocate(1);
    transferDepthCounters.set_count(1);
    transferDepthCounters[0] = 0;
    computeVolumeTransfer = false;
    linearLightflow = true;
    skyPortalsPresent = false;
    latitude = longitude = 0;
    timezone = 0;
    hour = 12, minute = 0, second = 0;
    year = 2007, month = 0, day = 0;
}

int GlobalSettings::GetModuleType() const { return type_global_settings; }
x::string GlobalSettings::GetModuleName() const { return x::string("Default Global Settings"); }

// The member-wise copy still shares the medium with this object, so the medium is cloned as well;
// otherwise editing the fog of one would change the other. An empty medium handle stays empty, and
// the background images remain shared.
Handle GlobalSettings::Clone() const {
    auto* copy = new GlobalSettings(*this);
    Handle result = Handle::owning(copy);
    if (Object* medium = HeldObject(copy->globalMedium)) copy->globalMedium = medium->Clone();
    return result;
}

namespace {

// The image background and sky sampling reads, chosen in this order: the float
// bitmap, the alpha pyramid when "Alpha Channel" is set, the colour pyramid. Its
// placement, "Inverted" and "Smooth" play no part; pyramids are read smoothed.
struct BackgroundImage {
    // The size must come from the same image that sample and average choose. A change to the order
    // of preference has to be made in all three places, or pixel positions would be scaled by the
    // wrong picture.
    explicit BackgroundImage(const x::BitmapTexture& t) : texture(t) {
        if (!t.hdr_image.empty()) {
            rows = t.hdr_image->rows(), columns = t.hdr_image->columns();
        } else if (t.alpha_channel) {
            rows = t.alpha->base.rows(), columns = t.alpha->base.columns();
        } else {
            rows = t.color->base.rows(), columns = t.color->base.columns();
        }
    }
    // The footprint reaches only the pyramid lookups; a float bitmap is sampled without it.
    x::shading_color sample(float u, float v, bool wrap_u, bool wrap_v, float footprint = 0) const {
        x::rgbf c = !texture.hdr_image.empty() ? texture.hdr_image->sample_rgb(u, v, wrap_u, wrap_v)
                    : texture.alpha_channel    ? texture.alpha->lookup_scalar(u, v, true, footprint, wrap_u, wrap_v)
                                               : texture.color->lookup_rgb(u, v, true, footprint, wrap_u, wrap_v);
        return x::shading_color(c.r, c.g, c.b);
    }
    x::shading_color average() const {
        x::rgbf c = !texture.hdr_image.empty() ? texture.hdr_image->average
                    : texture.alpha_channel    ? texture.alpha->average
                                               : texture.color->average;
        return x::shading_color(c.r, c.g, c.b);
    }
    // A reference, not a copy: the texture must outlive this object. The callers below build it
    // from the settings' own member and drop it within the same call.
    const x::BitmapTexture& texture;
    std::uint32_t rows = 0, columns = 0;
};

}  // namespace

// Sky types and the plain colour type skip the image branch and return the background colour, so
// the sky itself is never evaluated here.
x::shading_color GlobalSettings::GetBackgroundRadiance(float x, float y, std::uint32_t width,
                                                       std::uint32_t height) const {
    x::shading_color c = backgroundColor;
    if (backgroundType >= background_centered_image && backgroundType <= background_fit_image) {
        BackgroundImage image(backgroundImage);
        const std::uint32_t m = image.rows, n = image.columns;
        if (backgroundType == background_centered_image) {
            // The image at its own pixel size, centred; the background colour around it.
            if (m >= 2 && n >= 2) {
                // Maps the image's extent to -1..1 around the picture centre. With a width of 640
                // and 200 columns, x = 370 gives s = 50 / 100 = 0.5 and a lookup at u = 0.75,
                // while x = 420 gives s = 1 and keeps the background colour. The halves are
                // integer divisions, hence the demand for at least two rows and columns above.
                float s = (x - static_cast<float>(width / 2)) / static_cast<float>(n / 2);
                float t = (y - static_cast<float>(height / 2)) / static_cast<float>(m / 2);
                if (s > -1 && s < 1 && t > -1 && t < 1) c = image.sample((s + 1) * 0.5f, (t + 1) * 0.5f, true, true);
            }
        } else if (backgroundType == background_tiled_image) {
            // An image without pixels divides by zero here and reads black.
            c = image.sample(x / static_cast<float>(n), y / static_cast<float>(m), true, true);
        } else {
            // The fitted image is stretched over the whole picture, without regard to its
            // proportions. Only this case passes a footprint: an 800 x 600 picture and a 1000 x
            // 1000 image give 480000 / 10^12 = 4.8e-7.
            const float picture = static_cast<float>(width * height);
            const float pixels = static_cast<float>(m * n);
            c = image.sample(x / static_cast<float>(width), y / static_cast<float>(height), true, true,
                             picture / (pixels * pixels));
        }
    }
    // Applied last, so an image sample and the plain background colour go through the same hook.
    if (linearLightflow) Material::color_hook().apply(c);
    return c;
}

// The direction is turned into the sky's local frame, looked up according to the type, scaled by
// the intensity and finally passed through the colour hook. The early returns give plain black and
// skip the last two steps.
x::shading_color GlobalSettings::GetSkyRadiance(const x::vec3& direction) const {
    x::shading_color c(0, 0, 0);
    if (backgroundType < sky_color || backgroundType > physical_sky) return c;
    // The maps read the components as cosines: a direction is made unit first, and one
    // without a direction (zero or not finite) sees black sky.
    x::vec3 d = skyFrame.inverse_vector(direction);
    const float length = x::length(d);
    const bool has_direction = length > 0 && std::isfinite(length);
    if (has_direction) d = d / length;
    switch (backgroundType) {
        // Needs no direction, so even a zero vector gets the background colour here.
        case sky_color: c = backgroundColor; break;
        case sky_probe: {
            if (!has_direction) return c;
            // An angular map: centre the local +y direction, rim the local -y direction.
            float u = 0.5f, v = 0.5f;
            // Squared distance from the local y axis. At 0 the direction lies on that axis, where
            // dividing by r would fail, and the lookup stays at the centre (0.5, 0.5).
            float r2 = d.x * d.x + d.z * d.z;
            if (r2 != 0 && !(d.y > 1)) {
                float r = std::sqrt(r2);
                float k = 0.5f / r;
                // Makes the distance from the image centre proportional to the angle from +y,
                // reaching 0.5 at the full half turn. For d = (1, 0, 0) the angle is a quarter
                // turn, k is 0.25 and the lookup lands at (0.25, 0.5). If rounding pushes d.y
                // below -1, acos would give NaN; k then keeps 0.5 / r, which is the rim.
                if (d.y >= -1) k = k * std::acos(d.y) * 0.31830987f;
                u = 0.5f - k * d.x;
                v = 0.5f - k * d.z;
            }
            c = BackgroundImage(backgroundImage).sample(u, v, false, false);
            break;
        }
        case hemispherical_sky:
        case spherical_sky: {
            if (!has_direction) return c;
            // atan2 answers in -pi..pi; the shift below brings it to a full turn from 0, so u
            // stays within 0..1. Local +y has phi = pi / 2 and reads u = 0.75.
            float phi = std::atan2(d.y, d.x);
            if (phi < 0) phi += 6.2831855f;
            // The elevation above the local x-y plane, not the angle from the zenith: 0 at the
            // horizon and pi / 2 straight up.
            float theta = std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y));
            float u = 1 - phi * 0.15915494f;
            // Both maps put the zenith at v = 0. The hemispherical one reaches v = 1 at the
            // horizon, so directions below it run past 1; the spherical one has the horizon at 0.5
            // and the nadir at 1. Only u is wrapped in the lookup, since v does not close on
            // itself.
            float v = backgroundType == hemispherical_sky ? 1 - theta * 0.63661975f : 0.5f - theta * 0.31830987f;
            c = BackgroundImage(backgroundImage).sample(u, v, true, false);
            break;
        }
        // Only the physical sky arrives here, because the range test at the top has turned away
        // everything outside the sky types.
        default: {
            SkyRgb s = physicalSky.GetRadianceInDirection(d);
            c = x::shading_color(s.r, s.g, s.b);
            break;
        }
    }
    // The intensity goes in before the hook, so the hook sees the final brightness; for a hook
    // that is not linear, swapping the two would change the result.
    c = x::shading_color(c.r * skyIntensity, c.g * skyIntensity, c.b * skyIntensity);
    if (linearLightflow) Material::color_hook().apply(c);
    return c;
}

// Unlike GetSkyRadiance this leaves out the colour hook, so the two may differ even for a constant
// sky. The sky frame plays no part either: the physical sky is asked along its own local z axis.
x::shading_color GlobalSettings::GetSkyColor() const {
    x::shading_color c(0, 0, 0);
    if (backgroundType == sky_color) {
        c = backgroundColor;
    } else if (backgroundType >= sky_probe && backgroundType <= spherical_sky) {
        c = BackgroundImage(backgroundImage).average();
    } else if (backgroundType == physical_sky) {
        SkyRgb s = physicalSky.GetRadianceInDirection(x::vec3(0, 0, 1));
        c = x::shading_color(s.r, s.g, s.b);
    }
    return x::shading_color(c.r * skyIntensity, c.g * skyIntensity, c.b * skyIntensity);
}

// The cheap tests come first, so an image average is only fetched when type and intensity leave
// the question open. The physical sky is answered without evaluating it.
bool GlobalSettings::IsSkyBlack() const {
    if (backgroundType < sky_color || backgroundType > physical_sky) return true;
    if (skyIntensity == 0) return true;
    if (backgroundType == physical_sky) return false;
    return GetSkyColor().is_black();
}

Interior* GlobalSettings::GetGlobalMedium() const { return HeldAs<Interior>(globalMedium); }

// --- sun ---

x::vec3 GlobalSettings::GetSunDirection() const {
    // Spherical to Cartesian with z as the pole. A zenith angle of pi / 2 and azimuth 0 give a =
    // pi / 2 and the vector (0, 1, 0).
    double theta = physicalSky.GetSunZenith();
    double a = physicalSky.GetSunAzimuth() + half_pi;
    double s = std::sin(theta);
    return {static_cast<float>(std::cos(a) * s), static_cast<float>(std::sin(a) * s),
            static_cast<float>(std::cos(theta))};
}

bool GlobalSettings::SetSunDirection(const x::vec3& v) {
    float length = x::length(v);
    // The angles of a zero or non-finite vector are NaN: the sky would go black.
    if (!(length > 0) || !std::isfinite(length)) return false;
    // The inverse of GetSunDirection; v may have any finite positive length, as z is divided by it
    // and atan2 depends only on the ratio. For (1, 0, 0) this stores zenith pi / 2 and azimuth -pi
    // / 2, and reading it back adds the quarter turn again. The azimuth is not wrapped here and
    // lies between -3 pi / 2 and pi / 2.
    float zenith = std::acos(v.z / length);
    float azimuth = static_cast<float>(std::atan2(v.y, v.x) - half_pi);
    physicalSky.SetSunPosition(zenith, azimuth);
    return true;
}

// --- children and commands ---

unsigned GlobalSettings::GetChildCount() const { return 1; }
// Hands out the address of the handle itself, so a write through it does not pass the type check
// in SetChild.
Handle* GlobalSettings::GetChildSlot(unsigned index) { return index == 0 ? &globalMedium : nullptr; }

x::string GlobalSettings::GetChildName(unsigned index) const {
    // Asks the resolved medium rather than the handle, so an empty slot still shows a name, that
    // of the shared null interior.
    return index == 0 ? GetGlobalMedium()->GetName() : x::string();
}

// With a single child there is nothing to select, so the name and the filter are ignored. Anything
// but an interior is refused and the current medium stays.
bool GlobalSettings::SetChild(const x::string&, const Handle& child, int) {
    if (HeldType(child) != type_interior) return false;
    globalMedium = child;
    return true;
}

StringList GlobalSettings::GetCommandNames(ObjectStack* stack) {
    StringList names;
    // Listing and ExecuteCommand must name the same slot and module type, otherwise a listed
    // command would not be carried out.
    AppendNamedSlotCommands<Interior>(names, globalMedium, type_interior, stack);
    return names;
}

bool GlobalSettings::ExecuteCommand(const x::string& command, ObjectStack* stack) {
    return RunNamedSlotCommand<Interior>(globalMedium, type_interior, command, stack);
}

// --- parameters ---

const ParameterTable<GlobalSettings>& GlobalSettings::Parameters() {
    using G = GlobalSettings;
    // Built on the first call and shared by all instances. The entries hold member pointers or
    // functions that take the object as an argument, so none may depend on a particular
    // GlobalSettings.
    static const ParameterTable<G> table = {
        value("Ambient Light", &G::ambientLight,
              "The ambient light color indicates the factor to multiply the ambient part of a material. If this "
              "color is black, then the ambient term is ignored while if it white, the ambient term is 100% fully "
              "taken into account.").in(colour_range),
        value("Background Color", &G::backgroundColor,
              "The background light color is used when no intersection with the environment is found. Note that "
              "this color may be used by both the ray tracer and irradiance estimators depending on the "
              "\"Background Type\".").in(colour_range),
        value("Compute Volume Transfer", &G::computeVolumeTransfer, volume_transfer_help).also_named("Volume Lighting"),
        value("Transfer Recursion Depth", &G::transferRecursionDepth,
              "If volume transfer is on, then light scattering computation is again a recursive process (and very "
              "time consuming). It makes sense to have very small depth values like 1 or 2.").in(between(0, 64)),
        // "Sky Sphere" is an older name of the hemispherical sky.
        choice("Background Type", &G::backgroundType,
               "The type of the background that shows to each module how to handle the combination of parameters "
               "of \"Background Color\", \"Background Image\" and \"Sky Intensity\". For example, \"Sky\" types "
               "are used also in radiosity computation.",
               {background_type_names[0], background_type_names[1], background_type_names[2],
                background_type_names[3], background_type_names[4], background_type_names[5],
                background_type_names[6], background_type_names[7], background_type_names[8]},
               {true, {{"Sky Sphere", hemispherical_sky}}}),
        value("Sky Intensity", &G::skyIntensity,
              "The intensity of the sky applied to both color and image. This can be used to increase the lighting "
              "coming from the sky.").in(factor_range),
        value("Sky Frame", &G::skyFrame,
              "The frame (i.e. transformation) of the sky. This is used primarily to show in which direction (for "
              "example z-axis by default) the sky is, and which is the ground plane (for example, x-y plane by "
              "default)").in(Oxel::frame()),
        param<G>(
            "Sun Direction", x::value_type::string,
            "The sun direction given in the local frame. This is a 3-component vector representing the direction "
            "of the incoming sunlight (used in physical sky calculations).",
            [](G& g, x::any& v) {
                // + 0 turns the -0 of a sun straight up into 0 ("0 0 1", not "0 -0 1").
                x::vec3 d = g.GetSunDirection();
                v = x::float_to_string(d.x + 0.0f) + " " + x::float_to_string(d.y + 0.0f) + " " +
                    x::float_to_string(d.z + 0.0f);
            },
            [](G& g, const x::any& v) {
                std::string_view t = v.get_string().view();
                const char* p = t.data();
                const char* end = p + t.size();
                x::vec3 d;
                // Each scan continues where the previous one stopped. A text with fewer than three
                // numbers is refused before the sun is touched; the vector need not have unit
                // length.
                if (!x::scan_float(p, end, d.x) || !x::scan_float(p, end, d.y) || !x::scan_float(p, end, d.z))
                    return false;
                return g.SetSunDirection(d);
            }),
        param<G>(
            "Sky Turbidity", x::value_type::real, "The sky turbidity factor used in physical sky calculations.",
            [](G& g, x::any& v) { v = g.physicalSky.GetTurbidity(); },
            [](G& g, const x::any& v) { g.physicalSky.SetTurbidity(v.get_real()); }).in(between(1, 100)),
        param<G>(
            "Sky Luminance Gamma", x::value_type::real, "",
            [](G& g, x::any& v) { v = g.physicalSky.luminanceGamma; },
            [](G& g, const x::any& v) { g.physicalSky.luminanceGamma = v.get_real(); }).in(between(-100, 100)),
        param<G>(
            "Sky Chromaticity Gamma", x::value_type::real, "",
            [](G& g, x::any& v) { v = g.physicalSky.chromaticityGamma; },
            [](G& g, const x::any& v) { g.physicalSky.chromaticityGamma = v.get_real(); }).in(between(-100, 100)),
        value("Linear Lightflow", &G::linearLightflow, ""),
        value("Index of Refraction", &G::indexOfRefraction, "The index of refraction for the global medium.").in(index_range),
        value("Scatter Density", &G::scatterDensity, "").in(factor_range),
        value("./Location/Latitude", &G::latitude, "").in(between(-90, 90)),
        value("./Location/Longitude", &G::longitude, "").in(between(-180, 180)),
        value("./Location/Timezone", &G::timezone, "").in(between(-14, 14)),
        param<G>(
            "./Location/Date", x::value_type::string, "",
            [](G& g, x::any& v) { v = triple_text(g.day, g.month, g.year, '/'); },
            [](G& g, const x::any& v) {
                std::uint32_t d[3];
                // The type is checked before the text is read. The order is day, month, year:
                // "31/12/2007" sets 31, 12 and 2007. The numbers are stored as they come, and
                // after a reset the date reads "0/0/2007".
                if (v.get_type() != x::value_type::string || !scan_triple(v.get_string(), '/', d)) return false;
                g.day = d[0], g.month = d[1], g.year = d[2];
                return true;
            }),
        param<G>(
            "./Location/Time", x::value_type::string, "",
            [](G& g, x::any& v) { v = triple_text(g.hour, g.minute, g.second, ':'); },
            [](G& g, const x::any& v) {
                std::uint32_t t[3];
                // Same scheme as the date, with ':' between hour, minute and second; a refused
                // text leaves all three fields as they were.
                if (v.get_type() != x::value_type::string || !scan_triple(v.get_string(), ':', t)) return false;
                g.hour = t[0], g.minute = t[1], g.second = t[2];
                return true;
            }),
        help_only<G>("Background Image",
                     "The image used as an extra background layer in the composition of the image. Note that this "
                     "this image may be used by both the ray tracer and irradiance estimators depending on the "
                     "\"Background Type\"."),
        help_only<G>("Rectify IOR",
                     "If true, a preprocessing will take place to adjust the index of refraction of the exterior area "
                     "for all the refractors in the scene."),
    };
    return table;
}

// The table's names come first, followed by whatever the texture stack currently lists for the
// background image.
StringList GlobalSettings::GetParameterNames(ObjectStack* stack) {
    StringList names = Declared::GetParameterNames(stack);
    for (const x::string& n : ListTextureStackParameters(backgroundImage, stack)) {
        std::string_view leaf = n.view();
        // The prefix already ends in a slash, so a leading "./" is dropped: "./Offset X" becomes
        // "./Background Image/Offset X" and not a path with a dot in the middle.
        if (BeginsWithDotSlash(leaf)) leaf.remove_prefix(2);
        names.push_back(text_of(background_image_prefix) + text_of(leaf));
    }
    return names;
}

bool GlobalSettings::GetParameter(const x::string& name, x::any& value, ObjectStack* stack) {
    // The test runs before the table lookup. The bare name "Background Image" lacks the leading
    // "./" and therefore goes to the table, where it carries only a help text.
    if (begins_with(name.view(), background_image_prefix))
        return GetTextureStackParameter(backgroundImage, PathTail(name), value, stack);
    return Declared::GetParameter(name, value, stack);
}

const Range* GlobalSettings::GetParameterRange(const x::string& name) {
    // Must route names exactly as GetParameter and SetParameter do, so that a range belongs to the
    // value being edited.
    if (begins_with(name.view(), background_image_prefix))
        return TextureStackParameterRange(backgroundImage, PathTail(name));
    return Declared::GetParameterRange(name);
}

bool GlobalSettings::SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) {
    if (!begins_with(name.view(), background_image_prefix)) return Declared::SetParameter(name, value, stack);
    // A background is loaded without an image pyramid: the kernel's mip-mapping is
    // switched off around the load and restored after it.
    x::any mip_mapping;
    // True only when there is a stack and it delivered the old value. Otherwise the setting is
    // neither switched off nor written back, so an unread value never ends up in the kernel.
    bool switched = stack && stack->GetParameterByPath(x::string("Mip Mapping"), mip_mapping, nullptr);
    if (switched) stack->SetParameterByPath(x::string("Mip Mapping"), x::any(false), nullptr);
    // The result is kept in a variable instead of being returned at once, so mip-mapping is
    // restored after a failed load too.
    bool done = SetTextureStackParameter(*this, backgroundImage, PathTail(name), value, stack, &name);
    if (switched) stack->SetParameterByPath(x::string("Mip Mapping"), mip_mapping, nullptr);
    return done;
}

// --- quick panels ---

const GroupTable<GlobalSettings>& GlobalSettings::Groups() {
    // "Volume Lighting" is the second name of "Compute Volume Transfer" in the parameter table;
    // dropping that alias there would leave this row without its parameter. The 0 further down is
    // the child index of the global medium.
    static const GroupTable<GlobalSettings> table = {
        {"Ambient & Volume Lighting",
         {{row_value, x::string("Ambient Light")},
          {row_value, x::string("Volume Lighting")},
          {row_value, x::string("Index of Refraction")},
          {row_value, x::string("Transfer Recursion Depth")},
          {row_value, x::string("Scatter Density")}}},
        child_groups<GlobalSettings>("Global Fog", 0, [](GlobalSettings& g) { return g.GetGlobalMedium(); }),
    };
    return table;
}

}  // namespace Oxel
