// The built-in module table: every module of the engine, in registration order.
// A module file defines its record with OXEL_MODULE(CClass); the module joins by
// one line X(CClassRecord) at its place below. A module that is not written yet is
// simply not here.
#include "engine/registry/builtin_modules.h"

#include "core/base/log.h"
#include "engine/registry/linker.h"
#include "plugin-sdk/templatemodule.h"

#include <FreeImage.h>
#include <zip.h>
#include <zlib.h>

#include <initializer_list>

// Modellers (XML, 3DS, OBJ, Silo), surfaces, textures, materials, emittances, the
// fog interior, intersection, acceptance and radiance modifiers, the shader,
// cameras, environments, the tone-mapping filter.
#define OXEL_MODULES_BEFORE_IMAGE_LIBRARY(X) \
    X(CXMLModellerRecord)                  \
    X(C3DSModellerRecord)                  \
    X(COBJModellerRecord)                  \
    X(CSiloModellerRecord)                 \
    X(CPlaneRecord)                        \
    X(CSphereRecord)                       \
    X(CTriangularIndexedMeshRecord)        \
    X(CSurfaceInstanceRecord)              \
    X(CConstantTextureRecord)              \
    X(CBitmapTextureRecord)                \
    X(CWeightedTextureRecord)              \
    X(CCombinedTextureRecord)              \
    X(CSynthesisTextureRecord)             \
    X(CCheckerTextureRecord)               \
    X(CVoronoiTextureRecord)               \
    X(CRampTextureRecord)                  \
    X(CNormalRampTextureRecord)            \
    X(CFresnelRampTextureRecord)           \
    X(CFresnelConductorTextureRecord)      \
    X(CWireframeTextureRecord)             \
    X(CPerlinNoiseTextureRecord)           \
    X(CWindyTextureRecord)                 \
    X(CWoodTextureRecord)                  \
    X(CMarbleTextureRecord)                \
    X(CWhittedMaterialRecord)              \
    X(CSnellMaterialRecord)                \
    X(CThinGlassMaterialRecord)            \
    X(CAshikhminMaterialRecord)            \
    X(CWardMaterialRecord)                 \
    X(CLafortuneMaterialRecord)            \
    X(CLayeredMaterialRecord)              \
    X(CMaterialInstanceRecord)             \
    X(CDiffuseLightRecord)                 \
    X(CIESLightRecord)                     \
    X(COmniLightRecord)                    \
    X(CProjectorLightRecord)               \
    X(CSkyPortalLightRecord)               \
    X(CSpotLightRecord)                    \
    X(CSimpleFogInteriorRecord)            \
    X(CBumpMappingRecord)                  \
    X(CNormalMappingRecord)                \
    X(CBevelMappingRecord)                 \
    X(CCombinedIntersectionModifierRecord) \
    X(CAlphaMappingRecord)                 \
    X(CCombinedAcceptanceModifierRecord)   \
    X(CEdgeEmphasisRecord)                 \
    X(CFluorescenceRecord)                 \
    X(CFixedOpenGLRecord)                  \
    X(CPinholeCameraRecord)                \
    X(CAnimationCameraRecord)              \
    X(COctreeEnvironmentRecord)            \
    X(CRawEnvironmentRecord)               \
    X(CkDTreeEnvironmentRecord)            \
    X(CSimpleToneMappingRecord)

// The image handler, direct light estimators, irradiance estimators, ray tracers
// (the three template modules follow them).
#define OXEL_MODULES_AFTER_IMAGE_LIBRARY(X)          \
    X(COxelFreeImageRecord)                          \
    X(CRefractionEnhancedDirectLightEstimatorRecord) \
    X(CAmbientEvaluationDirectLightEstimatorRecord)  \
    X(CPhotonMappingRecord)                          \
    X(CDiffuseInterreflectionRecord)                 \
    X(CDensityEstimationRecord)                      \
    X(CStandardRayTracerRecord)                      \
    X(CBidirectionalPathTracerRecord)                \
    X(CMetropolisLightTransportRecord)               \
    X(CThreadedRayTracerRecord)                      \
    X(CDepthRayTracerRecord)                         \
    X(CMaskRayTracerRecord)                          \
    X(CClayRayTracerRecord)

#define OXEL_DECLARE_RECORD(record) Oxel::ModuleRecord record();
OXEL_MODULES_BEFORE_IMAGE_LIBRARY(OXEL_DECLARE_RECORD)
OXEL_MODULES_AFTER_IMAGE_LIBRARY(OXEL_DECLARE_RECORD)
#undef OXEL_DECLARE_RECORD

namespace Oxel {

namespace {

using RecordFunction = ModuleRecord (*)();

void register_all(Linker& registry, std::initializer_list<RecordFunction> rows) {
    for (RecordFunction row : rows) registry.RegisterModule(row());
}

// "This program uses NAME, ADDRESS - NOTICE (Version V)\n"
void library_line(x::Log& log, const char* name, const char* address, const char* notice, const char* version) {
    log.write("This program uses ").write(name).write(", ").write(address).write(" - ").write(notice);
    log.write(" (Version ").write(version).write(")\n");
}

}  // namespace

#define OXEL_LIST_RECORD(record) ::record,

void RegisterBuiltinModules(Linker& registry, x::Log& log) {
    register_all(registry, {OXEL_MODULES_BEFORE_IMAGE_LIBRARY(OXEL_LIST_RECORD)});
    // The image library's own line stands between the filter and the image handler.
    log.write(FreeImage_GetCopyrightMessage()).write(" (Version ").write(FreeImage_GetVersion()).write(")\n");
    register_all(registry, {
                               OXEL_MODULES_AFTER_IMAGE_LIBRARY(OXEL_LIST_RECORD)
                               OxelPlugin::TemplateTextureRecord,
                               OxelPlugin::TemplateMaterialRecord,
                               OxelPlugin::TemplateLightRecord,
                           });
    library_line(log, "zlib", "https://zlib.net", "a general purpose data compression library", zlibVersion());
    library_line(log, "libzip", "https://libzip.org", "a library for reading and writing zip archives",
                 zip_libzip_version());
    // lib3ds reports no version of its own: this is the release its headers are.
    library_line(log, "lib3ds", "http://www.lib3ds.org", "a library for 3D Studio files",
                 "1.3.0");
}

#undef OXEL_LIST_RECORD

}  // namespace Oxel
