// What the material editor's window tests share: models with a named "Whitted
// Material", the main window with the kernel's tracer replaced by one that holds
// every render until it is told to stop (so each edit surely meets a running
// worker), and small accessors of the editor's rows.
#pragma once

#include "Interface/common/language.h"
#include "Interface/materials/editor/material_editor.h"
#include "core/kinds/appearance/material.h"
#include "engine/scene/scene.h"
#include "gui_main_window.h"
#include "holding_tracer.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Oxel::Handle;
using ModelList = x::array<x::iconnector<Oxel::Model>>;

inline x::iconnector<Oxel::Model> model_with(const Handle& material) {
    auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    m->material = material;
    return m;
}

inline Handle named_whitted(const char* name, float shininess) {
    Handle m = new_module("Whitted Material", Oxel::type_material);
    m->SetName(x::string(name));
    EXPECT_TRUE(m->SetParameterByPath(x::string("Shininess"), x::any(shininess), nullptr));
    return m;
}

// Closes the editor as the close box, Escape or Close Editor does, answering No
// when it asks about edits not applied (they are dropped).
inline long close_dropping(dMaterialEditor& d, FX::FXObject* sender = nullptr,
                           FX::FXSelector selector = FXSEL(FX::SEL_CLOSE, 0)) {
    BoxAnswerer drop([](const std::string&) -> FX::FXSelector { return FX::FXMessageBox::ID_CLICKED_NO; });
    return d.handle(sender ? sender : &d, selector, nullptr);
}

// The main window with the kernel's tracer replaced by a holding one, and an editor
// on the models once they are given.
struct EditorFixture {
    EditorFixture() {
        InitLanguageTable(nullptr);
        saved_tracer = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
        GlobalKernel.SetActive(Oxel::Kernel::ray_tracers, Handle::owning(tracer));
        show_scene(f.window, scene);
    }
    ~EditorFixture() {
        // Edits left unapplied are dropped.
        if (editor) close_dropping(*editor);
        delete editor;
        tracer->letGo = true;
        GlobalKernel.SetActive(Oxel::Kernel::ray_tracers, saved_tracer);
    }
    dMaterialEditor& open(const ModelList& models, int index = 0) {
        editor = new dMaterialEditor(f.window, nullptr, dMaterialEditor::material_mode, f.window);
        editor->SetModels(models, index);
        editor->create();
        return *editor;
    }
    // On one model with a Whitted material named "Red".
    dMaterialEditor& open_on_whitted() {
        ModelList models;
        models.push_back(model_with(named_whitted("Red", 10.0f)));
        return open(models);
    }
    MainWindowFixture f;
    HoldingTracer* tracer = new HoldingTracer;
    Handle saved_tracer;
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    dMaterialEditor* editor = nullptr;
};

inline float real_of(const Handle& object, const char* path) {
    x::any v;
    EXPECT_TRUE(object->GetParameterByPath(x::string(path), v, nullptr)) << path;
    return v.get_real();
}

inline std::string name_of(const Handle& h) { return h.empty() ? "<empty>" : h->GetModuleName().c_str(); }

inline long send(dMaterialEditor& d, FX::FXObject* sender, FX::FXSelector type, FX::FXSelector id) {
    return d.handle(sender, FXSEL(type, id), nullptr);
}

inline ParameterRow* row_named(dMaterialEditor& d, int page, const char* name) {
    for (std::size_t i = 0; i < d.rows[page].size(); ++i)
        if (d.rows[page][i].name == x::string(name)) return &d.rows[page][i];
    return nullptr;
}

}  // namespace
