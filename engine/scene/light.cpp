/*
 * Makes a light answer for its parameters, panels, children, clone and box, and lets a light with
 * members act as one object. A "./#" path goes to recursive walkers that look for an emitter kind;
 * other paths go to the declared parameters or, when a group is written, to the whole member tree.
 * The panel methods share LocateGroup, which maps a group index to the light's own groups or to an
 * emittance's, and row names come back in the path form the parameter methods parse. Writing walks
 * use EditSubLight and reading walks GetSubLight, since the latter may return the shared default
 * light.
 */
#include "engine/scene/light.h"

#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/system/text_scan.h"

#include <cstdint>
#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Default Light" (-2) creates Light objects.
const bool light_installed =
    (Linker::SetBuiltin(-2, []() -> Object* { return new Light; }, x::default_instance<Light>::get()), true);
}  // namespace

namespace {

using x::begins_with;

using x::text_of;

bool is_kind_path(const x::string& path) { return begins_with(path.view(), "./#"); }

// "./#" + kind + "/" + rest: the kind read as "%u" from the fourth character, the
// rest as PathTail gives it (a leaf name, or "./" and further components).
bool parse_kind_path(const x::string& path, std::uint32_t& kind, x::string& rest) {
    // Call this only after is_kind_path has accepted the path: substr throws when the text is
    // shorter than the three characters skipped here. "./#7/Power" leaves "7/Power" to scan, which
    // gives kind 7 and rest "Power".
    std::string_view t = path.view().substr(3);
    if (!ScanUnsigned(t, kind)) return false;
    rest = PathTail(path);
    return true;
}

// The empty test comes first because GetEmittanceModule falls back to a shared null emittance, and
// a write by kind must not reach that. An emittance that is held but has no emission model reports
// kind 0, so it does match a "./#0/" path.
bool light_matches(const Light& light, std::uint32_t kind) {
    return !light.emittance.empty() && static_cast<std::uint32_t>(light.GetEmitterKind()) == kind;
}

// Pre-order: a matching light's emittance answers for good; otherwise the first
// member that answers true ends the walk.
bool get_by_kind(const Light& light, std::uint32_t kind, const x::string& rest, x::any& value, ObjectStack* stack) {
    // The result is returned even when it is false, so a parameter the first matching emittance
    // lacks is not looked for in later lights of the same kind.
    if (light_matches(light, kind)) return light.GetEmittanceModule()->GetParameterByPath(rest, value, stack);
    for (std::size_t i = 0; i < light.subLights.size(); ++i)
        if (get_by_kind(*light.GetSubLight(i), kind, rest, value, stack)) return true;
    return false;
}

bool choices_by_kind(const Light& light, std::uint32_t kind, const x::string& rest, ValueList& out,
                     ObjectStack* stack) {
    if (light_matches(light, kind)) {
        out = light.GetEmittanceModule()->GetParameterChoicesByPath(rest, stack);
        // Unlike get_by_kind, a match without choices counts as no answer, so the caller goes on
        // to the next sibling. The matching light's own members are not asked in either case.
        return !out.empty();
    }
    for (std::size_t i = 0; i < light.subLights.size(); ++i)
        if (choices_by_kind(*light.GetSubLight(i), kind, rest, out, stack)) return true;
    return false;
}

// Every light of the tree whose emission model has the kind takes the value.
bool set_by_kind(Light& light, std::uint32_t kind, const x::string& rest, const x::any& value, ObjectStack* stack) {
    bool any = false;
    if (light_matches(light, kind)) any = light.GetEmittanceModule()->SetParameterByPath(rest, value, stack);
    // The recursive call stands left of || so that it runs for each member; with `any` first, the
    // walk would stop writing after the first success. The result is true when at least one light
    // took the value.
    for (std::size_t i = 0; i < light.subLights.size(); ++i)
        any = set_by_kind(*light.EditSubLight(i), kind, rest, value, stack) || any;
    return any;
}

// The group light and every descendant, depth first.
bool set_on_tree(Light& light, const x::string& name, const x::any& value, ObjectStack* stack) {
    // SetParameter acts on this one light. Calling SetParameterByPath here would lead straight
    // back into this function for a light that has members.
    bool any = light.SetParameter(name, value, stack);
    for (std::size_t i = 0; i < light.subLights.size(); ++i)
        any = set_on_tree(*light.EditSubLight(i), name, value, stack) || any;
    return any;
}

// The same m is applied at every depth because members keep world frames, not frames relative to
// their parent. The frame of the light passed in is not changed.
void transform_tree(Light& light, const x::transform& m) {
    for (std::size_t i = 0; i < light.subLights.size(); ++i) {
        Light* sub = light.EditSubLight(i);
        sub->frame = x::transform::compose(m, sub->frame);
        transform_tree(*sub, m);
    }
}

}  // namespace

