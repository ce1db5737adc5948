#pragma once
// The display's tone record as a fresh start of the program finds it, for tests that
// change it or render through it.
#include "Interface/render/tone_mapping.h"

inline void ResetDisplayToneState() {
    DisplayToneRecord& s = DisplayToneState;
    s.method = tone_none;
    s.exposure = 1.0f;
    s.gamma = 1.0f;
    s.reverseGamma = 2.2f;
    s.darkMultiplier = 1.0f;
    s.brightMultiplier = 1.0f;
    s.reverseCorrection = true;
    s.displayScale = 1.0f;
    s.reconstructionFilter = 1;
    applyDefaultGammaCorrection = true;
}
