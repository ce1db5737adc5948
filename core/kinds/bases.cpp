/*
 * Supplies the neutral behaviour of the module base classes: a null name, a type number, and
 * answers such as false, zero, null or an unchanged value that a concrete module overrides where
 * it has something to offer. Several defaults forward to another virtual method, so one override
 * can serve both: the const link getters call the non-const ones, and the batch estimators call
 * the single estimate. Process-wide state also lives here: the mutex-guarded list of module
 * kernels, one colour hook for materials and another for emitters, and the installed preview
 * drawing.
 */
#include "core/kinds/all.h"

#include <mutex>

namespace Oxel {

namespace {

// The render copy of emitters, interiors and modifiers: none for a void object,
// else a plain clone without the update step.
Handle render_copy(const Object& o) { return o.IsVoid() ? Handle() : o.Clone(); }

// The batch form of the estimators: the single estimate for every hit that has a
// piece; a refusal turns its colour black, a miss leaves it alone.
template <class Estimate>
int estimate_batch(unsigned count, x::HitRecord* hits, x::shading_color** colours, Estimate estimate) {
    // Counts successful estimates only, so the result can be smaller than the number of real hits.
    // With pieces 5, -1, 7, where the first estimate succeeds and the last refuses, the answer is
    // 1: colour 0 holds its estimate, colour 1 is untouched and colour 2 is black.
    int answered = 0;
    for (unsigned i = 0; i < count; ++i) {
        // The test comes before the colour pointer is followed, so the entry of a miss is neither
        // read nor written.
        if (hits[i].shading.piece == -1) continue;
        // A refusing estimate may already have written part of a result, so the colour is
        // overwritten with black and no stale or half-finished value stays in the caller's buffer.
        if (estimate(hits[i], *colours[i]))
            ++answered;
        else
            *colours[i] = x::shading_color(0, 0, 0);
    }
    return answered;
}

}  // namespace

namespace {

// The module kernels that were ever assigned; constant-initialised, so that files
// assigned during the library's start-up find them ready.
std::mutex module_kernels_mutex;
// Head of a list threaded through the next_ fields of the kernels themselves, newest first, so
// registering allocates nothing. Walk or change it only while holding module_kernels_mutex.
ModuleKernel* module_kernels = nullptr;

}  // namespace

// Registers this object on its first assignment, even when null is assigned, and then publishes
// the pointer. Linking and storing share one lock, so Forget cannot run between them and miss the
// new entry.
ModuleKernel& ModuleKernel::operator=(Kernel* kernel) {
    std::lock_guard<std::mutex> lock(module_kernels_mutex);
    // An object may be in the list once only. Pushing it again while it is the head would set
    // next_ to itself, and the walks in Forget and the destructor could then go round forever.
    if (!linked_) {
        next_ = module_kernels;
        module_kernels = this;
        linked_ = true;
    }
    // The release order lets a thread that loads this pointer with acquire also see what was
    // written to the kernel before the assignment.
    kernel_.store(kernel, std::memory_order_release);
    return *this;
}

// Unlinks this object so that later walks do not reach freed memory. An object that was never
// assigned is not in the list, and the loop then ends without a change.
ModuleKernel::~ModuleKernel() {
    std::lock_guard<std::mutex> lock(module_kernels_mutex);
    // Walks the links rather than the nodes, so the head needs no special case. In a list C, B, A,
    // removing B stops at the address of C's next_ and writes A there; removing C writes B into
    // module_kernels.
    for (ModuleKernel** link = &module_kernels; *link; link = &(*link)->next_)
        if (*link == this) {
            *link = next_;
            break;
        }
}

// Clears each registered pointer to the given kernel. Only the address is compared and the kernel
// is not dereferenced. Entries stay linked with a null pointer, so a later assignment can fill
// them again.
void ModuleKernel::Forget(const Kernel* gone) {
    std::lock_guard<std::mutex> lock(module_kernels_mutex);
    // A relaxed load is enough for the comparison, because assignments and this function store
    // under the same mutex.
    for (ModuleKernel* k = module_kernels; k; k = k->next_)
        if (k->kernel_.load(std::memory_order_relaxed) == gone) k->kernel_.store(nullptr, std::memory_order_release);
}

// An absent modifier accepts the hit. A present one receives the hit by non-const reference, so it
// may change the record as well as judge it.
bool AcceptHit(const AcceptanceModifier* acceptance, x::ShadingRecord& hit) {
    return acceptance ? acceptance->Accept(hit) : true;
}

// --- Surface ---

int Surface::GetModuleType() const { return type_surface; }
x::string Surface::GetModuleName() const { return x::string("Null Surface"); }
Surface* Surface::GetReferencedSurface() { return nullptr; }
// GeometrySurface overrides this to answer itself, so a surface that is its own geometry does not
// consult geometry_ here.
x::surface* Surface::GetGeometry() const { return geometry_.get(); }

// Replaces whatever was held without examining the new connector; the answer is true in every
// case.
bool Surface::SetGeometry(const x::iconnector<x::surface>& geometry) {
    geometry_ = geometry;
    return true;
}

// The corners are left as the caller had them, so they mean nothing unless the answer is true.
bool Surface::GetBoundingBox(x::vec3&, x::vec3&) const { return false; }
bool Surface::Intersect(const x::Ray&, x::transform&, std::int32_t&) const { return false; }

// Zero hits, with both arrays left as they were rather than emptied; go by the count, not by the
// array sizes.
std::uint32_t Surface::IntersectAll(const x::Ray&, x::array<x::transform>&, x::array<std::int32_t>&) const {
    return 0;
}

bool Surface::IsHit(const x::Ray&) const { return false; }
float Surface::GetComplexity() const { return 0; }
bool Surface::ApplyTransform(const x::transform&) { return false; }
// This edit and the two below decline without touching the texture-coordinate list, so the list
// still matches the unchanged mesh.
bool Surface::Subdivide(x::array<x::vec2>*) { return false; }
bool Surface::FlipNormals(x::array<x::vec2>*) { return false; }
bool Surface::WeldVertices(x::array<x::vec2>*, float) { return false; }
// Without knowledge of the shape, a piece is joined smoothly only to itself: 3 and 3 answer true,
// 3 and 4 false.
bool Surface::AreSmoothlyJoined(std::int32_t piece_a, std::int32_t piece_b) const { return piece_a == piece_b; }

// --- Texture ---

int Texture::GetModuleType() const { return type_texture; }
x::string Texture::GetModuleName() const { return x::string("Null Texture"); }

// Asks the virtual non-const GetTexture, which is why the const is cast away; an override of it
// must therefore not alter the module. The null test has to come first, since a texture without a
// template has nothing to ask for blackness.
bool Texture::IsVoid() const {
    const x::texture* t = const_cast<Texture*>(this)->GetTexture();
    return !t || t->is_black();
}

void* Texture::Reserved72() { return nullptr; }
void* Texture::Reserved73() { return nullptr; }
x::texture* Texture::GetTexture() { return nullptr; }
// Does not forward to GetTexture, unlike the const link getters of the other bases, so a texture
// has to override both, as TextureModule does.
const x::texture* Texture::GetConstTexture() const { return nullptr; }
bool Texture::AssignTexture(const x::texture&) { return false; }
void Texture::UpdateTexture() {}
x::iconnector<x::texture> Texture::CopyTexture() const { return x::iconnector<x::texture>(); }

// --- Material ---

int Material::GetModuleType() const { return type_material; }
x::string Material::GetModuleName() const { return x::string("Null Material"); }
const x::material* Material::GetBrdf() const { return brdf_.get(); }
// Fills brdf_ when it is empty, so use GetBrdf for mere reading.
x::material* Material::GetBrdfForEdit() { return brdf_.get_or_create(); }
unsigned Material::GetLayerCount() const { return 0; }
x::iconnector<Material> Material::GetLayer(unsigned) const { return x::iconnector<Material>(); }
unsigned Material::GetTextureLinkCount() const { return 0; }
x::iconnector<Texture>* Material::GetTextureLink(unsigned) { return nullptr; }

// Forwards to the virtual non-const getter, so a material overrides only GetTextureLink. As this
// path starts from a const object, such an override must not change the module.
const x::iconnector<Texture>* Material::GetConstTextureLink(unsigned index) const {
    return const_cast<Material*>(this)->GetTextureLink(index);
}

x::iconnector<x::texture>* Material::GetBrdfTexture(unsigned) { return nullptr; }

const x::iconnector<x::texture>* Material::GetConstBrdfTexture(unsigned index) const {
    return const_cast<Material*>(this)->GetBrdfTexture(index);
}

void Material::UpdateBrdf() {}
// Hands back the argument, not this, so null in gives null out.
Material* Material::GetSelf(Material* self) { return self; }

// The answer is the flag just stored, not a sign of success: a call with square false answers
// false although all three values took effect.
bool Material::SetColorHook(ColorHookCallback callback, float value, bool square) {
    ColorHook& hook = color_hook();
    hook.callback = callback;
    hook.value = value;
    hook.square = square;
    return square;
}

// The local static is built on the first call, so the hook is ready even for code that runs during
// static initialisation.
ColorHook& Material::color_hook() {
    static ColorHook hook;
    return hook;
}

// --- Emittance ---

int Emittance::GetModuleType() const { return type_emittance; }
x::string Emittance::GetModuleName() const { return x::string("Null Emittance"); }
// IsVoid and Clone are virtual, so the concrete emitter decides both. Expect an empty handle for a
// void emitter.
Handle Emittance::CloneAndUpdate() const { return render_copy(*this); }
bool Emittance::SetEmitterArea(float) { return false; }
const x::emittance* Emittance::GetEmittance() const { return emittance_.get(); }
x::emittance* Emittance::GetEmittanceForWrite() { return emittance_.get_or_create(); }
unsigned Emittance::GetComponentCount() const { return 0; }
x::iconnector<Emittance> Emittance::GetComponent(unsigned) const { return x::iconnector<Emittance>(); }
unsigned Emittance::GetTextureLinkCount() const { return 0; }
x::iconnector<Texture>* Emittance::GetTextureLink(unsigned) { return nullptr; }

const x::iconnector<Texture>* Emittance::GetTextureLinkConst(unsigned index) const {
    return const_cast<Emittance*>(this)->GetTextureLink(index);
}

x::iconnector<x::texture>* Emittance::GetTextureSlot(unsigned) { return nullptr; }

const x::iconnector<x::texture>* Emittance::GetTextureSlotConst(unsigned index) const {
    return const_cast<Emittance*>(this)->GetTextureSlot(index);
}

// The identity mapping: link 2 maps to 2. The index is not checked against the link count.
unsigned Emittance::MapLinkIndex(unsigned index) const { return index; }

bool Emittance::SetColorHook(ColorHookCallback callback, float value, bool square) {
    ColorHook& hook = color_hook();
    hook.callback = callback;
    hook.value = value;
    hook.square = square;
    return square;
}

// Separate from the hook of Material, so setting one leaves the other as it was.
ColorHook& Emittance::color_hook() {
    static ColorHook hook;
    return hook;
}

// --- Interior ---

int Interior::GetModuleType() const { return type_interior; }
x::string Interior::GetModuleName() const { return x::string("Null Interior"); }
Handle Interior::CloneAndUpdate() const { return render_copy(*this); }

bool Interior::ComputeTransmittance(const x::vec3&, const x::vec3&, x::shading_color&) const { return false; }

bool Interior::ComputeInScattering(const x::vec3&, const x::vec3&, x::shading_color&, x::random*, int) const {
    return false;
}

std::uint32_t Interior::ComputeEmission(const x::vec3&, const x::vec3&, const x::vec3&, x::shading_color&,
                                        std::uint32_t) const {
    return 0;
}

// Zeroes the survival probability before refusing, so a record reused from an earlier sample does
// not keep its old value. The colour and the point stay untouched.
bool Interior::SampleDistance(const x::Ray&, x::ScatterRecord& record, x::shading_color&, x::vec3&) const {
    record.survival_probability = 0;
    return false;
}

bool Interior::SampleDirection(const x::vec3&, x::ScatterRecord& record, x::shading_color&, x::vec3&) const {
    record.survival_probability = 0;
    return false;
}

float Interior::EvaluatePhase(const x::vec3&, const x::vec3&) const { return 0; }
float Interior::GetDirectionPdf(const x::vec3&, const x::vec3&, const x::ScatterRecord&) const { return 0; }

// --- IntersectionModifier ---

int IntersectionModifier::GetModuleType() const { return type_intersection_modifier; }
x::string IntersectionModifier::GetModuleName() const { return x::string("Null Intersection Modifier"); }
Handle IntersectionModifier::CloneAndUpdate() const { return render_copy(*this); }
bool IntersectionModifier::Modify(x::ShadingRecord&) const { return true; }
unsigned IntersectionModifier::GetChildModifierCount() const { return 0; }

x::iconnector<IntersectionModifier> IntersectionModifier::GetChildModifier(unsigned) const {
    return x::iconnector<IntersectionModifier>();
}

unsigned IntersectionModifier::GetTextureLinkCount() const { return 0; }
x::iconnector<Texture>* IntersectionModifier::GetTextureLink(unsigned) { return nullptr; }

const x::iconnector<Texture>* IntersectionModifier::GetConstTextureLink(unsigned index) const {
    return const_cast<IntersectionModifier*>(this)->GetTextureLink(index);
}

IntersectionModifier* IntersectionModifier::GetSelf(IntersectionModifier* self) { return self; }

// --- AcceptanceModifier ---

int AcceptanceModifier::GetModuleType() const { return type_acceptance_modifier; }
x::string AcceptanceModifier::GetModuleName() const { return x::string("Null Acceptance Modifier"); }
Handle AcceptanceModifier::CloneAndUpdate() const { return render_copy(*this); }
// Accepts each hit unchanged, the same outcome AcceptHit gives for a null modifier.
bool AcceptanceModifier::Accept(x::ShadingRecord&) const { return true; }
unsigned AcceptanceModifier::GetChildModifierCount() const { return 0; }

x::iconnector<AcceptanceModifier> AcceptanceModifier::GetChildModifier(unsigned) const {
    return x::iconnector<AcceptanceModifier>();
}

unsigned AcceptanceModifier::GetTextureLinkCount() const { return 0; }
x::iconnector<Texture>* AcceptanceModifier::GetTextureLink(unsigned) { return nullptr; }

const x::iconnector<Texture>* AcceptanceModifier::GetConstTextureLink(unsigned index) const {
    return const_cast<AcceptanceModifier*>(this)->GetTextureLink(index);
}

AcceptanceModifier* AcceptanceModifier::GetSelf(AcceptanceModifier* self) { return self; }

// --- RadianceModifier ---

int RadianceModifier::GetModuleType() const { return type_radiance_modifier; }
x::string RadianceModifier::GetModuleName() const { return x::string("Null Radiance Modifier"); }
Handle RadianceModifier::CloneAndUpdate() const { return render_copy(*this); }
bool RadianceModifier::Modify(x::ShadingRecord&, x::shading_color&) const { return true; }

// --- IrradianceEstimator ---

int IrradianceEstimator::GetModuleType() const { return type_irradiance_estimator; }
x::string IrradianceEstimator::GetModuleName() const { return x::string("Null Irradiance Estimator"); }
bool IrradianceEstimator::Initialize() { return true; }
bool IrradianceEstimator::Finish() { return true; }
bool IrradianceEstimator::Stop() { return false; }

// True means that the request was taken, not the new state: SetEnabled(false) also answers true.
// Read the state back with IsEnabled.
bool IrradianceEstimator::SetEnabled(bool enabled) {
    enabled_ = enabled;
    return true;
}

bool IrradianceEstimator::IsEnabled() const { return enabled_; }
// The text pointer is not followed here, so null is fine for this default.
float IrradianceEstimator::GetProgress(x::string*) { return 0; }
bool IrradianceEstimator::IsInitialized() const { return false; }

bool IrradianceEstimator::EstimateIrradiance(const x::vec3&, x::HitRecord&, x::shading_color&, int, x::random*, int) {
    return false;
}

bool IrradianceEstimator::EstimateRadiance(const x::vec3&, const x::vec3&, x::shading_color&, int, x::random*,
                                           int) {
    return false;
}

void IrradianceEstimator::SetThreadCount(int) {}
void IrradianceEstimator::BeginTile(std::uint64_t, int) {}
void IrradianceEstimator::EndTile(int) {}
void IrradianceEstimator::EndTilePhase() {}

// Reaches the virtual EstimateIrradiance once per real hit, so an estimator that overrides only
// the single form gets the batch too. With the base's own refusal, the real hits turn black and
// the answer is 0.
int IrradianceEstimator::EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                                       x::shading_color** colours, int flags, x::random* generator, int thread) {
    return estimate_batch(count, hits, colours, [&](x::HitRecord& hit, x::shading_color& colour) {
        return EstimateIrradiance(viewpoint, hit, colour, flags, generator, thread);
    });
}

