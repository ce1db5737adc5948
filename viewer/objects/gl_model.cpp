#include "viewer/objects/gl_model.h"

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/modelpackage.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/preview_drawing.h"
#include "viewer/drawing/shapes.h"
#include "viewer/drawing/surface_drawing.h"
#include "viewer/drawing/texture_cache.h"

#include <cfloat>

namespace Oxel {

namespace {

// Null means the model is no package, and callers use that as their test. The pointer refers into
// the package itself, so it holds only while the package lives and its instance list is left
// alone.
const x::array<x::transform>* instance_frames(const Model& model) {
    const auto* package = dynamic_cast<const ModelPackage*>(&model);
    return package ? &package->instanceFrames : nullptr;
}

// The model a package places (the shared default when it names none).
Model& instanced_model(const Model& package) {
    const x::iconnector<Model>* h = package.GetInstancedModelConst();
    return h ? *h->get() : *x::iconnector<Model>().get();
}

x::vec3 box_centre(const x::vec3& min, const x::vec3& max) { return (min + max) * 0.5f; }

// A lobe without a texture yields black, so callers can add up lobes without testing which ones
// exist.
x::shading_color average_of(const x::material& brdf, std::uint32_t lobe) {
    x::shading_color c(0, 0, 0);
    x::iconnector<x::texture> t = brdf.lobe_texture(lobe);
    if (!t.empty()) t->average_color(c);
    return c;
}

// Callers rely on this before bind_layer, which dereferences the layer's pyramid without a test of
// its own.
bool has_pixels(const x::iconnector<ColorPyramid>& pyramid) {
    return !pyramid.empty() && pyramid->base.has_pixels();
}

// A colour and intensity of a lobe texture (an empty one reads as black).
float colour_intensity(const x::material& brdf, std::uint32_t lobe, float (&colour)[3]) {
    float intensity = 0;
    GetColourIntensityOrBlack(brdf.lobe_texture(lobe).get(), colour, intensity);
    return intensity;
}

// Starting from black with alpha 1 means a lobe that is never filled in adds no light, and only
// the members set later show.
PreviewMaterial black_material() {
    PreviewMaterial m;
    for (float* c : {m.ambient, m.diffuse, m.specular, m.emission}) c[0] = c[1] = c[2] = 0, c[3] = 1;
    m.shininess = 0;
    return m;
}

// The material is applied before the geometry is sent, because GL shades vertices with the state
// current at that moment.
void emit_material(const PreviewMaterial& material, const x::surface& geometry) {
    ApplyPreviewMaterial(material);
    DrawSurfaceGL(geometry, 0, 0, 2);
}

// Every unit off, without coordinates (no list is left pointed at), texturing off.
void clear_units(GLTextureCache& c) {
    for (std::size_t i = 0; i < c.UnitCount(); ++i) {
        c.enabled[i] = 0;
        if (i < c.names.size() && c.names[i]) {
            if (c.active_texture) c.active_texture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, c.names[i]);
        }
        glDisable(GL_TEXTURE_2D);
    }
    // The sources point at lists owned by models or texture layers. Dropping them here keeps a
    // later draw from reading coordinates that belong to another model or no longer exist.
    for (const TextureCoordinateList*& source : c.sources) source = nullptr;
}

// Puts a bitmap layer on texture unit i: its coordinates (its own list, else the
// model's), its placement and its image.
void bind_layer(GLTextureCache& c, unsigned i, const x::BitmapTexture& layer, const Model& model,
                std::uint32_t limit) {
    const x::image<x::rgb8>& image = SelectTextureLevel(*layer.color, limit);
    const TextureCoordinateList* source = layer.coordinates.empty() ? &model.GetMapChannel() : &layer.coordinates;
    // Layers beyond the available units are dropped without any state change.
    if (i >= c.UnitCount()) return;
    c.enabled[i] = 1;
    if (c.active_texture) c.active_texture(GL_TEXTURE0 + i);
    glEnable(GL_TEXTURE_2D);
    // The first unit's list stands in for every unit; later units set their own.
    if (i == 0) {
        // Unit 0 overwrites the source of every unit, so it has to be bound first; binding it
        // after the others would wipe out their own lists.
        for (const TextureCoordinateList*& s : c.sources) s = source;
    } else if (i < c.sources.size()) {
        c.sources[i] = source;
    }
    if (i < c.placements.size())
        c.placements[i] = TexturePlacement{layer.offset_x, layer.offset_y, layer.scale_x, layer.scale_y,
                                           layer.rotation, layer.projection};
    c.UploadTexture(i, image, layer.smooth, layer.color);
}

}  // namespace

