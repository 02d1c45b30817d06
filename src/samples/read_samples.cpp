#include "read_samples.h"

#include "../capture/capture_state.h"
#include "sample_buffer.h"

namespace vrin {

Napi::Value readSamples(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!captureState.capturing.load()) return env.Null();
    const std::vector<std::int16_t> taken = takeAllSamples();
    if (taken.empty()) return env.Null();
    // Copied with the lock released: the worker never waits behind JavaScript memory.
    return Napi::Buffer<std::uint8_t>::Copy(env,
                                            reinterpret_cast<const std::uint8_t*>(taken.data()),
                                            taken.size() * sizeof(std::int16_t));
}

}  // namespace vrin
