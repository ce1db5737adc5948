// The kernel's bitmap cache: bitmap names resolved to files, loaded once through
// the image handlers and kept in the active scene's bitmap list, where textures
// share the images.
#include "core/base/file.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Oxel {

namespace {

// The scene behind a block, or null: an object of another class that reports the
// scene type keeps no bitmap list.
Scene* scene_of(const x::connector_block* block) {
    if (!block || !block->object) return nullptr;
    return dynamic_cast<Scene*>(static_cast<Object*>(block->object));
}

// An image handle of an entry counts as used elsewhere when another handle shares
// its block.
template <class T>
bool shared(const x::iconnector<T>& handle) {
    return handle.word() >= 2 * x::connector_word::per_handle;
}

// Removes, by exchange with the last entry, every entry whose images nobody else
// holds; answers how many went.
unsigned purge(x::array<BitmapInfo>& list) {
    // Slots past the count may still share images with live entries: let go of
    // them first, so they do not count as other holders.
    list.clear_tail();
    unsigned removed = 0;
    std::size_t i = 0;
    while (i < list.size()) {
        BitmapInfo& e = list[i];
        if (shared(e.color) || shared(e.alpha) || shared(e.float_bitmap)) {
            ++i;
            continue;
        }
        std::size_t last = list.size() - 1;
        if (i != last) std::swap(list[i], list[last]);
        list.set_count(last);
        ++removed;
    }
    list.clear_tail();
    return removed;
}

// Mean of the bytes of each channel, in 0..1; a one-byte image gives its mean in
// all three.
template <class Pixel>
x::rgbf mean_colour(const x::image<Pixel>& image) {
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            x::rgbf c = x::detail::channels(image.at(x, y));
            sum[0] += std::uint64_t(c.r), sum[1] += std::uint64_t(c.g), sum[2] += std::uint64_t(c.b);
        }
    std::size_t n = image.has_pixels() ? image.pixel_count() : 0;
    if (n == 0) return {};
    double k = 1.0 / (double(n) * 255.0);
    return {float(sum[0] * k), float(sum[1] * k), float(sum[2] * k)};
}

template <class Pixel>
bool pixels_present(const x::mipmap<Pixel>& pyramid) {
    return pyramid.base.has_pixels() && pyramid.base.pixel_count() != 0;
}

// Levels and average of a freshly loaded pyramid; without levels the average is
// taken directly and the level list emptied.
template <class Pixel>
void finish_pyramid(x::mipmap<Pixel>& pyramid, bool build) {
    if (build) {
        pyramid.build_levels(true, true, false);
    } else {
        pyramid.levels = x::array<x::image<Pixel>>();
        pyramid.average = pixels_present(pyramid) ? mean_colour(pyramid.base) : x::rgbf{};
    }
}

std::string_view view_of(const x::string& s) { return s.view(); }

using x::text_of;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

x::iconnector<ImageHandler> Kernel::image_handler_at(std::size_t i) {
    Handle& slot = lists_[image_handlers][i];
    if (slot.empty()) slot = Handle::owning(new ImageHandler);
    // An object of another class in the list is asked as the default handler.
    if (!dynamic_cast<ImageHandler*>(slot.get())) return x::iconnector<ImageHandler>();
    return x::iconnector<ImageHandler>::from_block(slot.block());
}

void Kernel::provide_active_scene() {
    if (!GetActiveSceneHandle()->empty()) return;
    x::array<Handle>& list = lists_[scenes];
    if (list.empty()) AddScene(x::iconnector<Scene>::owning(new Scene));
    SetActive(scenes, list[0]);
    // The first slot was empty: a scene of its own for the active handle alone.
    if (GetActiveSceneHandle()->empty()) active_scene_ = x::iconnector<Scene>::owning(new Scene);
}

// --- path resolution ---