GLModel::GLModel(const x::iconnector<Model>& model) : model_(model) {
    const Model& m = *model_.get();
    bool found;
    if (m.IsPackage()) {
        // A package caches the box of the model it places, in that model's terms, and each
        // instance frame is applied to it later.
        found = instanced_model(m).GetBoundingBox(box_min_, box_max_, nullptr);
    } else {
        // The tree's box in the model's own coordinates, so that it moves with the frame.
        const x::transform local = m.frame.inverse();
        // Example: a model whose frame is shifted by 10 along x and that spans 9 to 11 in the
        // world is cached as -1 to 1. After a move to 20 the same cached box gives 19 to 21
        // without being measured again.
        found = m.GetBoundingBox(box_min_, box_max_, &local);
    }
    // With nothing to measure, the box shrinks to a point at the local origin, so a plain model
    // still reports a box, at its frame's origin.
    if (!found) box_min_ = box_max_ = x::vec3(0, 0, 0);
}

// The engine model holds the state that IsHidden reads back, so hiding reaches the sub-models as
// well; the base class is told afterwards to keep its own flag in step.
void GLModel::SetHidden(bool hidden) {
    EditModel().SetVisibleRecursive(!hidden);
    GLObject::SetHidden(hidden);
}

bool GLModel::IsHidden() const { return !model_->IsVisible(); }
void GLModel::SetEnabled(bool enabled) { EditModel().SetEnabled(enabled); }
bool GLModel::IsEnabled() const { return model_->IsEnabled(); }

bool GLModel::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    const Model& m = *model_.get();
    const x::array<x::transform>* frames = instance_frames(m);
    if (!frames) {
        min = box_min_;
        max = box_max_;
        m.frame.apply_to_box(min, max);
        return true;
    }
    if (frames->empty()) return false;
    // The inverted start values lose against the first instance's box. The empty case has already
    // returned, so they never reach the caller.
    min = x::vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    max = x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const x::transform& f : *frames) {
        // Fresh copies for each instance, because apply_to_box changes its arguments and the
        // cached box must stay in local coordinates.
        x::vec3 a = box_min_, b = box_max_;
        f.apply_to_box(a, b);
        for (int k = 0; k < 3; ++k) {
            if (a[k] < min[k]) min[k] = a[k];
            if (b[k] > max[k]) max[k] = b[k];
        }
    }
    return true;
}

x::vec3 GLModel::GetCenter() const {
    const Model& m = *model_.get();
    if (const x::array<x::transform>* frames = instance_frames(m)) {
        x::vec3 sum(0, 0, 0);
        // Leaves before the division below, which would otherwise divide by zero.
        if (frames->empty()) return sum;
        for (const x::transform& f : *frames) sum += f.origin;
        return sum / static_cast<float>(frames->size());
    }
    if (!m.subModels.empty()) return m.frame.origin;
    return m.frame.apply_point(box_centre(box_min_, box_max_));
}

// Uses up exactly as many names as GetPickNameCount reports for the same state. If the two
// disagreed, the names of everything drawn afterwards would point at the wrong objects.
void GLModel::DrawForPick(unsigned& counter) {
    if (!IsPickable()) return;
    Model& m = EditModel();
    if (!(m.flags & flag_visible)) return;
    if (!m.IsPackage()) {
        glLoadName(counter++);
        DrawModel(m);
    } else if (!GLPickInstances) {
        // One name covers the whole package, and the null counter keeps DrawPackage from loading
        // further names over it.
        glLoadName(counter++);
        DrawPackage(m, nullptr);
    } else {
        DrawPackage(m, &counter);
    }
}

