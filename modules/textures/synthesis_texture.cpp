// "Synthesis Texture": a chain of sub-textures; the first is evaluated at the hit,
// every further one at the colour of the one before, read as its coordinates. No
// parameters of its own.
#include "core/kinds/appearance/texture.h"
#include "modules/textures/composite_texture.h"
#include "modules/textures/textures.h"

class CSynthesisTexture : public Oxel::CompositeTextureModule<CSynthesisTexture, x::SynthesisTexture> {
public:
    static constexpr const char* module_name = "Synthesis Texture";
    using CompositeTextureModule::CompositeTextureModule;
};

OXEL_MODULE(CSynthesisTexture)


x::iconnector<Oxel::Texture> Oxel::NewSynthesisTexture(const x::array<Handle>& links) {
    return x::iconnector<Texture>::owning(new CSynthesisTexture(links));
}
