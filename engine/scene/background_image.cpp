/*
 * Gives a background's images and placement settings a by-name interface, in which a name that is
 * not matched makes the getter and setter answer false. Numbers and flags go through helpers that
 * turn a name into a pointer to the field, so reading and writing share one mapping. The images
 * are instead found through a bitmap list requested from the object stack: setting a file name
 * copies an entry's images into the background, and reading it back searches the list for an entry
 * holding one of them.
 */
#include "engine/scene/background_image.h"

#include "core/object/objectstack.h"

namespace Oxel {

namespace {

// Indexed by the stored projection number, so 1 reads as "Cubic"; reordering the names would
// change what stored numbers mean.
const char* const projection_names[] = {"UV", "Cubic", "Cylindrical", "Spherical"};

// The bitmap list the stack answers "Bitmap Info List" with (the kernel's active
// scene's); null without one.
x::array<BitmapInfo>* bitmap_list(ObjectStack* stack) {
    // Null covers three cases: no stack, no answer to the query, or an answer that is not a
    // pointer. The cast below relies on that last check.
    if (!stack) return nullptr;
    x::any value;
    if (!stack->GetParameterByPath(x::string("Bitmap Info List"), value, nullptr)) return nullptr;
    if (value.get_type() != x::value_type::pointer) return nullptr;
    return static_cast<x::array<BitmapInfo>*>(value.get_pointer());
}

float* real_field(BackgroundImage& b, const x::string& name) {
    if (name == "Offset X") return &b.offsetX;
    if (name == "Offset Y") return &b.offsetY;
    if (name == "Scale X") return &b.scaleX;
    if (name == "Scale Y") return &b.scaleY;
    if (name == "Rotation") return &b.rotation;
    return nullptr;
}

bool* flag_field(BackgroundImage& b, const x::string& name) {
    if (name == "Smooth") return &b.smooth;
    if (name == "Inverted") return &b.inverted;
    if (name == "Alpha Channel") return &b.alphaChannel;
    return nullptr;
}

// Also switches the alpha channel off, so a caller that wants it on must set "Alpha Channel" after
// "Filename".
void take_images(BackgroundImage& b, const BitmapInfo& entry) {
    b.color = entry.color;
    b.alpha = entry.alpha;
    b.floatBitmap = entry.float_bitmap;
    b.alphaChannel = false;
}

}  // namespace

StringList BackgroundImage::ParameterNames() {
    StringList names;
    for (const char* n : {"Filename", "Projection", "Offset X", "Offset Y", "Scale X", "Scale Y", "Rotation", "Smooth",
                          "Inverted", "Alpha Channel"})
        names.push_back(x::string(n));
    return names;
}

bool BackgroundImage::GetParameter(const x::string& name, x::any& value, ObjectStack* stack) const {
    auto& self = const_cast<BackgroundImage&>(*this);
    if (name == "Filename") {
        if (color.empty() && alpha.empty() && floatBitmap.empty()) {
            value = "[No Bitmap]";
            return true;
        }
        // Stays the answer, still with true, when there is no list or no entry matches.
        value = "[Unknown]";
        x::array<BitmapInfo>* list = bitmap_list(stack);
        if (!list) return true;
        for (BitmapInfo& entry : *list) {
            // An image is compared only if this background has one; otherwise an empty alpha here
            // could match an entry that merely lacks alpha too. One matching image is enough.
            bool same = (!alpha.empty() && entry.alpha == alpha) || (!floatBitmap.empty() && entry.float_bitmap == floatBitmap);
            if (!color.empty()) same = same || entry.color == color;
            if (!same) continue;
            // Writes into the shared list, although this method is const.
            entry.flag = 1;
            value = entry.path;
            return true;
        }
        return true;
    }
    if (name == "Projection") {
        if (projection < 0 || projection > projection_spherical) return false;
        value = projection_names[projection];
        return true;
    }
    if (float* f = real_field(self, name)) {
        value = *f;
        return true;
    }
    if (bool* b = flag_field(self, name)) {
        value = *b;
        return true;
    }
    return false;
}

bool BackgroundImage::SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) {
    if (name == "Filename") {
        const x::string& text = value.get_string();
        if (text == "[No Bitmap]") {
            color.release();
            alpha.release();
            floatBitmap.release();
            alphaChannel = false;
            return true;
        }
        x::array<BitmapInfo>* list = bitmap_list(stack);
        if (!list) return false;
        for (const BitmapInfo& entry : *list) {
            if (!(entry.name == text)) continue;
            take_images(*this, entry);
            return true;
        }
        // The stack cannot be null here, since a null one gives no list and has already returned.
        if (!stack->ExecuteCommandByPath(x::string("RetrieveBitmap ") + text, nullptr)) return false;
        // The loader may have replaced the list's storage: ask for it again.
        list = bitmap_list(stack);
        // Searches from the back, so the last of several entries with the same name wins. A null
        // list counts as size 0 and falls through to false.
        for (std::size_t i = list ? list->size() : 0; i-- > 0;) {
            if (!((*list)[i].name == text)) continue;
            take_images(*this, (*list)[i]);
            return true;
        }
        return false;
    }
    if (name == "Projection") {
        if (value.get_type() != x::value_type::string) return false;
        // An unknown name leaves the projection as it was.
        for (std::int32_t i = 0; i <= projection_spherical; ++i) {
            if (value.get_string() == projection_names[i]) {
                projection = i;
                return true;
            }
        }
        return false;
    }
    if (float* f = real_field(*this, name)) {
        *f = value.get_real();
        return true;
    }
    if (bool* b = flag_field(*this, name)) {
        *b = value.get_bool();
        return true;
    }
    return false;
}

}  // namespace Oxel
