// Cameras, lights, models and materials from lib3ds's records.
#include "Modeller/3DSModeller/tds_scene.h"

#include "Modeller/imported_bitmap.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "engine/registry/texture_stack.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"

#include <lib3ds/camera.h>
#include <lib3ds/file.h>
#include <lib3ds/light.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Oxel {

namespace {

constexpr double pi = 3.14159265358979323846;

// For positions only. Directions and texture coordinates do not go through it.
x::vec3 scaled(const float* v, float s) { return x::vec3(v[0] * s, v[1] * s, v[2] * s); }

// Divided by its length when that is a normal float; a shorter vector stays.
x::vec3 normalised(const x::vec3& v) {
    // Without the length test a zero vector would become NaN. It comes back as zero instead, which
    // lets Import3DSCameras recognise a missing direction by its length.
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l >= FLT_MIN ? x::vec3(v.x / l, v.y / l, v.z / l) : v;
}

// These two names stand for a map without a picture to look up; the comparison is case-sensitive.
// Callers test this before they ask the kernel for a bitmap.
bool automatic(const Lib3dsTextureMap& map) {
    return std::strcmp(map.name, "None") == 0 || std::strcmp(map.name, "auto") == 0;
}
// A map named "None" is present as well: its percentage still has an effect.
bool present(const Lib3dsTextureMap& map) { return map.name[0] != 0; }

// The unit normal of a triangle, in double precision; +z for a triangle of no area.
x::vec3 triangle_normal(const float* a, const float* b, const float* c) {
    // The normal is (b - a) x (c - a), so the order of the corners decides its side: (0,0,0),
    // (1,0,0), (0,1,0) gives (0,0,1), and swapping the last two gives (0,0,-1). In float, the
    // squares of large or tiny coordinates could overflow or vanish; in double they do not.
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as !(l > 0) so that NaN is caught too.
    if (!(l > 0) || !std::isfinite(l)) return x::vec3(0, 0, 1);
    return x::vec3(float(n[0] / l), float(n[1] / l), float(n[2] / l));
}

Lib3dsMaterial make_default_material() {
    Lib3dsMaterial m;
    // Zeroing leaves the name and all map names empty. The empty name is needed: Create3DSModels
    // and Create3DSMesh pick a material's faces by comparing names, and the faces that use this
    // one have an empty material name. The empty map names mean that no texture is looked up.
    std::memset(&m, 0, sizeof m);
    const float grey = 0.5882353f;  // 150 / 255
    for (int i = 0; i < 3; ++i) m.ambient[i] = m.diffuse[i] = grey;
    m.ambient[3] = m.diffuse[3] = m.specular[3] = 1.0f;
    m.shininess = 0.5f;
    m.shin_strength = 1.0f;
    m.shading = 3;
    return m;
}

}  // namespace

// Built on first use and kept until the program ends, so Create3DSModels can hold its address like
// that of a material in the file.
const Lib3dsMaterial& Default3DSMaterial() {
    static const Lib3dsMaterial material = make_default_material();
    return material;
}

C3DSLoad::C3DSLoad(const Setup& setup) : setup_(setup) {}

Handle C3DSLoad::NewModule(int index) const {
    // An index of -1 stands for a module that is not available. The result is then an empty
    // Handle, as it is when the linker makes nothing, so callers test empty() and choose their own
    // fallback.
    if (index == -1 || !setup_.kernel) return Handle();
    Object* made = setup_.kernel->GetLinker().NewObject(index);
    return made ? Handle::owning(made) : Handle();
}

// --- cameras and lights ---

