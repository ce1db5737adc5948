// A kernel whose active scene holds one ball, with the environments and instances
// hooked to it: what the environment tests build their scenes on.
#pragma once

#include "core/base/xstring.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "module_engine.h"

#include <gtest/gtest.h>

// GoogleTest builds a new fixture for each test, so each gets its own kernel, log and scene. SetUp
// hands the kernel to the module hooks before it fills the scene, and TearDown hands them null.
// The free helpers turn a module record into an owned handle.
Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CSurfaceInstanceRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();
Oxel::ModuleRecord COctreeEnvironmentRecord();

namespace environment_scene {

inline Oxel::Handle module(Oxel::ModuleRecord (*record)()) { return Oxel::Handle::owning(record().create()); }

inline Oxel::Handle sphere(float radius) {
    Oxel::Handle s = module(CSphereRecord);
    s->SetParameter(x::string("Radius"), x::any(radius), nullptr);
    return s;
}

struct Fixture : ::testing::Test {
    // Must stay declared before kernel: members initialise in declaration order, and the kernel's
    // initialiser takes this pointer into an owning connector, so the fixture itself doesn't
    // delete it.
    testing_modules::TextLog* log = new testing_modules::TextLog;
    Oxel::Kernel kernel{x::iconnector<Oxel::Linker>::owning(new Oxel::Linker), x::iconnector<x::Log>::owning(log)};
    void SetUp() override {
        CRawEnvironmentRecord().kernel_hook(&kernel);
        COctreeEnvironmentRecord().kernel_hook(&kernel);
        CSurfaceInstanceRecord().kernel_hook(&kernel);
        auto* scene = new Oxel::Scene;
        *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
        Oxel::Handle ball = sphere(0.7f);
        ball->SetName(x::string("Ball"));
        scene->surfaceInstances.push_back(ball);
    }
    void TearDown() override {
        // The kernel member outlives TearDown but dies with the fixture, so the hooks get null
        // while it still exists.
        CRawEnvironmentRecord().kernel_hook(nullptr);
        COctreeEnvironmentRecord().kernel_hook(nullptr);
        CSurfaceInstanceRecord().kernel_hook(nullptr);
    }
};

}  // namespace environment_scene
