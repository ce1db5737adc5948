// Colours and spectra.
//
// x::color is the polymorphic colour: one virtual interface over several colour
// models, so that spectra (n-k files, dispersion, fog) and tristimulus colours can be
// assigned to each other and combined without the caller knowing their models. Every
// cross-model assignment goes through one 7 x 7 table of conversion functions indexed
// by source and destination kind.
//
// x::rgb and x::xyz take their base as a parameter: over x::color<float> they answer
// the virtual interface; over the empty x::colordummy<float> they are three plain
// floats with the same operations and no virtual call, which is what the shading code
// holds. Operations between two rgb values of any base go channel by channel without
// the conversion table (the table's RGB-to-RGB entry copies the channels, so the
// result is the same).
//
// RGB and XYZ are related by a fixed matrix pair whose white is the equal-energy
// white: RGB (1, 1, 1) is XYZ (1, 1, 1). The CIE tables have 81 samples from 380 to
// 780 nm; a spectrum carries its own uniform grid.
#pragma once

#include "core/base/xarray.h"

#include <cstddef>
#include <cstdint>

namespace x {

// The colour models; kind() answers one of these, and they index the conversion table.
enum ColorKind : std::int32_t {
    ColorNone = 0,      // no values; reads as black
    ColorGrey = 1,      // one value
    ColorRgb = 2,       // red, green, blue
    ColorXyz = 3,       // CIE X, Y, Z
    ColorLuv = 4,       // CIE 1976 L*, u*, v* (white: equal energy, Yn = 100)
    ColorSampled = 5,   // answers the sample slots
    ColorSpectrum = 6,  // x::spectrum
};
constexpr std::int32_t ColorKindCount = 7;

template <class T = float>
class color {
public:
    virtual ~color() = default;