unsigned GLModel::GetPickNameCount() const {
    const Model& m = *model_.get();
    if (!IsPickable() || !(m.flags & flag_visible)) return 0;
    // Instances count one by one only while they are picked one by one. A package with 5 instances
    // takes 5 names then, and 1 otherwise.
    if (m.IsPackage() && GLPickInstances) {
        const x::array<x::transform>* frames = instance_frames(m);
        return frames ? static_cast<unsigned>(frames->size()) : 0;
    }
    return 1;
}

x::string GLModel::GetDescription(bool detailed) const {
    const Model& m = *model_.get();
    const x::string& name = *m.GetNameRefConst();
    // An unnamed model is named by what it is, its surface's module ("Sphere").
    if (!detailed) return StepName(name, m.surface.empty() ? m.GetModuleName() : m.surface->GetModuleName());
    if (m.surface.empty()) return name;
    const x::surface* geometry = Oxel::HeldAs<Surface>(m.surface)->GetGeometry();
    // A surface without geometry is reported with zero vertices and faces.
    const unsigned vertices = geometry ? geometry->vertex_count() : 0;
    const unsigned faces = geometry ? geometry->piece_count() : 0;
    return "Model: " + name + ", \nMaterial: " + *Oxel::HeldAs<Material>(m.material)->GetNameRefConst() +
           ", \nVertices: " + x::unsigned_to_string(vertices) + ", \nFaces: " + x::unsigned_to_string(faces);
}

x::transform GLModel::GetFrame() const { return model_->frame; }

bool GLModel::SetFrame(const x::transform& frame, std::int32_t carry) {
    Model& m = EditModel();
    // The carried parts are moved before the new frame is stored, since the change is worked out
    // from the old one. Moving a package from x = 1 to x = 3 gives a change of +2 along x, which
    // is applied to its instances.
    if (auto* package = dynamic_cast<ModelPackage*>(&m)) {
        if (carry && !package->instanceFrames.empty())
            package->Transform(x::transform::compose(frame, m.frame.inverse()));
    } else if (carry && !m.subModels.empty()) {
        m.MoveSubModels(frame);
    }
    m.frame = frame;
    return true;
}

bool GLModel::GetParameter(const x::string& name, x::any& value) {
    return model_->GetParameterByPath(name, value, nullptr);
}

bool GLModel::SetParameter(const x::string& name, const x::any& value) {
    return EditModel().SetParameterByPath(name, value, nullptr);
}

void GLModel::Render() {
    Model& m = EditModel();
    if (!(m.flags & flag_visible)) return;
    if (m.IsPackage())
        DrawPackage(m, nullptr);
    else
        DrawModel(m);
}

void GLModel::DrawModel(Model& model) {
    {
        // The inner block ends before the loop over sub-models, so this matrix is popped first.
        // Sub-model frames are world frames, and under the parent's matrix they would be displaced
        // twice.
        GLMatrixScope scope(model.frame);
        x::iconnector<Shader>& shader = GLModelShader();
        // An installed preview shader takes over colour and geometry entirely; the flat colours
        // and render styles below apply only without one.
        if (!shader.empty()) {
            InstallPreviewDrawing();
            shader->Draw(&model);
        } else {
            ChooseColour(model, model.IsPackage());
            DrawGeometry(model);
        }
    }
    for (std::size_t i = 0; i < model.subModels.size(); ++i) DrawModel(*model.GetSubModel(i));
}

