#include "thread_notifier.h"

#include <cstdint>
#include <utility>

namespace vrin {

std::shared_ptr<ThreadNotifier> ThreadNotifier::create(Napi::Env env, Receiver receiver,
                                                       void* context) {
    auto notifier = std::make_shared<ThreadNotifier>();
    notifier->receiver_ = receiver;
    notifier->context_ = context;
    Napi::String name = Napi::String::New(env, "vrin-app-audio:capture");
    NAPI_THROW_IF_FAILED(env,
                         napi_create_threadsafe_function(
                             env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, notifier.get(),
                             &ThreadNotifier::deliver, &notifier->function_),
                         nullptr);
    return notifier;
}

void ThreadNotifier::deliver(napi_env env, napi_value /*callback*/, void* context, void* data) {
    // A null environment: the function is being torn down, and the receiver may be gone.
    if (env == nullptr) return;
    auto* notifier = static_cast<ThreadNotifier*>(context);
    const auto event = static_cast<CaptureEvent>(reinterpret_cast<std::intptr_t>(data));
    notifier->receiver_(Napi::Env(env), notifier->context_, event);
}

void ThreadNotifier::notify(CaptureEvent event) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (function_ == nullptr) return;
    napi_call_threadsafe_function(function_,
                                  reinterpret_cast<void*>(static_cast<std::intptr_t>(event)),
                                  napi_tsfn_nonblocking);
}

void ThreadNotifier::close() noexcept {
    napi_threadsafe_function function = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        function = std::exchange(function_, nullptr);
    }
    if (function != nullptr) napi_release_threadsafe_function(function, napi_tsfn_abort);
}

}  // namespace vrin
