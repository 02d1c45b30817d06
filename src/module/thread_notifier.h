// Carries a capture's events from its thread to the JavaScript thread of the environment that
// made it, through a thread-safe function. Once closed it drops every event: the function may
// be gone then, and a thread must never touch it.
#pragma once

#include <napi.h>

#include <memory>
#include <mutex>

#include "../capture/async_capture.h"

namespace vrin {

class ThreadNotifier final : public CaptureNotifier {
public:
    using Receiver = void (*)(Napi::Env env, void* context, CaptureEvent event);

    // Throws Napi::Error when the function cannot be made.
    static std::shared_ptr<ThreadNotifier> create(Napi::Env env, Receiver receiver, void* context);
    ~ThreadNotifier() override = default;

    void notify(CaptureEvent event) noexcept override;
    // On the JavaScript thread: no event is delivered after this.
    void close() noexcept;

private:
    static void deliver(napi_env env, napi_value callback, void* context, void* data);

    std::mutex mutex_;  // guards function_: a call never overlaps the release
    napi_threadsafe_function function_ = nullptr;
    Receiver receiver_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace vrin
