#include "capture_api.h"

#include <atomic>
#include <memory>

#include "capture_control.h"

namespace vrin {

namespace {

const char* messageFor(StartFailure failure) {
    switch (failure) {
        case StartFailure::kAlreadyCapturing: return "already capturing";
        case StartFailure::kActivateBegin: return "ActivateAudioInterfaceAsync failed";
        case StartFailure::kActivateResult:
        case StartFailure::kActivateTimeout: return "activate result failed";
        case StartFailure::kInitialize: return "Initialize failed";
        case StartFailure::kGetService: return "GetService failed";
        case StartFailure::kStart: return "Start failed";
        case StartFailure::kThread: return "CreateThread failed";
        // The four functions never fail so: they do not look at their events.
        case StartFailure::kCreateEvent:
        case StartFailure::kLost:
        case StartFailure::kNone: break;
    }
    return "capture failed";
}

// A plain Error with no code; the null returned is never seen by JavaScript.
Napi::Value refuse(Napi::Env env, const char* message) {
    Napi::Error::New(env, message).ThrowAsJavaScriptException();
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
    if (captureState.capturing.load()) return refuse(env, "already capturing");
    if (info.Length() == 0 || !info[0].IsNumber()) return refuse(env, "pid required");
    const DWORD processId = info[0].As<Napi::Number>().Uint32Value();
    CaptureGeneration generation = 0;
    const StartFailure failure = beginCapture(processId, generation);
    if (failure != StartFailure::kNone) return refuse(env, messageFor(failure));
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