// The parameter order differs from the member order: multiplier_ comes before negativeLight_. Bool
// and float convert to each other silently, so swapped arguments still compile; check the order at
// each call.
Light::Light(const Handle& emittance_, const x::transform& frame_, const x::shading_color& shadowColor_,
             bool enabled_, bool noShadow_, bool softShadow_, float multiplier_, bool negativeLight_,
             bool globalPhotons_, bool causticPhotons_, float focusDistance_, float radius_)
    : emittance(emittance_),
      frame(frame_),
      shadowColor(shadowColor_),
      enabled(enabled_),
      noShadow(noShadow_),
      softShadow(softShadow_),
      negativeLight(negativeLight_),
      globalPhotons(globalPhotons_),
      causticPhotons(causticPhotons_),
      multiplier(multiplier_),
      focusDistance(focusDistance_),
      radius(radius_) {}

int Light::GetModuleType() const { return type_light; }
x::string Light::GetModuleName() const { return x::string("Default Light"); }

bool Light::SetEnabled(bool on) {
    enabled = on;
    return true;
}

bool Light::IsEnabled() const { return enabled; }

Emittance* Light::GetEmittanceModule() const { return emittanceView_.Read(emittance); }

x::vec3 Light::ToLightFrame(const x::vec3& v) const {
    // Works on a copy, so the stored frame keeps any scale it has. With the axes made orthonormal
    // the inverse only rotates, and a vector of length 5 still has length 5 under a frame scaled
    // by 3.
    x::transform f = frame;
    f.orthonormalize(2);
    return f.inverse_vector(v);
}

// The module pointer needs no test, but an emittance may carry no emission model, and that case
// also gives 0. CollectEmittances treats 0 as nothing to list.
int Light::GetEmitterKind() const {
    const x::emittance* e = GetEmittanceModule()->GetEmittance();
    return e ? e->kind() : 0;
}

// Use this for reading only: for an empty entry the result is shared, and a write would show in
// every other place that reads the default light.
Light* Light::GetSubLight(std::size_t i) const { return HeldAs<Light>(subLights[i]); }
Light* Light::EditSubLight(std::size_t i) { return FillSlot<Light>(subLights[i]); }

Handle Light::Clone() const {
    auto* copy = new Light(*this);
    // The handle takes ownership before any child is cloned, so the copy is released if a later
    // step throws.
    Handle result = Handle::owning(copy);
    // The member-wise copy still shares its children with this light; these two steps replace them
    // with clones. An empty emittance stays empty, while an empty member entry becomes a clone of
    // the default light, because GetSubLight supplies one.
    if (Object* e = HeldObject(copy->emittance)) copy->emittance = e->Clone();
    for (std::size_t i = 0; i < copy->subLights.size(); ++i) copy->subLights[i] = GetSubLight(i)->Clone();
    return result;
}

// --- children ---

unsigned Light::GetChildCount() const { return 1 + static_cast<unsigned>(subLights.size()); }

Handle* Light::GetChildSlot(unsigned index) {
    // Index 0 must be handled before the subtraction, which would wrap round for an unsigned
    // value. With three members, indices 1 to 3 reach subLights[0] to subLights[2], and 4 gives
    // null.
    if (index == 0) return &emittance;
    std::size_t i = index - 1;
    return i < subLights.size() ? &subLights[i] : nullptr;
}

