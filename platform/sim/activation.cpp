// The process-loopback activation: ActivateAudioInterfaceAsync, its operation object, and the
// completion delivered on a thread of the engine's own.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_client.h"

namespace sim {

namespace {

std::string utf8FromUtf16(const WCHAR* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = static_cast<char16_t>(*text);
        // Within the string, because *text is not the terminator; at worst this reads the
        // terminator, which is no low surrogate.
        const auto next = static_cast<char16_t>(text[1]);
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            // Each half of the pair gives ten bits: D83D DE00 becomes 10000 + F400 + 200 = 1F600
            // (hex), written below as F0 9F 98 80. The extra step over the second half keeps it
            // from being read again.
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The target and mode of AUDIOCLIENT_ACTIVATION_PARAMS for process loopback: three 32-bit
// fields, the activation type (1), the process id and the loopback mode.
void decodeLoopbackParams(ActivationRecord& seen) {
    constexpr std::uint32_t kProcessLoopback = 1;
    std::uint32_t fields[3];
    // Anything but exactly 12 bytes, or another activation type, leaves pid and mode unset.
    if (seen.params.size() != sizeof fields) return;
    std::memcpy(fields, seen.params.data(), sizeof fields);
    if (fields[0] != kProcessLoopback) return;
    seen.pid = fields[1];
    seen.mode = fields[2];
}

// Copies the path and the blob's bytes, so the record does not depend on the caller's memory after
// the call.
ActivationRecord recordOf(LPCWSTR path, REFIID riid, const PROPVARIANT* params) {
    ActivationRecord seen;
    seen.devicePath = utf8FromUtf16(path);
    seen.iid = iidText(riid);
    if (params != nullptr) {
        seen.vt = params->vt;
        // blob is one member of a union and may be read only when vt says so.
        if (params->vt == VT_BLOB && params->blob.pBlobData != nullptr) {
            seen.params.assign(params->blob.pBlobData,
                               params->blob.pBlobData + params->blob.cbSize);
        }
    }
    seen.apartment = callerApartment();
    // Works on the copied bytes, so it has to come after params is filled.
    decodeLoopbackParams(seen);
    return seen;
}

// An activated interface that is no audio client.
class PlainUnknown final : public ComObject<IUnknown> {
public:
    static std::shared_ptr<PlainUnknown> create() {
        return adopt(std::shared_ptr<PlainUnknown>(new PlainUnknown()));
    }

private:
    // Counted in audioClientRefs like a real client, though it offers only IUnknown.
    PlainUnknown() : ComObject(&engine().audioClientRefs, "IUnknown::Release", kIidUnknown) {}
};

class Operation final : public ComObject<IActivateAudioInterfaceAsyncOperation> {
public:
    // A pid or mode that could not be decoded is passed on as 0.
    static std::shared_ptr<Operation> create(const Config& config, const ActivationRecord& seen) {
        return adopt(std::shared_ptr<Operation>(
            new Operation(config, seen.pid.value_or(0), seen.mode.value_or(0))));
    }
    // Reports on two levels: the return value tells whether the query worked, *result whether the
    // activation did. Both outputs are set before the configured case is chosen, so kNoInterface
    // means success with a null pointer. Cases that hand out an object create a new one on each
    // call.
    HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* result, IUnknown** activated) override {
        record("IActivateAudioInterfaceAsyncOperation::GetActivateResult");
        if (result == nullptr || activated == nullptr) return E_POINTER;
        *result = S_OK;
        *activated = nullptr;
        switch (config_.activation) {
            // The call itself fails although *result reads S_OK and *activated is set, so only a
            // caller that checks the return value notices.
            case Activation::kQueryFails:
                *activated = static_cast<IAudioClient*>(AudioClient::create(pid_, mode_).get());
                return config_.hresult;
            // The reverse: the call succeeds, and the failure stands in *result with no object.
            case Activation::kActivationFails: *result = config_.hresult; return S_OK;
            case Activation::kNoInterface: return S_OK;
            case Activation::kNotAudioClient:
                *activated = PlainUnknown::create().get();
                return S_OK;
            default:
                *activated = static_cast<IAudioClient*>(AudioClient::create(pid_, mode_).get());
                return S_OK;
        }
    }

private:
    Operation(const Config& config, std::uint32_t pid, std::uint32_t mode)
        : ComObject(&engine().operationRefs, "IActivateAudioInterfaceAsyncOperation::Release",
                    kIidActivateAsyncOperation),
          config_(config),
          pid_(pid),
          mode_(mode) {}
    // A copy, so the operation answers by the configuration of its own activation even if the
    // engine's changes later.
    Config config_;
    std::uint32_t pid_;
    std::uint32_t mode_;
};

// Completions still to deliver, each on its own thread; reset() cancels them. A completion
// that never comes is a thread that waits for its cancellation only.
struct Completions {
    // Guards epoch, delivering and pending; changed is notified when the epoch moves or a delivery
    // ends.
    std::mutex mutex;
    std::condition_variable changed;
    // Each completion remembers the value it was scheduled under. Raising it cancels all earlier
    // ones at once and leaves later ones alone.
    std::uint64_t epoch = 0;
    int delivering = 0;  // completions handed to their handler whose hold is not let go yet
    struct Pending {
        std::thread thread;
        // Shared with the thread, which can set it wherever the entry has been moved meanwhile.
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Pending> pending;

