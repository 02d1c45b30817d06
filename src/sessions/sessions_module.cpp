// The sessions module's face toward its host: listAudioProcesses() and describeAudioService(),
// each answering a promise from a listing. Asking the platform can take seconds (a sound server
// that has stopped answering waits out its timeouts), so listings run on a thread of the
// module's own rather than on the host's pool, where they would hold up the file system and
// everything else queued there. Calls made while a listing runs share the next one: each
// caller's answer is asked for after its call.
#include <napi.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_processes.h"
#include "session_source.h"

namespace vrin {

namespace {

constexpr const char* kListingFailed = "ERR_LISTING_FAILED";
constexpr const char* kNoSoundServer = "ERR_NO_SOUND_SERVER";

// What one listing found: the processes and what answered, or why it failed.
struct ListingOutcome {
    std::vector<AudioProcess> processes;
    AudioService service;
    std::string failure;  // empty when the listing succeeded
    const char* code = kListingFailed;
};

std::unique_ptr<ListingOutcome> listNow() {
    auto outcome = std::make_unique<ListingOutcome>();
    try {
        SessionListing listing = collectSessions();
        outcome->processes = summarizeSessions(listing.sessions);
        outcome->service = std::move(listing.service);
    } catch (const SessionListFailure& failure) {
        outcome->failure = failure.what();
        if (failure.kind == ListingFailure::kNoSoundServer) outcome->code = kNoSoundServer;
    } catch (const std::exception& failure) {
        outcome->failure = failure.what();
    }
    return outcome;
}

// A thread that lists each time it is asked and hands the outcome on. No Node-API here. Its end
// waits for a listing under way, which the platform's own timeouts bound.
class ListingThread {
public:
    using Deliver = std::function<void(std::unique_ptr<ListingOutcome>)>;

    explicit ListingThread(Deliver deliver)
        : deliver_(std::move(deliver)), thread_([this] { run(); }) {}
    ListingThread(const ListingThread&) = delete;
    ListingThread& operator=(const ListingThread&) = delete;
    ~ListingThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void request() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }

private:
    // False once the thread is to end.
    bool awaitRequest() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        requested_ = false;
        return !stopping_;
    }

    void run() {
        while (awaitRequest()) deliver_(listNow());
    }

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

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

Napi::Object serviceObject(Napi::Env env, const AudioService& service) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("name", Napi::String::New(env, service.name));
    object.Set("version", Napi::String::New(env, service.version));
    object.Set("address", Napi::String::New(env, service.address));
    object.Set("outputs", Napi::Number::New(env, service.outputs));
    return object;
}

// What a caller asked a listing for.
enum class Answer { kProcesses, kService };

struct Caller {
    napi_deferred deferred = nullptr;
    Answer answer = Answer::kProcesses;
};

// Each caller gets an answer of its own. An environment that is ending may refuse every call:
// the promise is then left as it is, nobody being there to see it.
void settle(Napi::Env env, const Caller& caller, const ListingOutcome& outcome) {
    try {
        Napi::HandleScope scope(env);
        if (!outcome.failure.empty()) {
            Napi::Error error = Napi::Error::New(env, outcome.failure);
            error.Set("code", Napi::String::New(env, outcome.code));
            napi_reject_deferred(env, caller.deferred, error.Value());
        } else if (caller.answer == Answer::kService) {
            napi_resolve_deferred(env, caller.deferred, serviceObject(env, outcome.service));
        } else {
            napi_resolve_deferred(env, caller.deferred, processList(env, outcome.processes));
        }
    } catch (const Napi::Error& failure) {
        napi_reject_deferred(env, caller.deferred, failure.Value());
    }
}

