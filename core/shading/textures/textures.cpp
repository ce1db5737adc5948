/*
 * Evaluates constant textures and the three layered ones, which pass each query to their layers
 * and fold the answers: a weighted sum, a channel product, or a chain that feeds each colour to
 * the next layer as coordinates. The black, white, uniform and view queries are derived from the
 * layers' own answers without evaluating a colour, so a change to a fold must be carried over to
 * them. An empty list gives black from the sum and the chain, but white from the product.
 */
#include "core/shading/textures/textures.h"

namespace x {

namespace {

// Serves both as the unperturbed normal and as the viewing direction when a bump normal needs a
// layer's colour.
const vec3 straight_up(0, 0, 1);

void add_scaled(shading_color& sum, const shading_color& c, float w) {
    sum.r += w * c.r;
    sum.g += w * c.g;
    sum.b += w * c.b;
}

void multiply(shading_color& product, const shading_color& c) {
    product.r *= c.r;
    product.g *= c.g;
    product.b *= c.b;
}

}  // namespace

// --- constant ---

void ConstantTexture::evaluate(const vec3&, ShadingRecord&, shading_color& out) const { out = color; }
void ConstantTexture::evaluate_at(float, float, float, shading_color& out) const { out = color; }
void ConstantTexture::average_color(shading_color& out) const { out = color; }
std::int32_t ConstantTexture::kind() const { return texture_kind::constant; }
bool ConstantTexture::is_black() const { return color.is_black(); }
bool ConstantTexture::is_white() const { return color.is_white(); }
bool ConstantTexture::is_uniform() const { return true; }

// --- blended ---

void BlendedTexture::evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const {
    // The weights are not normalised: reds of 0.8 and 0.4 with weights 0.5 and 2 give 0.4 + 0.8 =
    // 1.2.
    shading_color sum(0, 0, 0), c;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layers[i]->evaluate(direction, hit, c);
        add_scaled(sum, c, weight(i));
    }
    out = sum;
}

void BlendedTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    shading_color sum(0, 0, 0), c;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layers[i]->evaluate_at(u, v, w, c);
        add_scaled(sum, c, weight(i));
    }
    out = sum;
}

void BlendedTexture::average_color(shading_color& out) const {
    // Averaging is linear, so summing the weighted layer averages agrees with averaging the
    // blended colour.
    shading_color sum(0, 0, 0), c;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        layers[i]->average_color(c);
        add_scaled(sum, c, weight(i));
    }
    out = sum;
}

vec3 BlendedTexture::bump_normal(ShadingRecord& hit) const {
    // Without this an empty list would return the zero vector, which is no direction.
    if (layers.empty()) return straight_up;
    vec3 sum(0, 0, 0);
    for (std::size_t i = 0; i < layers.size(); ++i) sum += layers[i]->bump_normal(hit) * weight(i);
    // Not normalised: two flat normals with weights 0.5 and 0.25 give (0, 0, 0.75).
    return sum;
}

std::int32_t BlendedTexture::kind() const { return texture_kind::blended; }

// Layers of weight exactly 0 add nothing; a NaN weight is not 0 and counts.
bool BlendedTexture::is_black() const {
    // A true answer is reliable but a false one is not proof of colour: equal layers weighted 1
    // and -1 cancel to black and still answer false.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (weight(i) != 0 && !layers[i]->is_black()) return false;
    return true;
}

// Not worked out from layers and weights, so even one white layer of weight 1 answers false.
bool BlendedTexture::is_white() const { return false; }

bool BlendedTexture::is_uniform() const {
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (weight(i) != 0 && !layers[i]->is_uniform()) return false;
    return true;
}

bool BlendedTexture::is_view_dependent() const {
    // Layers of weight 0 count here, unlike in is_uniform.
    for (const iconnector<texture>& layer : layers)
        if (layer->is_view_dependent()) return true;
    return false;
}

// --- combined ---

void CombinedTexture::evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const {
    // A single layer writes straight to the output, with no product to form.
    if (layers.size() == 1) return layers[0]->evaluate(direction, hit, out);
    // Starts at one, the neutral value of a product; starting at zero would turn every result
    // black.
    shading_color product(1, 1, 1), c;
    for (const iconnector<texture>& layer : layers) {
        layer->evaluate(direction, hit, c);
        multiply(product, c);
    }
    out = product;
}

void CombinedTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    if (layers.size() == 1) return layers[0]->evaluate_at(u, v, w, out);
    shading_color product(1, 1, 1), c;
    for (const iconnector<texture>& layer : layers) {
        layer->evaluate_at(u, v, w, c);
        multiply(product, c);
    }
    out = product;
}

void CombinedTexture::average_color(shading_color& out) const {
    if (layers.size() == 1) return layers[0]->average_color(out);
    // Multiplying averages is an estimate, since layers can vary together: patterns of 1, 0 and 0,
    // 1 multiply to black everywhere, yet their averages give 0.5 * 0.5 = 0.25.
    shading_color product(1, 1, 1), c;
    for (const iconnector<texture>& layer : layers) {
        layer->average_color(c);
        multiply(product, c);
    }
    out = product;
}

