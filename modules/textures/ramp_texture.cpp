// "Ramp Texture": colour stops along one placed coordinate. Stop i is edited through
// "Color #i" and "Position #i"; a set past the last stop grows the ramp to it. The
// commands "Add Color" and "Remove Colors" are also rows of the "Ramp Options" group,
// which lists the two rows of every stop after them.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/ramp_texture.h"

#include <cstdio>
#include <string_view>

namespace {

// The stop index after `prefix` in a name: its leading decimal digits, anything after
// them ignored. False without digits or for an index at or above the ramp's bound, so
// an absurd index never reaches the arrays.
bool stop_index(const x::string& name, std::string_view prefix, std::size_t& index) {
    std::string_view s = name.view();
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    std::size_t i = 0, digits = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        i = i * 10 + static_cast<std::size_t>(c - '0');
        if (i >= x::RampTexture::max_stops) return false;
        ++digits;
    }
    if (digits == 0) return false;
    index = i;
    return true;
}

constexpr std::string_view color_prefix = "Color #";
constexpr std::string_view position_prefix = "Position #";

x::string stop_name(std::string_view prefix, std::size_t i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%zu", i);
    return x::text_of(prefix) + digits;
}

}  // namespace

class CRampTexture : public Oxel::TextureModule<CRampTexture, x::RampTexture> {
public:
    static constexpr const char* module_name = "Ramp Texture";

    static const Oxel::ParameterTable<CRampTexture>& Parameters() {
        static const Oxel::ParameterTable<CRampTexture> table = {
            Oxel::param<CRampTexture>(
                "Color #", x::value_type::rgb, "",
                [](CRampTexture& c, const x::string& name, x::any& v, Oxel::ObjectStack*) {
                    std::size_t i;
                    if (!stop_index(name, color_prefix, i) || i >= c.stop_count()) return false;
                    const x::shading_color& colour = c.stop_color(i);
                    v = x::rgb_triple{colour.r, colour.g, colour.b};
                    return true;
                },
                [](CRampTexture& c, const x::string& name, const x::any& v, Oxel::ObjectStack*) {
                    std::size_t i;
                    if (!stop_index(name, color_prefix, i)) return false;
                    // Any value: one that is not RGB reads as black.
                    const x::rgb_triple& t = v.get_rgb();
                    return c.set_stop_color(i, x::shading_color(t.red, t.green, t.blue));
                })
                .in(Oxel::colour_range)
                .answering([](const x::string& n) { return x::begins_with(n, color_prefix); })
                .unlisted(),
            Oxel::param<CRampTexture>(
                "Position #", x::value_type::real, "",
                [](CRampTexture& c, const x::string& name, x::any& v, Oxel::ObjectStack*) {
                    std::size_t i;
                    if (!stop_index(name, position_prefix, i) || i >= c.stop_count()) return false;
                    v = c.stop_position(i);
                    return true;
                },
                [](CRampTexture& c, const x::string& name, const x::any& v, Oxel::ObjectStack*) {
                    std::size_t i;
                    return stop_index(name, position_prefix, i) && c.set_stop_position(i, v.get_real());
                })
                .in(Oxel::texture_coordinate_range)
                .answering([](const x::string& n) { return x::begins_with(n, position_prefix); })
                .unlisted(),
            Oxel::CoordinateParameters<CRampTexture>(),
            command_row("Add Color"),
            command_row("Remove Colors"),
        };
        return table;
    }
    static const Oxel::CommandTable<CRampTexture>& Commands() {
        static const Oxel::CommandTable<CRampTexture> table = {
            Oxel::command<CRampTexture>("Add Color", "", [](CRampTexture& c) { return c.add_stop(); }),
            Oxel::command<CRampTexture>("Remove Colors", "", [](CRampTexture& c) { c.remove_stops(); }),
        };
        return table;
    }
    static const Oxel::GroupTable<CRampTexture>& Groups() {
        static const Oxel::GroupTable<CRampTexture> table = {
            Oxel::ParameterGroup("Ramp Options",
                                 {{Oxel::row_value, "Add Color"}, {Oxel::row_value, "Remove Colors"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

    // The two names of every stop come before the placement rows.
    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Oxel::Texture::GetParameterNames(stack);
        const std::size_t inherited = names.size();
        append_stop_names(names);
        const Oxel::StringList own = TextureModule::GetParameterNames(stack);
        for (std::size_t i = inherited; i < own.size(); ++i) names.push_back(own[i]);
        return names;
    }

    // "Ramp Options" grows with the stops: after its two command rows, the colour and
    // position rows of each stop.
    int GetGroupParameterCount(int group, int panel) override {
        int count = TextureModule::GetGroupParameterCount(group, panel);
        return is_options_group(group, panel) ? count + 2 * static_cast<int>(stop_count()) : count;
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        if (is_stop_row(group, row, panel)) return Oxel::row_value;
        return TextureModule::GetGroupParameterKind(group, row, panel);
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if (is_stop_row(group, row, panel)) {
            const std::size_t r = static_cast<std::size_t>(row - 2);
            return stop_name(r % 2 ? position_prefix : color_prefix, r / 2);
        }
        return TextureModule::GetGroupParameterName(group, row, panel);
    }

private:
    // A row that runs the command of its name when set, whatever the value, and reads
    // as an object pointer that holds nothing.
    static Oxel::Parameter<CRampTexture> command_row(const char* name) {
        x::string text(name);
        return Oxel::param<CRampTexture>(
                   name, x::value_type::pointer, "", [](CRampTexture&, x::any& v) { v.set_pointer(nullptr); },
                   [text](CRampTexture& c, const x::any&, Oxel::ObjectStack* s) { return c.ExecuteCommand(text, s); })
            .unlisted();
    }

    void append_stop_names(Oxel::StringList& names) const {
        for (std::size_t i = 0; i < stop_count(); ++i) {
            names.push_back(stop_name(color_prefix, i));
            names.push_back(stop_name(position_prefix, i));
        }
    }
    bool is_options_group(int group, int panel) { return group == Oxel::Texture::GetParameterGroupCount(panel); }
    bool is_stop_row(int group, int row, int panel) {
        return is_options_group(group, panel) && row >= 2 && row < 2 + 2 * static_cast<int>(stop_count());
    }
};

OXEL_MODULE(CRampTexture)
