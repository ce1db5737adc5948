// Helpers of the irradiance estimator tests that render through the yardstick stage:
// the texts of a string list, the estimator module of a name, and a render whose
// shooting another thread stops once the estimator offers "Stop Shooting" and has
// shot some paths.
#pragma once

#include "core/kinds/render/irradiance_estimator.h"
#include "gi/yardstick.h"
#include "time_limits.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_modules {

inline std::vector<std::string> Texts(const Oxel::StringList& list) {
    std::vector<std::string> out;
    for (const x::string& s : list) out.emplace_back(s.c_str());
    return out;
}

// How often `what` stands in `text` (overlapping places count).
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The stage kernel's irradiance estimator of that module name, or null.
inline Oxel::IrradianceEstimator* FindEstimator(yardstick::Stage& stage, const char* name) {
    for (const Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
        if (h->GetModuleName() == x::string(name)) return dynamic_cast<Oxel::IrradianceEstimator*>(h.get());
    return nullptr;
}

// Renders the stage while another thread waits for `estimator` to list "Stop
// Shooting" first and for `shot_some` to hold (paths shot before the stop: the test
// says how it sees them), reads its progress and stops it. The answer of the stop
// goes to *stopped.
inline bool RenderStoppedFromAnotherThread(yardstick::Stage& stage, Oxel::IrradianceEstimator& estimator,
                                           const std::function<bool()>& shot_some, x::float_image& image,
                                           bool* stopped) {
    std::atomic<bool> answer{false};
    std::thread stopper([&] {
        const bool shooting = testing_time::wait_until([&] {
            const std::vector<std::string> names = Texts(estimator.GetCommandNames(nullptr));
            return !names.empty() && names[0] == "Stop Shooting" && shot_some();
        });
        if (!shooting) return;
        x::string status;
        estimator.GetProgress(&status);
        answer = estimator.ExecuteCommand(x::string("Stop Shooting"), nullptr);
    });
    const bool rendered = stage.kernel.Render(image);
    stopper.join();
    *stopped = answer;
    return rendered;
}

// Whether every pixel's channels are finite numbers.
inline bool AllFinite(const x::float_image& image) {
    for (unsigned y = 0; y < image.rows(); ++y)
        for (unsigned x = 0; x < image.columns(); ++x) {
            const auto& c = image.at(x, y);
            if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) return false;
        }
    return true;
}

}  // namespace testing_modules
