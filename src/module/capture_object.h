// The capture module's class: one capture as a JavaScript object. Its start answers a promise
// that the capture's own thread settles; its events ('data', 'overrun', 'lost') reach the
// callback given to the constructor.
#pragma once

#include <napi.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "../capture/capture_session.h"
#include "thread_notifier.h"

namespace vrin {

class CaptureObject final : public Napi::ObjectWrap<CaptureObject> {
public:
    static Napi::Function define(Napi::Env env);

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

    static void receive(Napi::Env env, void* self, SessionEvent event);
    static void endAtEnvironmentEnd(void* self);
    void onEvent(Napi::Env env, SessionEvent event);
    // The notifier, the session and the hooks of a start; throws Napi::Error.
    void prepareSession(Napi::Env env);
    void settleStart(Napi::Env env, bool started, napi_value value);
    void rejectStart(Napi::Env env, StartOutcome outcome);
    enum class Ending { kJoin, kLetGo, kStopped };
    // Ends the session (joining its worker, letting its thread go, or after a stop) and
    // everything tied to it.
    void endSession(Ending ending);
    Napi::Value takeFrames(Napi::Env env);
    void noteDropped(DroppedFrames dropped);

    CaptureSettings settings_;
    Phase phase_ = Phase::kIdle;
    bool registered_ = false;
    bool cleanupHookAdded_ = false;
    std::shared_ptr<CaptureSession> session_;
    std::shared_ptr<ThreadNotifier> notifier_;
    Napi::FunctionReference onEvent_;
    Napi::ObjectReference self_;  // keeps the object alive while its capture is
    napi_env env_ = nullptr;
    napi_deferred deferred_ = nullptr;
    std::optional<CounterTime> origin_;  // once the session has ended
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t firstDroppedFrame_ = 0;
};

}  // namespace vrin
