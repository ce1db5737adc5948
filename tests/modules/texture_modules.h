// What the texture module tests share: texture modules made by name from the
// registry, their texture half, RGB values, setting a parameter and the check of a
// list of names.
#pragma once

#include "core/kinds/appearance/texture.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace testing_textures {

struct Engine : testing_modules::Engine {
    Oxel::Handle make(const char* name, int type = Oxel::type_texture) {
        return testing_modules::Engine::make(name, type);
    }
};

inline Oxel::Texture* texture_of(const Oxel::Handle& h) { return dynamic_cast<Oxel::Texture*>(h.get()); }

inline x::any rgb(float r, float g, float b) { return x::any(x::rgb_triple{r, g, b}); }

inline bool set(Oxel::Object& o, const std::string& name, const x::any& v) {
    return o.SetParameter(x::string(name.c_str()), v, nullptr);
}

// The rows of quick-panel group g: "name/kind " each.
inline std::string group_rows(Oxel::Object& o, int g) {
    std::string rows;
    for (int r = 0; r < o.GetGroupParameterCount(g, 0); ++r)
        rows += std::string(o.GetGroupParameterName(g, r, 0).c_str()) + "/" +
                std::to_string(o.GetGroupParameterKind(g, r, 0)) + " ";
    return rows;
}

inline void expect_list(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

}  // namespace testing_textures