// The type of the held object alone decides where it goes; the name and the filter are ignored.
// Any other type is refused and the light stays as it was.
bool Light::SetChild(const x::string&, const Handle& child, int) {
    switch (HeldType(child)) {
        case type_light: subLights.push_back(child); return true;
        case type_emittance: emittance = child; return true;
        default: return false;
    }
}

// --- commands ---

StringList Light::GetCommandNames(ObjectStack* stack) {
    StringList names;
    AppendNamedSlotCommands<Emittance>(names, emittance, type_emittance, stack);
    return names;
}

// Slot and type must be the same as in GetCommandNames, so that the names listed there are the
// ones understood here.
bool Light::ExecuteCommand(const x::string& command, ObjectStack* stack) {
    return RunNamedSlotCommand<Emittance>(emittance, type_emittance, command, stack);
}

// --- parameters ---

const ParameterTable<Light>& Light::Parameters() {
    // Built once, on the first call. The names are the keys that Groups refers to and that callers
    // pass in paths, so a rename has to be made in both tables. "Shadow" is stored inverted:
    // setting it to true stores noShadow = false.
    static const ParameterTable<Light> table = {
        value("Enabled", &Light::enabled, "If true, then this light will be sampled whenever is demanded."),
        param<Light>(
            "Shadow", x::value_type::boolean, "If true, then this light will produce shadows.",
            [](Light& l, x::any& v) { v = !l.noShadow; }, [](Light& l, const x::any& v) { l.noShadow = !v.get_bool(); }),
        value("Soft Shadow", &Light::softShadow,
              "If true, then soft shadows will be produced instead of hard shadows."),
        value("Negative Light", &Light::negativeLight,
              "If true, then shadowed areas will be lightened while the other areas will not receive any radiance."),
        value("Global Photons", &Light::globalPhotons, "If true, then this light can generate global photons."),
        value("Caustic Photons", &Light::causticPhotons, "If true, then this light can generate caustic photons."),
        value("Multiplier", &Light::multiplier,
              "The factor by which the radiance of this light is multiplied. Use it to brighten or dim the light "
              "without changing its colour.")
            .in(factor_range),
        value("Frame", &Light::frame,
              "The position and orientation of the light is set according to this homogeneous 3x4 matrix. Edit with "
              "caution!")
            .in(Oxel::frame()),
        value("Focus Distance", &Light::focusDistance,
              "The distance along z-axis where the target of the light is (where the light is focused).")
            .in(length_range),
        value("Radius", &Light::radius, "The radius of the sphere representing a soft shadow light.").in(length_range),
        value("Shadow Color", &Light::shadowColor,
              "The color to be assigned when an object is in shadow. Normally this should be black for physically "
              "correct shadows, but fill lights can use this parameter to set a colored or transparent shadow.")
            .in(colour_range),
    };
    return table;
}

const GroupTable<Light>& Light::Groups() {
    // The order gives "Flags" index 0 and "Measures" index 1. LocateGroup has the count of two
    // written into it, so adding a group here means changing it there. "Frame" and "Focus
    // Distance" are parameters without a panel row.
    static const GroupTable<Light> table = {
        {"Flags",
         {{row_value, x::string("Enabled")},
          {row_value, x::string("Shadow")},
          {row_value, x::string("Soft Shadow")},
          {row_value, x::string("Negative Light")},
          {row_value, x::string("Global Photons")},
          {row_value, x::string("Caustic Photons")}}},
        {"Measures",
         {{row_value, x::string("Shadow Color")}, {row_value, x::string("Radius")}, {row_value, x::string("Multiplier")}}},
    };
    return table;
}