StringList Kernel::BitmapPathCandidates(const x::string& name) {
    StringList candidates;
    const std::string_view n = view_of(name);
    const std::string directory(view_of(GetSceneDirectory()));
    const std::size_t separator = n.find_last_of("/\\");
    const bool has_separator = separator != std::string_view::npos;
    const std::string_view leaf = has_separator ? n.substr(separator + 1) : std::string_view();

    // A name that starts at the root is not looked for below the scene.
    if (separator != 0) {
        candidates.push_back(text_of(directory + std::string(n)));
        if (has_separator) candidates.push_back(text_of(directory + std::string(leaf)));
    }
    candidates.push_back(name);
    if (has_separator) candidates.push_back(text_of(leaf));

    // Re-mapping: skip the leading components the name shares with the directory
    // the scene recorded, then climb from the scene directory once for each of the
    // recorded directory's components left.
    const std::string_view recorded = view_of(GetRecordedSceneDirectory());
    if (!recorded.empty() && !n.empty()) {
        std::size_t p = 0;
        for (;;) {
            std::size_t a = recorded.find_first_of("/\\", p), b = n.find_first_of("/\\", p);
            if (a == std::string_view::npos || a != b || recorded.substr(p, a - p) != n.substr(p, b - p)) break;
            p = a + 1;
        }
        std::string remapped = directory;
        for (std::size_t i = p; i < recorded.size(); ++i)
            if (is_separator(recorded[i])) remapped += "../";
        remapped += n.substr(p);
        candidates.push_back(text_of(remapped));
    }
    return candidates;
}

x::string Kernel::ResolveBitmapPath(const x::string& name) {
    for (const x::string& candidate : BitmapPathCandidates(name))
        if (FileExists(candidate.c_str())) return candidate;
    return x::string();
}

// --- loaders ---

bool Kernel::LoadBitmap(const x::string& file, ColorPyramid& pyramid, int mipmap) {
    const bool build = mipmap == -1 ? mip_mapping_ : mipmap != 0;
    bool loaded = false;
    for (std::size_t i = 0; i < lists_[image_handlers].size() && !loaded; ++i)
        loaded = image_handler_at(i)->LoadBitmap(file, pyramid.base);
    if (!loaded) return false;
    finish_pyramid(pyramid, build);
    return true;
}

bool Kernel::LoadBitmapWithAlpha(const x::string& file, ColorPyramid& colour, AlphaPyramid& alpha, int mipmap) {
    const bool build = mipmap == -1 ? mip_mapping_ : mipmap != 0;
    bool loaded = false;
    for (std::size_t i = 0; i < lists_[image_handlers].size() && !loaded; ++i)
        loaded = image_handler_at(i)->LoadBitmapWithAlpha(file, colour.base, alpha.base);
    if (!loaded) return false;
    finish_pyramid(colour, build);
    finish_pyramid(alpha, build);
    return true;
}

bool Kernel::LoadHighDynamicRangeImage(const x::string& file, x::float_bitmap& bitmap) {
    bool loaded = false;
    for (std::size_t i = 0; i < lists_[image_handlers].size() && !loaded; ++i)
        loaded = image_handler_at(i)->LoadHdrImage(file, bitmap);
    if (!loaded) return false;
    double sum[3] = {0, 0, 0};
    x::rgbf maximum;  // starts at 0: an image of negative values reports 0
    for (std::uint32_t y = 0; bitmap.has_pixels() && y < bitmap.rows(); ++y)
        for (std::uint32_t x = 0; x < bitmap.columns(); ++x) {
            const x::rgbf& p = bitmap.at(x, y);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
            maximum.r = std::max(maximum.r, p.r);
            maximum.g = std::max(maximum.g, p.g);
            maximum.b = std::max(maximum.b, p.b);
        }
    const std::size_t n = bitmap.has_pixels() ? bitmap.pixel_count() : 0;
    bitmap.average = n ? x::rgbf{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)} : x::rgbf{};
    bitmap.maximum = maximum;
    return true;
}

