#include "engine/registry/process.h"

namespace Oxel {

x::float_image RenderImage;
x::iconnector<x::Log> GlobalLog;
x::iconnector<Linker> GlobalLinker;
const x::HitRecord DefaultHitRecord;
bool VerboseKernelLogging = false;

namespace {

x::string application_directory;
x::string scene_directory;
x::string recorded_scene_directory;
int render_priority = -2;

}  // namespace

const x::string& GetApplicationDirectory() { return application_directory; }
void SetApplicationDirectory(const x::string& directory) { application_directory = directory; }
const x::string& GetSceneDirectory() { return scene_directory; }
void SetSceneDirectory(const x::string& directory) { scene_directory = directory; }
const x::string& GetRecordedSceneDirectory() { return recorded_scene_directory; }
void SetRecordedSceneDirectory(const x::string& directory) { recorded_scene_directory = directory; }
int GetRenderPriority() { return render_priority; }
void SetRenderPriority(int priority) { render_priority = priority; }

}  // namespace Oxel
