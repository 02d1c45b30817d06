// The capture module's class: one capture as a JavaScript object. Its start answers a promise
// that the capture's own thread settles; its events ('data', 'overrun', 'lost') reach the
// callback given to the constructor.
#pragma once

#include <napi.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "../capture/async_capture.h"
#include "environment_hook.h"
#include "target_claim.h"
#include "thread_notifier.h"

namespace vrin {

class CaptureObject final : public Napi::ObjectWrap<CaptureObject> {
public:
    static Napi::Function define(Napi::Env env);
    // Every code the object's errors carry.
    static std::vector<const char*> codes();

    explicit CaptureObject(const Napi::CallbackInfo& info);
    ~CaptureObject() override;
    CaptureObject(const CaptureObject&) = delete;
    CaptureObject& operator=(const CaptureObject&) = delete;

private:
    enum class Phase { kIdle, kStarting, kRunning, kEnded };

    Napi::Value start(const Napi::CallbackInfo& info);
    Napi::Value abort(const Napi::CallbackInfo& info);
    Napi::Value stop(const Napi::CallbackInfo& info);
    Napi::Value read(const Napi::CallbackInfo& info);
    Napi::Value takeDropped(const Napi::CallbackInfo& info);
    Napi::Value setNotifyFrames(const Napi::CallbackInfo& info);
    Napi::Value origin(const Napi::CallbackInfo& info);
    Napi::Value failure(const Napi::CallbackInfo& info);
    Napi::Value latePackets(const Napi::CallbackInfo& info);

    // Only Napi::Error becomes a JavaScript exception in the wrapper; anything else would
    // unwind into the host and end the process.
    template <Napi::Value (CaptureObject::*Method)(const Napi::CallbackInfo&)>
    Napi::Value guarded(const Napi::CallbackInfo& info) {
        try {
            return (this->*Method)(info);
        } catch (const Napi::Error&) {
            throw;
        } catch (const std::exception& failure) {
            throw Napi::Error::New(info.Env(), failure.what());
        }
    }

    static void receive(Napi::Env env, void* self, CaptureEvent event);
    static void endAtEnvironmentEnd(void* self);
    void onEvent(Napi::Env env, CaptureEvent event);
    // The notifier, the capture and the hooks of a start; throws Napi::Error.
    void prepareCapture(Napi::Env env);
    void settleStart(Napi::Env env, bool started, napi_value value);
    void rejectStart(Napi::Env env, StartOutcome outcome);
    enum class Ending { kJoin, kLetGo, kStopped };
    // Ends the capture (joining its worker, letting its thread go, or after a stop) and
    // everything tied to it.
    void finishCapture(Ending ending);
    Napi::Value takeFrames(Napi::Env env);
    void noteDropped(DroppedFrames dropped);

    CaptureSettings settings_;
    Phase phase_ = Phase::kIdle;
    TargetClaim claim_;
    EnvironmentHook environmentEnd_;
    std::shared_ptr<AsyncCapture> capture_;
    std::shared_ptr<ThreadNotifier> notifier_;
    Napi::FunctionReference onEvent_;
    Napi::ObjectReference self_;  // keeps the object alive while its capture is
    napi_deferred deferred_ = nullptr;
    std::optional<CounterTime> origin_;  // once the capture has ended
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t firstDroppedFrame_ = 0;
};

}  // namespace vrin
