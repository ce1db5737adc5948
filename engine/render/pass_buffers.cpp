#include "engine/render/pass_buffers.h"

namespace Oxel {

void PixelRecordArray::allocate_once(std::uint32_t columns, std::uint32_t rows) {
    if (!records.empty() && width == columns && height == rows) return;
    width = columns;
    height = rows;
    records.assign(std::size_t(columns) * rows, PixelRecord());
}

void PassBuffers::Empty() {
    {
        std::lock_guard<std::mutex> hold(record_lock);
        records.clear();
    }
    {
        std::lock_guard<std::mutex> hold(film_lock);
        film.clear();
        film_valid = false;
    }
    std::lock_guard<std::mutex> hold(antialiasing_lock);
    weights.clear();
    counts.clear();
}

PassBuffers& PassBuffers::global() {
    static PassBuffers buffers;
    return buffers;
}

}  // namespace Oxel
