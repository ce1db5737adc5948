// A tracer for the rendering passes without a scene: the picture is a function of
// the continuous image position, and every traced position is counted.
#pragma once

#include "core/base/log.h"
#include "engine/render/pass_tracer.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_render {

class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        std::lock_guard<std::mutex> hold(lock_);
        text_ += text;
        return *this;
    }
    Log& write(unsigned value) override { return write(std::to_string(value).c_str()); }
    Log& write(int value) override { return write(std::to_string(value).c_str()); }
    Log& write(float value) override { return write(std::to_string(value).c_str()); }
    std::string text() {
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

private:
    std::mutex lock_;
    std::string text_;
};

// Column x, row y -> colour. Faces: the picture's colour decides, so edges of colour
// are edges of faces too.
using Picture = std::function<x::shading_color(float x, float y)>;

// A picture with a vertical edge: white left of column `edge`, black from it on.
inline Picture vertical_edge(float edge) {
    return [edge](float x, float) { return x < edge ? x::shading_color(1, 1, 1) : x::shading_color(0, 0, 0); };
}
inline Picture uniform(float v) {
    return [v](float, float) { return x::shading_color(v, v, v); };
}

class FakeTracer : public Oxel::PassTracer {
public:
    explicit FakeTracer(Picture picture) : picture_(std::move(picture)) { control.tracing = true; }

    x::shading_color TracePixelPosition(unsigned, float x, float y, Oxel::Camera&, Oxel::Environment&,
                                        Oxel::PixelTraceRecord* record) override {
        ++traced;
        if (on_trace) on_trace(x, y);
        x::shading_color c = picture_(x, y);
        if (record) record->face = c.r > 0.5f ? 1 : 2;
        return c;
    }
    x::shading_color TraceCameraRay(const x::Ray&, Oxel::Environment&, Oxel::PixelTraceRecord*, float) override {
        ++traced;
        return x::shading_color(0, 0, 0);
    }
    float ColorDifference(const x::shading_color& a, const x::shading_color& b) override {
        return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
    }
    bool ColorsDiffer(const x::shading_color& a, const x::shading_color& b) override {
        return ColorDifference(a, b) > settings.antialiasing_threshold;
    }
    x::random& Generator() override { return generator; }
    Oxel::Kernel* GetKernel() override { return nullptr; }

    std::atomic<unsigned> traced{0};
    std::function<void(float, float)> on_trace;
    x::MersenneTwisterRandom generator;

private:
    Picture picture_;
};

// A float image of the given size, every pixel from the picture at its centre.
inline x::float_image traced_image(const Picture& picture, std::uint32_t columns, std::uint32_t rows) {
    x::float_image image;
    image.resize(rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) {
            x::shading_color v = picture(float(c), float(r));
            image.at(c, r) = {v.r, v.g, v.b};
        }
    return image;
}

}  // namespace testing_render
