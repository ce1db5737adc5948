/*
 * Runs the material preview's render on a worker thread, ends it within a time bound, and reads
 * the preview's size from text. Restart checks the pointers and starts the worker, whose Run
 * renders into the shared image. StopMaterialPreview must answer true before the preview or image
 * is changed.
 */
#include "Interface/materials/editor/material_preview_thread.h"

#include "core/image/image.h"
#include "engine/kernel/kernel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

bool MERayTraceThread::Restart() {
    if (Running() || !preview || !image) return false;
    Join();
    image->set_shown_picture(false);
    failed.store(false, std::memory_order_relaxed);
    return Start();
}

void MERayTraceThread::Run() {
    failed.store(false, std::memory_order_relaxed);
    // Neither pointer is tested here because Restart has done so; both must stay valid until the
    // worker is joined.
    if (!preview->Render(*image)) failed.store(true, std::memory_order_relaxed);
}

void MERayTraceThread::Failed() {
    failed.store(true, std::memory_order_relaxed);
    if (preview && preview->GetKernel()) preview->GetKernel()->GetLog().write("Fatal error during rendering!\n");
}

bool StopMaterialPreview(MERayTraceThread& thread, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A stop that arrives before the tracer has begun is lost: ask until it ends.
    while (thread.Running()) {
        if (thread.preview) thread.preview->Stop();
        // The deadline is tested after Stop, so even a bound of 0 ms asks a running tracer once.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (thread.preview && thread.preview->GetKernel())
                thread.preview->GetKernel()->GetLog().write("Warning: Material preview did not stop rendering\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    thread.Join();
    return true;
}

namespace {

// A whole number as "%d" reads one; false when there is none or it does not fit.
bool read_side(const char*& text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    // A long may be wider than an int, so the int range is tested apart from ERANGE.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    text = end;
    return true;
}

}  // namespace

bool ParsePreviewResolution(const char* text, int& width, int& height) {
    long w = 0, h = 0;
    const bool read = text && read_side(text, w) && *text++ == 'x' && read_side(text, h) && w > 0 && h > 0;
    if (!read) {
        width = height = 96;
        return false;
    }
    // Clamping still counts as success: "20x1000" gives 48 x 512 and true, while "0x96" gives 96 x
    // 96 and false.
    width = static_cast<int>(std::clamp(w, 48L, 512L));
    height = static_cast<int>(std::clamp(h, 48L, 512L));
    return true;
}