bool Light::GetParameterByPath(const x::string& path, x::any& value, ObjectStack* stack) {
    // A plain path is answered by this light alone, without asking members. A kind path is
    // searched through the tree, and this also works for a light without members.
    if (!is_kind_path(path)) return Declared::GetParameterByPath(path, value, stack);
    std::uint32_t kind;
    x::string rest;
    if (!parse_kind_path(path, kind, rest)) return false;
    return get_by_kind(*this, kind, rest, value, stack);
}

bool Light::SetParameterByPath(const x::string& path, const x::any& value, ObjectStack* stack) {
    // A single light reaches its emittance by name only; kind paths write into groups.
    if (subLights.empty()) return Declared::SetParameterByPath(path, value, stack);
    // The value goes to the group light and all its descendants, and one acceptance is enough for
    // true.
    if (!is_kind_path(path)) return set_on_tree(*this, path, value, stack);
    std::uint32_t kind;
    x::string rest;
    if (!parse_kind_path(path, kind, rest)) return false;
    return set_by_kind(*this, kind, rest, value, stack);
}

ValueList Light::GetParameterChoicesByPath(const x::string& path, ObjectStack* stack) {
    if (!is_kind_path(path)) return Declared::GetParameterChoicesByPath(path, stack);
    ValueList choices;
    std::uint32_t kind;
    x::string rest;
    if (!parse_kind_path(path, kind, rest)) return choices;
    // A matching light answers for good, even with no choices; members only count
    // when they have some.
    if (light_matches(*this, kind)) return GetEmittanceModule()->GetParameterChoicesByPath(rest, stack);
    for (std::size_t i = 0; i < subLights.size(); ++i)
        if (choices_by_kind(*GetSubLight(i), kind, rest, choices, stack)) break;
    return choices;
}

// --- quick panels ---

// Where a panel group comes from: one of the light's own two groups, or a local
// group of an emittance whose row names get `prefix`.
struct Light::GroupPlace {
    bool own = false;
    Emittance* emitter = nullptr;
    int local = 0;
    bool single_group = false;  // the emittance of a plain light reports one group
    x::string prefix;
};

// Returns a place with own false and emitter null when the index is negative or past the last
// group; callers turn that into an empty name, a count of 0 or row_none.
Light::GroupPlace Light::LocateGroup(int group, int panel) {
    GroupPlace place;
    if (group < 0) return place;
    if (group < 2) {
        place.own = true;
        return place;
    }
    int local = group - 2;
    if (subLights.empty()) {
        Emittance* e = GetEmittanceModule();
        int count = e->GetParameterGroupCount(panel);
        if (local >= count) return place;
        place.emitter = e;
        place.local = local;
        place.single_group = count == 1;
        place.prefix = x::string("./") + e->GetName() + "/";
        return place;
    }
    // Each emittance uses up its own number of groups until the index falls inside one. If two
    // emittances report 2 and 3 groups, group 5 starts as local 3, passes the first (3 - 2 = 1)
    // and lands on local group 1 of the second.
    x::array<Handle> emitters;
    CollectEmittances(emitters);
    for (const Handle& h : emitters) {
        Emittance* e = HeldAs<Emittance>(h);
        int count = e->GetParameterGroupCount(panel);
        if (local < count) {
            place.emitter = e;
            place.local = local;
            const x::emittance* part = e->GetEmittance();
            // The prefix names the kind instead of the emittance, so writing a row through its
            // path reaches every member of that kind, though the row itself was taken from the
            // first one found.
            place.prefix = x::string("./#") + x::int_to_string(part ? part->kind() : 0) + "/";
            return place;
        }
        local -= count;
    }
    return place;
}

// Must add up the same emittances that LocateGroup steps through, with the same panel. Own groups
// 2 and emittances with 2 and 3 give 7, so valid indices are 0 to 6.
int Light::GetParameterGroupCount(int panel) {
    int own = Declared::GetParameterGroupCount(panel);
    if (subLights.empty()) return own + GetEmittanceModule()->GetParameterGroupCount(panel);
    x::array<Handle> emitters;
    CollectEmittances(emitters);
    for (const Handle& h : emitters) own += HeldAs<Emittance>(h)->GetParameterGroupCount(panel);
    return own;
}