    // Takes the threads whose completion is over, for a join outside the lock.
    std::vector<std::thread> takeFinishedLocked() {
        // Compacts in place, keeping the order. Of A running, B finished and C running, B's thread
        // is moved out, C moves into B's slot and the leftover last slot is erased.
        std::vector<std::thread> finished;
        auto running = pending.begin();
        for (auto& completion : pending) {
            if (completion.finished->load()) {
                finished.push_back(std::move(completion.thread));
            } else {
                // Moving an entry onto itself would assign to a std::thread that is still
                // joinable, which ends the program.
                if (&*running != &completion) *running = std::move(completion);
                ++running;
            }
        }
        pending.erase(running, pending.end());
        return finished;
    }
};

Completions& completions() {
    // Never destroyed: their threads may still run at exit.
    static Completions* const instance = new Completions();
    return *instance;
}

// Waits out the delay (none: until cancelled); true when the completion is still wanted.
bool awaitDelivery(std::optional<double> delayMs, std::uint64_t epoch) {
    Completions& c = completions();
    std::unique_lock<std::mutex> lock(c.mutex);
    const auto cancelled = [&] { return c.epoch != epoch; };
    if (delayMs) {
        const auto until =
            SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                     std::chrono::duration<double, std::milli>(*delayMs));
        c.changed.wait_until(lock, until, cancelled);
    } else {
        c.changed.wait(lock, cancelled);
    }
    // Still under the lock, so a cancellation that arrives together with the end of the delay
    // wins.
    return !cancelled();
}

void deliverCompletion(std::unique_ptr<HandlerHold> hold, std::shared_ptr<Operation> operation,
                       std::optional<double> delayMs, std::uint64_t epoch,
                       std::shared_ptr<std::atomic<bool>> finished) {
    EngineThreadScope engineThread(true);
    // Sets the flag on each way out, early returns included; without it takeFinishedLocked would
    // never collect this thread.
    struct MarkFinished {
        std::atomic<bool>& flag;
        ~MarkFinished() { flag.store(true); }
    } markFinished{*finished};
    const bool wanted = awaitDelivery(delayMs, epoch);
    IActivateAudioInterfaceCompletionHandler* handler = hold->take();
    hold.reset();
    if (handler == nullptr) return;  // not reachable from this thread: it never completes
    if (!wanted) {
        handler->Release();  // the engine's reference; dropped by reset() when never delivered
        return;
    }
    Completions& c = completions();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // Counted only from here, so awaitDeliveries does not wait for completions that are still
        // in their delay.
        ++c.delivering;
    }
    record("ActivateCompleted");
    // Called without the lock, because the handler may start another activation, and
    // scheduleCompletion takes the same mutex.
    handler->ActivateCompleted(operation.get());
    // Before the count goes down, so that once awaitDeliveries sees zero this reference is gone
    // too.
    handler->Release();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        --c.delivering;
    }
    c.changed.notify_all();
}

