#include "engine/registry/process.h"

#include <algorithm>
#include <string_view>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>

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
x::string running_image_directory;
int render_priority = -2;

}  // namespace

const x::string& GetApplicationDirectory() { return application_directory; }
void SetApplicationDirectory(const x::string& directory) { application_directory = directory; }
const x::string& GetSceneDirectory() { return scene_directory; }
void SetSceneDirectory(const x::string& directory) { scene_directory = directory; }
const x::string& GetRecordedSceneDirectory() { return recorded_scene_directory; }
void SetRecordedSceneDirectory(const x::string& directory) { recorded_scene_directory = directory; }
const x::string& GetRunningImageDirectory() { return running_image_directory; }
void SetRunningImageDirectory(const x::string& directory) { running_image_directory = directory; }

x::string RunningImagePath(const x::string& name) {
    std::string_view n = name.view();
    const std::size_t cut = n.find_last_of("/\\");
    if (cut != std::string_view::npos) n = n.substr(cut + 1);
    if (n.empty() || n == "." || n == "..") return x::string();
    x::string path = running_image_directory + x::string(n.data(), static_cast<long>(n.size()));
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return x::string();
    return path;
}

int GetRenderPriority() { return render_priority; }
void SetRenderPriority(int priority) { render_priority = priority; }

// The toolkit's five priority levels as nice values: level 3 is the normal priority,
// below it the render yields to the user's other work. Raising above normal needs a
// privilege; without it the thread stays normal. Thread priorities mean nothing
// under the normal scheduler: the nice value of the thread's own id does.
void ApplyRenderPriority() {
    static const int nice_of_level[] = {0, 19, 10, 0, -5, -10};
    int level = std::clamp(GetRenderPriority(), -2, 2) + 3;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice_of_level[level]);
}

}  // namespace Oxel