void C3DSLoad::Import3DSCameras(Lib3dsFile* file, x::array<Handle>& cameras) {
    const float s = setup_.scale;
    for (Lib3dsCamera* c = file->cameras; c; c = c->next) {
        const x::vec3 o = scaled(c->position, s);
        const x::vec3 aim = scaled(c->target, s);
        x::vec3 z = normalised(aim - o);
        // A camera whose target is its position has no direction, and one looking
        // straight up or down none to the side: without these fallbacks its axes
        // would be zero and it would see nothing. It looks along +y, and its image's
        // top is +y when it looks along z.
        if (length(z) < FLT_MIN) z = x::vec3(0, 1, 0);
        // For a camera at the origin looking along +y, z is (0,1,0), xa becomes (1,0,0) and ya
        // (0,0,-1): the third axis points down the image, not up.
        x::vec3 xa = normalised(cross(z, x::vec3(0, 0, 1)));
        if (length(xa) < FLT_MIN) xa = normalised(cross(z, x::vec3(0, 1, 0)));
        x::vec3 ya = normalised(cross(z, xa));
        // The file gives the roll in degrees, as it gives the field of view.
        const float r = float(double(c->roll) * pi / 180.0);
        // Turns the two image axes about the line of sight. They stay perpendicular and of unit
        // length, which the orthonormal frame below relies on. With a roll of 90 degrees, xr is
        // -ya and yr is xa.
        const float cr = std::cos(r), sr = std::sin(r);
        const x::vec3 xr = xa * cr - ya * sr;
        const x::vec3 yr = ya * cr + xa * sr;
        // Half the film height divided by the tangent of half the field of view, for the film
        // height of 25 set below: 90 degrees gives 12.5, and 45 degrees gives about 30.2.
        const float focal = float(0.5 / std::tan(double(c->fov) * 0.5 * pi / 180.0)) * 25.0f;

        // The camera is left out with a message and the import goes on.
        if (setup_.cameraIndex == -1) {
            if (setup_.log) setup_.log->write("Error: Could not create \"Pinhole Camera\"\n");
            continue;
        }
        Handle camera = NewModule(setup_.cameraIndex);
        // A module that is missing or is no Camera is replaced by a plain Camera. The static_cast
        // further down depends on this test.
        if (camera.empty() || !dynamic_cast<Camera*>(camera.get())) camera = Handle::owning(new Camera);
        camera->SetName(x::string(c->name));
        camera->SetParameterByPath(x::string("Focal Length (mm)"), x::any(focal), nullptr);
        camera->SetParameterByPath(x::string("Film Height (mm)"), x::any(25.0f), nullptr);
        char resolution[32];
        std::snprintf(resolution, sizeof resolution, "%dx%d", 200, 200);
        // The parameter takes the size as text, here "200x200".
        camera->SetParameterByPath(x::string("Resolution"), x::any(x::string(resolution)), nullptr);
        static_cast<Camera*>(camera.get())->SetFrame(x::transform(xr, yr, z, o, x::transform::orthonormal));
        cameras.push_back(camera);
    }
}

