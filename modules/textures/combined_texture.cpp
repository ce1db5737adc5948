// "Combined Texture": the channel-by-channel product of its sub-textures, each
// masking the others. No parameters of its own.
#include "core/kinds/appearance/texture.h"
#include "modules/textures/composite_texture.h"
#include "modules/textures/textures.h"

class CCombinedTexture : public Oxel::CompositeTextureModule<CCombinedTexture, x::CombinedTexture> {
public:
    static constexpr const char* module_name = "Combined Texture";
    using CompositeTextureModule::CompositeTextureModule;
};

OXEL_MODULE(CCombinedTexture)

x::iconnector<Oxel::Texture> Oxel::NewCombinedTexture(const x::array<Handle>& links) {
    return x::iconnector<Texture>::owning(new CCombinedTexture(links));
}