    // The colour's spectral value at a wavelength in nm.
    virtual T value(T /*wavelength*/) const { return 0; }
    virtual void fill(T /*v*/) {}
    virtual std::int32_t kind() const { return ColorNone; }
    virtual T min_wavelength() const { return 0; }
    virtual T max_wavelength() const { return 0; }
    virtual bool is_black() const { return true; }
    virtual bool is_white() const { return false; }
    virtual T luminance() const { return 0; }
    virtual void set_luminance(T /*v*/) {}
    virtual bool has_channels() const { return channel_count() != 0; }
    virtual bool is_cie_xyz() const { return false; }
    virtual std::uint32_t channel_count() const { return 0; }
    virtual std::uint32_t table_size() const { return 0; }
    virtual const float* spectral_basis(std::uint32_t /*row*/) const { return nullptr; }
    virtual const float* matching_function(std::uint32_t /*row*/) const { return nullptr; }
    virtual T channel(std::uint32_t /*i*/) const { return 0; }
    virtual void set_channel(std::uint32_t /*i*/, T /*v*/) {}
    virtual T channel_wavelength(std::uint32_t /*i*/) const { return 0; }
    virtual bool is_sampled() const { return false; }
    virtual std::uint32_t sample_count() const { return 0; }
    virtual T sample_wavelength(std::uint32_t /*i*/) const { return 0; }
    virtual const T* samples() const { return nullptr; }
    virtual T sample(std::uint32_t /*i*/) const { return 0; }
    virtual void set_sample(std::uint32_t /*i*/, T /*v*/) {}
    virtual void assign(const color& /*other*/) {}
    virtual void add(const color& /*other*/) {}
    virtual void subtract(const color& /*other*/) {}
    virtual void multiply(const color& /*other*/) {}
    virtual void divide(const color& /*other*/) {}
    virtual void scale(T /*s*/) {}
    virtual void divide_scalar(T /*s*/) {}
    virtual void assign_scaled(const color& other, T s) {
        assign(other);
        scale(s);
    }
    virtual void assign_combination(const color& a, T s, const color& b, T t) {
        assign_scaled(a, s);
        add_scaled(b, t);
    }
    virtual void assign_combination3(const color& a, T s, const color& b, T t, const color& c, T u) {
        assign_scaled(a, s);
        add_scaled(b, t);
        add_scaled(c, u);
    }
    virtual void add_scaled(const color& /*other*/, T /*s*/) {}
    virtual void subtract_scaled(const color& /*other*/, T /*s*/) {}
    virtual void multiply_scaled(const color& other, T s) {
        multiply(other);
        scale(s);
    }
    virtual void divide_scaled(const color& other, T s) {
        divide(other);
        divide_scalar(s);
    }
};

// The empty base of plain (non-polymorphic) rgb and xyz values.
template <class T = float>
struct colordummy {};

// One entry of the conversion table: writes the source colour into the destination.
using ColorConversion = void (*)(const color<float>& source, color<float>& destination);

// Entry source kind * 7 + destination kind.
extern const ColorConversion ColorConversionTable[ColorKindCount * ColorKindCount];

// The named entries of the table.
void ConvertNone(const color<float>& source, color<float>& destination);
void ConvertFromNone(const color<float>& source, color<float>& destination);
void ConvertGreyToGrey(const color<float>& source, color<float>& destination);
void ConvertGreyToRgb(const color<float>& source, color<float>& destination);
void ConvertRgbToXyz(const color<float>& source, color<float>& destination);
void ConvertXyzToRgb(const color<float>& source, color<float>& destination);
void ConvertXyzToLuv(const color<float>& source, color<float>& destination);
void ConvertLuvToXyz(const color<float>& source, color<float>& destination);
void ConvertXyzToSampled(const color<float>& source, color<float>& destination);
void ConvertXyzToSpectrum(const color<float>& source, color<float>& destination);
void ConvertSpectrumToXyz(const color<float>& source, color<float>& destination);
void ConvertSpectrumToSpectrum(const color<float>& source, color<float>& destination);

namespace cie {
constexpr int table_size = 81;
constexpr float first_wavelength = 380.0f;
constexpr float last_wavelength = 780.0f;
// CIE 1931 2-degree matching functions x-bar, y-bar, z-bar (rows 0, 1, 2), each
// scaled to sum to 1, so that a flat spectrum of 1 has X = Y = Z = 1.
const float* matching_function(std::uint32_t row);
// The dual basis of the three matching functions within their span (rows bX, bY,
// bZ): summed against the matching functions, bX gives (1, 0, 0) and so on.
const float* spectral_basis(std::uint32_t row);
// The spectrum X bX + Y bY + Z bZ at a wavelength, linear between the 5 nm grid
// points and held at the end values outside 380 to 780 nm.
float xyz_value(float X, float Y, float Z, float wavelength);
// The fixed matrices, each product summed in double and rounded to float.
void rgb_to_xyz(const float rgb[3], float xyz[3]);
void xyz_to_rgb(const float xyz[3], float rgb[3]);
}  // namespace cie

template <class T = float, class Base = color<T>>
class rgb;
template <class T = float, class Base = color<T>>
class xyz;

namespace detail {
// The other colour converted to RGB through the table (black for a kind outside 0..6).
template <class T>
void to_rgb(const color<T>& other, T out[3]) {
    rgb<T, color<T>> temp;
    std::int32_t k = other.kind();
    if (k >= 0 && k < ColorKindCount) ColorConversionTable[k * ColorKindCount + ColorRgb](other, temp);
    out[0] = temp.r, out[1] = temp.g, out[2] = temp.b;
}
template <class T>
void to_xyz(const color<T>& other, T out[3]) {
    xyz<T, color<T>> temp;
    std::int32_t k = other.kind();
    if (k >= 0 && k < ColorKindCount) ColorConversionTable[k * ColorKindCount + ColorXyz](other, temp);
    out[0] = temp.X, out[1] = temp.Y, out[2] = temp.Z;
}
// Wavelengths of the three channels of rgb and xyz.
inline float channel_wavelength(std::uint32_t i) {
    return i == 0 ? 600.0f : i == 1 ? 550.0f : i == 2 ? 450.0f : 0.0f;
}
}  // namespace detail

// Red, green and blue. Channel indices beyond 2 read 0 and are not written.
template <class T, class Base>
class rgb : public Base {
public:
    T r = 0, g = 0, b = 0;

    rgb() = default;
    rgb(T red, T green, T blue) : r(red), g(green), b(blue) {}