void C3DSLoad::Import3DSLights(Lib3dsFile* file, x::array<Handle>& lights) {
    const float s = setup_.scale;
    for (Lib3dsLight* l = file->lights; l; l = l->next) {
        const bool spot = l->spot_light != 0;
        // Chosen per light, so if only one of the two kinds is unavailable, lights of the other
        // kind are still imported.
        const int index = spot ? setup_.spotIndex : setup_.omniIndex;
        if (index == -1) {
            if (setup_.log)
                setup_.log->write(spot ? "Error: Could not create \"Spot Light\"\n"
                                       : "Error: Could not create \"Omni Light\"\n");
            continue;
        }
        Handle emittance = NewModule(index);
        if (emittance.empty()) emittance = Handle::owning(new Emittance);
        emittance->SetParameterByPath(x::string("Attenuation"), x::any(x::string("None")), nullptr);
        // A colour without a positive component gives an empty texture here, not a black one.
        emittance->SetChild(x::string("./Radiance/"), MakeColorTexture(l->color[0], l->color[1], l->color[2]).texture,
                            type_any);
        const x::vec3 origin = scaled(l->position, s);
        // An omni light has no direction, so the world axes serve; only the origin matters. A spot
        // replaces the frame below.
        x::transform frame(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), origin, x::transform::orthonormal);
        if (spot) {
            // Only a warning: the value is passed on unchanged.
            if (l->fall_off > 180 && setup_.log)
                setup_.log->write("Warning: Spot light \"").write(l->name).write("\" has fall-off over 180 degrees.\n");
            emittance->SetParameterByPath(x::string("Fall Off"), x::any(l->fall_off), nullptr);
            emittance->SetParameterByPath(x::string("Hot Spot"), x::any(l->hot_spot), nullptr);
            // Taken from the unscaled file positions, since a positive scale would change its
            // length and not where it points.
            x::vec3 direction(l->spot[0] - l->position[0], l->spot[1] - l->position[1], l->spot[2] - l->position[2]);
            // A spot aimed at itself shines down.
            if (length(direction) < FLT_MIN) direction = x::vec3(0, 0, -1);
            frame = x::transform::frame_from_normal(origin, direction);
        }
        auto light = x::iconnector<Light>::owning(new Light(emittance, frame, x::shading_color(0, 0, 0), true, false,
                                                            false, 1.0f, false, true, true, 4.0f, 0.2f));
        light->SetName(x::string(l->name));
        // The file's flag says "off" and the light's says "enabled", so the sense is reversed. The
        // shadow flag is reversed in the same way.
        light->enabled = l->off == 0;
        light->noShadow = l->shadowed == 0;
        float m = l->multiplier;
        // A multiplier of 0 can be a real setting or just the value lib3ds leaves when the chunk
        // is absent; the list tells the two apart. A light named in it gets 1, while a light whose
        // file says 0 stays at 0. binary_search needs the list sorted by name.
        if (setup_.lightsWithoutMultiplier && m == 0 &&
            std::binary_search(setup_.lightsWithoutMultiplier->begin(), setup_.lightsWithoutMultiplier->end(),
                               std::string(l->name)))
            m = 1;
        // A multiplier of 2 in the file becomes about 6.28 here.
        light->multiplier = m * 3.1415927f;
        lights.push_back(light);
    }
}

// --- models ---

bool C3DSLoad::HasTextureCoordinates(const Lib3dsMesh& mesh) {
    // Texels are looked up by point index, so there must be at least one for every point; surplus
    // ones are not used. Where this is false the mesh gets no map channel, and its materials
    // ignore their maps.
    return mesh.texelL && mesh.texels > 0 && mesh.texels >= mesh.points;
}

