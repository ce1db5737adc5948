/*
 * Resamples an RGB image into a target that may own its pixels, borrow them or be the source
 * itself.
 */
#include "core/image/image.h"

void ResampleRgbImage(const x::image<x::rgb8>& source, x::image<x::rgb8>& target,
                      std::uint32_t rows, std::uint32_t columns, bool wrap_u, bool wrap_v) {
    if (&source == &target) {
        // Resampling in place would free the pixels being read.
        x::image<x::rgb8> fresh;
        ResampleRgbImage(source, fresh, rows, columns, wrap_u, wrap_v);
        if (target.is_borrowed()) {
            target = fresh;
        } else {
            // Moving swaps the buffers without copying pixels; a borrowed target instead has the
            // result copied into its own buffer.
            target = std::move(fresh);
        }
        return;
    }
    target.resize(rows, columns);
    // A borrowed target refuses the resize, so only the overlap is filled, still at the requested
    // scale. An empty overlap returns below, before the divisions by rows and columns.
    std::uint32_t fill_rows = std::min(rows, target.rows());
    std::uint32_t fill_columns = std::min(columns, target.columns());
    if (!target.has_pixels() || fill_rows == 0 || fill_columns == 0) return;
    const float du = 1.0f / static_cast<float>(columns);
    const float dv = 1.0f / static_cast<float>(rows);
    auto to_byte = [](float c) -> std::uint8_t {
        // Adding 0.5 before truncation rounds to nearest: 0.5 gives 128, and 1.0 gives 255.5,
        // stored as 255.
        return c > 1.0f ? 255 : static_cast<std::uint8_t>(0.5f + c * 255.0f);
    };
    for (std::uint32_t r = 0; r < fill_rows; ++r) {
        float v = (static_cast<float>(r) + 0.5f) * dv;
        for (std::uint32_t c = 0; c < fill_columns; ++c) {
            x::rgbf s = source.sample_rgb((static_cast<float>(c) + 0.5f) * du, v, wrap_u, wrap_v);
            target.at(c, r) = {to_byte(s.r), to_byte(s.g), to_byte(s.b)};
        }
    }
}