    T value(T wavelength) const {
        float c[3] = {r, g, b}, v[3];
        cie::rgb_to_xyz(c, v);
        return cie::xyz_value(v[0], v[1], v[2], wavelength);
    }
    void fill(T v) { r = g = b = v; }
    std::int32_t kind() const { return ColorRgb; }
    T min_wavelength() const { return cie::first_wavelength; }
    T max_wavelength() const { return cie::last_wavelength; }
    bool is_black() const { return r == 0 && g == 0 && b == 0; }
    bool is_white() const { return r == 1 && g == 1 && b == 1; }
    // The Y row of the RGB to XYZ matrix.
    T luminance() const { return T(0.265103f) * r + T(0.670107f) * g + T(0.0647906f) * b; }
    void set_luminance(T) {}
    bool has_channels() const { return true; }
    bool is_cie_xyz() const { return false; }
    std::uint32_t channel_count() const { return 3; }
    std::uint32_t table_size() const { return 0; }
    const float* spectral_basis(std::uint32_t) const { return nullptr; }
    const float* matching_function(std::uint32_t) const { return nullptr; }
    T channel(std::uint32_t i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : T(0); }
    void set_channel(std::uint32_t i, T v) {
        if (i == 0) r = v;
        else if (i == 1) g = v;
        else if (i == 2) b = v;
    }
    T channel_wavelength(std::uint32_t i) const { return detail::channel_wavelength(i); }
    bool is_sampled() const { return false; }
    std::uint32_t sample_count() const { return 0; }
    T sample_wavelength(std::uint32_t) const { return 0; }
    const T* samples() const { return nullptr; }
    T sample(std::uint32_t) const { return 0; }
    void set_sample(std::uint32_t, T) {}

    // Any colour: converted through the table (entry (its kind, 2)) first.
    void assign(const color<T>& other) {
        std::int32_t k = other.kind();
        if (k < 0 || k >= ColorKindCount) return;  // unknown models leave it unchanged
        T t[3];
        detail::to_rgb(other, t);
        r = t[0], g = t[1], b = t[2];
    }
    void add(const color<T>& other) { with(other, [](T& c, T t) { c += t; }); }
    void subtract(const color<T>& other) { with(other, [](T& c, T t) { c -= t; }); }
    void multiply(const color<T>& other) { with(other, [](T& c, T t) { c *= t; }); }
    void divide(const color<T>& other) { with(other, [](T& c, T t) { c /= t; }); }
    void scale(T s) { r *= s, g *= s, b *= s; }
    void divide_scalar(T s) { r /= s, g /= s, b /= s; }
    void assign_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = s * t; }); }
    void assign_combination(const color<T>& a, T s, const color<T>& b_, T t) {
        assign_scaled(a, s);
        add_scaled(b_, t);
    }
    void assign_combination3(const color<T>& a, T s, const color<T>& b_, T t, const color<T>& c, T u) {
        assign_scaled(a, s);
        add_scaled(b_, t);
        add_scaled(c, u);
    }
    void add_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c += s * t; }); }
    void subtract_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c -= s * t; }); }
    void multiply_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = c * s * t; }); }
    void divide_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = c / (s * t); }); }

    // Another rgb value: channel by channel, no table and no virtual call.
    template <class B>
    void assign(const rgb<T, B>& o) { r = o.r, g = o.g, b = o.b; }
    template <class B>
    void add(const rgb<T, B>& o) { r += o.r, g += o.g, b += o.b; }
    template <class B>
    void subtract(const rgb<T, B>& o) { r -= o.r, g -= o.g, b -= o.b; }
    template <class B>
    void multiply(const rgb<T, B>& o) { r *= o.r, g *= o.g, b *= o.b; }
    template <class B>
    void divide(const rgb<T, B>& o) { r /= o.r, g /= o.g, b /= o.b; }
    template <class B>
    void assign_scaled(const rgb<T, B>& o, T s) { r = s * o.r, g = s * o.g, b = s * o.b; }
    template <class B1, class B2>
    void assign_combination(const rgb<T, B1>& a, T s, const rgb<T, B2>& b_, T t) {
        assign_scaled(a, s);
        add_scaled(b_, t);
    }
    template <class B1, class B2, class B3>
    void assign_combination3(const rgb<T, B1>& a, T s, const rgb<T, B2>& b_, T t, const rgb<T, B3>& c, T u) {
        assign_scaled(a, s);
        add_scaled(b_, t);
        add_scaled(c, u);
    }
    template <class B>
    void add_scaled(const rgb<T, B>& o, T s) { r += s * o.r, g += s * o.g, b += s * o.b; }
    template <class B>
    void subtract_scaled(const rgb<T, B>& o, T s) { r -= s * o.r, g -= s * o.g, b -= s * o.b; }
    template <class B>
    void multiply_scaled(const rgb<T, B>& o, T s) { r = r * s * o.r, g = g * s * o.g, b = b * s * o.b; }
    template <class B>
    void divide_scaled(const rgb<T, B>& o, T s) { r = r / (s * o.r), g = g / (s * o.g), b = b / (s * o.b); }

