#include "read_samples.h"

#include "../capture/capture_state.h"

namespace vrin {

Napi::Value readSamples(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!captureState.capturing()) return env.Null();
    const std::vector<std::uint8_t> taken = captureState.samples().takeAll();
    if (taken.empty()) return env.Null();
    // Copied with the lock released: the worker never waits behind JavaScript memory.
    return Napi::Buffer<std::uint8_t>::Copy(env, taken.data(), taken.size());
}

}  // namespace vrin
