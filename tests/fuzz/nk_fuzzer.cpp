// N-k tables (files that come with scenes from anywhere): the whole input is the
// text. A table read gives two spectra on one grid, of no more samples than the text
// can hold; a table refused leaves both spectra exactly as they were and says why.
// Reading the same text twice gives the same bits.
#include "core/color/nk_text.h"
#include "fuzz_input.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

using Spectrum = x::spectrum<float>;

bool same_bits(const Spectrum& a, const Spectrum& b) {
    if (a.sample_count() != b.sample_count() || a.first_wavelength() != b.first_wavelength() ||
        a.last_wavelength() != b.last_wavelength())
        return false;
    return a.sample_count() == 0 || std::memcmp(a.samples(), b.samples(), a.sample_count() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    std::string_view text = input.rest();

    Spectrum n(500, 600, 2), k(100, 200, 3);
    n.fill(0.5f);
    const Spectrum n_before = n, k_before = k;
    std::string fault;
    if (!x::ReadNkText(text, n, k, &fault)) {
        FUZZ_CHECK(!fault.empty());
        FUZZ_CHECK(same_bits(n, n_before) && same_bits(k, k_before));
        return 0;
    }
    FUZZ_CHECK(fault.empty());
    const std::uint32_t count = n.sample_count();
    FUZZ_CHECK(count >= 1 && count == k.sample_count());
    FUZZ_CHECK(count == 81 || count <= text.size() / 4);
    FUZZ_CHECK(n.first_wavelength() == k.first_wavelength() && n.last_wavelength() == k.last_wavelength());
    FUZZ_CHECK(std::isfinite(n.first_wavelength()) && std::isfinite(n.last_wavelength()));

    Spectrum n_again, k_again;
    FUZZ_CHECK(x::ReadNkText(text, n_again, k_again));
    FUZZ_CHECK(same_bits(n, n_again) && same_bits(k, k_again));
    return 0;
}
