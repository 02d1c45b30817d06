// On Linux the simulated engine is the platform layer: the Win32 events, waits and window lookup
// the add-on calls are its own objects, and it creates the add-on's threads, so it journals and
// counts them all.
#include <map>
#include <new>
#include <system_error>
#include <utility>

#include "../engine_core.h"
#include "../platform_hooks.h"
#include "../sim_session_processes.h"
#include "free_threaded_marshaler.h"

// The engine's event object: what a HANDLE points at.
struct HandleObject {
    // Guards the fields below. It is separate from the layer's mutex, so a thread blocked on one
    // event holds up neither handle lookups nor other events.
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
    bool manualReset = false;
    int captureWaiters = 0;      // capture threads blocked in a wait on it
    bool captureWaited = false;  // whether a capture thread ever waited on it

    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            signalled = true;
        }
        // Wakes every waiter, but on an auto-reset event the first to retake the mutex clears the
        // flag and the others go back to waiting. A manual-reset event lets them all through.
        changed.notify_all();
    }
    DWORD wait(DWORD milliseconds, bool byCaptureThread) {
        std::unique_lock<std::mutex> lock(mutex);
        // Counted under the same mutex the wait gives up, so idleWaiter() cannot catch the thread
        // between being counted and being blocked.
        if (byCaptureThread) {
            ++captureWaiters;
            captureWaited = true;
        }
        const auto isSet = [this] { return signalled; };
        bool got = true;
        if (milliseconds == INFINITE) {
            changed.wait(lock, isSet);
        } else {
            // The flag is tested first, so an event set earlier returns at once and a wait of 0
            // milliseconds is a plain test. Spurious wake-ups go back to waiting for the rest of
            // the time.
            got = changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
        }
        // A successful wait uses up an auto-reset event; a timeout leaves the flag alone.
        if (got && !manualReset) signalled = false;
        if (byCaptureThread) --captureWaiters;
        return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // A capture thread waits on it with nothing to answer; an event no capture thread waits
    // on (a stream read by polling) is idle once its reader has found the queue empty.
    bool idleWaiter(bool asked) {
        std::lock_guard<std::mutex> lock(mutex);
        // A thread that has been signalled but has not run yet is still counted as a waiter, so
        // the flag must be clear too before it passes for idle.
        if (captureWaiters > 0) return !signalled;
        // If a capture thread has waited on it before and does not now, it is busy between two
        // waits, whatever it asked.
        return !captureWaited && asked;
    }
};

namespace sim {

namespace {

// What the layer keeps besides the engine's state. Its own mutex, never held while blocking.
struct Layer {
    std::mutex mutex;
    // An entry is what keeps a handle open, keyed by the object's address. Erasing it closes the
    // handle, while a thread still using the object keeps it alive through its own shared pointer.
    std::unordered_map<HandleObject*, std::shared_ptr<HandleObject>> handles;
    std::map<std::uint64_t, DWORD> windows;
    std::optional<ThreadFailure> failThread;
    unsigned failEventIn = 0;  // 0: none; else the countdown to the CreateEventA that fails
    std::atomic<std::int64_t> threads{0};
};

Layer& layer() {
    // Never destroyed, so a thread still running at exit can go on using the handles and the
    // thread count.
    static Layer* const instance = new Layer();
    return *instance;
}

std::shared_ptr<HandleObject> findHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(layer().mutex);
    auto found = layer().handles.find(handle);
    // The handle is only compared, never followed, so a closed or null one gives null. The copy
    // returned keeps the object alive if another thread closes the handle meanwhile.
    return found == layer().handles.end() ? nullptr : found->second;
}

class LayerSamplesEvent final : public SamplesEvent {
public:
    explicit LayerSamplesEvent(std::shared_ptr<HandleObject> event) : event_(std::move(event)) {}
    // Goes straight to the object rather than through SetEvent(), so it adds no SetEvent entry to
    // the journal and still works after the add-on has closed its handle.
    void set() override { event_->set(); }
    bool idleWaiter(bool asked) const { return event_->idleWaiter(asked); }

private:
    std::shared_ptr<HandleObject> event_;
};

bool eventCreationFails() {
    std::lock_guard<std::mutex> lock(layer().mutex);
    if (layer().failEventIn == 0) return false;
    // With the countdown at 3, two calls succeed (3 to 2, 2 to 1), the third reaches 0 and fails,
    // and later ones succeed again.
    return --layer().failEventIn == 0;
}

[[noreturn]] void throwThreadFailure(ThreadFailure failure) {
    if (failure == ThreadFailure::kBadAlloc) throw std::bad_alloc();
    // The same exception and code std::thread uses when the system refuses a thread.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread creation refused");
}

}  // namespace

std::shared_ptr<SamplesEvent> holdSamplesEvent(HANDLE handle) {
    std::shared_ptr<HandleObject> found = findHandle(handle);
    if (!found) return nullptr;
    return std::make_shared<LayerSamplesEvent>(std::move(found));
}

bool captureThreadIdle(SamplesEvent* event, bool asked) {
    // The engine sees the wait itself, which says more than the last question.
    if (layer().threads.load() == 0) return true;
    // The downcast relies on holdSamplesEvent(), which on this build makes its events as
    // LayerSamplesEvent. Without an event the answer is false as long as a capture thread runs.
    return event != nullptr && static_cast<LayerSamplesEvent*>(event)->idleWaiter(asked);
}

