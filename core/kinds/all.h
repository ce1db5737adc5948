// Every module base, for the engine code that deals with modules of many kinds (the
// kernel, the scene model, the adaptors). A module includes its own kind's header.
#pragma once

#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/filter.h"
#include "core/kinds/io/image_handler.h"
#include "core/kinds/module/interface.h"
#include "core/kinds/appearance/interior.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/kinds/appearance/shader.h"
#include "core/kinds/appearance/surface.h"
#include "core/kinds/appearance/texture.h"