bool Kernel::IsHighDynamicRangeFile(const x::string& file) const {
    const x::array<Handle>& list = lists_[image_handlers];
    for (std::size_t i = 0; i < list.size(); ++i) {
        // An empty slot is answered by the default handler, without filling it.
        auto* handler = dynamic_cast<ImageHandler*>(list[i].get());
        if ((handler ? handler : x::default_instance<ImageHandler>::get())->IsHdrFile(file)) return true;
    }
    return false;
}

// --- the cache ---

Kernel::BitmapRecord Kernel::RetrieveBitmap(const x::string& name, int mipmap) {
    BitmapRecord record;
    provide_active_scene();
    // Held for the call: a handler may change the kernel while it loads.
    x::iconnector<Scene> holder = active_scene_;
    Scene* scene = scene_of(holder.block());
    if (!scene) return record;

    x::string path = ResolveBitmapPath(name);
    if (path.empty()) path = name;

    x::array<BitmapInfo>& list = scene->bitmaps;
    const BitmapInfo* found = nullptr;
    for (const BitmapInfo& entry : list)
        if (entry.name == name) {
            found = &entry;
            break;
        }

    if (!found) {
        // A file that nothing reads is remembered all the same, with no images.
        BitmapInfo entry;
        entry.name = name;
        entry.path = path;
        if (IsHighDynamicRangeFile(path)) {
            std::unique_ptr<x::float_bitmap> bitmap(new x::float_bitmap);
            if (LoadHighDynamicRangeImage(path, *bitmap))
                entry.float_bitmap = x::iconnector<x::float_bitmap>::owning(bitmap.release());
        } else {
            std::unique_ptr<ColorPyramid> colour(new ColorPyramid);
            std::unique_ptr<AlphaPyramid> alpha(new AlphaPyramid);
            if (LoadBitmapWithAlpha(path, *colour, *alpha, mipmap)) {
                if (pixels_present(*colour)) entry.color = x::iconnector<ColorPyramid>::owning(colour.release());
                if (pixels_present(*alpha)) entry.alpha = x::iconnector<AlphaPyramid>::owning(alpha.release());
            }
        }
        list.push_back(entry);
        found = &list.back();
    }
    record.color = found->color;
    record.alpha = found->alpha;
    record.float_bitmap = found->float_bitmap;
    return record;
}

x::string Kernel::GetMissingBitmaps() const {
    x::string text;
    const Scene* scene = scene_of(active_scene_.block());
    if (!scene) return text;
    for (const BitmapInfo& entry : scene->bitmaps)
        if (entry.IsMissing()) text = text + entry.name + "\n";
    return text;
}

unsigned Kernel::PurgeUnusedBitmaps() {
    unsigned removed = 0;
    for (Handle& slot : lists_[scenes]) {
        if (slot.empty()) slot = Handle::owning(new Scene);
        if (Scene* scene = dynamic_cast<Scene*>(slot.get())) removed += purge(scene->bitmaps);
    }
    for (Handle& slot : lists_[libraries]) {
        if (slot.empty()) slot = Handle::owning(new MaterialLibrary);
        if (auto* library = dynamic_cast<MaterialLibrary*>(slot.get())) removed += purge(library->bitmaps);
    }
    return removed;
}

void Kernel::CollectLibraryBitmaps(x::array<BitmapInfo>& list) {
    for (Handle& slot : lists_[libraries]) {
        if (slot.empty()) slot = Handle::owning(new MaterialLibrary);
        auto* library = dynamic_cast<MaterialLibrary*>(slot.get());
        if (!library) continue;
        // By index and by copy: the list may be this library's own.
        const std::size_t n = library->bitmaps.size();
        for (std::size_t i = 0; i < n; ++i) {
            BitmapInfo copy = library->bitmaps[i];
            list.push_back(copy);
        }
    }
}

}  // namespace Oxel
