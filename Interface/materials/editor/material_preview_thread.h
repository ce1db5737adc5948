// The material preview's background render: one worker renders the preview
// controller's scene into the preview image while the editor stays live, and every
// edit first stops it and waits for its end before it touches a module.
//
// The image is shared the way the render window shares the render image: the tracer
// sizes it and then sets its picture flag (release), writes pixels through relaxed
// atomic stores, and the window copies it only while the flag is set. Restart clears
// the flag on the window's thread before the worker exists.
#pragma once

#include "Interface/common/worker_thread.h"
#include "engine/render/material_preview.h"

#include <atomic>
#include <chrono>

namespace x {
class float_image;
}

class MERayTraceThread : public WorkerThread {
public:
    Oxel::MaterialPreview* preview = nullptr;
    x::float_image* image = nullptr;
    // Set when the last render answered false or threw.
    std::atomic<bool> failed{false};

    // Joins a finished run, clears the image's picture flag and starts a new run;
    // false while a run still goes, without a preview or image, or when no thread can
    // be made.
    bool Restart();

protected:
    void Run() override;
    // Writes "Fatal error during rendering!\n" to the preview kernel's log.
    void Failed() override;
};

// Asks the preview's tracer to stop, again and again, until the worker has ended,
// and joins it; true at once when none runs. When the tracer has not stopped within
// the bound, the preview kernel's log gets a warning and the answer is false (the
// worker is left running: nothing may touch the preview until it ends).
bool StopMaterialPreview(MERayTraceThread& thread, std::chrono::milliseconds bound = std::chrono::seconds(2));

// "Material Preview Resolution" as the settings store holds it ("96x96"): two
// positive whole numbers, each kept within 48 .. 512; anything else gives 96 x 96.
// False when the text was replaced by the default.
bool ParsePreviewResolution(const char* text, int& width, int& height);
