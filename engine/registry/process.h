// The process-wide state of the engine: the render target, the shared log and
// registry, the hit record resets copy, and the folders files are found in. Code that
// needs only these includes this header, not the kernel's.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/log.h"
#include "core/base/xstring.h"
#include "core/image/image.h"
#include "core/shading/hitrecord.h"
#include "engine/registry/linker.h"

namespace Oxel {

// The image renders write into and image saving reads; its picture flag says
// whether it holds a rendered picture.
extern x::float_image RenderImage;
// The log and the registry every kernel built at start-up shares.
extern x::iconnector<x::Log> GlobalLog;
extern x::iconnector<Linker> GlobalLinker;
// Hit records are reset by copying it.
extern const x::HitRecord DefaultHitRecord;
// While on, every change of an active module writes a "Kernel: Setting active ..."
// line. Off unless a program switches it on.
extern bool VerboseKernelLogging;

const x::string& GetApplicationDirectory();
void SetApplicationDirectory(const x::string& directory);
// The folder of the file being loaded (up to and including its last separator).
const x::string& GetSceneDirectory();
void SetSceneDirectory(const x::string& directory);
// The folder a scene file records as its own.
const x::string& GetRecordedSceneDirectory();
void SetRecordedSceneDirectory(const x::string& directory);
// Threads that render or run scripts take the priority clamped to -2..2, plus 3.
int GetRenderPriority();
void SetRenderPriority(int priority);

}  // namespace Oxel
