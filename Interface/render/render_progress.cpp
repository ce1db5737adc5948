/*
 * Plain arithmetic for the progress timer; the refresh schedule's state stays with the caller, who
 * passes the same step and ticks each time.
 */
#include "Interface/render/render_progress.h"

#include <cstdio>

bool AdvanceImageRefresh(unsigned& step, unsigned& ticks, bool picture) {
    bool due = false;
    // At step 3 the rebuild comes 9 ticks after the last one, at step 10 after 100, so rebuilds
    // thin out.
    if (picture && step * step <= ticks) {
        due = true;
        if (step <= 9) ++step;
        ticks = 0;
    }
    ++ticks;
    return due;
}

unsigned ProgressPercent(float progress) { return progress < 0.0f ? 100u : static_cast<unsigned>(progress * 100.0f); }

x::string DurationText(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    // From 59.95 one decimal would print "60.0s"; rounding to whole seconds gives "1m 0s" instead.
    if (seconds < 59.95) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fs", seconds);
        return x::string(text);
    }
    const x::string elapsed = ElapsedText(static_cast<unsigned>(seconds + 0.5));
    return x::string(elapsed.c_str() + 8);  // after "Elapsed "
}

x::string ElapsedText(unsigned seconds) {
    const unsigned h = seconds / 3600, rest = seconds % 3600, m = rest / 60, s = rest % 60;
    char text[64];
    if (h > 0) std::snprintf(text, sizeof text, "Elapsed %uh %um %us", h, m, s);
    else if (m > 0) std::snprintf(text, sizeof text, "Elapsed %um %us", m, s);
    else std::snprintf(text, sizeof text, "Elapsed %us", s);
    return x::string(text);
}
