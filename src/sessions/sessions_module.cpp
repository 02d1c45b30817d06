// The sessions module's face toward its host: listAudioProcesses(), answering a promise that a
// thread of the host's pool fulfils, since asking the platform can take far longer than a
// JavaScript thread may be held.
#include <napi.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "audio_processes.h"
#include "session_source.h"

namespace vrin {

namespace {

struct Listing {
    napi_deferred deferred = nullptr;
    napi_async_work work = nullptr;
    std::vector<AudioProcess> processes;
    std::string failure;  // empty when the listing succeeded
};

// On a thread of the pool: no Node-API here.
void runListing(napi_env /*env*/, void* data) {
    auto* listing = static_cast<Listing*>(data);
    try {
        listing->processes = summarizeSessions(collectSessions());
    } catch (const std::exception& failure) {
        listing->failure = failure.what();
    }
}

Napi::Array processList(Napi::Env env, const std::vector<AudioProcess>& processes) {
    Napi::Array list = Napi::Array::New(env, processes.size());
    for (std::size_t index = 0; index < processes.size(); ++index) {
        const AudioProcess& process = processes[index];
        Napi::Object entry = Napi::Object::New(env);
        entry.Set("pid", Napi::Number::New(env, process.processId));
        entry.Set("name", Napi::String::New(env, process.name));
        entry.Set("active", Napi::Boolean::New(env, process.active));
        entry.Set("peak",
                  process.peak ? Napi::Value(Napi::Number::New(env, *process.peak)) : env.Null());
        list.Set(static_cast<std::uint32_t>(index), entry);
    }
    return list;
}

Napi::Value outcome(Napi::Env env, const Listing& listing, napi_status status, bool& fulfilled) {
    fulfilled = false;
    if (status == napi_cancelled) return Napi::Error::New(env, "listing cancelled").Value();
    if (!listing.failure.empty()) return Napi::Error::New(env, listing.failure).Value();
    fulfilled = true;
    return processList(env, listing.processes);
}

// Back on the JavaScript thread. An environment that is ending may refuse every call: the
// promise is then left as it is, nobody being there to see it.
void finishListing(napi_env env, napi_status status, void* data) {
    std::unique_ptr<Listing> listing(static_cast<Listing*>(data));
    napi_delete_async_work(env, listing->work);
    try {
        Napi::HandleScope scope(env);
        bool fulfilled = false;
        Napi::Value value = outcome(env, *listing, status, fulfilled);
        if (fulfilled) {
            napi_resolve_deferred(env, listing->deferred, value);
        } else {
            napi_reject_deferred(env, listing->deferred, value);
        }
    } catch (const Napi::Error& failure) {
        napi_reject_deferred(env, listing->deferred, failure.Value());
    }
}

Napi::Value listAudioProcesses(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto listing = std::make_unique<Listing>();
    napi_value promise = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_create_promise(env, &listing->deferred, &promise),
                         Napi::Value());
    Napi::String resource = Napi::String::New(env, "vrin-app-audio:listAudioProcesses");
    NAPI_THROW_IF_FAILED(env,
                         napi_create_async_work(env, nullptr, resource, runListing, finishListing,
                                                listing.get(), &listing->work),
                         Napi::Value());
    const napi_status queued = napi_queue_async_work(env, listing->work);
    if (queued != napi_ok) {
        napi_delete_async_work(env, listing->work);
        NAPI_THROW_IF_FAILED(env, queued, Napi::Value());
    }
    listing.release();  // owned by the queued work until finishListing
    return Napi::Value(env, promise);
}

// Only Napi::Error is turned into a JavaScript exception by the wrapper.
Napi::Value guardedListAudioProcesses(const Napi::CallbackInfo& info) {
    try {
        return listAudioProcesses(info);
    } catch (const Napi::Error&) {
        throw;
    } catch (const std::exception& failure) {
        throw Napi::Error::New(info.Env(), failure.what());
    }
}

Napi::Object initModule(Napi::Env env, Napi::Object exports) {
    exports.Set("listAudioProcesses", Napi::Function::New(env, guardedListAudioProcesses));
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
