/*
 * Holds the published view and carry setting shared by the viewer; carrying starts on.
 */
#include "viewer/published_view.h"

namespace Oxel {

GLPublishedView GLCurrentView;
std::int32_t GLCarryAlong = -1;

}  // namespace Oxel
