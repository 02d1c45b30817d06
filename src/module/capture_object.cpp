#include "capture_object.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vrin {

namespace {

// The codes of the object's own refusals; the rest are its start's and its loss's.
constexpr const char* kInvalidOption = "ERR_INVALID_OPTION";
constexpr const char* kAlreadyStarted = "ERR_ALREADY_STARTED";
constexpr const char* kAborted = "ABORT_ERR";

Napi::Error invalidOption(Napi::Env env, const std::string& message) {
    Napi::Error error = Napi::RangeError::New(env, message);
    error.Set("code", Napi::String::New(env, kInvalidOption));
    return error;
}

// Only the caller's own properties are options: what an object inherits is not.
Napi::Value ownOption(Napi::Object options, const char* name) {
    if (!options.HasOwnProperty(name)) return options.Env().Undefined();
    return options.Get(name);
}

std::uint32_t wholeNumberOption(Napi::Object options, const char* name, std::uint32_t fallback,
                                std::uint32_t low, std::uint32_t high) {
    Napi::Value value = ownOption(options, name);
    if (value.IsUndefined()) return fallback;
    const double number = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : -1;
    if (!(number >= low && number <= high) || number != static_cast<std::uint32_t>(number)) {
        throw invalidOption(options.Env(), std::string(name) + " must be a whole number from " +
                                               std::to_string(low) + " to " + std::to_string(high));
    }
    return static_cast<std::uint32_t>(number);
}

std::string stringOption(Napi::Object options, const char* name, const char* fallback) {
    Napi::Value value = ownOption(options, name);
    if (value.IsUndefined()) return fallback;
    if (!value.IsString())
        throw invalidOption(options.Env(), std::string(name) + " must be a string");
    return value.As<Napi::String>().Utf8Value();
}

CaptureSettings settingsFrom(Napi::Object options) {
    CaptureSettings settings;
    // Often enough that idle time is filled well within what a live reader may lag.
    settings.wakeMs = 50;
    settings.readIntervalMs = wholeNumberOption(options, "intervalMs", 0, 0, kMaxReadIntervalMs);
    settings.processId = wholeNumberOption(options, "pid", 0, 1, 0xFFFFFFFFu);
    if (settings.processId == 0) throw invalidOption(options.Env(), "pid is required");
    const std::string mode = stringOption(options, "mode", "include");
    if (mode == "exclude") {
        settings.mode = PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
    } else if (mode != "include") {
        throw invalidOption(options.Env(), "mode must be 'include' or 'exclude'");
    }
    settings.format.sampleRate =
        wholeNumberOption(options, "sampleRate", kSampleRate, kMinSampleRate, kMaxSampleRate);
    settings.format.channels = static_cast<std::uint16_t>(
        wholeNumberOption(options, "channels", kChannels, 1, kMaxChannels));
    const std::string sampleFormat = stringOption(options, "sampleFormat", "s16");
    if (sampleFormat == "f32") {
        settings.format.sampleFormat = SampleFormat::kF32;
    } else if (sampleFormat != "s16") {
        throw invalidOption(options.Env(), "sampleFormat must be 's16' or 'f32'");
    }
    return settings;
}

// What the callback is told: frames to read, frames dropped while none were read, the loss.
const char* eventName(CaptureEvent event) {
    if (event == CaptureEvent::kLost) return "lost";
    return event == CaptureEvent::kFramesDropped ? "overrun" : "data";
}

Napi::Object formatObject(Napi::Env env, const CaptureFormat& format) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("sampleRate", Napi::Number::New(env, format.sampleRate));
    object.Set("channels", Napi::Number::New(env, format.channels));
    object.Set("bits", Napi::Number::New(env, format.bitsPerSample()));
    object.Set("sampleFormat",
               Napi::String::New(env, format.sampleFormat == SampleFormat::kF32 ? "f32" : "s16"));
    return object;
}

// What a failure's message says before the failed step.
const char* preambleOf(StartOutcome outcome) {
    if (outcome.failure == StartFailure::kLost) return "the capture was lost: ";
    if (refusedAnotherClient(outcome.result)) return "the sound server refused another client: ";
    return "";
}

