/*
 * Gives the image handler base its module type and default name.
 */
#include "core/imagehandler.h"

namespace Oxel {

int ImageHandler::GetModuleType() const { return type_image_handler; }
x::string ImageHandler::GetModuleName() const { return x::string("Null Image Handler"); }

}  // namespace Oxel
