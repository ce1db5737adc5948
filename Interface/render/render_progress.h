// The render progress timer's arithmetic: when the rendered-image window is rebuilt,
// the percentage of the title and the elapsed time of the status line.
#pragma once

#include "core/base/xstring.h"

// One tick of the refresh schedule. With the picture to show, the window is rebuilt
// when step * step <= ticks (the step then grows up to 10 and the ticks restart);
// the ticks count on either way. True when this tick rebuilds.
bool AdvanceImageRefresh(unsigned& step, unsigned& ticks, bool picture);
// 100 for a negative progress, else the fraction in percent truncated.
unsigned ProgressPercent(float progress);
// "Elapsed 1h 2m 5s", "Elapsed 2m 5s" or "Elapsed 59s".
x::string ElapsedText(unsigned seconds);
// How long a render took, for the line its end writes: "1h 2m 5s", "2m 5s", or under
// a minute with a tenth, "12.3s".
x::string DurationText(double seconds);
