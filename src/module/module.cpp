// The module's face toward its host: the two entry points and the export table.
#include <napi.h>

#include <cstdint>
#include <exception>
#include <string>

#include "../capture/capture_api.h"
#include "../samples/read_samples.h"
#include "module_lifetime.h"
#include "window_lookup.h"

namespace vrin {

namespace {

// Only Napi::Error is turned into a JavaScript exception by the wrapper; anything else would
// unwind into the host and end the process, so it becomes an Error here.
template <Napi::Value (*Native)(const Napi::CallbackInfo&)>
Napi::Value guarded(const Napi::CallbackInfo& info) {
    try {
        return Native(info);
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        throw Napi::Error::New(info.Env(), failure.what());
    }
}

void exportFunction(Napi::Env env, Napi::Object exports, const char* name,
                    Napi::Value (*native)(const Napi::CallbackInfo&)) {
    Napi::Function function = Napi::Function::New(env, native);
    exports.Set(name, function);
}

}  // namespace

// Never throws for what the caller passed: every identifier it cannot resolve answers 0.
Napi::Value getProcessIdFromWindowId(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() == 0 || !info[0].IsString()) return Napi::Number::New(env, 0);
    const std::string identifier = info[0].As<Napi::String>().Utf8Value();
    std::uint64_t handle = 0;
    if (!parseWindowHandle(identifier, handle)) return Napi::Number::New(env, 0);
    return Napi::Number::New(env, processIdOfWindow(handle));
}

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
    exportFunction(env, exports, "getProcessIdFromWindowId", guarded<getProcessIdFromWindowId>);
    exportFunction(env, exports, "startCapture", guarded<startCapture>);
    exportFunction(env, exports, "readSamples", guarded<readSamples>);
    exportFunction(env, exports, "stopCapture", guarded<stopCapture>);
    stopCaptureAtEnvironmentEnd(env);
    keepModuleLoadedUntilProcessEnd();
    return exports;
}

}  // namespace vrin

extern "C" {

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return Napi::RegisterModule(env, exports, vrin::initModule);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return NAPI_VERSION;
}

}  // extern "C"