vec3 CombinedTexture::bump_normal(ShadingRecord& hit) const {
    std::size_t n = layers.size();
    if (n == 0) return straight_up;
    if (n == 1) return layers[0]->bump_normal(hit);
    // A bump query carries no direction, so each layer's colour is taken as seen along the shading
    // normal.
    auto luminance_of = [&](std::size_t k) {
        shading_color c;
        layers[k]->evaluate(straight_up, hit, c);
        return texture_luminance(c);
    };
    constexpr std::size_t kept = 6;
    float luminance[kept];
    vec3 normal[kept];
    // The arrays are filled only in this case, and every read below repeats the same test. With
    // seven layers nothing is kept, and the loops make 7 * 6 = 42 colour evaluations instead of
    // one per layer.
    if (n <= kept) {
        for (std::size_t k = 0; k < n; ++k) {
            luminance[k] = luminance_of(k);
            normal[k] = layers[k]->bump_normal(hit);
        }
    }
    vec3 sum(0, 0, 0);
    for (std::size_t j = 0; j < n; ++j) {
        // Layer j's own luminance is left out. With luminances 0.5 and 0.25 the result is normal 0
        // times 0.25 plus normal 1 times 0.5, so a bump fades where the other layer is dark.
        float others = 1;
        for (std::size_t k = 0; k < n; ++k)
            if (k != j) others *= n <= kept ? luminance[k] : luminance_of(k);
        sum += (n <= kept ? normal[j] : layers[j]->bump_normal(hit)) * others;
    }
    return sum;
}

std::int32_t CombinedTexture::kind() const { return texture_kind::combined; }

bool CombinedTexture::is_black() const {
    // One black layer is enough to mask the rest. Red times green is black too, but is not
    // detected here.
    for (const iconnector<texture>& layer : layers)
        if (layer->is_black()) return true;
    return false;
}

bool CombinedTexture::is_white() const {
    // An empty list answers true, matching the product of ones that evaluate returns.
    for (const iconnector<texture>& layer : layers)
        if (!layer->is_white()) return false;
    return true;
}

bool CombinedTexture::is_uniform() const {
    for (const iconnector<texture>& layer : layers)
        if (!layer->is_uniform()) return false;
    return true;
}

bool CombinedTexture::is_view_dependent() const {
    for (const iconnector<texture>& layer : layers)
        if (layer->is_view_dependent()) return true;
    return false;
}

// --- synthesis ---

void SynthesisTexture::evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const {
    if (layers.empty()) {
        out = black();
        return;
    }
    shading_color c;
    layers[0]->evaluate(direction, hit, c);
    // The coordinates are passed by value, so c can be both the input and the output of a step.
    // Colours are handed on unclamped, so a layer may receive coordinates outside 0 to 1.
    for (std::size_t i = 1; i < layers.size(); ++i) layers[i]->evaluate_at(c.r, c.g, c.b, c);
    out = c;
}

void SynthesisTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    if (layers.empty()) {
        out = black();
        return;
    }
    shading_color c;
    layers[0]->evaluate_at(u, v, w, c);
    for (std::size_t i = 1; i < layers.size(); ++i) layers[i]->evaluate_at(c.r, c.g, c.b, c);
    out = c;
}

void SynthesisTexture::average_color(shading_color& out) const {
    if (layers.empty()) {
        out = black();
        return;
    }
    // Only the last layer produces the output colour, so its average stands for the chain; which
    // coordinates the earlier layers actually feed it is not taken into account.
    layers.back()->average_color(out);
}

vec3 SynthesisTexture::bump_normal(ShadingRecord& hit) const {
    if (layers.empty()) return straight_up;
    if (layers.size() == 1) return layers[0]->bump_normal(hit);
    vec3 product(1, 1, 1);
    for (const iconnector<texture>& layer : layers) {
        vec3 n = layer->bump_normal(hit);
        product = vec3(product.x * n.x, product.y * n.y, product.z * n.z);
    }
    return product;
}

std::int32_t SynthesisTexture::kind() const { return texture_kind::synthesis; }
// Looks at the last layer alone, because whatever coordinates reach it, a black layer returns
// black.
bool SynthesisTexture::is_black() const { return layers.empty() || layers.back()->is_black(); }
bool SynthesisTexture::is_white() const { return false; }

// Everything after a uniform layer sees a constant.
bool SynthesisTexture::is_uniform() const {
    for (const iconnector<texture>& layer : layers)
        if (layer->is_uniform()) return true;
    return false;
}

// Only layer 0 is given the direction; later layers go through evaluate_at, which takes none.
bool SynthesisTexture::is_view_dependent() const { return !layers.empty() && layers[0]->is_view_dependent(); }

}  // namespace x
