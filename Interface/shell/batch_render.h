// Batch rendering: with a scene file as its first argument the program opens it,
// renders it with the scene's active camera, writes the picture and quits. The
// main window's batch timer runs one step per tick: 0 starts loading the file, 1
// waits for the load and starts the render on one worker thread per processor, 2 waits for the render's completion
// and saves the image, 3 is done.
//
// Nobody watches a batch run: every message goes to the log, nothing waits for an
// answer, and the exit status says whether the picture was written.
#pragma once

#include "core/base/xstring.h"

#include <string>

namespace Oxel {
class Kernel;
}

// The program's exit status after a batch run.
enum BatchExitStatus : int {
    batch_image_written = 0,
    batch_scene_not_opened = 1,
    batch_no_active_camera = 2,
    batch_render_failed = 3,  // the render did not start, or the tracer reported a failure
    batch_image_not_saved = 4,
    batch_crashed = 5,  // an exception ended the run
};

// The output image: the fourth argument when the third is exactly "-o", else
// "output.png"; a relative name is taken from the directory given (the one the
// user started the program from, not the program's own).
std::string BatchOutputFile(int argc, const char* const* argv, const std::string& directory);

// Whether the run writes float pictures (a ".hdr", ".pfm" or ".exr" output, or
// frames numbered from one): they hold the scene's linear radiance, as the
// engine's own scripts render and save it, so the display's tone filter takes no
// part in the render (InstallToneFilter, screen_only). 8-bit pictures keep the
// display's curve.
bool BatchWritesFloats();

// What the steps ask of the window they run in.
class BatchWindow {
public:
    virtual ~BatchWindow() = default;
    // Starts the loading thread on the file without any message box; true when it runs.
    virtual bool StartLoading(const x::string& file) = 0;
    virtual bool LoadInProgress() = 0;
    // After the load: whether the file became the kernel's scene.
    virtual bool LoadSucceeded() = 0;
    // Starts the render thread with its progress timer and shows the rendered
    // image; true when the thread runs.
    virtual bool StartRender() = 0;
    // Until the progress timer has completed the render.
    virtual bool RenderInProgress() = 0;
    // After the render: the tracer reported a failure.
    virtual bool RenderFailed() = 0;
    // After an animation: every frame rendered and not stopped was written.
    virtual bool FramesSaved() = 0;
    // Writes the render image to the file; true when the file was written.
    virtual bool SaveImage(const x::string& file) = 0;
    // The run is over: hide what was shown.
    virtual void Finish() = 0;
};

struct BatchTick {
    unsigned rearmMilliseconds;  // 0: the timer is not armed again
    bool quit;                   // end the program with exitStatus
};

// One tick of the steps on the kernel (whose log receives the messages), reading
// the command line and moving batchStep; a tick that ends the run sets exitStatus.
BatchTick RunBatchStep(BatchWindow& window, Oxel::Kernel& kernel);

// Whether the file may be written: a file that exists must be writable by this
// process (the save replaces files by renaming, which would pass over a
// read-only one). Logs an "Error: " line when it may not.
bool OutputFileWritable(const x::string& file, Oxel::Kernel& kernel);

// Why a file could not be opened, naming it: it does not exist, it is a folder, it
// can not be read, no reader knows its kind (modellerIndex -1), or a reader knows
// it and could not read it (a damaged file).
x::string OpenFailureText(const x::string& file, int modellerIndex);

// What the crash guard says in batch mode: caption and text go to the log as an
// "Error: " message and the exit status becomes batch_crashed.
void ReportBatchCrash(Oxel::Kernel& kernel, const x::string& caption, const x::string& text);
// The same message as one text: an "Error: " line with the caption, then the text.
std::string BatchCrashReport(const x::string& caption, const x::string& text);

// The end of a render with the "Mask Ray Tracer" active (batch or window): every
// model of the active scene's model list is switched on again, as the render's start
// switches off the models outside the selection. True when the mask tracer was active.
bool EnableModelsAfterMaskRender(Oxel::Kernel& kernel);
// The start of a render with the "Mask Ray Tracer" active: every model of the
// active scene's model list is switched off (the caller switches the selection on
// again). True when the mask tracer is active.
bool DisableModelsForMaskRender(Oxel::Kernel& kernel);