// Fills `corners` with one unit normal per face corner, at index 3 * face + corner, the layout
// Create3DSMesh reads. Point indices must be below mesh.points; CheckChunks refuses files where
// they are not.
void C3DSLoad::CornerNormals(const Lib3dsMesh& mesh, std::vector<x::vec3>& corners) {
    const std::uint32_t F = mesh.faces, P = mesh.points;
    corners.assign(std::size_t(3) * F, x::vec3(0, 0, 1));
    std::vector<x::vec3> face(F);
    for (std::uint32_t f = 0; f < F; ++f) {
        const Lib3dsWord* p = mesh.faceL[f].points;
        face[f] = triangle_normal(mesh.pointL[p[0]].pos, mesh.pointL[p[1]].pos, mesh.pointL[p[2]].pos);
    }
    // The faces around each point, as offsets into one list.
    std::vector<std::uint32_t> start(std::size_t(P) + 1, 0), around(std::size_t(3) * F);
    // Counts the faces of each point one place further on, so that the running sum turns the
    // counts into offsets. Faces (0,1,2) and (0,2,3) give counts 2, 1, 2, 1 and offsets 0, 2, 3,
    // 5, 6: the faces of point p are around[start[p]] up to, but not including, around[start[p +
    // 1]].
    for (std::uint32_t f = 0; f < F; ++f)
        for (int k = 0; k < 3; ++k) ++start[mesh.faceL[f].points[k] + 1];
    for (std::uint32_t p = 0; p < P; ++p) start[p + 1] += start[p];
    // A copy of the offsets serves as write positions, because `start` must stay intact for the
    // lookups below.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t f = 0; f < F; ++f)
        for (int k = 0; k < 3; ++k) around[fill[mesh.faceL[f].points[k]]++] = f;

    // Corners of one point and one smoothing mask share their normal: the last one
    // computed per point is kept, so a point that hundreds of faces of one group
    // share costs one pass over them, not one per corner.
    std::vector<std::uint32_t> lastMask(P, 0);
    std::vector<x::vec3> lastNormal(P);
    // Beyond this many visits (far more than any real mesh needs), the remaining
    // corners take their face's normal, so that no file makes the sum quadratic.
    std::uint64_t budget = std::uint64_t(1) << 26;
    constexpr int distinct = 32;
    for (std::uint32_t f = 0; f < F; ++f) {
        const Lib3dsFace& face_f = mesh.faceL[f];
        for (int k = 0; k < 3; ++k) {
            x::vec3& out = corners[std::size_t(3) * f + std::size_t(k)];
            const std::uint32_t mask = face_f.smoothing;
            const std::uint32_t p = face_f.points[k];
            // A mask of 0 means no smoothing, so the corner stays flat. The budget is compared
            // with the whole visit before it is reduced, which keeps the unsigned value from
            // wrapping.
            if (mask == 0 || budget < start[p + 1] - start[p]) {
                out = face[f];
                continue;
            }
            // The initial 0 in lastMask cannot match by accident, since corners with mask 0 have
            // already been dealt with.
            if (lastMask[p] == mask) {
                out = lastNormal[p];
                continue;
            }
            budget -= start[p + 1] - start[p];
            // Coplanar faces count once, as lib3ds counts them.
            x::vec3 seen[distinct];
            int count = 0;
            double n[3] = {0, 0, 0};
            for (std::uint32_t i = start[p]; i < start[p + 1]; ++i) {
                const std::uint32_t g = around[i];
                // One common bit is enough: masks 1 and 3 smooth together, 1 and 2 do not. The
                // corner's own face is in the list and shares its mask, so at least one normal is
                // summed.
                if (!(mesh.faceL[g].smoothing & mask)) continue;
                const x::vec3& m = face[g];
                bool found = false;
                // Two unit normals count as equal when their dot product is within 0.00001 of 1,
                // an angle of about a quarter of a degree. At the corner of a smoothed cube each
                // side then counts once, even if two of its triangles meet there, and the normal
                // leans equally to all three sides.
                for (int j = 0; j < count && !found; ++j)
                    found = std::fabs(double(seen[j].x) * m.x + double(seen[j].y) * m.y + double(seen[j].z) * m.z -
                                      1.0) < 1e-5;
                if (found) continue;
                // Past 32 different normals, new ones still enter the sum but are no longer
                // remembered for comparison.
                if (count < distinct) seen[count++] = m;
                n[0] += m.x, n[1] += m.y, n[2] += m.z;
            }
            const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Normals that cancel out leave no usable direction, so the face's own normal is
            // taken.
            out = l > 1e-12 ? x::vec3(float(n[0] / l), float(n[1] / l), float(n[2] / l)) : face[f];
            lastMask[p] = mask;
            lastNormal[p] = out;
        }
    }
}

