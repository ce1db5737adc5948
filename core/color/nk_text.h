// N-k tables: the complex index of refraction of a material, its real part n and its
// extinction coefficient k, tabulated over wavelength, photon energy or wavenumber.
//
// The text holds numbers only, separated by any white space:
//
//   unit  min  max  count  n0 k0  n1 k1  ...  (count pairs)
//
// unit 1: photon energy in eV, 2: wavelength in micrometres, 3: wavenumber in cm^-1,
// any other: wavelength in nm. The count samples lie evenly from min to max. Energies
// and wavenumbers are resampled onto 81 samples from 380 to 780 nm (interpolated
// linearly at 1239.8424 / lambda eV or 10^7 / lambda cm^-1, held at the end pairs
// outside the table); wavelengths keep the file's own grid. Anything after the last
// pair is not read.
//
// This is the one reader of the format: the file functions (engine/registry/nk_files.h)
// and the fuzzing harness both read through it.
#pragma once

#include "core/color/color.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace x {

// The most samples a table may have; a count above it is refused before anything is
// read.
constexpr std::uint32_t max_nk_samples = 1u << 20;

// The largest n or k a table may hold. Measured metals stay below a few thousand even
// far in the infrared; the Fresnel equations square n and k (and add them), which
// overflows single precision from about 1.8e19, so the bound keeps every user finite
// with room to spare.
constexpr float max_nk_value = 1e6f;

// The rule every n and k obeys, read from a table or set as a colour: a number from 0
// to max_nk_value. A negative n makes a conductor reflect more than it receives.
inline bool usable_nk_value(float v) { return v >= 0 && v <= max_nk_value; }

// Reads a table. The abscissas must rise from min to max (min = max only for a single
// pair) and every n and k be usable (above). On success n and k hold the two spectra (grid, samples and
// luminance) and the answer is true. Otherwise both are left exactly as they were,
// the answer is false and, when given, fault says what is wrong ("ends after 2 of 4
// pairs"). Allocates no more than the text can hold: a count is checked against the
// rest of the text before any pair is read.
bool ReadNkText(std::string_view text, spectrum<float>& n, spectrum<float>& k, std::string* fault = nullptr);

}  // namespace x
