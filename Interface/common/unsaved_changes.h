// Telling whether something the user made changed since it was opened or saved: an
// object's digest is that of the text a save of it writes, so a change undone again
// counts as none, and anything a save would keep counts.
#pragma once

#include "core/object/object.h"

#include <fx.h>

#include <cstdint>
#include <functional>

// The digest of the text the kernel's "XML Modeller" writes for the object; false
// (and no digest) without that modeller or an object.
bool SavedTextDigest(const Oxel::Handle& object, std::uint64_t& digest);

// The toolkit's Save / Don't Save / Cancel box over the owner: true when what is
// unsaved may go, because the user gave it up (Don't Save) or `save` saved it
// (Save); false on Cancel, the box closed, or a save that did not happen.
bool ConfirmGivingUp(FX::FXWindow* owner, const char* caption, const char* text, const std::function<bool()>& save);
