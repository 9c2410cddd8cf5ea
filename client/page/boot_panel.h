#pragma once

namespace qm {

// How long the boot panel fades out; the entry document's stylesheet animates
// its opacity over the same time.
inline constexpr double kBootFadeMs = 220;

// The shortest time the boot panel stays up, counted from the program's start,
// so that a fast start does not flash the brand.
inline constexpr double kBootMinimumMs = 900;

// Ends the boot once the first screen is rendered: when at least
// kBootMinimumMs have passed since `programStartMs` (eventLoop().now()
// time), adds "qm-boot--done" to the panel "#qm-boot" and removes the element
// kBootFadeMs later. Does nothing when the panel is absent (a reload removes
// it before the program runs). Timers, not animation frames, so that it also
// finishes while the window is hidden.
void endBootAfterFirstRender(double programStartMs);

}  // namespace qm