// Passes on only the packet's viewpoint; an estimator that wants the rest of the packet overrides
// this.
int IrradianceEstimator::EstimatePacket(unsigned count, const RayPacket& packet, x::HitRecord* hits,
                                        x::shading_color** colours, int flags, x::random* generator, int thread) {
    return EstimateBatch(count, packet.viewpoint, hits, colours, flags, generator, thread);
}

// --- DirectLightEstimator ---

int DirectLightEstimator::GetModuleType() const { return type_direct_light_estimator; }
x::string DirectLightEstimator::GetModuleName() const { return x::string("Null Direct Light Estimator"); }
bool DirectLightEstimator::Initialize() { return true; }
bool DirectLightEstimator::Finish() { return true; }
bool DirectLightEstimator::Stop() { return false; }

bool DirectLightEstimator::SetEnabled(bool enabled) {
    enabled_ = enabled;
    return true;
}

bool DirectLightEstimator::IsEnabled() const { return enabled_; }
float DirectLightEstimator::GetProgress(x::string*) { return 0; }
bool DirectLightEstimator::IsInitialized() const { return false; }

bool DirectLightEstimator::EstimateSurface(const x::vec3&, x::HitRecord&, x::shading_color&, x::random*, int) {
    return false;
}

bool DirectLightEstimator::EstimatePoint(const PointRecord&, x::shading_color&, x::random*, int) { return false; }
void DirectLightEstimator::SetThreadCount(int) {}