// Builds one model for each material a mesh uses. False means that some face named a material the
// file does not define. Such faces are left out, and the rest is still built.
bool C3DSLoad::Create3DSModels(Lib3dsFile* file, x::array<Handle>& models) {
    bool result = true;
    std::uint32_t M = 0;
    // Counted beforehand only to turn progress into a fraction.
    for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) ++M;
    std::vector<std::uint8_t> used, done;
    std::vector<std::uint32_t> remap;
    std::vector<x::vec3> corners;
    std::uint32_t m = 0;
    for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next, ++m) {
        const std::uint32_t F = mesh->faces;
        if (F == 0 || !mesh->faceL) continue;
        // `used` and `remap` are indexed by point and `done` by face, so all three are resized for
        // each mesh.
        done.assign(F, 0);
        used.assign(mesh->points, 0);
        remap.assign(mesh->points, 0);
        CornerNormals(*mesh, corners);
        std::uint32_t processed = 0, k = 0;
        // Each pass settles at least one face, so the loop ends. The first open face chooses the
        // material and the pass takes every face of that name: with faces A, B, A, B, the first
        // pass takes two, the second the other two.
        while (processed < F) {
            std::fill(used.begin(), used.end(), 0);
            const Lib3dsMaterial* material = nullptr;
            for (std::uint32_t f = 0; f < F; ++f) {
                if (done[f]) continue;
                const Lib3dsFace& face = mesh->faceL[f];
                if (!material) {
                    // If several materials share a name, the first in the file's list is taken.
                    for (const Lib3dsMaterial* known = file->materials; known && !material; known = known->next)
                        if (std::strcmp(known->name, face.material) == 0) material = known;
                    // Tried after the list, so a material in the file that itself has an empty
                    // name comes first.
                    if (!material && face.material[0] == 0) material = &Default3DSMaterial();
                    if (!material) {
                        // The face still counts as processed, or the outer loop would never reach
                        // F. `material` stays null, so the next open face gets to choose.
                        ++processed;
                        done[f] = 1;
                        result = false;
                        continue;
                    }
                }
                if (std::strcmp(face.material, material->name) == 0) {
                    ++processed;
                    // Marks the points this model needs. Collect3DSTextureCoordinates and
                    // Create3DSMesh both go through the marks in ascending order, which keeps
                    // coordinate i with vertex i.
                    for (int c = 0; c < 3; ++c) used[face.points[c]] = 1;
                    done[f] = 1;
                }
            }
            // The open faces all named unknown materials, so there is nothing to build.
            if (!material) break;

            auto model = x::iconnector<Model>::owning(new Model);
            Collect3DSTextureCoordinates(*mesh, *model, used);
            x::iconnector<Material> made = Create3DSMaterial(*mesh, *material);
            model->surface = Create3DSMesh(*mesh, *material, corners, used, remap);
            model->material = made;
            model->emittance.release();
            Apply3DSBumpMap(*model, *mesh, *material);
            std::string name = mesh->name;
            // A mesh whose faces are all taken in the first pass keeps its plain name. Otherwise
            // the parts are numbered from 0: "Box#0", "Box#1".
            if (k != 0 || processed < F) name += "#" + std::to_string(k);
            model->SetName(x::string(name.c_str()));
            // The next line needs a material to name.
            if (model->material.empty()) model->material = Handle::owning(new Material);
            model->material->SetName(x::string(material->name));
            ++k;
            models.push_back(model);
            if (setup_.progress)
                setup_.progress->store(float((double(m) + double(processed) / double(F)) / double(M)));
        }
    }
    return result;
}

