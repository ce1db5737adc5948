// Materials that code builds directly rather than by name: the ambient, diffuse,
// Phong and mirror materials are not offered by the registry, and importers build
// Whitted materials from the textures they read.
#pragma once

#include "core/kinds/appearance/material.h"

namespace Oxel {

// "Ambient Material": one colour channel, scattering nothing; it only answers its
// Ambient lobe.
x::iconnector<Material> NewAmbientMaterial();
// "Diffuse Material": the Lambert reflector of one colour channel.
x::iconnector<Material> NewDiffuseMaterial();

// "Whitted Material" with channels 0 to 4 (ambient, diffuse, specular, reflection,
// refraction) linked to the given modules, the others empty; the template handles
// refer into the linked textures at once.
x::iconnector<Material> NewWhittedMaterial(const x::iconnector<Texture>& ambient,
                                           const x::iconnector<Texture>& diffuse,
                                           const x::iconnector<Texture>& specular,
                                           const x::iconnector<Texture>& reflection,
                                           const x::iconnector<Texture>& refraction, float shininess,
                                           float index_of_refraction, bool specular_sampling);

// "Phong Material": the diffuse colour from the given module (it has no channel of
// its own), the specular one linked to "./Reflectance/", the Phong exponent.
x::iconnector<Material> NewPhongMaterial(const x::iconnector<Texture>& diffuse, const x::iconnector<Texture>& specular,
                                         float shininess);
// For a "Material Instance", the handle of the scene material it stands for (usable
// and changeable in place); null for every other material.
x::iconnector<Material>* GetInstancedMaterial(Material* material);

// "Mirror Material" with its reflectance linked to "./Reflectance/" (may be empty).
x::iconnector<Material> NewMirrorMaterial(const x::iconnector<Texture>& reflectance);

}  // namespace Oxel
