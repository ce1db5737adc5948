// A tracer for the rendering passes without a scene: the picture is a function of
// the continuous image position, and every traced position is counted.
#pragma once

#include "core/base/log.h"
#include "engine/render/pass_tracer.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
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
    x::shading_color TraceCameraRay(const x::Ray& ray, Oxel::Environment&, Oxel::PixelTraceRecord*, float) override {
        ++traced;
        return camera_ray ? camera_ray(ray) : x::shading_color(0, 0, 0);
    }
    float ColorDifference(const x::shading_color& a, const x::shading_color& b) override {
        return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
    }
    bool ColorsDiffer(const x::shading_color& a, const x::shading_color& b) override {
        return ColorDifference(a, b) > settings.antialiasing_threshold;
    }
    x::random& Generator() override { return generator; }
    x::Log& PassLog() override { return log ? *log : silent; }
    bool SaveRunningImage(const x::string& file, const x::float_image&) override {
        saved.push_back(file.c_str());
        return true;
    }
    bool BeginRender() override { return true; }
    bool EndRender() override {
        ++ended;
        return true;
    }
    Oxel::Camera& PassCamera() override { return camera; }
    Oxel::Environment& PassEnvironment() override { return environment; }
    void ApplyPrecomputationSettings() override {
        ++precomputing;
        ++precomputations;
    }
    void RestorePrecomputationSettings() override { --precomputing; }
    void BeginTile(std::uint32_t x0, std::uint32_t y0, int) override {
        std::lock_guard<std::mutex> hold(events_lock);
        events.push_back("B" + std::to_string(x0) + "," + std::to_string(y0));
    }
    void EndTile() override {
        std::lock_guard<std::mutex> hold(events_lock);
        events.push_back("E");
    }
    void EndTilePhase() override {
        std::lock_guard<std::mutex> hold(events_lock);
        events.push_back("P");
    }

    const Picture& picture() const { return picture_; }

    std::atomic<unsigned> traced{0};
    // Called before each traced position (may throw).
    std::function<void(float, float)> on_trace;
    std::function<x::shading_color(const x::Ray&)> camera_ray;
    x::MersenneTwisterRandom generator;
    x::Log* log = nullptr;
    x::Log silent;
    std::vector<std::string> saved;
    int ended = 0, precomputing = 0, precomputations = 0;
    // "B<x0>,<y0>" and "E" round every tile, "P" at the end of each phase of tiles.
    std::vector<std::string> events;
    std::mutex events_lock;
    Oxel::Camera camera;
    Oxel::Environment environment;

private:
    Picture picture_;
};

// Makes the image a view over rows x (columns + gap) pixels that outlive it.
inline void make_view(x::float_image& image, x::rgbf* pixels, std::uint32_t rows, std::uint32_t columns,
                      std::uint32_t gap) {
    x::image<x::rgbf>& base = image;
    base.~image();
    new (&base) x::image<x::rgbf>(x::image<x::rgbf>::borrow(pixels, rows, columns, gap));
}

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
