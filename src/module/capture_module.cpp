// The capture module's face toward its host: captures as objects, any number at once, whose
// start does not hold the JavaScript thread.
#include <napi.h>

#include <cstdint>

#include "../capture/capture.h"
#include "capture_object.h"
#include "module_lifetime.h"

namespace vrin {

namespace {

// The performance counter's time now, in 100 ns, the clock of the capture's origin().
Napi::Value counterTimeNow(const Napi::CallbackInfo& info) {
    return Napi::Number::New(info.Env(), static_cast<double>(counterNow()));
}

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
    exports.Set("Capture", CaptureObject::define(env));
    exports.Set("counterNow", Napi::Function::New(env, counterTimeNow));
    // The longest read interval a capture takes: it keeps two of them, up to 20 s.
    exports.Set("maxIntervalMs", Napi::Number::New(env, kMaxReadIntervalMs));
    keepModuleLoadedUntilProcessEnd();
    return exports;
}

}  // namespace

}  // namespace vrin

extern "C" {

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return Napi::RegisterModule(env, exports, vrin::initModule);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return NAPI_VERSION;
}

}  // extern "C"
