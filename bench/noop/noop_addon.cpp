// The floor of a native call: a function through node-addon-api that does nothing.
#include <napi.h>

namespace {

Napi::Value doNothing(const Napi::CallbackInfo& info) {
    return info.Env().Null();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("doNothing", Napi::Function::New(env, doNothing));
    return exports;
}

}  // namespace

NODE_API_MODULE(bench_noop, init)