class SessionsAddon : public Napi::Addon<SessionsAddon> {
public:
    SessionsAddon(Napi::Env env, Napi::Object exports) {
        DefineAddon(exports,
                    {InstanceMethod("listAudioProcesses", &SessionsAddon::listAudioProcesses),
                     InstanceMethod("describeAudioService", &SessionsAddon::describeAudioService)});
        // Every code a listing's error carries.
        Napi::Array codes = Napi::Array::New(env, 2);
        codes.Set(0u, Napi::String::New(env, kNoSoundServer));
        codes.Set(1u, Napi::String::New(env, kListingFailed));
        exports.Set("codes", codes);
    }
    SessionsAddon(const SessionsAddon&) = delete;
    SessionsAddon& operator=(const SessionsAddon&) = delete;
    ~SessionsAddon() { stopListingThread(); }

private:
    static void onOutcome(Napi::Env env, Napi::Function /*unused*/, SessionsAddon* addon,
                          ListingOutcome* delivered) {
        std::unique_ptr<ListingOutcome> outcome(delivered);
        // Without an environment, or once the thread has ended, the environment is ending.
        if (static_cast<napi_env>(env) == nullptr || addon == nullptr || !addon->thread_) return;
        addon->finishListing(env, *outcome);
    }
    using Delivery =
        Napi::TypedThreadSafeFunction<SessionsAddon, ListingOutcome, &SessionsAddon::onOutcome>;

    Napi::Value listAudioProcesses(const Napi::CallbackInfo& info) {
        return queueListing(info.Env(), Answer::kProcesses);
    }

    Napi::Value describeAudioService(const Napi::CallbackInfo& info) {
        return queueListing(info.Env(), Answer::kService);
    }

    // Only Napi::Error is turned into a JavaScript exception by the wrapper.
    Napi::Value queueListing(Napi::Env env, Answer answer) {
        try {
            return enqueue(env, answer);
        } catch (const Napi::Error&) {
            throw;
        } catch (const std::exception& failure) {
            throw Napi::Error::New(env, failure.what());
        }
    }

    // The first caller starts a listing; those who call while it runs wait for the next.
    Napi::Value enqueue(Napi::Env env, Answer answer) {
        if (!thread_) startListingThread(env);
        Caller caller{nullptr, answer};
        napi_value promise = nullptr;
        NAPI_THROW_IF_FAILED(env, napi_create_promise(env, &caller.deferred, &promise),
                             Napi::Value());
        if (listing_.empty()) {
            listing_.push_back(caller);
            beginListing(env);
        } else {
            waiting_.push_back(caller);
        }
        return Napi::Value(env, promise);
    }

    // The thread-safe function keeps the host's loop alive only while a listing runs, as a
    // piece of queued work would.
    void startListingThread(Napi::Env env) {
        delivery_ = Delivery::New(env, "vrin-app-audio:listAudioProcesses", 0, 1, this);
        delivery_.Unref(env);
        try {
            thread_ = std::make_unique<ListingThread>(
                [delivery = delivery_](std::unique_ptr<ListingOutcome> outcome) {
                    if (delivery.NonBlockingCall(outcome.get()) == napi_ok) outcome.release();
                });
        } catch (...) {
            delivery_.Release();
            delivery_ = Delivery();
            throw;
        }
        // Hooks run last added first: this one ends the thread before the delivery it calls is
        // torn down.
        env.AddCleanupHook([this] { stopListingThread(); });
    }

    void stopListingThread() noexcept {
        thread_.reset();
        if (static_cast<napi_threadsafe_function>(delivery_) != nullptr) {
            delivery_.Release();
            delivery_ = Delivery();
        }
    }

    void beginListing(Napi::Env env) {
        delivery_.Ref(env);
        thread_->request();
    }

    void finishListing(Napi::Env env, const ListingOutcome& outcome) {
        const std::vector<Caller> callers = std::exchange(listing_, {});
        if (waiting_.empty()) {
            delivery_.Unref(env);
        } else {
            listing_ = std::exchange(waiting_, {});
            thread_->request();
        }
        for (const Caller& caller : callers) settle(env, caller, outcome);
    }

    Delivery delivery_;
    std::unique_ptr<ListingThread> thread_;
    std::vector<Caller> listing_;  // the callers of the listing under way
    std::vector<Caller> waiting_;  // callers since it began, who share the next one
};

}  // namespace

}  // namespace vrin

extern "C" {

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return Napi::RegisterModule(env, exports, vrin::SessionsAddon::Init);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return NAPI_VERSION;
}

}  // extern "C"
