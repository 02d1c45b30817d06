// How long the module's code stays in the process.
#pragma once

namespace vrin {

// Node unloads an add-on once the last environment that loaded it ends (a worker's, for
// example), but the audio engine may still hold the activation's completion handler, whose code
// is here, and call it later. So the module stays mapped until the process ends.
void keepModuleLoadedUntilProcessEnd() noexcept;

}  // namespace vrin
