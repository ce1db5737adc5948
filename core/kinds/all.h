// Every module base, for the engine code that deals with modules of many kinds (the
// kernel, the scene model, the adaptors). A module includes its own kind's header.
#pragma once

#include "core/kinds/acceptance_modifier.h"
#include "core/kinds/camera.h"
#include "core/kinds/direct_light_estimator.h"
#include "core/kinds/emittance.h"
#include "core/kinds/environment.h"
#include "core/kinds/filter.h"
#include "core/kinds/image_handler.h"
#include "core/kinds/interface.h"
#include "core/kinds/interior.h"
#include "core/kinds/intersection_modifier.h"
#include "core/kinds/irradiance_estimator.h"
#include "core/kinds/material.h"
#include "core/kinds/material_library.h"
#include "core/kinds/modeller.h"
#include "core/kinds/radiance_modifier.h"
#include "core/kinds/ray_tracer.h"
#include "core/kinds/shader.h"
#include "core/kinds/surface.h"
#include "core/kinds/texture.h"