Handle C3DSLoad::Create3DSMesh(const Lib3dsMesh& mesh, const Lib3dsMaterial& material,
                               const std::vector<x::vec3>& corners, const std::vector<std::uint8_t>& used,
                               std::vector<std::uint32_t>& remap) {
    // The lists are members used again for each model, so what the previous one left must go
    // first.
    vertices_.set_count(0);
    normals_.set_count(0);
    indices_.set_count(0);
    const float s = setup_.scale;
    for (std::uint32_t i = 0; i < mesh.points; ++i) {
        if (!used[i]) continue;
        // Numbers the used points without gaps: points 2, 5 and 7 become vertices 0, 1 and 2.
        // Entries of unused points may be left from an earlier pass; they are not read, because
        // every face taken below has all its points marked.
        remap[i] = static_cast<std::uint32_t>(vertices_.size());
        vertices_.push_back(scaled(mesh.pointL[i].pos, s));
    }
    for (std::uint32_t f = 0; f < mesh.faces; ++f) {
        const Lib3dsFace& face = mesh.faceL[f];
        if (std::strcmp(face.material, material.name) != 0) continue;
        for (int c = 0; c < 3; ++c) {
            indices_.push_back(remap[face.points[c]]);
            normals_.push_back(corners[std::size_t(3) * f + std::size_t(c)]);
        }
    }
    // "Triangular Mesh" takes a normal list as long as the vertex list as normals
    // of the vertices. That is the case when no vertex is shared: then each
    // corner's normal goes to its vertex's place, which is that vertex's only corner.
    if (normals_.size() == vertices_.size()) {
        x::array<x::vec3> placed(normals_.size(), 0);
        // For one triangle with the points 2, 0, 1, the vertices are stored as 0, 1, 2 and the
        // indices are 2, 0, 1. The first corner's normal therefore moves to place 2, the second's
        // to 0 and the third's to 1.
        for (std::size_t c = 0; c < indices_.size(); ++c) placed[indices_[c]] = normals_[c];
        normals_ = std::move(placed);
    }

    Handle surface = NewModule(setup_.meshIndex);
    if (!surface.empty()) {
        bool ok = surface->SetParameterByPath(x::string("Vertex List"), x::any::pointer(&vertices_), nullptr);
        // The call stands before `&& ok`, so each list is handed over even if an earlier one was
        // refused.
        ok = surface->SetParameterByPath(x::string("Normal List"), x::any::pointer(&normals_), nullptr) && ok;
        ok = surface->SetParameterByPath(x::string("Index List"), x::any::pointer(&indices_), nullptr) && ok;
        if (ok) return surface;
    }
    if (setup_.log) setup_.log->write("Error: Can not set proper triangular mesh surface\n");
    // The model is still added, with an empty surface.
    return Handle();
}

void C3DSLoad::Collect3DSTextureCoordinates(const Lib3dsMesh& mesh, Model& model,
                                            const std::vector<std::uint8_t>& used) {
    if (!HasTextureCoordinates(mesh)) return;
    TextureCoordinates list;
    // The second coordinate changes sign: (0.25, 0.75) becomes (0.25, -0.75). In a picture
    // repeated at every whole unit, that is the place of 0.25, so up and down are exchanged.
    for (std::uint32_t i = 0; i < mesh.points; ++i)
        if (used[i]) list.push_back(x::vec2(mesh.texelL[i][0], -mesh.texelL[i][1]));
    if (!list.empty()) model.mapChannel = x::iconnector<TextureCoordinates>::owning(new TextureCoordinates(std::move(list)));
}

// --- materials ---

C3DSLoad::Link C3DSLoad::MakeColorTexture(float r, float g, float b) {
    Link link;
    // An empty Link stands for black throughout the material code: blending drops it, and
    // multiplying by it gives another empty Link. NaN components count as not positive.
    if (!(r > 0) && !(g > 0) && !(b > 0)) return link;
    link.texture = NewConstantTexture(x::shading_color(r, g, b));
    // The colour is kept beside the texture so that later blends and products of constants can be
    // computed at once, without stacking textures.
    link.constant = true;
    link.r = r, link.g = g, link.b = b;
    return link;
}

C3DSLoad::Link C3DSLoad::MakeGreyTexture(float p) { return p > 0 ? MakeColorTexture(p, p, p) : Link(); }

