// What the XML modeller's tests share: a folder per test, a log that keeps its
// text, an object of any type whose parameters are whatever is set on it, a kernel
// whose registry knows a few of them, and a comparison of two object trees.
#pragma once

#include "Modeller/XMLModeller/xml_modeller.h"
#include "core/base/file.h"
#include "core/base/log.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/system/typed_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace xml_testing {

class Folder {
public:
    Folder() {
        std::string pattern = ::testing::TempDir() + "oxel-xml-XXXXXX";
        if (::mkdtemp(&pattern[0])) path_ = pattern + "/";
    }
    ~Folder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + name, std::ios::binary) << text;
        return path_ + name;
    }
    // The names in the folder, sorted, joined by blanks.
    std::string listing() const {
        std::string command = "ls -A '" + path_ + "'", text;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        std::size_t got;
        while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        if (pipe) pclose(pipe);
        for (char& c : text)
            if (c == '\n') c = ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    Log& write(int n) override {
        text_ += std::to_string(n);
        return *this;
    }
    Log& write(unsigned n) override {
        text_ += std::to_string(n);
        return *this;
    }
    std::string take() {
        std::string t;
        t.swap(text_);
        return t;
    }
    std::string text_;
};

// An object of a given type and module name. Parameters are kept in the order they
// are first set; those whose name begins with "Refused" are refused. With `lists`
// it also has the list parameters "Points" (3D points), "Faces", "UV", "Frames" and
// "Empty" (3D points), after the others. Children of every type are kept, named
// "./Things/" + their name.
class Sample : public Oxel::Object {
    struct List {
        int kind = 0;
        x::array<x::vec2> p2;
        x::array<x::vec3> p3;
        x::array<std::uint32_t> i3;
        x::array<x::transform> t;
    };
    // Before the references below, which name entries of it.
    std::map<std::string, List> lists_;
    std::vector<std::string> list_order_;

public:
    Sample(int type, std::string module, bool lists = true) : type_(type), module_(std::move(module)) {
        if (!lists) return;
        declare_list("Points", x::value_type::point3d_list);
        declare_list("Faces", x::value_type::triangle_index_list);
        declare_list("UV", x::value_type::point2d_list);
        declare_list("Frames", x::value_type::transform_list);
        declare_list("Empty", x::value_type::point3d_list);
    }

    int GetModuleType() const override { return type_; }
    x::string GetModuleName() const override { return x::string(module_.c_str()); }

    void declare_list(const std::string& name, int kind) {
        if (!lists_[name].kind) list_order_.push_back(name);
        lists_[name].kind = kind;
    }
    x::array<x::vec3>& points3 = lists_["Points"].p3;
    x::array<std::uint32_t>& indices = lists_["Faces"].i3;
    x::array<x::vec2>& points2 = lists_["UV"].p2;
    x::array<x::transform>& frames = lists_["Frames"].t;
    std::vector<Oxel::Handle> children;
    int updates = 0;

    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        for (const std::string& n : order_) names.push_back(x::string(n.c_str()));
        for (const std::string& n : list_order_) names.push_back(x::string(n.c_str()));
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        if (List* l = list(name)) {
            value = x::any::pointer(storage(*l));
            return true;
        }
        auto v = values_.find(name.c_str());
        if (v == values_.end()) return false;
        value = v->second;
        return true;
    }
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        const std::string n = name.c_str();
        if (n.rfind("Refused", 0) == 0) return false;
        if (List* l = list(name)) {
            if (value.get_type() != x::value_type::pointer || !value.get_pointer()) return false;
            copy(*l, value.get_pointer());
            return true;
        }
        if (value.get_type() == x::value_type::pointer) return false;
        if (!values_.count(n)) order_.push_back(n);
        values_[n] = value;
        return true;
    }
    int GetParameterType(const x::string& name, Oxel::ObjectStack*) override {
        if (List* l = list(name)) return l->kind;
        auto v = values_.find(name.c_str());
        return v == values_.end() ? 0 : v->second.get_type();
    }

    unsigned GetChildCount() const override { return static_cast<unsigned>(children.size()); }
    Oxel::Handle GetChild(unsigned i) const override { return i < children.size() ? children[i] : Oxel::Handle(); }
    x::array<Oxel::Handle> GetChildren() const override {
        x::array<Oxel::Handle> list;
        for (const Oxel::Handle& h : children) list.push_back(h);
        return list;
    }
    x::string GetChildName(unsigned i) const override {
        return i < children.size() ? x::string("./Things/") + children[i]->GetName() : x::string();
    }
    bool SetChild(const x::string&, const Oxel::Handle& child, int) override {
        children.push_back(child);
        return true;
    }
    void Update() override { ++updates; }