// The platform documents that the handler must be agile, and refuses others on older versions.
bool isAgile(IActivateAudioInterfaceCompletionHandler* handler) {
    void* agile = nullptr;
    // A success that yields a null pointer counts as a refusal. The reference gained by the query
    // is given back at once, as only the answer matters.
    if (FAILED(handler->QueryInterface(kIidAgileObject, &agile)) || agile == nullptr) return false;
    static_cast<IUnknown*>(agile)->Release();
    return true;
}

// Begins the completion's thread; false when no thread can be had.
bool scheduleCompletion(std::unique_ptr<HandlerHold> hold, std::shared_ptr<Operation> operation,
                        const Config& config) {
    // Stays empty for kNever, which awaitDelivery takes as waiting for cancellation alone. kLate
    // uses lateMs, and the other cases use completionDelayMs.
    std::optional<double> delay;
    if (config.activation == Activation::kLate) delay = config.lateMs;
    if (config.activation != Activation::kNever && !delay) delay = config.completionDelayMs;
    Completions& c = completions();
    std::vector<std::thread> finished;
    bool begun = true;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        finished = c.takeFinishedLocked();
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // Started under the lock: the epoch it is given is current, and the thread cannot get
            // past awaitDelivery before its entry is in pending, so cancelCompletions finds it
            // there.
            c.pending.push_back({std::thread(deliverCompletion, std::move(hold),
                                             std::move(operation), delay, c.epoch, done),
                                 done});
        } catch (const std::system_error&) {
            begun = false;
        }
    }
    // These threads have set their flag and have only their last steps left. A handler that
    // schedules from its own completion thread does not join itself here, since its flag is not
    // set yet.
    for (std::thread& thread : finished) thread.join();
    return begun;
}

}  // namespace

void awaitDeliveries() {
    Completions& c = completions();
    std::unique_lock<std::mutex> lock(c.mutex);
    // Gives up after two seconds and returns the same way, so a handler that hangs cannot block
    // the caller for good.
    c.changed.wait_for(lock, std::chrono::seconds(2), [&] { return c.delivering == 0; });
}

void cancelCompletions() {
    Completions& c = completions();
    std::vector<Completions::Pending> pending;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // The epoch moves and the list is emptied in one locked step, so a completion scheduled
        // afterwards belongs to the new epoch and is not joined below.
        ++c.epoch;
        pending.swap(c.pending);
    }
    c.changed.notify_all();
    // Outside the lock, which the threads need to wake and finish. This waits for a handler
    // already running, so it must not be called from within one: the thread would join itself.
    for (Completions::Pending& completion : pending) completion.thread.join();
}

}  // namespace sim

extern "C" HRESULT WINAPI
ActivateAudioInterfaceAsync(LPCWSTR path, REFIID riid, PROPVARIANT* params,
                            IActivateAudioInterfaceCompletionHandler* handler,
                            IActivateAudioInterfaceAsyncOperation** operation) {
    using namespace sim;
    // Recorded before anything is checked, so refused and invalid calls leave their trace too.
    record("ActivateAudioInterfaceAsync");
    const ActivationRecord seen = recordOf(path, riid, params);
    Config config;
    {
        std::lock_guard<std::mutex> lock(engine().mutex);
        engine().lastActivation = seen;
        appendRecordLocked(engine().activations, seen);
        // The rest of the call works on this copy and needs the engine's lock no more.
        config = engine().config;
    }
    // Comes before the pointer checks: a configured refusal is returned even for a null handler.
    if (config.activation == Activation::kRefuse) return config.hresult;
    if (handler == nullptr || operation == nullptr) return E_POINTER;
    if (!isAgile(handler)) return kIllegalMethodCall;
    std::unique_ptr<HandlerHold> hold;
    const HRESULT held = holdHandler(handler, hold);
    if (FAILED(held)) return held;
    auto created = Operation::create(config, seen);
    // From here the completion may run at any moment, even before *operation is written below; the
    // handler gets the operation as its argument.
    if (!scheduleCompletion(std::move(hold), created, config)) {
        // Gives up the reference meant for the caller, whose *operation stays untouched.
        created->Release();
        return E_OUTOFMEMORY;
    }
    *operation = created.get();
    return S_OK;
}