x::string Light::GetParameterGroupName(int group, int panel) {
    GroupPlace place = LocateGroup(group, panel);
    if (place.own) return Declared::GetParameterGroupName(group, panel);
    if (!place.emitter) return x::string();
    // Only set for a light without members; in a group, even a lone emittance group keeps the name
    // its emittance gives it.
    if (place.single_group) return x::string("Radiance");
    return place.emitter->GetParameterGroupName(place.local, panel);
}

int Light::GetGroupParameterCount(int group, int panel) {
    GroupPlace place = LocateGroup(group, panel);
    if (place.own) return Declared::GetGroupParameterCount(group, panel);
    return place.emitter ? place.emitter->GetGroupParameterCount(place.local, panel) : 0;
}

int Light::GetGroupParameterKind(int group, int row, int panel) {
    GroupPlace place = LocateGroup(group, panel);
    if (place.own) return Declared::GetGroupParameterKind(group, row, panel);
    return place.emitter ? place.emitter->GetGroupParameterKind(place.local, row, panel) : row_none;
}

x::string Light::GetGroupParameterName(int group, int row, int panel) {
    GroupPlace place = LocateGroup(group, panel);
    if (place.own) return Declared::GetGroupParameterName(group, row, panel);
    if (!place.emitter) return x::string();
    x::string name = place.emitter->GetGroupParameterName(place.local, row, panel);
    if (name.empty()) return name;
    std::string_view n = name.view();
    // The emittance's names may already start with "./". That is cut before the prefix is added,
    // so "./Color" under kind 3 becomes "./#3/Color" and not "./#3/./Color".
    if (BeginsWithDotSlash(n)) n.remove_prefix(2);
    return place.prefix + text_of(n);
}

// --- placement ---

bool Light::GetBoundingBox(x::vec3& min, x::vec3& max, const x::transform* parent) const {
    if (subLights.empty()) {
        x::transform t = parent ? x::transform::compose(*parent, frame) : frame;
        // A box of zero size at the local origin, carried through the frame, ends up at the
        // light's position.
        min = max = x::vec3(0, 0, 0);
        t.apply_to_box(min, max);
        return true;
    }
    // The group's own frame plays no part. The first box that answers seeds min and max, so they
    // need no starting value, and they stay untouched when the result is false. Points (1,0,0) and
    // (-2,3,0) give (-2,0,0) to (1,3,0).
    bool found = false;
    for (std::size_t i = 0; i < subLights.size(); ++i) {
        x::vec3 a, b;
        if (!GetSubLight(i)->GetBoundingBox(a, b, parent)) continue;
        if (!found) {
            min = a;
            max = b;
            found = true;
            continue;
        }
        min = {a.x < min.x ? a.x : min.x, a.y < min.y ? a.y : min.y, a.z < min.z ? a.z : min.z};
        max = {b.x > max.x ? b.x : max.x, b.y > max.y ? b.y : max.y, b.z > max.z ? b.z : max.z};
    }
    return found;
}

void Light::CollectEmittances(x::array<Handle>& list) const {
    int kind = GetEmitterKind();
    if (!emittance.empty() && kind != 0) {
        bool present = false;
        // Entries already in the list count as present, which is how the recursion keeps one
        // emittance per kind over the whole tree. The order found here also fixes the order of the
        // panel groups.
        for (const Handle& h : list) {
            const x::emittance* part = HeldAs<Emittance>(h)->GetEmittance();
            present = present || (part && part->kind() == kind);
        }
        if (!present) list.push_back(emittance);
    }
    for (std::size_t i = 0; i < subLights.size(); ++i) GetSubLight(i)->CollectEmittances(list);
}

// Call this before storing new_frame in the light, because the move is worked out from the old
// frame. Going from x = 1 to x = 4 gives a shift of 3, so a member at x = 2 ends at x = 5.
void Light::TransformSubLights(const x::transform& new_frame) {
    transform_tree(*this, x::transform::compose(new_frame, frame.inverse()));
}

}  // namespace Oxel
