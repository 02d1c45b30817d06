// A cleanup hook of a JavaScript environment, removed again when its owner goes first.
#pragma once

#include <napi.h>

#include <utility>

namespace vrin {

class EnvironmentHook {
public:
    using Hook = void (*)(void*);

    EnvironmentHook() = default;
    EnvironmentHook(const EnvironmentHook&) = delete;
    EnvironmentHook& operator=(const EnvironmentHook&) = delete;
    ~EnvironmentHook() { remove(); }

    // Throws Napi::Error when the environment refuses it.
    void add(napi_env env, Hook hook, void* argument) {
        remove();
        NAPI_THROW_IF_FAILED_VOID(env, napi_add_env_cleanup_hook(env, hook, argument));
        env_ = env;
        hook_ = hook;
        argument_ = argument;
    }
    void remove() noexcept {
        napi_env env = std::exchange(env_, nullptr);
        if (env != nullptr) napi_remove_env_cleanup_hook(env, hook_, argument_);
    }
    // The hook is running: the environment removes it itself.
    void forget() noexcept { env_ = nullptr; }

private:
    napi_env env_ = nullptr;
    Hook hook_ = nullptr;
    void* argument_ = nullptr;
};

}  // namespace vrin