void GLModel::DrawPackage(Model& package, unsigned* counter) {
    const x::array<x::transform>* frames = instance_frames(package);
    if (!frames) return;
    Model& instanced = instanced_model(package);
    // Loads the next name while picking and does nothing otherwise, so the loops below serve both
    // drawing and picking.
    auto name = [counter] {
        if (counter) glLoadName((*counter)++);
    };
    switch (GLInstanceMode) {
        case 0:
            for (const x::transform& f : *frames) {
                name();
                GLMatrixScope scope(f);
                DrawModel(instanced);
            }
            break;
        case 1:
            // The colour is the same for every instance, so it is chosen once before the loop.
            ChooseColour(instanced, true);
            for (const x::transform& f : *frames) {
                name();
                GLMatrixScope scope(f);
                DrawModelBox(box_min_, box_max_);
            }
            break;
        case 2: {
            ChooseColour(instanced, true);
            const x::vec3 c = box_centre(box_min_, box_max_);
            // Plain drawing puts all points in one glBegin/glEnd pair. Picking needs a pair per
            // point, because glLoadName is not allowed between the two.
            if (!counter) glBegin(GL_POINTS);
            for (const x::transform& f : *frames) {
                if (counter) {
                    name();
                    glBegin(GL_POINTS);
                }
                // The point is transformed here and not through the matrix stack, which may not be
                // changed inside glBegin/glEnd.
                const x::vec3 p = f.apply_point(c);
                glVertex3fv(&p.x);
                if (counter) glEnd();
            }
            if (!counter) glEnd();
            break;
        }
        default:
            // Nothing drawn, but the names GetPickNameCount promised are used up.
            if (counter) *counter += static_cast<unsigned>(frames->size());
            break;
    }
}

// The first match wins: selection, then not pickable, then highlight, then material colour, then
// the fixed colour. A selected object therefore stays yellow even when it is highlighted or cannot
// be picked.
void GLModel::ChooseColour(const Model& look, bool package) const {
    if (IsSelected()) {
        glColor3f(0.85f, 0.85f, 0);
    } else if (!IsPickable()) {
        glColor3f(0.15f, 0.15f, 0.15f);
    } else if (IsHighlighted()) {
        glColor3f(0.3f, 0.5f, 1.0f);
    } else if (GLRenderStyle >= 0 && GLRenderStyle <= 2 && GLColoredWireframe) {
        // A model with non-black emittance shows white, whatever its material.
        if (!look.emittance.empty() && !Oxel::HeldAs<Emittance>(look.emittance)->GetEmittance()->is_black()) {
            glColor3f(1, 1, 1);
            return;
        }
        const x::material& brdf = *Oxel::HeldAs<Material>(look.material)->GetBrdf();
        x::shading_color c = average_of(brdf, x::lobe::diffuse) + average_of(brdf, x::lobe::translucent);
        x::shading_color glossy = average_of(brdf, x::lobe::specular) + average_of(brdf, x::lobe::transmitted) +
                                  average_of(brdf, x::lobe::reflection) + average_of(brdf, x::lobe::refraction) +
                                  average_of(brdf, x::lobe::transparent);
        // Glossy lobes count half. A diffuse red of 0.4 with a specular red of 0.6 gives 0.4 + 0.5
        // * 0.6 = 0.7; sums above 1 are clamped by GL.
        glColor3f(c.r + 0.5f * glossy.r, c.g + 0.5f * glossy.g, c.b + 0.5f * glossy.b);
    } else {
        glColor3ubv(package ? GLPackageColor : GLModelColor);
    }
}

void GLModel::DrawGeometry(Model& model) {
    // The slots are read by cast, not through the model's typed views: a render's
    // set-up may be recording those while the viewer draws.
    Surface* surface = Oxel::HeldAs<Surface>(model.surface);
    // A surface shared with other models draws as its box until it is selected.
    if (!IsSelected() && surface->GetReferencedSurface()) {
        DrawModelBox(box_min_, box_max_);
        return;
    }
    const x::surface* geometry = surface->GetGeometry();
    if (!geometry) return;
    switch (GLRenderStyle) {
        case 0:
        case 1:
        case 2: DrawSurfaceGL(*geometry, 0, 0, GLRenderStyle); break;
        case 3:
            // In style 3 only the selected object gets its material, while the others are drawn in
            // the flat colour already chosen.
            if (IsSelected())
                DrawSolid(model, *geometry);
            else
                DrawSurfaceGL(*geometry, 0, 0, 2);
            break;
        case 4: DrawSolid(model, *geometry); break;
        default: break;
    }
}

