// The viewer's overlay pictures, RGB bytes with rows bottom-up as GL takes them,
// black where nothing is drawn: the 64 x 64 compass rose and the 36 x 36 lock sign,
// camera sign and mounted-camera sign. Drawn once, on first use.
#pragma once

#include <cstdint>

namespace Oxel {

const std::uint8_t* CompassPicture();
const std::uint8_t* LockPicture();
const std::uint8_t* CameraPicture();
const std::uint8_t* MountedCameraPicture();

}  // namespace Oxel
