#include "Interface/materials/bitmap_list.h"

long FindBitmapEntry(const x::array<Oxel::BitmapInfo>& list, const x::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) return long(i);
    return -1;
}

namespace {

// The loaded image into the entry's handle: in place when the entry has one.
template <class T>
void replace(x::iconnector<T>& slot, const x::iconnector<T>& loaded) {
    if (loaded.empty()) {
        slot.release();
    } else if (slot.empty()) {
        slot = loaded;
    } else if (slot.get() != loaded.get()) {
        *slot.get() = *loaded.get();
    }
}

}  // namespace

std::size_t StoreBrowsedBitmap(x::array<Oxel::BitmapInfo>& list, const x::string& path, const LoadedBitmap& loaded,
                               bool& appended) {
    const long found = FindBitmapEntry(list, path);
    if (found < 0) {
        Oxel::BitmapInfo entry;
        entry.name = path;
        entry.path = path;
        entry.color = loaded.color;
        entry.alpha = loaded.alpha;
        entry.float_bitmap = loaded.float_bitmap;
        list.push_back(entry);
        appended = true;
        return list.size() - 1;
    }
    Oxel::BitmapInfo& entry = list[std::size_t(found)];
    replace(entry.color, loaded.color);
    replace(entry.alpha, loaded.alpha);
    replace(entry.float_bitmap, loaded.float_bitmap);
    appended = false;
    return std::size_t(found);
}

std::string FolderOfFile(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
