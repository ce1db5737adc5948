/*
 * Converts colours between the seven models and implements the sampled spectrum. A conversion that
 * needs more than the luminance reads its source as XYZ into three floats, then writes them in the
 * destination's model; the table near the end picks the function by source and destination kind.
 * The CIE matching functions take samples to XYZ, and the basis spectra take XYZ back to samples.
 * Spectrum arithmetic keeps the destination's own grid and a cached luminance: linear operations
 * carry the cache along, products and quotients integrate the samples again. set_grid leaves that
 * cache to its caller.
 */
#include "core/color/color.h"

#include <cmath>

namespace x {

namespace {

// CIE 1931 2-degree standard observer, every 5 nm from 380 to 780 nm, four decimals.
// x-bar in units of 1e-4.
constexpr std::uint16_t raw_x[81] = {
       14,    22,    42,    76,   143,   232,   435,   776,  1344,  2148,
     2839,  3285,  3483,  3481,  3362,  3187,  2908,  2511,  1954,  1421,
      956,   580,   320,   147,    49,    24,    93,   291,   633,  1096,
     1655,  2257,  2904,  3597,  4334,  5121,  5945,  6784,  7621,  8425,
     9163,  9786, 10263, 10567, 10622, 10456, 10026,  9384,  8544,  7514,
     6424,  5419,  4479,  3608,  2835,  2187,  1649,  1212,   874,   636,
      468,   329,   227,   158,   114,    81,    58,    41,    29,    20,
       14,    10,     7,     5,     3,     2,     2,     1,     1,     1,
        0,
};

// y-bar in units of 1e-4.
constexpr std::uint16_t raw_y[81] = {
        0,     1,     1,     2,     4,     6,    12,    22,    40,    73,
      116,   168,   230,   298,   380,   480,   600,   739,   910,  1126,
     1390,  1693,  2080,  2586,  3230,  4073,  5030,  6082,  7100,  7932,
     8620,  9149,  9540,  9803,  9950, 10000,  9950,  9786,  9520,  9154,
     8700,  8163,  7570,  6949,  6310,  5668,  5030,  4412,  3810,  3210,
     2650,  2170,  1750,  1382,  1070,   816,   610,   446,   320,   232,
      170,   119,    82,    57,    41,    29,    21,    15,    10,     7,
        5,     4,     2,     2,     1,     1,     1,     0,     0,     0,
        0,
};

// z-bar in units of 1e-4.
constexpr std::uint16_t raw_z[81] = {
       65,   105,   201,   362,   679,  1102,  2074,  3713,  6456, 10391,
    13856, 16230, 17471, 17826, 17721, 17441, 16692, 15281, 12876, 10419,
     8130,  6162,  4652,  3533,  2720,  2123,  1582,  1117,   782,   573,
      422,   298,   203,   134,    87,    57,    39,    27,    21,    18,
       17,    14,    11,    10,     8,     6,     3,     2,     2,     1,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,     0,     0,     0,     0,     0,     0,     0,     0,     0,
        0,
};

// Float copies of the three curves, one array per curve, so that matching_function can hand out a
// plain pointer to a row.
struct matching_tables {
    float x[81], y[81], z[81];
};

// Each function divided by the sum of its 81 values.
constexpr matching_tables normalise() {
    matching_tables t{};
    // The totals are summed as integers, so they are exact, and each quotient is rounded to float
    // only once.
    long sx = 0, sy = 0, sz = 0;
    for (int k = 0; k < 81; ++k) {
        sx += raw_x[k];
        sy += raw_y[k];
        sz += raw_z[k];
    }
    // Needs the complete totals, hence a second pass. At 555 nm (k = 35) y becomes 10000 / 213711,
    // about 0.0468.
    for (int k = 0; k < 81; ++k) {
        t.x[k] = static_cast<float>(double(raw_x[k]) / double(sx));
        t.y[k] = static_cast<float>(double(raw_y[k]) / double(sy));
        t.z[k] = static_cast<float>(double(raw_z[k]) / double(sz));
    }
    return t;
}

// Built at compile time, so the conversions can use it during static initialisation without
// depending on the order of other globals.
constexpr matching_tables matching = normalise();

// The dual basis b = G^-1 m of the normalised matching functions m (G their Gram
// matrix), to six significant digits.
const float basis_X[81] = {
    0.00191664f, 0.00258125f, 0.00515072f, 0.00935948f, 0.0176593f, 0.028764f,
    0.0533088f, 0.0942268f, 0.161317f, 0.251391f, 0.320291f, 0.35066f,
    0.343314f, 0.304641f, 0.241603f, 0.161347f, 0.0605628f, -0.055523f,
    -0.188917f, -0.322741f, -0.452645f, -0.576235f, -0.70292f, -0.850006f,
    -1.02283f, -1.23427f, -1.44405f, -1.63446f, -1.76685f, -1.8077f,
    -1.77468f, -1.68242f, -1.53606f, -1.33785f, -1.09166f, -0.800183f,
    -0.467335f, -0.0974019f, 0.299727f, 0.711695f, 1.12249f, 1.51203f,
    1.86075f, 2.15037f, 2.34893f, 2.46303f, 2.47419f, 2.39788f,
    2.24065f, 2.0096f, 1.74429f, 1.48955f, 1.24326f, 1.00917f,
    0.797373f, 0.617731f, 0.46723f, 0.34406f, 0.248559f, 0.181112f,
    0.13347f, 0.0939693f, 0.0648655f, 0.0451694f, 0.0326257f, 0.0232179f,
    0.0165601f, 0.0116633f, 0.00841874f, 0.00577733f, 0.0040164f, 0.00274999f,
    0.00214688f, 0.001375f, 0.000880468f, 0.000494528f, 0.000494528f, 0.00038594f,
    0.00038594f, 0.00038594f, 0.0f,
};

// Has negative stretches, as its sums against x-bar and z-bar have to cancel to 0. A spectrum
// built from XYZ can therefore hold negative samples too.
const float basis_Y[81] = {
    -0.00192599f, -0.00260188f, -0.00525867f, -0.00950279f, -0.0178642f, -0.0291361f,
    -0.0541428f, -0.0959883f, -0.164846f, -0.258191f, -0.330959f, -0.365575f,
    -0.362132f, -0.327862f, -0.270249f, -0.196278f, -0.100809f, 0.0138913f,
    0.153879f, 0.300883f, 0.450341f, 0.597987f, 0.755695f, 0.941344f,
    1.16214f, 1.43658f, 1.72525f, 2.01259f, 2.2524f, 2.39945f,
    2.47286f, 2.48131f, 2.43142f, 2.3262f, 2.17016f, 1.96792f,
    1.72191f, 1.43331f, 1.11091f, 0.763886f, 0.405425f, 0.0506916f,
    -0.282514f, -0.57716f, -0.808872f, -0.980305f, -1.07719f, -1.10845f,
    -1.07935f, -0.996899f, -0.884264f, -0.76808f, -0.649606f, -0.532659f,
    -0.423927f, -0.330223f, -0.250771f, -0.185108f, -0.134035f, -0.0978268f,
    -0.0722286f, -0.0509483f, -0.0351888f, -0.024518f, -0.0177331f, -0.0126444f,
    -0.00897456f, -0.00629154f, -0.0046566f, -0.00317642f, -0.00218963f, -0.00141888f,
    -0.00126414f, -0.000709442f, -0.000493395f, -0.000216047f, -0.000216047f, -0.000277349f,
    -0.000277349f, -0.000277349f, 0.0f,
};

// The three basis values do not add up to a flat white. For X = Y = Z = 1 at 555 nm they give
// -0.800183 + 1.96792 + 0.0311732, about 1.199, although the whole spectrum still sums to about 1
// in X, Y and Z.
const float basis_Z[81] = {
    0.00471424f, 0.00767845f, 0.0146773f, 0.0264206f, 0.0495404f, 0.0803925f,
    0.15141f, 0.271227f, 0.471934f, 0.760656f, 1.01622f, 1.19347f,
    1.28906f, 1.32106f, 1.32109f, 1.30994f, 1.26554f, 1.17239f,
    1.0052f, 0.833708f, 0.67414f, 0.537961f, 0.436597f, 0.367025f,
    0.323314f, 0.299839f, 0.279463f, 0.261417f, 0.245554f, 0.228195f,
    0.206228f, 0.179438f, 0.148518f, 0.113462f, 0.0744042f, 0.0311732f,
    -0.0160442f, -0.0669938f, -0.120403f, -0.1748f, -0.228138f, -0.277974f,
    -0.321666f, -0.356752f, -0.379109f, -0.389701f, -0.386097f, -0.370351f,
    -0.343418f, -0.306318f, -0.264795f, -0.225339f, -0.187563f, -0.151922f,
    -0.119853f, -0.0927417f, -0.0700858f, -0.051583f, -0.0372464f, -0.0271297f,
    -0.019985f, -0.0140646f, -0.00970733f, -0.0067589f, -0.00488048f, -0.00347167f,
    -0.00247883f, -0.0017476f, -0.00125447f, -0.000862035f, -0.000600414f, -0.000415964f,
    -0.00031526f, -0.000207982f, -0.000130811f, -7.71715e-05f, -7.71715e-05f, -5.36391e-05f,
    -5.36391e-05f, -5.36391e-05f, 0.0f,
};

// Rows give X, Y, Z from R, G, B; each row sums to 1 (equal-energy white).
const float rgb_to_xyz_matrix[3][3] = {
    {0.514138f, 0.323885f, 0.161977f},
    {0.265103f, 0.670107f, 0.0647906f},
    {0.0241002f, 0.122853f, 0.853077f},
};

// Its inverse, as stored: rows sum to 1 only to about 4e-5.
const float xyz_to_rgb_matrix[3][3] = {
    {2.56534f, -1.16686f, -0.398468f},
    {-1.02211f, 1.97828f, 0.0438215f},
    {0.0747217f, -0.251931f, 1.17717f},
};

// in and out must be different arrays: out[0] is written before the second row reads in[0]. The
// products are summed in double and rounded to float at the end.
void apply(const float m[3][3], const float in[3], float out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(double(m[i][0]) * in[0] + double(m[i][1]) * in[1] +
                                    double(m[i][2]) * in[2]);
}

// Value of a uniform grid of n samples from first to last (sample i read through
// at(i)): held at the end samples outside the range, linear inside; one sample is
// constant.
template <class Get>
float grid_value(Get at, std::size_t n, float first, float last, float wavelength) {
    // An empty grid reads 0. This test and the next also keep n - 1 and n - 2 below from wrapping
    // or giving a zero divisor.
    if (n == 0) return 0;
    if (n == 1) return at(0);
    // These two tests also cover a grid whose first and last wavelengths are equal: any ordinary
    // wavelength returns here, before the division by a step of 0.
    if (wavelength <= first) return at(0);
    if (wavelength >= last) return at(n - 1);
    float step = (last - first) / static_cast<float>(n - 1);
    // Position in steps from the first sample. With 3 samples from 400 to 700 the step is 150, so
    // 600 gives t = 1.33, i = 1 and w = (600 - 550) / 150 = 1/3: a third of the way from sample 1
    // to sample 2.
    float t = (wavelength - first) / step;
    std::size_t i = 0;
    if (t > 0) i = t < float(n - 1) ? static_cast<std::size_t>(t) : n - 1;  // NaN stays 0
    // Keeps at(i + 1) inside the grid when t reaches n - 1 through rounding.
    if (i >= n - 1) i = n - 2;
    // Measured again from the wavelength of sample i. A NaN wavelength has i = 0 but a NaN weight,
    // so the result is NaN while the reads stay in range.
    float w = (wavelength - (first + step * static_cast<float>(i))) / step;
    float a = at(i);
    return a + (at(i + 1) - a) * w;
}

float grid_value(const float* s, std::size_t n, float first, float last, float wavelength) {
    return grid_value([s](std::size_t i) { return s[i]; }, n, first, last, wavelength);
}

// --- the steps the table entries are made of ---

void read3(const color<float>& c, float v[3]) {
    v[0] = c.channel(0), v[1] = c.channel(1), v[2] = c.channel(2);
}
void write3(color<float>& c, const float v[3]) {
    c.set_channel(0, v[0]), c.set_channel(1, v[1]), c.set_channel(2, v[2]);
}

// White is X = Y = Z, whose chromaticities are 4 / (1 + 15 + 3) = 4/19 and 9/19; subtracting them
// makes u and v about 0 for any grey. Y is measured against 100, so XYZ (100, 100, 100) gives L =
// 100, while RGB (1, 1, 1), with Y = 1, gives L of only about 9.
void luv_from_xyz(const float xyz[3], float luv[3]) {
    const float X = xyz[0], Y = xyz[1], Z = xyz[2];
    const float y = Y / 100.0f;
    float L;
    // Cube root above the limit, straight line below it. The two meet at the limit: 903.3 *
    // 0.008856 is about 7.9996, the value xyz_from_luv tests against.
    if (y >= 0.008856f)
        L = static_cast<float>(116.0 * std::pow(double(y), double(1.0f / 3.0f)) - 16.0);
    else
        L = 903.3f * y;
    float d = X + 15.0f * Y + 3.0f * Z;
    float u = 0, v = 0;
    // Black has d = 0 and no chromaticity; u and v then stay 0 instead of becoming a division by
    // zero.
    if (d > 1e-6f) {
        u = 13.0f * L * (4.0f * X / d - 4.0f / 19.0f);
        v = 13.0f * L * (9.0f * Y / d - 9.0f / 19.0f);
    }
    luv[0] = L, luv[1] = u, luv[2] = v;
}

// Undoes luv_from_xyz. For (100, 0, 0), f = 1 gives Y = 100, then up = 4/19 and vp = 9/19 give X =
// 100 and Z = 100.
void xyz_from_luv(const float luv[3], float xyz[3]) {
    const float L = luv[0];
    float Y;
    if (L >= 7.9996f) {
        float f = (L + 16.0f) / 116.0f;
        Y = 100.0f * f * f * f;
    } else {
        Y = 100.0f * L / 903.3f;
    }
    float X = 0, Z = 0;
    // u and v were scaled by 13 L, so at L = 0 no chromaticity can be recovered. X and Z stay 0
    // there, and for a negative L as well.
    if (13.0f * L > 1e-6f) {
        float up = luv[1] / (13.0f * L) + 4.0f / 19.0f;
        float vp = luv[2] / (13.0f * L) + 9.0f / 19.0f;
        X = 9.0f * Y * up / (4.0f * vp);
        Z = Y * (12.0f - 3.0f * up - 20.0f * vp) / (4.0f * vp);
    }
    xyz[0] = X, xyz[1] = Y, xyz[2] = Z;
}

// Samples to XYZ: the colour's grid read at the 81 table wavelengths.
template <class Get>
void xyz_from_grid(Get at, std::size_t n, float first, float last, float out[3]) {
    // No samples leaves all three sums at 0. No division by the step or by a total follows the
    // sums, since each matching function already adds up to 1.
    double X = 0, Y = 0, Z = 0;
    // A single sample holds at every wavelength, so it can be taken out of the sum and is read
    // once. A sample of 0.5 gives X, Y and Z of about 0.5.
    if (n == 1) {
        // Constant: the sample times the sum of each matching function.
        for (int k = 0; k < cie::table_size; ++k) X += matching.x[k], Y += matching.y[k], Z += matching.z[k];
        double s = at(0);
        out[0] = float(X * s), out[1] = float(Y * s), out[2] = float(Z * s);
        return;
    }
    if (n > 1) {
        // Runs over the table's 5 nm steps, not the colour's own samples, so grids of different
        // density weigh the same. Where the colour's grid is narrower than 380 to 780 nm, its end
        // samples are extended.
        for (int k = 0; k < cie::table_size; ++k) {
            double v = grid_value(at, n, first, last, cie::first_wavelength + 5.0f * static_cast<float>(k));
            X += v * matching.x[k], Y += v * matching.y[k], Z += v * matching.z[k];
        }
    }
    out[0] = float(X), out[1] = float(Y), out[2] = float(Z);
}

void xyz_from_samples(const color<float>& c, float out[3]) {
    const std::uint32_t n = c.sample_count();
    // A spectrum knows its grid's ends; a sampled colour answers only the sample slots.
    const bool spectrum = c.kind() == ColorSpectrum;
    const float first = spectrum ? c.min_wavelength() : c.sample_wavelength(0);
    // With no samples, index 0 is asked for, because n - 1 would wrap round in the unsigned type.
    const float last = spectrum ? c.max_wavelength() : c.sample_wavelength(n ? n - 1 : 0);
    if (const float* s = c.samples())
        xyz_from_grid([s](std::size_t i) { return s[i]; }, n, first, last, out);
    else  // a sampled colour without storage answers sample by sample
        xyz_from_grid([&c](std::size_t i) { return c.sample(static_cast<std::uint32_t>(i)); }, n, first, last, out);
}

// XYZ to samples: each destination sample the basis spectrum at its wavelength,
// then the destination's luminance Y.
void samples_from_xyz(const float xyz[3], color<float>& destination) {
    // The destination's count and wavelengths decide where the basis spectrum is read; the grid
    // itself is not changed. Without samples, just the luminance is set.
    const std::uint32_t n = destination.sample_count();
    for (std::uint32_t i = 0; i < n; ++i)
        destination.set_sample(i, cie::xyz_value(xyz[0], xyz[1], xyz[2], destination.sample_wavelength(i)));
    // set_sample on a spectrum does not touch its cached luminance, so it is set here. It takes
    // the given Y rather than an integral of the new samples, and the two can differ on a coarse
    // grid.
    destination.set_luminance(xyz[1]);
}

// --- the entries ---

void grey_to_xyz3(const color<float>& s, float v[3]) { v[0] = v[1] = v[2] = s.luminance(); }
void rgb_to_xyz3(const color<float>& s, float v[3]) {
    float c[3];
    read3(s, c);
    apply(rgb_to_xyz_matrix, c, v);
}
void luv_to_xyz3(const color<float>& s, float v[3]) {
    float c[3];
    read3(s, c);
    xyz_from_luv(c, v);
}

using to_xyz_fn = void (*)(const color<float>&, float[3]);

// Source read as XYZ, then written in the destination's model.
template <to_xyz_fn read>
void to_grey_via_xyz(const color<float>& s, color<float>& d) {
    float v[3];
    read(s, v);
    d.fill(v[1]);
}
// The reader is a template argument, so each instance is a plain function that fits the conversion
// table. The source is read in full before the first write, so source and destination may be one
// object. Nothing is clamped: XYZ (1, 0, 0) gives a green of -1.02211.
template <to_xyz_fn read>
void to_rgb_via_xyz(const color<float>& s, color<float>& d) {
    float v[3], c[3];
    read(s, v);
    apply(xyz_to_rgb_matrix, v, c);
    write3(d, c);
}
template <to_xyz_fn read>
void to_xyz_via_xyz(const color<float>& s, color<float>& d) {
    float v[3];
    read(s, v);
    write3(d, v);
}
template <to_xyz_fn read>
void to_luv_via_xyz(const color<float>& s, color<float>& d) {
    float v[3], c[3];
    read(s, v);
    luv_from_xyz(v, c);
    write3(d, c);
}
template <to_xyz_fn read>
void to_samples_via_xyz(const color<float>& s, color<float>& d) {
    float v[3];
    read(s, v);
    samples_from_xyz(v, d);
}

// Serves where luminance alone decides the result: any colour to grey, and grey to a flat colour.
// Grey 0.5 becomes XYZ (0.5, 0.5, 0.5), the equal-energy white scaled by 0.5.
void fill_luminance(const color<float>& s, color<float>& d) { d.fill(s.luminance()); }
void copy3(const color<float>& s, color<float>& d) {
    float v[3];
    read3(s, v);
    write3(d, v);
}

void sampled_to_sampled(const color<float>& s, color<float>& d) {
    const std::uint32_t n = s.sample_count();
    // Equal counts copy slot by slot, and the wavelengths are not compared. With different counts
    // the spectrum's shape is lost: only its X, Y and Z carry over.
    if (n == d.sample_count()) {
        for (std::uint32_t i = 0; i < n; ++i) d.set_sample(i, s.sample(i));
        return;
    }
    to_samples_via_xyz<xyz_from_samples>(s, d);
}

}  // namespace

// --- the CIE tables ---

namespace cie {

// Every row from 2 up answers z-bar; there is no null result for a row out of range.
const float* matching_function(std::uint32_t row) {
    return row == 0 ? matching.x : row == 1 ? matching.y : matching.z;
}

const float* spectral_basis(std::uint32_t row) {
    return row == 0 ? basis_X : row == 1 ? basis_Y : basis_Z;
}

// The same interpolation as grid_value on the fixed 5 nm table. At 552 nm, t = 34.4, so l = 34 and
// w = (552 - 550) / 5 = 0.4. From 780 nm up the value is 0 for finite X, Y and Z, because each
// basis ends in 0.
float xyz_value(float X, float Y, float Z, float wavelength) {
    auto at = [&](int l) { return X * basis_X[l] + Y * basis_Y[l] + Z * basis_Z[l]; };
    if (wavelength <= first_wavelength) return at(0);
    if (wavelength >= last_wavelength) return at(table_size - 1);
    float t = (wavelength - first_wavelength) / 5.0f;
    int l = t > 0 ? static_cast<int>(t) : 0;  // NaN fails every test above and lands here
    // Keeps l + 1 within the 81 entries.
    if (l + 1 >= table_size) l = table_size - 2;
    float w = (wavelength - (first_wavelength + 5.0f * static_cast<float>(l))) / 5.0f;
    float a = at(l);
    return a + (at(l + 1) - a) * w;
}

// rgb and xyz must be separate arrays, as for apply.
void rgb_to_xyz(const float rgb[3], float xyz[3]) { apply(rgb_to_xyz_matrix, rgb, xyz); }
void xyz_to_rgb(const float xyz[3], float rgb[3]) { apply(xyz_to_rgb_matrix, xyz, rgb); }

}  // namespace cie

// --- the conversion table ---

void ConvertNone(const color<float>&, color<float>&) {}
void ConvertFromNone(const color<float>&, color<float>& d) { d.fill(0); }
void ConvertGreyToGrey(const color<float>& s, color<float>& d) { d.set_channel(0, s.channel(0)); }
void ConvertGreyToRgb(const color<float>& s, color<float>& d) { to_rgb_via_xyz<grey_to_xyz3>(s, d); }
void ConvertRgbToXyz(const color<float>& s, color<float>& d) { to_xyz_via_xyz<rgb_to_xyz3>(s, d); }
// read3 serves as the reader here, since the channels of an XYZ source already are X, Y and Z.
void ConvertXyzToRgb(const color<float>& s, color<float>& d) { to_rgb_via_xyz<read3>(s, d); }
void ConvertXyzToLuv(const color<float>& s, color<float>& d) { to_luv_via_xyz<read3>(s, d); }
void ConvertLuvToXyz(const color<float>& s, color<float>& d) { to_xyz_via_xyz<luv_to_xyz3>(s, d); }
void ConvertXyzToSampled(const color<float>& s, color<float>& d) { to_samples_via_xyz<read3>(s, d); }
void ConvertXyzToSpectrum(const color<float>& s, color<float>& d) { to_samples_via_xyz<read3>(s, d); }
void ConvertSpectrumToXyz(const color<float>& s, color<float>& d) { to_xyz_via_xyz<xyz_from_samples>(s, d); }

void ConvertSpectrumToSpectrum(const color<float>& s, color<float>& d) {
    // kind() is only a number, while set_grid belongs to the spectrum class, so the real types
    // have to be checked before the grid can be replaced.
    auto* source = dynamic_cast<const spectrum<float>*>(&s);
    auto* destination = dynamic_cast<spectrum<float>*>(&d);
    if (!source || !destination) {
        // Kind 6 without the spectrum class: as between two sampled colours.
        sampled_to_sampled(s, d);
        return;
    }
    // set_grid may reallocate the destination's buffer before it reads the source samples, which
    // would be the same buffer here.
    if (source == destination) return;
    // The destination takes over the source's grid as well, unlike spectrum::assign, which
    // resamples onto its own.
    destination->set_grid(source->first_wavelength(), source->last_wavelength(), source->samples(),
                          source->sample_count());
    // set_grid does not change the cached luminance. Copying it also preserves a value that was
    // set apart from the samples.
    destination->set_luminance(source->luminance());
}

// Rows and columns must follow the order of ColorKind, and a new kind needs both a row and a
// column. RGB to L*u*v* is entry 2 * 7 + 4 = 18. Column 0 does nothing, since a colour of kind
// none has nothing to write.
const ColorConversion ColorConversionTable[ColorKindCount * ColorKindCount] = {
    // 0 none
    ConvertNone, ConvertFromNone, ConvertFromNone, ConvertFromNone, ConvertFromNone, ConvertFromNone,
    ConvertFromNone,
    // 1 grey
    ConvertNone, ConvertGreyToGrey, ConvertGreyToRgb, fill_luminance, to_luv_via_xyz<grey_to_xyz3>,
    fill_luminance, fill_luminance,
    // 2 RGB
    ConvertNone, fill_luminance, copy3, ConvertRgbToXyz, to_luv_via_xyz<rgb_to_xyz3>,
    to_samples_via_xyz<rgb_to_xyz3>, to_samples_via_xyz<rgb_to_xyz3>,
    // 3 XYZ
    ConvertNone, fill_luminance, ConvertXyzToRgb, copy3, ConvertXyzToLuv, ConvertXyzToSampled,
    ConvertXyzToSpectrum,
    // 4 L*u*v*
    ConvertNone, to_grey_via_xyz<luv_to_xyz3>, to_rgb_via_xyz<luv_to_xyz3>, ConvertLuvToXyz, copy3,
    to_samples_via_xyz<luv_to_xyz3>, to_samples_via_xyz<luv_to_xyz3>,
    // 5 sampled
    ConvertNone, fill_luminance, to_rgb_via_xyz<xyz_from_samples>, ConvertSpectrumToXyz,
    to_luv_via_xyz<xyz_from_samples>, sampled_to_sampled, to_samples_via_xyz<xyz_from_samples>,
    // 6 spectrum
    ConvertNone, fill_luminance, to_rgb_via_xyz<xyz_from_samples>, ConvertSpectrumToXyz,
    to_luv_via_xyz<xyz_from_samples>, to_samples_via_xyz<xyz_from_samples>, ConvertSpectrumToSpectrum,
};

// --- x::spectrum ---

template <class T>
spectrum<T>::spectrum(T first, T last, std::size_t count) : first_(first), last_(last), samples_(count, 0) {
    // All-zero samples agree with the member's initial luminance of 0, so no integration is needed
    // here.
    for (std::size_t i = 0; i < count; ++i) samples_[i] = 0;
}

template <class T>
T spectrum<T>::value(T wavelength) const {
    return grid_value(samples_.data(), samples_.count(), first_, last_, wavelength);
}

template <class T>
T spectrum<T>::sample_wavelength(std::uint32_t i) const {
    std::size_t n = samples_.count();
    // Also prevents a division by n - 1 = 0, and its wrap-round for an empty grid.
    if (n < 2) return first_;
    // Four samples from 400 to 700 have a step of 100, so sample 2 lies at 600. The index is not
    // checked: one past the end simply continues the grid.
    return first_ + (last_ - first_) / static_cast<T>(n - 1) * static_cast<T>(i);
}

// Replaces any value given through set_luminance. xyz_from_samples takes a color<float>, so this
// body compiles for float alone.
template <class T>
void spectrum<T>::update_luminance() {
    float v[3];
    xyz_from_samples(*this, v);
    luminance_ = v[1];
}

// The luminance is integrated from the new samples, so a fill with 0.5 gives about 0.5, and a
// spectrum without samples gets 0.
template <class T>
void spectrum<T>::fill(T v) {
    for (T& s : samples_) s = v;
    update_luminance();
}

// The wavelengths are compared exactly. A near miss is still handled, through interpolation, while
// a match avoids the rounding that interpolation brings. The samples pointer is required because
// combine reads it directly.
template <class T>
bool spectrum<T>::same_grid(const color<T>& other) const {
    return other.kind() == ColorSpectrum && other.min_wavelength() == first_ &&
           other.max_wavelength() == last_ && other.sample_count() == samples_.count() &&
           (samples_.count() == 0 || other.samples());
}

// f(sample, other's sample on the same grid or other's value at the sample's wavelength).
template <class T>
template <class F>
void spectrum<T>::combine(const color<T>& other, F f) {
    const std::size_t n = samples_.count();
    // A spectrum combined with itself takes this branch. The functions passed in receive the other
    // sample by value, so adding a spectrum to itself doubles each sample.
    if (same_grid(other)) {
        const T* o = other.samples();
        for (std::size_t i = 0; i < n; ++i) f(samples_[i], o[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            f(samples_[i], other.value(sample_wavelength(static_cast<std::uint32_t>(i))));
    }
}

// Keeps this spectrum's grid and takes the other colour's luminance as it stands, without
// integrating the resampled values.
template <class T>
void spectrum<T>::assign(const color<T>& other) {
    if (&other == this) return;
    combine(other, [](T& s, T o) { s = o; });
    luminance_ = other.luminance();
}

// Y is a weighted sum of the samples, so the luminances simply add. A luminance set independently
// of the samples is carried along too.
template <class T>
void spectrum<T>::add(const color<T>& other) {
    T l = other.luminance();
    combine(other, [](T& s, T o) { s += o; });
    luminance_ += l;
}

template <class T>
void spectrum<T>::subtract(const color<T>& other) {
    T l = other.luminance();
    combine(other, [](T& s, T o) { s -= o; });
    luminance_ -= l;
}

// The Y of a product is not the product of the two Ys: two spectra with no common non-zero
// wavelength each have a luminance, yet their product has none. The samples must therefore be
// integrated again.
template <class T>
void spectrum<T>::multiply(const color<T>& other) {
    combine(other, [](T& s, T o) { s *= o; });
    update_luminance();
}

// Divisors are not tested. A zero sample in the other colour gives an infinity or NaN, which then
// enters the luminance as well.
template <class T>
void spectrum<T>::divide(const color<T>& other) {
    combine(other, [](T& s, T o) { s /= o; });
    update_luminance();
}

template <class T>
void spectrum<T>::scale(T s) {
    for (T& v : samples_) v *= s;
    luminance_ *= s;
}

template <class T>
void spectrum<T>::divide_scalar(T s) {
    for (T& v : samples_) v /= s;
    luminance_ /= s;
}

// One pass in place of the base class's assign and scale. The scaled luminance needs no
// integration, since Y is linear in the samples.
template <class T>
void spectrum<T>::assign_scaled(const color<T>& other, T s) {
    T l = other.luminance();
    combine(other, [s](T& v, T o) { v = s * o; });
    luminance_ = s * l;
}

// The inherited assign_combination runs assign_scaled on its first colour and then this on the
// second, so the second is read after the destination has been overwritten.
template <class T>
void spectrum<T>::add_scaled(const color<T>& other, T s) {
    T l = other.luminance();
    combine(other, [s](T& v, T o) { v += s * o; });
    luminance_ += s * l;
}

template <class T>
void spectrum<T>::subtract_scaled(const color<T>& other, T s) {
    T l = other.luminance();
    combine(other, [s](T& v, T o) { v -= s * o; });
    luminance_ -= s * l;
}

// Reads the other colour through value() even when the grids agree, so there is no direct sample
// path as in multiply. Overriding the base version needs one pass over the samples and one
// integration.
template <class T>
void spectrum<T>::multiply_scaled(const color<T>& other, T s) {
    const std::size_t n = samples_.count();
    for (std::size_t i = 0; i < n; ++i)
        samples_[i] = samples_[i] * s * other.value(sample_wavelength(static_cast<std::uint32_t>(i)));
    update_luminance();
}

// The factor belongs to the divisor: a sample of 6 with s = 2 and a value of 3 becomes 6 / (2 * 3)
// = 1.
template <class T>
void spectrum<T>::divide_scaled(const color<T>& other, T s) {
    const std::size_t n = samples_.count();
    for (std::size_t i = 0; i < n; ++i)
        samples_[i] = samples_[i] / (s * other.value(sample_wavelength(static_cast<std::uint32_t>(i))));
    update_luminance();
}

// The luminance keeps its old value, so a caller has to follow with set_luminance or
// update_luminance. values must hold count entries and must not point into this spectrum's own
// buffer, which may be reallocated before they are read.
template <class T>
void spectrum<T>::set_grid(T first, T last, const T* values, std::size_t count) {
    first_ = first;
    last_ = last;
    if (samples_.is_borrowed()) {
        // A view keeps its buffer: it takes what fits.
        std::size_t n = count < samples_.capacity() ? count : samples_.capacity();
        // With room for 4 and a count of 6, the first 4 values are copied and the count becomes 4.
        for (std::size_t i = 0; i < n; ++i) samples_[i] = values[i];
        samples_.set_count(n);
        return;
    }
    // A buffer of exactly the right capacity is reused; any other size, larger or smaller, is
    // reallocated.
    if (samples_.capacity() != count) samples_.reallocate(count);
    for (std::size_t i = 0; i < count; ++i) samples_[i] = values[i];
    samples_.set_count(count);
}

// The header declares this instance extern, so the member bodies defined here are emitted once,
// for float.
template class spectrum<float>;

}  // namespace x