private:
    List* list(const x::string& name) {
        auto l = lists_.find(name.c_str());
        return l != lists_.end() && l->second.kind ? &l->second : nullptr;
    }
    static void* storage(List& l) {
        switch (l.kind) {
        case x::value_type::point2d_list: return &l.p2;
        case x::value_type::point3d_list: return &l.p3;
        case x::value_type::triangle_index_list: return &l.i3;
        default: return &l.t;
        }
    }
    static void copy(List& l, const void* from) {
        switch (l.kind) {
        case x::value_type::point2d_list: l.p2 = *static_cast<const x::array<x::vec2>*>(from); break;
        case x::value_type::point3d_list: l.p3 = *static_cast<const x::array<x::vec3>*>(from); break;
        case x::value_type::triangle_index_list: l.i3 = *static_cast<const x::array<std::uint32_t>*>(from); break;
        default: l.t = *static_cast<const x::array<x::transform>*>(from); break;
        }
    }

    int type_;
    std::string module_;
    std::vector<std::string> order_;
    std::map<std::string, x::any> values_;
};

// "Sample Scene" (11, with the lists), "Sample Model" (14) and "Sample Material" (16).
inline void register_samples(Oxel::Linker& linker) {
    Oxel::ModuleRecord r;
    r.type = Oxel::type_scene;
    r.name = []() -> const char* { return "Sample Scene"; };
    r.create = []() -> Oxel::Object* { return new Sample(Oxel::type_scene, "Sample Scene"); };
    linker.RegisterModule(r);
    r.type = Oxel::type_model;
    r.name = []() -> const char* { return "Sample Model"; };
    r.create = []() -> Oxel::Object* { return new Sample(Oxel::type_model, "Sample Model", false); };
    linker.RegisterModule(r);
    r.type = Oxel::type_material;
    r.name = []() -> const char* { return "Sample Material"; };
    r.create = []() -> Oxel::Object* { return new Sample(Oxel::type_material, "Sample Material", false); };
    linker.RegisterModule(r);
}

inline Sample* sample(const Oxel::Handle& h) { return dynamic_cast<Sample*>(h.get()); }

// A kernel with the samples registered and a recording log, given to the XML
// modeller for the length of a test.
class XmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = new RecordingLog;
        x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        register_samples(*linker);
        kernel_ = std::make_unique<Oxel::Kernel>(linker, x::iconnector<x::Log>::owning(log_));
        Oxel::CXMLModeller::SetModuleKernel(kernel_.get());
    }
    void TearDown() override { Oxel::CXMLModeller::SetModuleKernel(nullptr); }

    // Loads the text from a file of the given name into a new object of the type.
    bool load_text(const std::string& text, Oxel::Handle& target, const std::string& name = "scene.xml") {
        if (target.empty()) target = Oxel::Handle::owning(new Sample(Oxel::type_scene, "Sample Scene"));
        return modeller_.Load(x::string(folder_.write(name, text).c_str()), target);
    }

    Folder folder_;
    RecordingLog* log_ = nullptr;
    std::unique_ptr<Oxel::Kernel> kernel_;
    Oxel::CXMLModeller modeller_;
};