private:
    template <class F>
    void with(const color<T>& other, F f) {
        T t[3];
        detail::to_rgb(other, t);
        f(r, t[0]), f(g, t[1]), f(b, t[2]);
    }
};

// Channel-wise arithmetic of rgb colours (light times reflectance, sums of lobes,
// weights divided by probabilities).
template <class T, class B>
rgb<T, B> operator+(const rgb<T, B>& a, const rgb<T, B>& c) { return {a.r + c.r, a.g + c.g, a.b + c.b}; }
template <class T, class B>
rgb<T, B> operator-(const rgb<T, B>& a, const rgb<T, B>& c) { return {a.r - c.r, a.g - c.g, a.b - c.b}; }
template <class T, class B>
rgb<T, B> operator*(const rgb<T, B>& a, const rgb<T, B>& c) { return {a.r * c.r, a.g * c.g, a.b * c.b}; }
template <class T, class B>
rgb<T, B> operator*(const rgb<T, B>& a, T s) { return {a.r * s, a.g * s, a.b * s}; }
template <class T, class B>
rgb<T, B> operator*(T s, const rgb<T, B>& a) { return {a.r * s, a.g * s, a.b * s}; }
template <class T, class B>
rgb<T, B> operator/(const rgb<T, B>& a, T s) { return {a.r / s, a.g / s, a.b / s}; }
template <class T, class B>
rgb<T, B>& operator+=(rgb<T, B>& a, const rgb<T, B>& c) { a.r += c.r; a.g += c.g; a.b += c.b; return a; }
template <class T, class B>
rgb<T, B>& operator*=(rgb<T, B>& a, const rgb<T, B>& c) { a.r *= c.r; a.g *= c.g; a.b *= c.b; return a; }
template <class T, class B>
rgb<T, B>& operator*=(rgb<T, B>& a, T s) { a.r *= s; a.g *= s; a.b *= s; return a; }

// CIE X, Y, Z. Y is the luminance.
template <class T, class Base>
class xyz : public Base {
public:
    T X = 0, Y = 0, Z = 0;

    xyz() = default;
    xyz(T x_, T y_, T z_) : X(x_), Y(y_), Z(z_) {}

    T value(T wavelength) const { return cie::xyz_value(X, Y, Z, wavelength); }
    void fill(T v) { X = Y = Z = v; }
    std::int32_t kind() const { return ColorXyz; }
    T min_wavelength() const { return cie::first_wavelength; }
    T max_wavelength() const { return cie::last_wavelength; }
    bool is_black() const { return X == 0 && Y == 0 && Z == 0; }
    bool is_white() const { return X == 1 && Y == 1 && Z == 1; }
    T luminance() const { return Y; }
    void set_luminance(T v) { Y = v; }
    bool has_channels() const { return true; }
    bool is_cie_xyz() const { return true; }
    std::uint32_t channel_count() const { return 3; }
    std::uint32_t table_size() const { return cie::table_size; }
    const float* spectral_basis(std::uint32_t row) const { return cie::spectral_basis(row); }
    const float* matching_function(std::uint32_t row) const { return cie::matching_function(row); }
    T channel(std::uint32_t i) const { return i == 0 ? X : i == 1 ? Y : i == 2 ? Z : T(0); }
    void set_channel(std::uint32_t i, T v) {
        if (i == 0) X = v;
        else if (i == 1) Y = v;
        else if (i == 2) Z = v;
    }
    T channel_wavelength(std::uint32_t i) const { return detail::channel_wavelength(i); }
    bool is_sampled() const { return false; }
    std::uint32_t sample_count() const { return 0; }
    T sample_wavelength(std::uint32_t) const { return 0; }
    const T* samples() const { return nullptr; }
    T sample(std::uint32_t) const { return 0; }
    void set_sample(std::uint32_t, T) {}

