// The JavaScript binding of the simulated engine's control surface.
#include <napi.h>

#include <cstring>
#include <optional>
#include <string>

#include "sessions_control.h"
#include "sim_control.h"
#include "sim_sessions.h"

#ifdef _WIN32
#include "control_windows.h"
#else
namespace {
void addPlatformMembers(Napi::Env, Napi::Object) {}
}  // namespace
#endif

namespace {

sim::Activation activationNamed(Napi::Env env, const std::string& name) {
    static const std::pair<const char*, sim::Activation> kNames[] = {
        {"complete", sim::Activation::kComplete},
        {"refuse", sim::Activation::kRefuse},
        {"query-fails", sim::Activation::kQueryFails},
        {"activation-fails", sim::Activation::kActivationFails},
        {"no-interface", sim::Activation::kNoInterface},
        {"not-audio-client", sim::Activation::kNotAudioClient},
        {"never", sim::Activation::kNever},
        {"late", sim::Activation::kLate},
    };
    for (const auto& [text, value] : kNames) {
        if (name == text) return value;
    }
    throw Napi::TypeError::New(env, "unknown activation: " + name);
}

std::int32_t hresultOf(Napi::Value value) {
    return value.As<Napi::Number>().Int32Value();
}

template <typename T>
void readIfPresent(Napi::Object options, const char* key, std::optional<T>& into,
                   T (*convert)(Napi::Value)) {
    if (options.Has(key) && !options.Get(key).IsUndefined()) into = convert(options.Get(key));
}

double numberOf(Napi::Value value) {
    return value.As<Napi::Number>().DoubleValue();
}

Napi::Value configure(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsObject()) throw Napi::TypeError::New(env, "configure(options) takes an object");
    Napi::Object options = info[0].As<Napi::Object>();
    sim::ConfigChange change;
    if (options.Has("activation")) {
        change.activation = activationNamed(env, options.Get("activation").ToString().Utf8Value());
    }
    readIfPresent(options, "hresult", change.hresult, hresultOf);
    readIfPresent(options, "lateMs", change.lateMs, numberOf);
    readIfPresent(options, "completionDelayMs", change.completionDelayMs, numberOf);
    readIfPresent(options, "initialize", change.initialize, hresultOf);
    readIfPresent(options, "setEventHandle", change.setEventHandle, hresultOf);
    readIfPresent(options, "getService", change.getService, hresultOf);
    readIfPresent(options, "start", change.start, hresultOf);
    if (options.Has("clock")) {
        Napi::Value clock = options.Get("clock");
        if (clock.IsNull() || clock.IsUndefined()) {
            change.clock = std::optional<sim::Clock>();
        } else {
            Napi::Object fields = clock.As<Napi::Object>();
            sim::Clock value;
            if (fields.Has("periodMs")) value.periodMs = numberOf(fields.Get("periodMs"));
            if (fields.Has("toneHz")) value.toneHz = numberOf(fields.Get("toneHz"));
            if (!(value.periodMs > 0))
                throw Napi::RangeError::New(env, "clock.periodMs must be > 0");
            change.clock = value;
        }
    }
    sim::configure(change);
    return env.Undefined();
}

std::vector<std::uint8_t> bytesOf(Napi::Env env, Napi::Value data) {
    if (data.IsTypedArray()) {
        Napi::TypedArray array = data.As<Napi::TypedArray>();
        Napi::ArrayBuffer buffer = array.ArrayBuffer();
        const auto* start = static_cast<const std::uint8_t*>(buffer.Data()) + array.ByteOffset();
        return {start, start + array.ByteLength()};
    }
    if (data.IsArray()) {
        Napi::Array samples = data.As<Napi::Array>();
        std::vector<std::uint8_t> bytes(samples.Length() * 2);
        for (std::uint32_t i = 0; i < samples.Length(); ++i) {
            const auto sample =
                static_cast<std::int16_t>(samples.Get(i).As<Napi::Number>().Int32Value());
            std::memcpy(&bytes[i * 2], &sample, 2);
        }
        return bytes;
    }
    throw Napi::TypeError::New(env, "packet data must be an Int16Array, a Buffer or an array");
}