// A parameter value as text for comparisons: the typed value text, or the list's
// numbers.
inline std::string value_text(Oxel::Object& o, const x::string& name, const x::any& v) {
    if (v.get_type() == x::value_type::pointer) {
        std::ostringstream s;
        const void* p = v.get_pointer();
        s << "list " << o.GetParameterType(name, nullptr) << ":";
        if (!p) return s.str();
        switch (o.GetParameterType(name, nullptr)) {
        case x::value_type::point2d_list:
            for (const x::vec2& e : *static_cast<const x::array<x::vec2>*>(p)) s << ' ' << e.x << ' ' << e.y;
            break;
        case x::value_type::point3d_list:
            for (const x::vec3& e : *static_cast<const x::array<x::vec3>*>(p)) s << ' ' << e.x << ' ' << e.y << ' ' << e.z;
            break;
        case x::value_type::triangle_index_list:
            for (std::uint32_t e : *static_cast<const x::array<std::uint32_t>*>(p)) s << ' ' << e;
            break;
        case x::value_type::transform_list:
            for (const x::transform& e : *static_cast<const x::array<x::transform>*>(p)) s << ' ' << e.to_string().c_str();
            break;
        default: break;
        }
        return s.str();
    }
    x::string type, text;
    if (!Oxel::FormatTypedValue(v, type, text)) return "?";
    return std::string(type.c_str()) + ":" + text.c_str();
}

// Every object of the tree, one line each: its path, module name and type, then
// its parameters, one line each.
inline void describe(Oxel::Object& o, const std::string& path, Oxel::ObjectStack* stack, std::string& out) {
    out += path + " [" + o.GetModuleName().c_str() + "/" + std::to_string(o.GetModuleType()) + "] " +
           o.GetName().c_str() + "\n";
    for (const x::string& name : o.GetParameterNames(stack)) {
        x::any v;
        if (!o.GetParameter(name, v, stack)) continue;
        out += "  " + std::string(name.c_str()) + " = " + value_text(o, name, v) + "\n";
    }
    const x::array<Oxel::Handle> children = o.GetChildren();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (!children[i].empty())
            describe(*children[i], path + "/" + o.GetChildName(static_cast<unsigned>(i)).c_str(), stack, out);
}

// An engine as the program starts one, without an initialisation script: the
// built-in modules registered and given the kernel, the default modules installed.
struct Engine {
    Engine() : log(new RecordingLog) {
        linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        kernel = std::make_unique<Oxel::Kernel>(linker, x::iconnector<x::Log>::owning(log));
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*linker, quiet);
        linker->SetKernel(kernel.get());
        kernel->SetDefaultModules();
    }
    // The modules keep the kernel they were given: they are told it goes.
    ~Engine() { linker->SetKernel(nullptr); }
    // The active scene's tree as text.
    std::string scene() {
        std::string text;
        Oxel::Handle s = kernel->GetActive(Oxel::Kernel::scenes);
        if (s.empty()) return "(no scene)";
        Oxel::ObjectStack stack(kernel.get());
        describe(*s, "scene", &stack, text);
        return text;
    }
    // The render lists as text: their modules and which is active.
    std::string render_settings() {
        using K = Oxel::Kernel;
        std::string text;
        Oxel::ObjectStack stack(kernel.get());
        for (K::List l : {K::ray_tracers, K::irradiance_estimators, K::direct_light_estimators, K::environments,
                          K::filters}) {
            x::any active;
            kernel->GetParameter(K::ListPrefix(l) + "Active", active, &stack);
            text += std::string(K::ListWord(l)) + " active " + active.get_string().c_str() + "\n";
            for (const Oxel::Handle& h : kernel->GetList(l))
                if (!h.empty()) describe(*h, K::ListWord(l), &stack, text);
        }
        return text;
    }
    RecordingLog* log;
    x::iconnector<Oxel::Linker> linker;
    std::unique_ptr<Oxel::Kernel> kernel;
};

}  // namespace xml_testing
