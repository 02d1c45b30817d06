#include "capture_api.h"

#include <atomic>
#include <memory>

#include "capture_control.h"

namespace vrin {

namespace {

// A plain Error with no code, of the failure's fixed message; the null returned is never seen
// by JavaScript.
Napi::Value refuse(Napi::Env env, StartFailure failure) {
    const char* message = rowOf(failure).message;
    Napi::Error::New(env, message != nullptr ? message : "capture failed")
        .ThrowAsJavaScriptException();
    return env.Null();
}

struct EnvironmentCaptures {
    std::atomic<CaptureGeneration> lastStarted{0};
};

void endCaptureOfEnvironment(napi_env /*env*/, void* data, void* /*hint*/) {
    std::unique_ptr<EnvironmentCaptures> captures(static_cast<EnvironmentCaptures*>(data));
    const CaptureGeneration generation = captures->lastStarted.load();
    if (generation != 0) endCaptureOf(generation);
}

void noteStartedBy(Napi::Env env, CaptureGeneration generation) {
    auto* captures = static_cast<EnvironmentCaptures*>(nullptr);
    NAPI_THROW_IF_FAILED_VOID(env,
                              napi_get_instance_data(env, reinterpret_cast<void**>(&captures)));
    if (captures != nullptr) captures->lastStarted.store(generation);
}

Napi::Object streamFormat(Napi::Env env) {
    Napi::Object format = Napi::Object::New(env);
    format.Set("sampleRate", Napi::Number::New(env, kSampleRate));
    format.Set("channels", Napi::Number::New(env, kChannels));
    format.Set("bits", Napi::Number::New(env, kBitsPerSample));
    return format;
}

}  // namespace

Napi::Value startCapture(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (captureState.capturing()) return refuse(env, StartFailure::kAlreadyCapturing);
    if (info.Length() == 0 || !info[0].IsNumber()) return refuse(env, StartFailure::kPidRequired);
    const DWORD processId = info[0].As<Napi::Number>().Uint32Value();
    CaptureGeneration generation = 0;
    const StartFailure failure = beginCapture(processId, generation);
    if (failure != StartFailure::kNone) return refuse(env, failure);
    noteStartedBy(env, generation);
    return streamFormat(env);
}

Napi::Value stopCapture(const Napi::CallbackInfo& info) {
    endCapture();
    return info.Env().Undefined();
}

void stopCaptureAtEnvironmentEnd(Napi::Env env) {
    auto captures = std::make_unique<EnvironmentCaptures>();
    NAPI_THROW_IF_FAILED_VOID(
        env, napi_set_instance_data(env, captures.get(), endCaptureOfEnvironment, nullptr));
    captures.release();  // now owned by the environment, freed by endCaptureOfEnvironment
}

}  // namespace vrin