sim::Packet packetOf(Napi::Env env, Napi::Object spec) {
    sim::Packet packet;
    if (spec.Has("data")) {
        packet.bytes = bytesOf(env, spec.Get("data"));
        if (packet.bytes.size() % 4 != 0) {
            throw Napi::RangeError::New(env, "packet data must hold whole frames (2 samples each)");
        }
        packet.frames = static_cast<std::uint32_t>(packet.bytes.size() / 4);
        return packet;
    }
    packet.frames = spec.Get("frames").As<Napi::Number>().Uint32Value();
    packet.silent = spec.Get("silent").ToBoolean().Value();
    if (packet.frames > 0) {
        // Silent packets carry garbage, never zeros: the add-on must not copy them.
        packet.bytes.assign(static_cast<std::size_t>(packet.frames) * 4, 0xA5);
    }
    return packet;
}

Napi::Value pushPackets(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsArray()) throw Napi::TypeError::New(env, "pushPackets(packets) takes an array");
    Napi::Array list = info[0].As<Napi::Array>();
    std::vector<sim::Packet> packets;
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
        packets.push_back(packetOf(env, list.Get(i).As<Napi::Object>()));
    }
    if (!sim::pushPackets(std::move(packets)))
        throw Napi::Error::New(env, "no capture client is live");
    return env.Undefined();
}

[[noreturn]] void notOnThisBuild(Napi::Env env, const char* what) {
    throw Napi::Error::New(
        env, std::string(what) + ": not on this build, where they are the platform's own");
}

sim::ThreadFailure threadFailureNamed(Napi::Env env, Napi::Value kind) {
    const std::string name = kind.IsUndefined() ? "system-error" : kind.ToString().Utf8Value();
    if (name == "system-error") return sim::ThreadFailure::kSystemError;
    if (name == "bad-alloc") return sim::ThreadFailure::kBadAlloc;
    throw Napi::TypeError::New(
        env, "failNext('thread:create', kind): kind is 'system-error' or 'bad-alloc'");
}

Napi::Value failNext(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::string op = info[0].ToString().Utf8Value();
    if (op == "thread:create") {
        if (!sim::failThreadCreation(threadFailureNamed(env, info[1])))
            notOnThisBuild(env, "threads");
        return env.Undefined();
    }
    if (op == "CreateEventA") {
        const std::uint32_t nth = info.Length() > 1 ? info[1].As<Napi::Number>().Uint32Value() : 1;
        if (nth == 0) throw Napi::RangeError::New(env, "failNext('CreateEventA', nth): nth >= 1");
        if (!sim::failEventCreation(nth)) notOnThisBuild(env, "events");
        return env.Undefined();
    }
    const std::int32_t hresult =
        info.Length() > 1 ? hresultOf(info[1]) : static_cast<std::int32_t>(0x80004005u);
    if (op == "GetNextPacketSize") {
        sim::failNext(sim::CaptureOp::kGetNextPacketSize, hresult);
    } else if (op == "GetBuffer") {
        sim::failNext(sim::CaptureOp::kGetBuffer, hresult);
    } else {
        throw Napi::TypeError::New(env,
                                   "failNext: op is 'GetNextPacketSize', 'GetBuffer', "
                                   "'thread:create' or 'CreateEventA'");
    }
    return env.Undefined();
}

Napi::Value addWindow(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    bool lossless = true;
    std::uint64_t handle = 0;
    if (info[0].IsBigInt()) {
        handle = info[0].As<Napi::BigInt>().Uint64Value(&lossless);
    } else {
        handle = static_cast<std::uint64_t>(info[0].As<Napi::Number>().Int64Value());
    }
    if (!sim::addWindow(handle, info[1].As<Napi::Number>().Uint32Value())) {
        notOnThisBuild(env, "windows");
    }
    return env.Undefined();
}