// Works like the irradiance batch but calls EstimateSurface and has no flags to hand on.
int DirectLightEstimator::EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                                        x::shading_color** colours, x::random* generator, int thread) {
    return estimate_batch(count, hits, colours, [&](x::HitRecord& hit, x::shading_color& colour) {
        return EstimateSurface(viewpoint, hit, colour, generator, thread);
    });
}

// --- Filter ---

int Filter::GetModuleType() const { return type_filter; }
x::string Filter::GetModuleName() const { return x::string("Null Filter"); }
int Filter::GetStages() const { return after_render; }
bool Filter::IsPixelMapping() const { return false; }
bool Filter::PreRender() { return true; }
bool Filter::FilterPixel(x::shading_color&) { return true; }
bool Filter::PostRender(x::float_image&) { return true; }
// The identity mapping, matching FilterPixel and PostRender, which also leave their input as it
// is.
x::shading_color Filter::MapColor(const x::shading_color& colour) const { return colour; }

// --- Modeller ---

int Modeller::GetModuleType() const { return type_modeller; }
x::string Modeller::GetModuleName() const { return x::string("Null Modeller"); }
bool Modeller::Load(const x::string&, const Handle&) { return false; }
bool Modeller::Save(const x::string&, const Handle&) { return false; }
bool Modeller::CanLoad(const x::string&) { return false; }
bool Modeller::CanSave(const x::string&) { return false; }
StringList Modeller::GetLoadExtensions() { return StringList(); }
StringList Modeller::GetSaveExtensions() { return StringList(); }
// Answers the scene type for any path without looking at the file.
int Modeller::PeekType(const x::string&) { return type_scene; }

// --- Interface ---

int Interface::GetModuleType() const { return type_interface; }
x::string Interface::GetModuleName() const { return x::string("Null Interface"); }
int Interface::Reserved72() { return 0; }
int Interface::Reserved73() { return 0; }
int Interface::Reserved74() { return 0; }
void Interface::Reserved75() {}

// --- Shader ---

int Shader::GetModuleType() const { return type_shader; }
x::string Shader::GetModuleName() const { return x::string("Null Shader"); }
// Preparing and drawing nothing counts as success, so a null shader does not report a failure to
// its caller.
bool Shader::Prepare(Model*) { return true; }
bool Shader::Reserved73() { return true; }
bool Shader::Draw(Model*) { return true; }

namespace {
PreviewDrawing* preview_drawing = nullptr;
}  // namespace

PreviewDrawing* Shader::GetDrawing() { return preview_drawing; }
// Only the pointer is kept and a previous drawing is not deleted. The installer must keep the
// object alive while it is set, and passes null to take it out before destroying it.
void Shader::SetDrawing(PreviewDrawing* drawing) { preview_drawing = drawing; }

}  // namespace Oxel