// An Error that says which engine call failed and with what, as code, step and hresult.
Napi::Error failureError(Napi::Env env, StartOutcome outcome) {
    const auto hresult = static_cast<std::uint32_t>(outcome.result);
    const char* step = stepName(outcome);
    const char* what = preambleOf(outcome);
    char text[192];
    if (outcome.failure == StartFailure::kActivateTimeout) {
        std::snprintf(text, sizeof text, "%sthe activation did not complete within %u ms", what,
                      static_cast<unsigned>(kActivationWaitMs));
    } else {
        std::snprintf(text, sizeof text, "%s%s failed (0x%08" PRIX32 ")", what, step, hresult);
    }
    Napi::Error error = Napi::Error::New(env, text);
    error.Set("code", Napi::String::New(env, codeOf(outcome)));
    error.Set("step", Napi::String::New(env, step));
    error.Set("hresult", Napi::Number::New(env, hresult));
    return error;
}

}  // namespace

std::vector<const char*> CaptureObject::codes() {
    std::vector<const char*> all = outcomeCodes();
    all.insert(all.end(), {kInvalidOption, kAlreadyStarted, kAborted});
    return all;
}

Napi::Function CaptureObject::define(Napi::Env env) {
    return DefineClass(
        env, "Capture",
        {
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::start>>("start"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::abort>>("abort"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::stop>>("stop"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::read>>("read"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::takeDropped>>("takeDropped"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::setNotifyFrames>>(
                "setNotifyFrames"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::origin>>("origin"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::failure>>("failure"),
            InstanceMethod<&CaptureObject::guarded<&CaptureObject::latePackets>>("latePackets"),
        });
}

CaptureObject::CaptureObject(const Napi::CallbackInfo& info)
    : Napi::ObjectWrap<CaptureObject>(info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsObject())
        throw invalidOption(env, "options must be an object");
    settings_ = settingsFrom(info[0].As<Napi::Object>());
    if (info.Length() >= 2 && info[1].IsFunction()) {
        onEvent_ = Napi::Persistent(info[1].As<Napi::Function>());
    }
}

CaptureObject::~CaptureObject() {
    // Only an ending environment collects an object whose capture still runs.
    try {
        if (capture_) finishCapture(Ending::kLetGo);
    } catch (...) {
        // An ending environment may refuse the reference's release; nothing is left to do.
    }
}

Napi::Value CaptureObject::start(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    napi_value promise = nullptr;
    napi_deferred deferred = nullptr;
    NAPI_THROW_IF_FAILED(env, napi_create_promise(env, &deferred, &promise), Napi::Value());
    if (phase_ != Phase::kIdle) {
        // One start for each object; the pending one keeps its promise.
        Napi::Error error = Napi::Error::New(env, "this capture was started already");
        error.Set("code", Napi::String::New(env, kAlreadyStarted));
        napi_reject_deferred(env, deferred, error.Value());
        return Napi::Value(env, promise);
    }
    deferred_ = deferred;
    claim_ = TargetClaim::claim(settings_.processId, settings_.mode);
    if (!claim_) {
        phase_ = Phase::kEnded;
        rejectStart(env, {StartFailure::kAlreadyCapturing, S_OK});
        return Napi::Value(env, promise);
    }
    try {
        prepareCapture(env);
    } catch (...) {
        // Whatever was made is given back; the promise goes with the exception.
        finishCapture(Ending::kLetGo);
        deferred_ = nullptr;
        throw;
    }
    phase_ = Phase::kStarting;
    const StartOutcome begun = capture_->begin();
    if (!begun.ok()) {
        finishCapture(Ending::kLetGo);
        rejectStart(env, begun);
    }
    return Napi::Value(env, promise);
}

void CaptureObject::prepareCapture(Napi::Env env) {
    notifier_ = ThreadNotifier::create(env, &CaptureObject::receive, this);
    capture_ = AsyncCapture::create(settings_, notifier_);
    environmentEnd_.add(env, &CaptureObject::endAtEnvironmentEnd, this);
    self_ = Napi::Persistent(Value());
}

void CaptureObject::rejectStart(Napi::Env env, StartOutcome outcome) {
    if (outcome.failure != StartFailure::kAlreadyCapturing) {
        settleStart(env, false, failureError(env, outcome).Value());
        return;
    }
    const bool exclude = settings_.mode == PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE;
    const std::string message = "already capturing process " + std::to_string(settings_.processId) +
                                " in the " + (exclude ? "exclude" : "include") + " mode";
    Napi::Error error = Napi::Error::New(env, message);
    error.Set("code", Napi::String::New(env, codeOf(outcome)));
    settleStart(env, false, error.Value());
}

void CaptureObject::settleStart(Napi::Env env, bool started, napi_value value) {
    napi_deferred deferred = std::exchange(deferred_, nullptr);
    if (deferred == nullptr) return;
    if (started) {
        napi_resolve_deferred(env, deferred, value);
    } else {
        napi_reject_deferred(env, deferred, value);
    }
}

void CaptureObject::receive(Napi::Env env, void* self, CaptureEvent event) {
    Napi::HandleScope scope(env);
    try {
        static_cast<CaptureObject*>(self)->onEvent(env, event);
    } catch (const Napi::Error& error) {
        // A callback that threw: reported as any uncaught exception is.
        napi_fatal_exception(env, error.Value());
    }
}

void CaptureObject::onEvent(Napi::Env env, CaptureEvent event) {
    switch (event) {
        case CaptureEvent::kStarted:
            if (phase_ != Phase::kStarting) return;
            phase_ = Phase::kRunning;
            settleStart(env, true, formatObject(env, settings_.format));
            return;
        case CaptureEvent::kStartFailed:
            if (phase_ != Phase::kStarting) return;
            {
                const StartOutcome outcome = capture_->outcome();
                finishCapture(Ending::kLetGo);
                rejectStart(env, outcome);
            }
            return;
        case CaptureEvent::kFramesReady:
        case CaptureEvent::kFramesDropped:
        case CaptureEvent::kLost:
            if (phase_ != Phase::kRunning || onEvent_.IsEmpty()) return;
            onEvent_.Call(Value(), {Napi::String::New(env, eventName(event))});
            return;
    }
}

void CaptureObject::finishCapture(Ending ending) {
    phase_ = Phase::kEnded;
    if (capture_) {
        if (ending == Ending::kJoin) capture_->stop();
        if (ending == Ending::kLetGo) capture_->abandon();
        // Kept past the end: a stream asks for the origin after the stop too.
        if (ending != Ending::kLetGo) origin_ = capture_->capture().origin();
        capture_.reset();
    }
    // No event comes any more: the callback, and whatever it holds, may go.
    if (!onEvent_.IsEmpty()) onEvent_.Reset();
    environmentEnd_.remove();
    if (notifier_) {
        notifier_->close();
        notifier_.reset();
    }
    claim_.release();
    if (!self_.IsEmpty()) self_.Reset();
}

void CaptureObject::endAtEnvironmentEnd(void* self) {
    auto* object = static_cast<CaptureObject*>(self);
    // Nothing may be called into the ending environment: the promise is left as it is, and
    // the hook that is running now is not removed.
    object->deferred_ = nullptr;
    object->environmentEnd_.forget();
    object->finishCapture(object->phase_ == Phase::kRunning ? Ending::kJoin : Ending::kLetGo);
}

Napi::Value CaptureObject::abort(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (phase_ == Phase::kStarting) {
        finishCapture(Ending::kLetGo);
        Napi::Error error = Napi::Error::New(env, "The operation was aborted");
        error.Set("code", Napi::String::New(env, kAborted));
        error.Set("name", Napi::String::New(env, "AbortError"));
        settleStart(env, false, error.Value());
    } else if (capture_) {
        finishCapture(phase_ == Phase::kRunning ? Ending::kJoin : Ending::kLetGo);
    }
    return env.Undefined();
}

// Ends the capture and answers what it had not handed out yet, its time up to now included.
Napi::Value CaptureObject::stop(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (phase_ == Phase::kStarting) return abort(info);
    if (!capture_) return env.Null();
    capture_->stop();
    Napi::Value last = takeFrames(env);
    finishCapture(Ending::kStopped);
    return last;
}

Napi::Value CaptureObject::read(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (phase_ != Phase::kRunning || !capture_) return env.Null();
    return takeFrames(env);
}

// Frames taken, as JavaScript has them: null, or in order Buffers of frames and numbers of
// frames of silence between them (made by whoever reads, as they are read).
Napi::Value CaptureObject::takeFrames(Napi::Env env) {
    Capture& capture = capture_->capture();
    TakenFrames taken = capture.samples().takeFrames();
    capture.rearmNotification();
    noteDropped({taken.droppedFrames, taken.firstDroppedFrame});
    if (taken.bytes.empty() && taken.gaps.empty()) return env.Null();
    Napi::Array pieces = Napi::Array::New(env);
    std::uint32_t count = 0;
    std::size_t from = 0;
    const auto addBytesUpTo = [&](std::size_t to) {
        if (to <= from) return;
        pieces.Set(count++,
                   Napi::Buffer<std::uint8_t>::Copy(env, taken.bytes.data() + from, to - from));
        from = to;
    };
    for (const SilenceGap& gap : taken.gaps) {
        addBytesUpTo(gap.atByte);
        pieces.Set(count++, Napi::Number::New(env, static_cast<double>(gap.frames)));
    }
    addBytesUpTo(taken.bytes.size());
    capture.samples().recycle(std::move(taken.bytes));
    return pieces;
}

void CaptureObject::noteDropped(DroppedFrames dropped) {
    if (dropped.frames == 0) return;
    if (droppedFrames_ == 0) firstDroppedFrame_ = dropped.first;
    droppedFrames_ += dropped.frames;
}

// What the reads found dropped before the frames they took; takeDropped(true), for a reader
// that takes nothing now, also what the buffer dropped since the last read (after them all).
Napi::Value CaptureObject::takeDropped(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const bool unreadToo = info.Length() > 0 && info[0].IsBoolean() && info[0].As<Napi::Boolean>();
    if (unreadToo && capture_) noteDropped(capture_->capture().samples().takeDropped());
    if (droppedFrames_ == 0) return env.Null();
    Napi::Object dropped = Napi::Object::New(env);
    dropped.Set("frames", Napi::Number::New(env, static_cast<double>(droppedFrames_)));
    dropped.Set("at", Napi::Number::New(env, static_cast<double>(firstDroppedFrame_)));
    droppedFrames_ = 0;
    return dropped;
}

Napi::Value CaptureObject::setNotifyFrames(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const double frames =
        info.Length() > 0 && info[0].IsNumber() ? info[0].As<Napi::Number>().DoubleValue() : 0;
    if (capture_)
        capture_->capture().setNotifyFrames(frames > 0 ? static_cast<std::uint64_t>(frames) : 0);
    return env.Undefined();
}

Napi::Value CaptureObject::origin(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::optional<CounterTime> origin = capture_ ? capture_->capture().origin() : origin_;
    if (!origin) return env.Null();
    return Napi::Number::New(env, static_cast<double>(*origin));
}

// The loss: the engine call that failed first, and as its cause the new activation that
// failed too.
Napi::Value CaptureObject::failure(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!capture_) return env.Null();
    const StartOutcome outcome = capture_->outcome();
    if (outcome.ok()) return env.Null();
    Napi::Error error = failureError(env, outcome);
    const StartOutcome cause = capture_->lostCause();
    if (!cause.ok()) error.Set("cause", failureError(env, cause).Value());
    return error.Value();
}

Napi::Value CaptureObject::latePackets(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!capture_) return Napi::Number::New(env, 0);
    return Napi::Number::New(env, static_cast<double>(capture_->capture().latePackets()));
}

}  // namespace vrin