Napi::Value journal(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const auto entries = sim::journal();
    Napi::Array list = Napi::Array::New(env, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Napi::Object entry = Napi::Object::New(env);
        entry.Set("op", entries[i].op);
        entry.Set("thread", sim::threadName(entries[i].thread));
        list.Set(static_cast<std::uint32_t>(i), entry);
    }
    return list;
}

Napi::Value countOrNull(Napi::Env env, const std::optional<std::int64_t>& count) {
    if (!count) return env.Null();
    return Napi::Number::New(env, static_cast<double>(*count));
}

Napi::Value live(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const sim::Live now = sim::live();
    Napi::Object result = Napi::Object::New(env);
    result.Set("events", countOrNull(env, now.events));
    result.Set("audioClients", static_cast<double>(now.audioClients));
    result.Set("captureClients", static_cast<double>(now.captureClients));
    result.Set("operations", static_cast<double>(now.operations));
    result.Set("threads", countOrNull(env, now.threads));
    return result;
}

Napi::Value lastActivation(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const auto seen = sim::lastActivation();
    if (!seen) return env.Null();
    Napi::Object result = Napi::Object::New(env);
    result.Set("devicePath", seen->devicePath);
    result.Set("iid", seen->iid);
    result.Set("vt", static_cast<double>(seen->vt));
    result.Set("params",
               Napi::Buffer<std::uint8_t>::Copy(env, seen->params.data(), seen->params.size()));
    if (seen->apartment) result.Set("apartment", *seen->apartment);
    return result;
}

Napi::Value lastInitialize(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const auto seen = sim::lastInitialize();
    if (!seen) return env.Null();
    Napi::Object format = Napi::Object::New(env);
    format.Set("wFormatTag", static_cast<double>(seen->wFormatTag));
    format.Set("nChannels", static_cast<double>(seen->nChannels));
    format.Set("nSamplesPerSec", static_cast<double>(seen->nSamplesPerSec));
    format.Set("nAvgBytesPerSec", static_cast<double>(seen->nAvgBytesPerSec));
    format.Set("nBlockAlign", static_cast<double>(seen->nBlockAlign));
    format.Set("wBitsPerSample", static_cast<double>(seen->wBitsPerSample));
    format.Set("cbSize", static_cast<double>(seen->cbSize));
    Napi::Object result = Napi::Object::New(env);
    result.Set("shareMode", static_cast<double>(seen->shareMode));
    result.Set("streamFlags", static_cast<double>(seen->streamFlags));
    result.Set("bufferDuration", static_cast<double>(seen->bufferDuration));
    result.Set("periodicity", static_cast<double>(seen->periodicity));
    result.Set("sessionGuid", seen->sessionGuid
                                  ? Napi::Value(Napi::String::New(env, *seen->sessionGuid))
                                  : env.Null());
    result.Set("format", format);
    return result;
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("reset", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    sim::reset();
                    sim::resetSessions();
                    return info.Env().Undefined();
                }));
    exports.Set("signal", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    sim::signal();
                    return info.Env().Undefined();
                }));
    exports.Set("isDrained", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    return Napi::Boolean::New(info.Env(), sim::drained());
                }));
    exports.Set("addWindow", Napi::Function::New(env, addWindow));
    exports.Set("configure", Napi::Function::New(env, configure));
    exports.Set("pushPackets", Napi::Function::New(env, pushPackets));
    exports.Set("failNext", Napi::Function::New(env, failNext));
    exports.Set("journal", Napi::Function::New(env, journal));
    exports.Set("setJournaling", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    sim::setJournaling(info[0].ToBoolean().Value());
                    return info.Env().Undefined();
                }));
    exports.Set("live", Napi::Function::New(env, live));
    exports.Set("lastActivation", Napi::Function::New(env, lastActivation));
    exports.Set("lastInitialize", Napi::Function::New(env, lastInitialize));
    exports.Set("platformCallsJournaled", Napi::Boolean::New(env, sim::platformCallsJournaled()));
    addPlatformMembers(env, exports);
    addSessionControls(env, exports);
    return exports;
}

}  // namespace

NODE_API_MODULE(sim_control, init)
