// The capture module's face toward its host: captures as objects, any number at once, whose
// start does not hold the JavaScript thread.
#include <napi.h>

#include <cstdint>
#include <vector>

#include "../capture/capture.h"
#include "capture_object.h"
#include "module_lifetime.h"

namespace vrin {

namespace {

// The performance counter's time now, in 100 ns, the clock of the capture's origin().
Napi::Value counterTimeNow(const Napi::CallbackInfo& info) {
    return Napi::Number::New(info.Env(), static_cast<double>(counterNow()));
}

Napi::Array stringArray(Napi::Env env, const std::vector<const char*>& strings) {
    Napi::Array array = Napi::Array::New(env, strings.size());
    for (std::size_t index = 0; index < strings.size(); ++index) {
        array.Set(static_cast<std::uint32_t>(index), Napi::String::New(env, strings[index]));
    }
    return array;
}

// The failures of a start or a run as rows: code, engine call ('' where none) and the four
// functions' fixed message (null where they never fail so).
Napi::Array failureTable(Napi::Env env) {
    std::size_t count = 0;
    const FailureRow* rows = failureRows(count);
    Napi::Array table = Napi::Array::New(env, count);
    for (std::size_t index = 0; index < count; ++index) {
        Napi::Object row = Napi::Object::New(env);
        row.Set("code", Napi::String::New(env, rows[index].code));
        row.Set("step", Napi::String::New(env, rows[index].step));
        row.Set("message", rows[index].message != nullptr
                               ? Napi::Value(Napi::String::New(env, rows[index].message))
                               : env.Null());
        table.Set(static_cast<std::uint32_t>(index), row);
    }
    return table;
}

// The formats a capture takes, which the JavaScript options and the command check against.
Napi::Object formatLimits(Napi::Env env) {
    Napi::Object limits = Napi::Object::New(env);
    limits.Set("minSampleRate", Napi::Number::New(env, kMinSampleRate));
    limits.Set("maxSampleRate", Napi::Number::New(env, kMaxSampleRate));
    limits.Set("maxChannels", Napi::Number::New(env, kMaxChannels));
    return limits;
}

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
    exports.Set("Capture", CaptureObject::define(env));
    exports.Set("codes", stringArray(env, CaptureObject::codes()));
    exports.Set("failures", failureTable(env));
    exports.Set("counterNow", Napi::Function::New(env, counterTimeNow));
    // The longest read interval a capture takes: it keeps two of them, up to 20 s.
    exports.Set("maxIntervalMs", Napi::Number::New(env, kMaxReadIntervalMs));
    exports.Set("formatLimits", formatLimits(env));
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
