// A modeller for the kernel's file tests, and a folder to keep its files in.
//
// The modeller reads and writes files whose name ends with its extension. A file
// holds the root type code on its first line, then one directive a line, applied to
// the object being loaded in order:
//   model NAME [X]   a model whose frame's origin has x = X ("-" for no name)
//   light NAME [X]   a light, likewise
//   camera NAME [X]  a plain camera, likewise
//   scene NAME       a scene appended to a kernel
//   tracer NAME      a ray tracer appended to a kernel or render settings
//   modeller NAME    a modeller appended to a kernel
//   entry NAME       an entry of a material library
//   name NAME        the object's instance name
//   cache NAME       what the bitmap cache does for a texture: a bitmap entry in the
//                    kernel's active scene, a new scene made active first when none is
//   fail             stop and answer false
#pragma once

#include "core/kinds/render/camera.h"
#include "core/kinds/all.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace testing_files {

// A folder of its own for each test, removed afterwards.
class Folder {
public:
    Folder() {
        std::string pattern = ::testing::TempDir() + "oxel-kernel-XXXXXX";
        if (::mkdtemp(&pattern[0])) path_ = pattern + "/";
    }
    ~Folder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + name; }
    // Writes a file and answers its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + name) << text;
        return path_ + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Base>
class NamedModule : public Base {
public:
    explicit NamedModule(std::string name) : name_(std::move(name)) {}
    x::string GetModuleName() const override { return x::string(name_.c_str()); }

private:
    std::string name_;
};

inline Oxel::Handle named(Oxel::Object* object, const std::string& name) {
    Oxel::Handle h = Oxel::Handle::owning(object);
    if (name != "-") h->SetName(x::string(name.c_str()));
    return h;
}

inline x::transform at_x(float x) {
    x::transform t;
    t.origin = {x, 0, 0};
    return t;
}

class TestModeller : public Oxel::Modeller {
public:
    TestModeller(std::string name, std::string extension, Oxel::Kernel* kernel = nullptr)
        : name_(std::move(name)), extension_(std::move(extension)), kernel_(kernel) {}

    x::string GetModuleName() const override { return x::string(name_.c_str()); }

    bool CanLoad(const x::string& file) override { return matches(file); }
    bool CanSave(const x::string& file) override {
        ++save_asked;
        return matches(file);
    }
    int PeekType(const x::string& file) override {
        std::ifstream in(file.c_str());
        int type = -1;
        in >> type;
        return type;
    }

    bool Load(const x::string& file, const Oxel::Handle& target) override {
        ++loads;
        std::ifstream in(file.c_str());
        std::string line;
        std::getline(in, line);  // the root type
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word, name;
            float x = 0;
            words >> word >> name >> x;
            if (word == "fail") return false;
            if (!apply(word, name, x, target)) return false;
        }
        return load_result;
    }

    bool Save(const x::string& file, const Oxel::Handle& object) override {
        ++saves;
        saved_type = object->GetModuleType();
        saved_name = object->GetName().c_str();
        if (auto* kernel = dynamic_cast<Oxel::Kernel*>(object.get())) {
            libraries_while_saving = kernel->GetList(Oxel::Kernel::libraries).size();
            // The writer names the bitmaps of the textures it writes.
            Oxel::Handle scene = kernel->GetActive(Oxel::Kernel::scenes);
            if (auto* s = dynamic_cast<Oxel::Scene*>(scene.get()))
                for (Oxel::BitmapInfo& b : s->bitmaps)
                    if (used.count(b.name.c_str())) b.flag = 1;
        }
        if (!save_result) return false;
        std::ofstream(file.c_str()) << saved_type << "\n";
        return true;
    }

    bool load_result = true;  // false: fails after reading the whole file
    bool save_result = true;
    std::set<std::string> used;
    int loads = 0, saves = 0, save_asked = 0;
    int saved_type = -1;
    std::string saved_name;
    std::size_t libraries_while_saving = 0;

private:
    bool matches(const x::string& file) const {
        std::string f = file.c_str();
        std::size_t n = extension_.size();
        return f.size() >= n && f.compare(f.size() - n, n, extension_) == 0;
    }

    bool apply(const std::string& word, const std::string& name, float x, const Oxel::Handle& target) {
        Oxel::Object& o = *target;
        if (word == "model") {
            Oxel::Handle h = named(new Oxel::Model, name);
            static_cast<Oxel::Model*>(h.get())->frame = at_x(x);
            return o.SetChild(x::string("./Models/"), h, 28);
        }
        if (word == "light") {
            Oxel::Handle h = named(new Oxel::Light, name);
            static_cast<Oxel::Light*>(h.get())->frame = at_x(x);
            return o.SetChild(x::string("./Lights/"), h, 28);
        }
        if (word == "camera") {
            Oxel::Handle h = named(new Oxel::Camera, name);
            static_cast<Oxel::Camera*>(h.get())->GetFrame() = at_x(x);
            return o.SetChild(x::string("./Cameras/"), h, 28);
        }
        if (word == "scene") return o.SetChild(x::string("./Scenes/"), named(new Oxel::Scene, name), 28);
        if (word == "tracer")
            return o.SetChild(x::string("./Ray Tracers/"), named(new NamedModule<Oxel::RayTracer>(name), "-"), 28);
        if (word == "modeller")
            return o.SetChild(x::string("./Modellers/"), named(new TestModeller(name, ".none"), "-"), 28);
        if (word == "entry") return o.SetChild(x::string(""), named(new Oxel::Material, name), 28);
        if (word == "name") {
            o.SetName(x::string(name.c_str()));
            return true;
        }
        if (word == "cache" && kernel_) {
            if (kernel_->GetActive(Oxel::Kernel::scenes).empty())
                kernel_->AddScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
            Oxel::BitmapInfo entry;
            entry.name = name.c_str();
            static_cast<Oxel::Scene*>(kernel_->GetActive(Oxel::Kernel::scenes).get())->bitmaps.push_back(entry);
            return true;
        }
        return false;
    }

    std::string name_;
    std::string extension_;
    Oxel::Kernel* kernel_;
};

// Adds a test modeller to a kernel's list and answers it.
inline TestModeller* add_modeller(Oxel::Kernel& kernel, const std::string& name, const std::string& extension) {
    auto* modeller = new TestModeller(name, extension, &kernel);
    kernel.SetChild(x::string("./Modellers/"), Oxel::Handle::owning(modeller), 28);
    return modeller;
}

inline Oxel::Scene* scene_of(const Oxel::Handle& h) { return dynamic_cast<Oxel::Scene*>(h.get()); }

inline Oxel::Scene* active_scene(const Oxel::Kernel& k) { return scene_of(k.GetActive(Oxel::Kernel::scenes)); }

// The names of a list's entries, joined by blanks ("-" for an empty slot).
inline std::string names(const x::array<Oxel::Handle>& list) {
    std::string text;
    for (const Oxel::Handle& h : list) {
        if (!text.empty()) text += ' ';
        text += h.empty() ? std::string("-") : std::string(h->GetName().c_str());
    }
    return text;
}

}  // namespace testing_files
