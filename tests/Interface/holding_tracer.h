// A ray tracer for tests of the material preview's worker: it sizes the image, then
// holds the render until it is asked to stop (unless it ignores that) or the test
// lets it go, so a test can act while a render is surely under way.
#pragma once

#include "core/image/image.h"
#include "core/kinds/render/ray_tracer.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

struct HoldingTracer : Oxel::RayTracer {
    bool ignoresStop = false;
    bool throws = false;
    bool answer = true;
    std::atomic<bool> stopAsked{false}, letGo{false};
    // Renders begun so far.
    std::atomic<int> renders{0};
    // Runs on the worker as each render ends, while the editor still waits for it.
    std::function<void()> atEnd;
    bool Render(x::float_image& image) override {
        // A stop meant for an earlier render is spent: the worker's stop repeats its
        // request until the render it waits for has ended.
        stopAsked = false;
        renders.fetch_add(1);
        if (throws) throw std::runtime_error("tracer fault");
        image.resize(2, 2);
        image.set_shown_picture(true);
        while (!letGo.load() && !(stopAsked.load() && !ignoresStop)) std::this_thread::yield();
        if (atEnd) atEnd();
        return answer;
    }
    bool ExecuteCommandByPath(const x::string& command, Oxel::ObjectStack*) override {
        if (!(command == x::string("Stop Tracing"))) return false;
        stopAsked = true;
        return true;
    }
};