// Gives wa * a + wb * b. An input that is empty or has weight 0 is dropped first, so a weighted
// texture is made only where a real texture takes part.
C3DSLoad::Link C3DSLoad::BlendTextures(const Link& a, const Link& b, float wa, float wb) {
    const bool countA = !a.empty() && wa != 0, countB = !b.empty() && wb != 0;
    if (!countA && !countB) return Link();
    auto constant = [](float r, float g, float bl) {
        Link link;
        link.texture = NewConstantTexture(x::shading_color(r, g, bl));
        link.constant = true;
        link.r = r, link.g = g, link.b = bl;
        return link;
    };
    // Exactly one input counts. A constant is scaled directly: (0.8, 0.4, 0.2) at weight 0.75
    // becomes (0.6, 0.3, 0.15).
    if (countA != countB) {
        const Link& x = countA ? a : b;
        const float w = countA ? wa : wb;
        if (x.constant) {
            if (x.r == 0 && x.g == 0 && x.b == 0) return Link();
            return constant(w * x.r, w * x.g, w * x.b);
        }
        x::array<Handle> layers;
        layers.push_back(x.texture);
        x::array<float> weights;
        weights.push_back(w);
        Link link;
        link.texture = NewWeightedTexture(layers, weights);
        return link;
    }
    if (a.constant && b.constant) return constant(wa * a.r + wb * b.r, wa * a.g + wb * b.g, wa * a.b + wb * b.b);
    x::array<Handle> layers;
    layers.push_back(a.texture);
    layers.push_back(b.texture);
    x::array<float> weights;
    weights.push_back(wa);
    weights.push_back(wb);
    Link link;
    link.texture = NewWeightedTexture(layers, weights);
    return link;
}

C3DSLoad::Link C3DSLoad::MultiplyTextures(const Link& a, const Link& b) {
    if (a.empty() || b.empty()) return Link();
    Link link;
    if (a.constant && b.constant) {
        link.texture = NewConstantTexture(x::shading_color(a.r * b.r, a.g * b.g, a.b * b.b));
        link.constant = true;
        link.r = a.r * b.r, link.g = a.g * b.g, link.b = a.b * b.b;
        return link;
    }
    x::array<Handle> layers;
    layers.push_back(a.texture);
    layers.push_back(b.texture);
    link.texture = NewCombinedTexture(layers);
    return link;
}

// Gives an empty record when there is no kernel or no name. Callers check the result with
// BitmapRetrieved before they build a texture from it.
Kernel::BitmapRecord C3DSLoad::Retrieve3DSBitmap(const Lib3dsTextureMap& map) {
    if (!setup_.kernel || !present(map)) return Kernel::BitmapRecord();
    return setup_.kernel->RetrieveBitmap(x::string(map.name), -1);
}

// Mixes the picture at share p with the given colour at share 1 - p. At 0 the kernel is not asked
// for the picture, and at 1 the colour plays no part.
C3DSLoad::Link C3DSLoad::MakeMapTexture(const Lib3dsTextureMap& map, float r, float g, float b) {
    const float p = map.percent;
    if (p == 0) return MakeColorTexture(r, g, b);
    if (automatic(map)) {
        // The two shares add up to 1, so the colour stays as it is, apart from rounding.
        const float f = (1 - p) + p;
        return MakeColorTexture(r * f, g * f, b * f);
    }
    const Kernel::BitmapRecord images = Retrieve3DSBitmap(map);
    // A picture that cannot be had counts as black: a colour of 0.5 with a map at 0.4 leaves 0.3.
    if (!BitmapRetrieved(images)) return MakeColorTexture(r * (1 - p), g * (1 - p), b * (1 - p));
    Link bitmap;
    bitmap.texture = NewBitmapTexture(ImportedBitmap(images));
    if (p == 1) return bitmap;
    return BlendTextures(bitmap, MakeColorTexture(r, g, b), p, 1 - p);
}

// For maps without a base colour of their own: the percentage acts as a brightness. No picture
// gives plain grey for an automatic map and nothing for one that could not be retrieved.
C3DSLoad::Link C3DSLoad::MakePercentMapTexture(const Lib3dsTextureMap& map) {
    const float p = map.percent;
    if (p == 0) return Link();
    if (automatic(map)) return MakeGreyTexture(p);
    const Kernel::BitmapRecord images = Retrieve3DSBitmap(map);
    if (!BitmapRetrieved(images)) return Link();
    Link bitmap;
    bitmap.texture = NewBitmapTexture(ImportedBitmap(images));
    if (p == 1) return bitmap;
    return MultiplyTextures(bitmap, MakeGreyTexture(p));
}

