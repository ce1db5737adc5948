// A material whose shading holds the thread that shades with it, while `holds` says
// so, until the test lets it go: a render is then surely under way when the test
// acts (a stop, a second command), whatever the machine's load. The thread `free`
// (the test's own, which may pre-evaluate or draw the material) never holds.
#pragma once

#include "core/kinds/appearance/material.h"
#include "core/shading/light/material.h"
#include "time_limits.h"

#include <atomic>
#include <functional>
#include <thread>

struct HoldingBrdf : x::material {
    std::function<bool()> holds = [] { return true; };
    std::thread::id free = std::this_thread::get_id();
    // Set once a thread holds; the test sets released to let every thread go.
    mutable std::atomic<bool> held{false};
    std::atomic<bool> released{false};

    void hold() const {
        if (released.load() || std::this_thread::get_id() == free || !holds()) return;
        held = true;
        testing_time::wait_until([&] { return released.load(); });
    }
    // A grey diffuse surface.
    std::uint32_t evaluate(const x::vec3&, x::ShadingRecord&, const x::vec3&, x::shading_color& out,
                           std::uint32_t) const override {
        hold();
        out = x::shading_color(0.5f, 0.5f, 0.5f);
        return x::lobe::diffuse;
    }
    bool can_scatter(const x::vec3&, x::ShadingRecord&, const x::vec3&, std::uint32_t) const override {
        hold();
        return true;
    }
    std::uint32_t active_lobes() const override { return x::lobe::diffuse; }
};

struct HoldingMaterial : Oxel::Material {
    HoldingBrdf brdf;
    const x::material* GetBrdf() const override { return &brdf; }
};
