// Loading and saving through the modellers. The kernel never reads or writes a
// file itself: it finds the modeller, prepares what the file's root object will be
// read into, and fits the result in afterwards. Every attempt that fails puts the
// kernel back as it was, so the next modeller starts from the same state and a
// file that no modeller reads leaves the scene, the lists, the render settings
// and the libraries untouched.
#include "engine/kernel/kernel.h"

#include "core/base/file.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/rendersettings.h"
#include "engine/scene/scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

namespace Oxel {

// On failure the index is that of the first modeller that took the file for one of
// its own and could not read it, -1 when none did: a damaged file of a known kind
// is told apart from a file of no known kind.
bool Kernel::Load(const x::string& file, int* index) {
    if (index) *index = -1;
    int claimed = -1;
    SetSceneDirectory(DirectoryPart(file));
    SetRecordedSceneDirectory(x::string());
    for (std::size_t i = 0; i < lists_[modellers].size(); ++i) {
        // Held here, so that a kernel file that rewrites the list cannot free the
        // modeller while it reads.
        Handle entry = lists_[modellers][i];
        SetActive(modellers, entry);
        // An empty slot reads as the default modeller, which reads nothing.
        Modeller* modeller = HeldOnly<Modeller>(entry);
        if (!modeller || !modeller->CanLoad(file)) continue;
        if (claimed < 0) claimed = static_cast<int>(i);
        bool loaded = false;
        switch (modeller->PeekType(file)) {
        case root_scene: loaded = load_scene(*modeller, file); break;
        case root_kernel: loaded = load_kernel(*modeller, file); break;
        case root_render_settings: loaded = load_render_settings(*modeller, file); break;
        case root_material_library: loaded = load_library(*modeller, file); break;
        default: break;
        }
        if (!loaded) continue;
        if (index) *index = static_cast<int>(i);
        return true;
    }
    if (index) *index = claimed;
    return false;
}

bool Kernel::load_scene(Modeller& modeller, const x::string& file) {
    x::iconnector<Scene> previous = active_scene_;
    x::iconnector<Scene> scene = x::iconnector<Scene>::owning(new Scene);
    // Active while it is read, so that the bitmaps its textures ask for are
    // cached in it.
    SetActiveScene(scene);
    if (!modeller.Load(file, scene)) {
        SetActiveScene(previous);
        return false;
    }
    x::array<Handle>& list = lists_[scenes];
    long replaced = -1;
    for (std::size_t i = 0; i < list.size() && !previous.empty(); ++i) {
        if (list[i].block() != previous.block()) continue;
        replaced = static_cast<long>(i);
        break;
    }
    if (replaced >= 0) {
        RemoveScene(static_cast<unsigned>(replaced));
        AddScene(scene);
        SetActiveScene(scene);
    } else {
        AddScene(scene);
        bool listed = false;
        for (const Handle& h : list) listed = listed || h.block() == active_scene_.block();
        if (!listed) SetActiveScene(scene);
    }
    CollectLibraryBitmaps(scene->bitmaps);
    return true;
}

bool Kernel::load_kernel(Modeller& modeller, const x::string& file) {
    Kernel snapshot(*this);
    for (List l : {ray_tracers, irradiance_estimators, direct_light_estimators, environments, filters, scenes}) {
        lists_[l] = x::array<Handle>();
        SetActive(l, Handle());
    }
    if (!modeller.Load(file, Handle::referring(this))) {
        *this = snapshot;
        return false;
    }
    // A kernel file never changes how files, images and libraries are handled.
    for (List l : {modellers, image_handlers, interfaces, libraries}) {
        lists_[l] = snapshot.lists_[l];
        SetActive(l, snapshot.GetActive(l));
    }
    x::iconnector<Scene>* active = GetActiveSceneHandle();
    if (!active->empty()) CollectLibraryBitmaps((*active)->bitmaps);
    return true;
}

bool Kernel::load_render_settings(Modeller& modeller, const x::string& file) {
    x::iconnector<RenderSettings> settings = x::iconnector<RenderSettings>::owning(new RenderSettings(linker_));
    if (!modeller.Load(file, settings)) return false;
    // Only the render modules are taken; global settings in the file are not.
    SetRenderSettings(*settings);
    return true;
}

bool Kernel::load_library(Modeller& modeller, const x::string& file) {
    x::iconnector<Scene> previous_scene = active_scene_;
    x::array<Handle> previous_scenes = lists_[scenes];
    x::iconnector<MaterialLibrary> previous_library = active_library_;
    Scene* before = previous_scene.empty() ? nullptr : previous_scene.get();
    // The scene's cache collects the library's bitmaps while it loads; its own
    // entries wait aside.
    x::array<BitmapInfo> own_bitmaps;
    if (before) std::swap(own_bitmaps, before->bitmaps);

    x::iconnector<MaterialLibrary> library = x::iconnector<MaterialLibrary>::owning(new MaterialLibrary);
    SetActiveMaterialLibrary(library);
    if (!modeller.Load(file, library)) {
        active_library_ = previous_library;
        if (before) before->bitmaps = std::move(own_bitmaps);
        // A scene made on the way to cache a bitmap goes again with the attempt.
        lists_[scenes] = previous_scenes;
        active_scene_ = previous_scene;
        return false;
    }
    lists_[libraries].push_back(library);
    if (!active_scene_.empty()) std::swap(active_scene_->bitmaps, library->bitmaps);
    if (before) {
        before->bitmaps = std::move(own_bitmaps);
        const x::array<BitmapInfo>& collected = library->bitmaps;
        before->bitmaps.insert_range(before->bitmaps.size(), collected.size(), collected.data(), -1);
    } else {
        // No scene was active: a scene that caching a bitmap made stays listed, but
        // does not become the active one.
        GetActiveSceneHandle()->release();
    }
    return true;
}

namespace {

// An existing file that may not be written: no write permission for anyone, or none
// for this process.
bool read_only_file(const x::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::access(file.c_str(), W_OK) != 0;
}

// Whether two files hold the same bytes (the same file among them); false when
// either cannot be read.
bool same_contents(const char* a, const char* b) {
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (sa.st_size != sb.st_size) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    char ba[65536], bb[65536];
    while (fa && fb) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

}  // namespace

bool Kernel::Save(const x::string& file, unsigned mode, int* index) {
    if (mode > save_render_settings) return false;
    // Libraries are saved on their own: the kernel is written without them, and
    // they are back in place whatever the modeller does.
    struct LibrariesAside {
        explicit LibrariesAside(Kernel& k) : kernel(k) { exchange(); }
        ~LibrariesAside() { exchange(); }
        void exchange() {
            std::swap(list, kernel.lists_[libraries]);
            active.swap(kernel.active_library_);
        }
        Kernel& kernel;
        x::array<Handle> list;
        x::iconnector<MaterialLibrary> active;
    } aside(*this);

    for (std::size_t i = 0; i < lists_[modellers].size(); ++i) {
        Handle entry = lists_[modellers][i];
        Modeller* modeller = HeldOnly<Modeller>(entry);
        if (!modeller || !modeller->CanSave(file)) continue;
        if (index) *index = static_cast<int>(i);
        // Writers put a finished file in place of the old one by renaming, which
        // the old file's own permissions do not stop: a file its owner made
        // read-only is refused here.
        if (read_only_file(file)) {
            GetLog().write("Error: Can not write \"").write(file.c_str()).write("\": ").write(std::strerror(EACCES)).write("\n");
            return false;
        }
        if (mode == save_render_settings) return modeller->Save(file, GetRenderSettings());
        x::iconnector<Scene> scene = *GetActiveSceneHandle();
        if (mode == save_kernel) return modeller->Save(file, Handle::referring(this));
        return modeller->Save(file, scene);
    }
    return false;
}

namespace {

// A module's copy for a save beside a render; a module that makes none is referred
// to in place.
Handle copy_for_saving(const Handle& module) {
    if (module.empty()) return Handle();
    Handle copy = module->Clone();
    return copy.empty() ? Handle::referring(module.get()) : copy;
}

// A new scene on the scene's objects, without the entries holding `left_out`.
Handle scene_for_saving(const Handle& entry, const Object* left_out) {
    auto* scene = dynamic_cast<Scene*>(entry.get());
    if (!scene) return copy_for_saving(entry);
    auto kept = [left_out](const Handle& h) { return !left_out || h.empty() || h.get() != left_out; };
    auto copy = x::iconnector<Scene>::owning(new Scene);
    copy->SetName(*scene->GetNameRefConst());
    copy->globalSettings = scene->globalSettings;
    copy->bitmaps = scene->bitmaps;
    for (unsigned list = 0; list < Scene::list_count; ++list) {
        const Scene::ListInfo& info = Scene::Info(list);
        for (const Handle& h : scene->*info.entries)
            if (kept(h)) (copy.get()->*info.entries).push_back(h);
        if (kept(scene->*info.active)) copy.get()->*info.active = scene->*info.active;
    }
    return copy;
}

}  // namespace

Kernel Kernel::CopyForSaving(const Object* left_out) const {
    Kernel copy(*this);
    for (int l = 0; l < list_count; ++l) {
        const List list = static_cast<List>(l);
        if (list == modellers || list == libraries) continue;
        const x::array<Handle>& from = lists_[list];
        x::array<Handle>& to = copy.lists_[list];
        const x::connector_block* active = active_block(list);
        Handle copied_active;
        for (std::size_t i = 0; i < from.size(); ++i) {
            to[i] = list == scenes ? scene_for_saving(from[i], left_out) : copy_for_saving(from[i]);
            if (active && copied_active.empty() && from[i].block() == active) copied_active = to[i];
        }
        // An active module outside its list.
        if (active && copied_active.empty()) {
            const Handle module = GetActive(list);
            copied_active = list == scenes ? scene_for_saving(module, left_out) : copy_for_saving(module);
        }
        copy.activate(list, copied_active);
    }
    return copy;
}

namespace {

// The text after the last "/" or "\".
x::string file_part(const x::string& path) {
    std::string_view p = path.view();
    std::size_t cut = p.find_last_of("/\\");
    if (cut == std::string_view::npos) return path;
    return x::string(p.data() + cut + 1, static_cast<long>(p.size() - cut - 1));
}

}  // namespace

bool Kernel::SaveWithBitmaps(const x::string& file, bool create_directory, x::string* failed, int* index,
                             Kernel* content) {
    x::string directory = DirectoryPart(file);
    if (create_directory && !directory.empty()) MakeDirectory(directory.c_str());
    // The writer marks every bitmap it names while it writes the textures. The scene
    // is read in place: a render may be counting its references meanwhile.
    Scene* scene = GetActiveSceneHandle()->get_or_create();
    for (BitmapInfo& b : scene->bitmaps) b.flag = 0;
    if (!(content ? content : this)->Save(file, save_kernel, index)) return false;
    for (const BitmapInfo& b : scene->bitmaps) {
        if (!b.flag) continue;
        x::string target = directory + file_part(b.name);
        bool copied = false;
        if (FileExists(target.c_str())) {
            // Left alone; another picture under the bitmap's name is no copy of it.
            // A source that cannot be read cannot tell, and counts as copied.
            copied = !FileExists(b.path.c_str()) || same_contents(b.path.c_str(), target.c_str());
        } else {
            copied = CopyFile(b.path.c_str(), target.c_str(), false);
        }
        if (!copied && failed) *failed = *failed + b.name + "\n";
    }
    return true;
}

}  // namespace Oxel