HRESULT holdHandler(IActivateAudioInterfaceCompletionHandler* handler,
                    std::unique_ptr<HandlerHold>& hold) {
    hold = std::make_unique<CountedHandlerHold>(handler);
    return S_OK;
}

std::optional<std::string> callerApartment() {
    return std::nullopt;
}

EngineThreadScope::EngineThreadScope(bool) {
    // The mark is thread-local and the destructor does not restore it, so this belongs on a thread
    // of the engine's own. The argument is ignored, as there is no apartment to enter here.
    currentThread = Thread::kEngine;
}

EngineThreadScope::~EngineThreadScope() = default;

std::optional<std::int64_t> liveEvents() {
    std::lock_guard<std::mutex> lock(layer().mutex);
    // Handles created and not yet closed; process handles are kept in another table and do not
    // count.
    return static_cast<std::int64_t>(layer().handles.size());
}

std::optional<std::int64_t> liveThreads() {
    return layer().threads.load();
}

void resetPlatform() {
    std::lock_guard<std::mutex> lock(layer().mutex);
    // Open handles and the thread count are left alone, since they belong to what the add-on still
    // has running.
    layer().windows.clear();
    layer().failThread.reset();
    layer().failEventIn = 0;
}

bool addWindow(std::uint64_t handle, std::uint32_t processId) {
    std::lock_guard<std::mutex> lock(layer().mutex);
    layer().windows[handle] = processId;
    return true;
}

bool failThreadCreation(ThreadFailure failure) {
    std::lock_guard<std::mutex> lock(layer().mutex);
    // Holds for one creation only: engineStartThread() takes it out as it reads it.
    layer().failThread = failure;
    return true;
}

bool failEventCreation(unsigned nth) {
    std::lock_guard<std::mutex> lock(layer().mutex);
    // 1 fails the very next creation and 0 calls off a pending failure.
    layer().failEventIn = nth;
    return true;
}

bool platformCallsJournaled() {
    return true;
}

std::int64_t qpcNow() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);  // the layer's: already in 100 ns
    return counter.QuadPart;
}

}  // namespace sim

using sim::layer;
using sim::record;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    record("CoInitializeEx");
    return S_OK;
}

HRESULT WINAPI CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    record("CoCreateFreeThreadedMarshaler");
    return linux_layer::FreeThreadedMarshaler::create(outer, marshaler);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
    record("CreateEventA");
    if (sim::eventCreationFails()) return nullptr;
    auto event = std::make_shared<HandleObject>();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    std::lock_guard<std::mutex> lock(layer().mutex);
    // The table's reference is what keeps the returned address valid until CloseHandle().
    layer().handles[event.get()] = event;
    return event.get();
}

BOOL WINAPI SetEvent(HANDLE handle) {
    record("SetEvent");
    std::shared_ptr<HandleObject> event = sim::findHandle(handle);
    if (!event) return FALSE;
    event->set();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    record("WaitForSingleObject");
    std::shared_ptr<HandleObject> event = sim::findHandle(handle);
    if (!event) return WAIT_FAILED;
    // Blocks with no layer lock held, so other threads can set or close the handle meanwhile. The
    // thread's mark decides whether the wait counts for idleWaiter().
    return event->wait(milliseconds, sim::currentThread == sim::Thread::kCapture);
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    record("CloseHandle");
    // Both kinds of handle are closed through this call. Each is the address of a live object, so
    // one value cannot be in both tables.
    if (sim::closeProcessHandle(handle)) return TRUE;
    std::lock_guard<std::mutex> lock(layer().mutex);
    return layer().handles.erase(handle) == 1 ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    record("GetWindowThreadProcessId");
    std::lock_guard<std::mutex> lock(layer().mutex);
    auto found = layer().windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (found == layer().windows.end()) return 0;
    if (processId != nullptr) *processId = found->second;
    // No thread id is modelled; any non-zero value tells the caller that the window was found.
    return 1;
}

}  // extern "C"

std::thread engineStartThread(void (*entry)(void*), void* context) {
    // Journaled before the failure check, so a refused attempt shows up too.
    record("thread:create");
    std::optional<sim::ThreadFailure> failure;
    {
        std::lock_guard<std::mutex> lock(layer().mutex);
        // Read and cleared in one step under the lock, so two threads starting at once cannot both
        // take the same failure.
        failure = std::exchange(layer().failThread, std::nullopt);
    }
    if (failure) sim::throwThreadFailure(*failure);
    sim::Layer& l = layer();
    // Counted before the thread exists, so captureThreadIdle() cannot see 0 while it is starting;
    // the catch below takes the count back.
    l.threads.fetch_add(1);
    try {
        return std::thread([entry, context, &l] {
            // Marked before the entry runs, so even its first journaled call and first wait count
            // as the capture thread's.
            sim::currentThread = sim::Thread::kCapture;
            entry(context);
            l.threads.fetch_sub(1);
        });
    } catch (...) {
        l.threads.fetch_sub(1);
        throw;
    }
}

void engineJoinThread(std::thread& thread) {
    thread.join();
    // Recorded after the join, so it follows everything the thread itself journaled.
    record("thread:join");
}