x::iconnector<Material> C3DSLoad::Create3DSMaterial(const Lib3dsMesh& mesh, const Lib3dsMaterial& material) {
    // A larger exponent makes a tighter highlight, and the factor k falls with it. A shininess of
    // 0.5 gives e = 64, and at full strength k is 4 / 66, about 0.061.
    const float e = material.shininess * 128;
    const float k = material.shin_strength * 4 / (e + 2);
    const float cs[3] = {material.specular[0] * k, material.specular[1] * k, material.specular[2] * k};
    const bool coordinates = HasTextureCoordinates(mesh);
    // Without texture coordinates a map cannot be placed, so the plain colours are used even if
    // maps are named.
    auto used = [coordinates](const Lib3dsTextureMap& map) { return coordinates && present(map); };
    const float* a = material.ambient;
    const float* d = material.diffuse;

    // The first texture map colours both the ambient and the diffuse part, but for the diffuse
    // part a second map, when present, takes its place.
    Link ambient = used(material.texture1_map) ? MakeMapTexture(material.texture1_map, a[0], a[1], a[2])
                                               : MakeColorTexture(a[0], a[1], a[2]);
    Link diffuse = used(material.texture2_map)   ? MakeMapTexture(material.texture2_map, d[0], d[1], d[2])
                   : used(material.texture1_map) ? MakeMapTexture(material.texture1_map, d[0], d[1], d[2])
                                                 : MakeColorTexture(d[0], d[1], d[2]);
    Link specular = used(material.specular_map) ? MakeMapTexture(material.specular_map, cs[0], cs[1], cs[2])
                                                : MakeColorTexture(cs[0], cs[1], cs[2]);
    Link reflection = used(material.reflection_map) ? MakePercentMapTexture(material.reflection_map) : Link();
    Link refraction;
    const float t = material.transparency;
    // What passes through is taken from the other parts: with t = 0.25, a diffuse value of 0.8
    // drops to 0.6. At t = 1 the weights are 0 and the three parts become empty. Reflection is not
    // reduced.
    if (t != 0) {
        refraction = MakeGreyTexture(t);
        ambient = BlendTextures(ambient, Link(), 1 - t, 0);
        diffuse = BlendTextures(diffuse, Link(), 1 - t, 0);
        specular = BlendTextures(specular, Link(), 1 - t, 0);
    }
    return NewWhittedMaterial(ambient.texture, diffuse.texture, specular.texture, reflection.texture,
                              refraction.texture, e, 1.0f, false);
}

void C3DSLoad::Apply3DSBumpMap(Model& model, const Lib3dsMesh& mesh, const Lib3dsMaterial& material) {
    const Lib3dsTextureMap& map = material.bump_map;
    // Written as !(percent > 0) so that NaN is turned away as well. Each early return leaves the
    // model without a modifier, and the import goes on.
    if (setup_.bumpIndex == -1 || !present(map) || !HasTextureCoordinates(mesh) || !(map.percent > 0)) return;
    // Only a whole bump map (100%) of a picture that can be had makes a modifier.
    if (map.percent != 1 || automatic(map)) return;
    const Kernel::BitmapRecord images = Retrieve3DSBitmap(map);
    if (!BitmapRetrieved(images)) return;
    Handle bump = NewModule(setup_.bumpIndex);
    if (bump.empty()) return;
    TextureReference bitmap;
    bitmap.texture = x::iconnector<x::texture>::owning(new x::BitmapTexture(ImportedBitmap(images)));
    // As every "Bitmap" parameter takes a bitmap: a reference that keeps it alive.
    bump->SetParameterByPath(x::string("Bitmap"), bitmap.AsValue(), nullptr);
    bump->SetParameterByPath(x::string("Strength"), x::any(map.percent), nullptr);
    // Attached last, once the module and its bitmap exist.
    model.intersectionModifier = bump;
}

}  // namespace Oxel
