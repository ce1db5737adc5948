// The process-wide state of the engine: the render target, the shared log and
// registry, the hit record resets copy, and the folders files are found in. Code that
// needs only these includes this header, not the kernel's.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/log.h"
#include "core/base/xstring.h"
#include "core/image/image.h"
#include "core/shading/hit/hitrecord.h"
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
// The folder progressive renders save their running image in, ending in a
// separator; empty: the current folder. The application gives a folder of the
// user's own, never the program's.
const x::string& GetRunningImageDirectory();
void SetRunningImageDirectory(const x::string& directory);
// Where a running image of that name is written: the name's last component alone (a
// scene's "Image Filename" may hold a path) in the running image folder. Empty when
// nothing is left to write ("", ".", ".."), or when the file there is a symbolic
// link, which would lead out of the folder.
x::string RunningImagePath(const x::string& name);
// Threads that render or run scripts take the priority clamped to -2..2, plus 3.
int GetRenderPriority();
void SetRenderPriority(int priority);
// Gives the calling thread the render priority (its nice value).
void ApplyRenderPriority();

}  // namespace Oxel
