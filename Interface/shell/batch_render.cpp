#include "Interface/shell/batch_render.h"

#include "Interface/common/app_state.h"
#include "Interface/common/language.h"
#include "Interface/shell/startup_rules.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends the run with a message and a status.
BatchTick give_up(Oxel::Kernel& kernel, const x::string& message, BatchExitStatus status) {
    kernel.GetLog().write(message.c_str());
    exitStatus = status;
    return {0, true};
}

bool has_active_camera(Oxel::Kernel& kernel, x::string& module_name) {
    x::iconnector<Oxel::Scene>* scene = kernel.GetActiveSceneHandle();
    if (scene->empty()) return false;
    // Only the scene's own choice counts: a first camera is not picked for it.
    const Oxel::Handle& camera = (*scene)->activeCamera;
    if (camera.empty()) return false;
    module_name = camera->GetModuleName();
    return true;
}

// Nobody is there to choose a thread count: a batch render takes one worker per
// online processor.
constexpr int batch_thread_count = 0;
// As the render dialog does for threaded renders: a tracer without an irradiance
// precomputation pass would fill one cache per thread, in blotches, so the copies
// get a first pass of this block size.
constexpr int batch_irradiance_precomputation = 4;

}  // namespace

std::string BatchOutputFile(int argc, const char* const* argv, const std::string& directory) {
    std::string name = "output.png";
    if (argc > 3 && argv[2] && argv[3] && std::strcmp(argv[2], "-o") == 0) name = argv[3];
    return AbsolutePath(name, directory);
}

namespace {

// Whether a file name's extension is that of a float format.
bool IsFloatPictureName(const std::string& file) {
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || file.find('/', dot) != std::string::npos) return false;
    std::string extension = file.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "hdr" || extension == "pfm" || extension == "exr";
}

}  // namespace

bool BatchWritesFloats() {
    return IsFloatPictureName(BatchOutputFile(argumentCount, argumentList, startDirectory));
}

bool OutputFileWritable(const x::string& file, Oxel::Kernel& kernel) {
    if (::access(file.c_str(), F_OK) != 0 || ::access(file.c_str(), W_OK) == 0) return true;
    kernel.GetLog()
        .write("Error: The image can not be written to \"")
        .write(file.c_str())
        .write("\": ")
        .write(std::strerror(errno))
        .write("\n");
    return false;
}

BatchTick RunBatchStep(BatchWindow& window, Oxel::Kernel& kernel) {
    kernel.GetLog().flush();
    const x::string scene_file = argumentCount > 1 && argumentList[1] ? argumentList[1] : "";
    switch (batchStep) {
        case 0:
            if (IsSceneFileArgument(argumentCount, argumentList) && !window.StartLoading(scene_file))
                return give_up(kernel, "Can not open file " + scene_file + "\n", batch_scene_not_opened);
            batchStep = 1;
            return {200, false};

        case 1: {
            if (window.LoadInProgress()) return {200, false};
            // A file that did not load leaves no scene to render; the reason is
            // already in the log.
            if (!window.LoadSucceeded())
                return give_up(kernel, "Can not open file " + scene_file + "\n", batch_scene_not_opened);
            x::string camera_module;
            if (!has_active_camera(kernel, camera_module))
                return give_up(kernel, "No active camera in the scene - rendering aborted\n", batch_no_active_camera);
            batchAnimation = camera_module == "Animation Camera";
            // Frames are numbered from the output name by the render thread itself.
            if (batchAnimation)
                animationOutputName = BatchOutputFile(argumentCount, argumentList, startDirectory).c_str();
            // The set-up logs what it chose; a tracer that cannot be split stays alone
            // and still renders.
            kernel.ConfigureThreadedRayTracer(batch_thread_count, false, 0, x::string(),
                                              batch_irradiance_precomputation);
            if (!window.StartRender())
                return give_up(kernel, "Failed to start ray tracing scene\n", batch_render_failed);
            batchStep = 2;
            return {2000, false};
        }

        case 2: {
            if (window.RenderInProgress()) return {2000, false};
            // A render the user stopped still has its picture saved. An animation's
            // frames were saved one by one as they were rendered.
            bool saved = true;
            if (batchAnimation) {
                saved = window.FramesSaved();
            } else {
                x::string output = BatchOutputFile(argumentCount, argumentList, startDirectory).c_str();
                saved = OutputFileWritable(output, kernel) && window.SaveImage(output);
                if (!saved) kernel.GetLog().write("Error: The rendered image was not saved\n");
            }
            batchStep = 3;
            window.Finish();
            exitStatus = window.RenderFailed() ? batch_render_failed
                         : saved                ? batch_image_written
                                                : batch_image_not_saved;
            kernel.GetLog().flush();
            return {0, true};
        }

        default:
            return {0, false};
    }
}

x::string OpenFailureText(const x::string& file, int modellerIndex) {
    const x::string named = x::string(" (") + file + ")";
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return x::string(errno == ENOENT ? "The file does not exist" : std::strerror(errno)) + named;
    if (S_ISDIR(st.st_mode)) return x::string("The file is a folder") + named;
    if (::access(file.c_str(), R_OK) != 0)
        return x::string("The file can not be read: ") + std::strerror(errno) + named;
    return x::string(GetLanguageString(modellerIndex == -1 ? 168 : 183)) + named;
}

std::string BatchCrashReport(const x::string& caption, const x::string& text) {
    return std::string("Error: ") + caption.c_str() + "\n" + text.c_str() + "\n";
}

void ReportBatchCrash(Oxel::Kernel& kernel, const x::string& caption, const x::string& text) {
    kernel.GetLog().write(BatchCrashReport(caption, text).c_str());
    kernel.GetLog().flush();
    exitStatus = batch_crashed;
}

namespace {

bool SwitchModelsForMaskRender(Oxel::Kernel& kernel, bool enabled) {
    Oxel::Handle tracer = kernel.GetActive(Oxel::Kernel::ray_tracers);
    if (tracer.empty() || !(tracer->GetModuleName() == "Mask Ray Tracer")) return false;
    const x::iconnector<Oxel::Scene>& scene = kernel.ActiveScene();
    if (scene.empty()) return true;
    for (Oxel::Handle& model : scene->models)
        if (!model.empty()) model->SetEnabled(enabled);
    return true;
}

}  // namespace

bool EnableModelsAfterMaskRender(Oxel::Kernel& kernel) { return SwitchModelsForMaskRender(kernel, true); }
bool DisableModelsForMaskRender(Oxel::Kernel& kernel) { return SwitchModelsForMaskRender(kernel, false); }
