// "Bitmap Texture": an image mapped onto surfaces. The images come from the active
// scene's bitmap list through "Filename", so every texture that names one file
// shares one copy of its pixels. The parameters are the bitmap names of texture
// stacks; the module also takes "Bitmap" (a texture reference to another bitmap
// template, whose fields it takes over).
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/registry/texture_stack.h"
#include "modules/textures/textures.h"

class CBitmapTexture : public Oxel::TextureModule<CBitmapTexture, x::BitmapTexture> {
public:
    static constexpr const char* module_name = "Bitmap Texture";

    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        return Oxel::ListTextureStackParameters(*this, stack);
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack* stack) override {
        return Oxel::GetTextureStackParameter(*this, name, value, stack);
    }
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) override {
        return Oxel::SetTextureStackParameter(*this, *this, name, value, stack);
    }
    const Oxel::Range* GetParameterRange(const x::string& name) override {
        return Oxel::TextureStackParameterRange(*this, name);
    }
    Oxel::ValueList GetParameterChoices(const x::string& name, Oxel::ObjectStack*) override {
        Oxel::ValueList choices;
        if (name == "Projection")
            for (const char* p : {"UV", "Cubic", "Cylindrical", "Spherical"}) choices.push_back(x::any(p));
        return choices;
    }

    // "Bitmap Options" (with "Alpha Channel" only while there is an alpha image) and
    // "Coordinates". "Filename" has no row: the interface has its own bitmap picker.
    int GetParameterGroupCount(int) override { return 2; }
    x::string GetParameterGroupName(int group, int) override {
        return x::string(group == 0 ? "Bitmap Options" : group == 1 ? "Coordinates" : "");
    }
    int GetGroupParameterCount(int group, int) override {
        if (group == 0) return alpha->base.pixel_count() > 0 ? 4 : 3;
        return group == 1 ? 5 : 0;
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        return row >= 0 && row < GetGroupParameterCount(group, panel) ? Oxel::row_value : Oxel::row_none;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        static const char* const options[] = {"Projection", "Smooth", "Inverted", "Alpha Channel"};
        static const char* const coordinates[] = {"Offset X", "Offset Y", "Scale X", "Scale Y", "Rotation"};
        if (row < 0 || row >= GetGroupParameterCount(group, panel)) return x::string();
        return x::string(group == 0 ? options[row] : coordinates[row]);
    }
};

OXEL_MODULE(CBitmapTexture)


x::iconnector<Oxel::Texture> Oxel::NewBitmapTexture(const x::BitmapTexture& bitmap) {
    auto* texture = new CBitmapTexture;
    static_cast<x::BitmapTexture&>(*texture) = bitmap;
    return x::iconnector<Texture>::owning(texture);
}
