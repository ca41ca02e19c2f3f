#pragma once

namespace dynapdf {

// Creates poppler's process-wide state once, before the first document of
// any thread: GlobalParams, a silent error callback, and the colour-profile
// statics that GfxState creates lazily without a lock.
void ensurePopplerReady();

} // namespace dynapdf