    void assign(const color<T>& other) {
        std::int32_t k = other.kind();
        if (k < 0 || k >= ColorKindCount) return;
        T t[3];
        detail::to_xyz(other, t);
        X = t[0], Y = t[1], Z = t[2];
    }
    void add(const color<T>& other) { with(other, [](T& c, T t) { c += t; }); }
    void subtract(const color<T>& other) { with(other, [](T& c, T t) { c -= t; }); }
    void multiply(const color<T>& other) { with(other, [](T& c, T t) { c *= t; }); }
    void divide(const color<T>& other) { with(other, [](T& c, T t) { c /= t; }); }
    void scale(T s) { X *= s, Y *= s, Z *= s; }
    void divide_scalar(T s) { X /= s, Y /= s, Z /= s; }
    void assign_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = s * t; }); }
    void assign_combination(const color<T>& a, T s, const color<T>& b, T t) {
        assign_scaled(a, s);
        add_scaled(b, t);
    }
    void assign_combination3(const color<T>& a, T s, const color<T>& b, T t, const color<T>& c, T u) {
        assign_scaled(a, s);
        add_scaled(b, t);
        add_scaled(c, u);
    }
    void add_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c += s * t; }); }
    void subtract_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c -= s * t; }); }
    void multiply_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = c * s * t; }); }
    void divide_scaled(const color<T>& other, T s) { with(other, [s](T& c, T t) { c = c / (s * t); }); }

private:
    template <class F>
    void with(const color<T>& other, F f) {
        T t[3];
        detail::to_xyz(other, t);
        f(X, t[0]), f(Y, t[1]), f(Z, t[2]);
    }
};

// Samples on a uniform grid from the first to the last wavelength (nm), with the
// spectrum's CIE Y cached as its luminance. Fill, assignment and arithmetic keep the
// cache up to date; set_sample and set_luminance leave the two independent.
//
// "Same grid" below: the other colour is a spectrum with equal first and last
// wavelengths and sample count; then operations go sample by sample, otherwise
// through the other colour's value at each sample's wavelength.
template <class T = float>
class spectrum : public color<T> {
public:
    spectrum() = default;
    // count samples of 0 from first to last; luminance 0.
    spectrum(T first, T last, std::size_t count);

    T first_wavelength() const { return first_; }
    T last_wavelength() const { return last_; }

    T value(T wavelength) const override;
    void fill(T v) override;
    std::int32_t kind() const override { return ColorSpectrum; }
    T min_wavelength() const override { return first_; }
    T max_wavelength() const override { return last_; }
    bool is_black() const override { return luminance_ == 0; }
    T luminance() const override { return luminance_; }
    void set_luminance(T v) override { luminance_ = v; }
    bool is_sampled() const override { return true; }
    std::uint32_t sample_count() const override { return static_cast<std::uint32_t>(samples_.count()); }
    // The grid wavelength of sample i; the first wavelength for a grid of fewer than
    // two samples, which has no step.
    T sample_wavelength(std::uint32_t i) const override;
    const T* samples() const override { return samples_.data(); }
    T* samples() { return samples_.data(); }
    T sample(std::uint32_t i) const override { return i < samples_.count() ? samples_[i] : T(0); }
    void set_sample(std::uint32_t i, T v) override {
        if (i < samples_.count()) samples_[i] = v;
    }
    void assign(const color<T>& other) override;
    void add(const color<T>& other) override;
    void subtract(const color<T>& other) override;
    void multiply(const color<T>& other) override;
    void divide(const color<T>& other) override;
    void scale(T s) override;
    void divide_scalar(T s) override;
    void assign_scaled(const color<T>& other, T s) override;
    void add_scaled(const color<T>& other, T s) override;
    void subtract_scaled(const color<T>& other, T s) override;
    void multiply_scaled(const color<T>& other, T s) override;
    void divide_scaled(const color<T>& other, T s) override;

    // Replaces grid, samples and luminance (the whole copy of table entry (6, 6)).
    void set_grid(T first, T last, const T* values, std::size_t count);
    // The cached luminance recomputed from the samples (CIE Y through the table).
    void update_luminance();

private:
    bool same_grid(const color<T>& other) const;
    template <class F>
    void combine(const color<T>& other, F f);

    T first_ = 0;
    T last_ = 0;
    array<T> samples_;
    T luminance_ = 0;
};

extern template class spectrum<float>;

}  // namespace x