// Tries the lobes in order and draws with the first that gives something: a diffuse bitmap, a
// diffuse colour, a see-through lobe, then a mirror-like one.
void GLModel::DrawSolid(const Model& model, const x::surface& geometry) {
    const x::material& brdf = *Oxel::HeldAs<Material>(model.material)->GetBrdf();
    const x::iconnector<x::texture> diffuse = brdf.lobe_texture(x::lobe::diffuse);
    float weight = 0;
    const x::BitmapTexture* layer = FindFirstBitmapLayer(diffuse.get(), weight);
    GLTextureCache& c = GLTextureCache::Instance();
    PreviewMaterial material = black_material();

    if (layer && has_pixels(layer->color)) {
        clear_units(c);
        const std::uint32_t limit = TextureSizeLimit();
        bind_layer(c, 0, *layer, model, limit);
        // The layer's weight scales the texture as a grey, unless the combined case below replaces
        // it with a tint.
        for (int k = 0; k < 3; ++k) material.diffuse[k] = weight;
        if (diffuse->kind() == x::texture_kind::combined) {
            float colour[3], intensity;
            // Example: weight 0.5, intensity 0.8 and colour (1, 0.5, 0) give a diffuse of (0.4,
            // 0.2, 0).
            if (GetColourIntensity(diffuse.get(), colour, intensity))
                for (int k = 0; k < 3; ++k) material.diffuse[k] = weight * intensity * colour[k];
            const x::texture* previous = layer;
            for (unsigned i = 1; i < c.UnitCount(); ++i) {
                float w = 0;
                const x::BitmapTexture* next = FindNextBitmapLayer(diffuse.get(), previous, w);
                // Layers fill consecutive units, and the search ends at the first one that is
                // absent or has no pixels.
                if (!next || !has_pixels(next->color)) break;
                bind_layer(c, i, *next, model, limit);
                previous = next;
            }
        }
        emit_material(material, geometry);
        // Switches the units off again so that the next object is not drawn with these images or
        // coordinate lists.
        clear_units(c);
        return;
    }

    clear_units(c);
    float colour[3];
    float intensity = colour_intensity(brdf, x::lobe::diffuse, colour);
    if (intensity > 0) {
        for (int k = 0; k < 3; ++k) material.diffuse[k] = intensity * colour[k];
        emit_material(material, geometry);
        return;
    }
    intensity = colour_intensity(brdf, x::lobe::refraction, colour);
    if (!(intensity > 0)) intensity = colour_intensity(brdf, x::lobe::transparent, colour);
    if (intensity > 0) {
        glEnable(GL_BLEND);
        for (int k = 0; k < 3; ++k) material.diffuse[k] = intensity * colour[k];
        // Alpha falls as the lobe's brightness rises. White at intensity 0.5 gives about 0.5;
        // white at intensity 1 gives about 0 and is raised to 0.1, so the object never vanishes
        // completely.
        float alpha = 1 - intensity * (0.265103f * colour[0] + 0.670107f * colour[1] + 0.0647906f * colour[2]);
        material.diffuse[3] = alpha < 0.1f ? 0.1f : alpha;
        emit_material(material, geometry);
        // Blending is on for this one draw only; left on, it would affect whatever is drawn next.
        glDisable(GL_BLEND);
        return;
    }
    intensity = colour_intensity(brdf, x::lobe::reflection, colour);
    if (!(intensity > 0)) intensity = colour_intensity(brdf, x::lobe::specular, colour);
    if (intensity > 0) {
        for (int k = 0; k < 3; ++k) material.specular[k] = intensity * colour[k];
        material.shininess = 1;
    }
    // Reached with every lobe black too, in which case the shape is still drawn, with the black
    // material.
    emit_material(material, geometry);
}

void DrawModelBox(const x::vec3& min, const x::vec3& max) { DrawBoxBetween(min, max, false); }

}  // namespace Oxel
