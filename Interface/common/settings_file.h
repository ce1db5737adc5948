// The user's settings file (the toolkit's registry of this application), written
// whole or not at all: the toolkit's own writer prints into the file in place and
// looks at no failure, so a full disk would leave half the settings.
#pragma once

#include <fx.h>

#include <string>

namespace x {
class Log;
}

// Where the toolkit keeps the registry's per-user settings of this application:
// home + "/.foxrc/" + vendor + "/" + application.
std::string SettingsFilePath(const FX::FXRegistry& registry);

// Writes the registry's settings when they changed: through a temporary file that is
// read back and compared before it replaces the old file. Afterwards the registry
// counts as written, so the toolkit does not write it again in place at the end.
// False, with the "Error: " line in the log, when the file could not be written (the
// old one is kept).
bool SaveSettingsFile(FX::FXRegistry& registry, x::Log& log);
