// The JavaScript binding of the simulated engine's control surface.
#include <napi.h>

#include <cstring>
#include <optional>
#include <string>

#include "probe.h"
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

// Looks the name up by exact, case-sensitive match and throws a TypeError for a name outside the
// table. An activation added to the engine can be chosen from JavaScript only once it has a row
// here.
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

// Takes the low 32 bits of the number, so JavaScript may write a failure code as 0x80004005 or as
// its signed form -2147467259 and both give the same HRESULT. As does not convert: a string or
// null makes Int32Value throw.
std::int32_t hresultOf(Napi::Value value) {
    return value.As<Napi::Number>().Int32Value();
}

// Sets `into` only when the key is there and not undefined; otherwise the optional stays empty,
// which is how a ConfigChange tells "not mentioned" from a given value. Null is not skipped: it
// reaches `convert`, and the converters used here throw on it. T is deduced from both the optional
// and the converter's return type, so the two must agree exactly.
template <typename T>
void readIfPresent(Napi::Object options, const char* key, std::optional<T>& into,
                   T (*convert)(Napi::Value)) {
    if (options.Has(key) && !options.Get(key).IsUndefined()) into = convert(options.Get(key));
}

// Demands a real number: "20" as a string throws instead of becoming 20.
double numberOf(Napi::Value value) {
    return value.As<Napi::Number>().DoubleValue();
}

// [[fromMs, toMs], ...]
std::vector<sim::TimeWindow> windowsOf(Napi::Env env, Napi::Value value, const char* name) {
    // The same message serves both checks, the outer array here and each pair below, with the
    // clock field's name put in. An empty array is accepted and gives no windows.
    if (!value.IsArray()) {
        throw Napi::TypeError::New(env, std::string("clock.") + name + " is [[fromMs, toMs], ...]");
    }
    Napi::Array list = value.As<Napi::Array>();
    std::vector<sim::TimeWindow> windows;
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
        Napi::Value pair = list.Get(i);
        if (!pair.IsArray() || pair.As<Napi::Array>().Length() != 2) {
            throw Napi::TypeError::New(env,
                                       std::string("clock.") + name + " is [[fromMs, toMs], ...]");
        }
        Napi::Array bounds = pair.As<Napi::Array>();
        // Windows keep the order of the array and are neither sorted nor merged here: [[0, 500],
        // [800, 900]] gives {0, 500} and then {800, 900}.
        windows.push_back({numberOf(bounds.Get(0u)), numberOf(bounds.Get(1u))});
    }
    return windows;
}

// Looser than readIfPresent: null counts as absent too, so a caller can pass null for a field and
// get its default.
bool hasValue(Napi::Object object, const char* key) {
    return object.Has(key) && !object.Get(key).IsUndefined() && !object.Get(key).IsNull();
}

// Starts from the defaults of sim::Clock and overwrites just the fields that have a value, so {}
// describes the default clock. The result is a local until it is returned; a field that throws
// leaves nothing half changed.
sim::Clock clockOf(Napi::Env env, Napi::Object fields) {
    sim::Clock value;
    if (hasValue(fields, "periodMs")) value.periodMs = numberOf(fields.Get("periodMs"));
    if (hasValue(fields, "toneHz")) value.toneHz = numberOf(fields.Get("toneHz"));
    // Written as a negated comparison so that NaN is refused along with zero and negative periods;
    // `periodMs <= 0` would let NaN through, since comparisons with NaN are false.
    if (!(value.periodMs > 0)) throw Napi::RangeError::New(env, "clock.periodMs must be > 0");
    if (hasValue(fields, "playing"))
        value.playing = windowsOf(env, fields.Get("playing"), "playing");
    if (hasValue(fields, "hidden")) value.hidden = windowsOf(env, fields.Get("hidden"), "hidden");
    if (hasValue(fields, "stalls")) value.stalls = windowsOf(env, fields.Get("stalls"), "stalls");
    if (hasValue(fields, "whileIdle")) {
        // ToString accepts a value of another type, but just the two exact words below get past
        // the comparison.
        const std::string idle = fields.Get("whileIdle").ToString().Utf8Value();
        if (idle == "none") {
            value.whileIdle = sim::IdleDelivery::kNone;
        } else if (idle == "silent") {
            value.whileIdle = sim::IdleDelivery::kSilent;
        } else {
            throw Napi::TypeError::New(env, "clock.whileIdle is 'none' or 'silent'");
        }
    }
    return value;
}

// Gathers all options in a local ConfigChange and hands it to the engine in one call at the end.
// An option that fails to convert throws before that call, so a rejected configure changes nothing
// in the engine. Keep new options above sim::configure for the same reason.
Napi::Value configure(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsObject()) throw Napi::TypeError::New(env, "configure(options) takes an object");
    Napi::Object options = info[0].As<Napi::Object>();
    sim::ConfigChange change;
    // Has alone decides here, unlike in readIfPresent: a key that is present but undefined turns
    // into the text "undefined", which activationNamed rejects.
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
            // Three cases are kept apart: no `clock` key leaves change.clock untouched, null or
            // undefined assigns an empty clock, and an object assigns the clock it describes.
            change.clock = std::optional<sim::Clock>();
        } else {
            change.clock = clockOf(env, clock.As<Napi::Object>());
        }
    }
    if (options.Has("unsupportedCalls")) {
        // JavaScript truthiness decides, so 0 and "" turn this off while a non-empty string such
        // as "false" turns it on.
        change.unsupportedCalls = options.Get("unsupportedCalls").ToBoolean().Value();
    }
    sim::configure(change);
    return env.Undefined();
}

// Copies the bytes the view covers, so the packet does not depend on JavaScript memory afterwards.
// A view may start part way into its ArrayBuffer, as small Node Buffers often do, hence the
// offset: an Int16Array of 3 samples at byte offset 4 yields bytes 4 to 9.
std::vector<std::uint8_t> bytesOfTypedArray(Napi::TypedArray array) {
    Napi::ArrayBuffer buffer = array.ArrayBuffer();
    const auto* start = static_cast<const std::uint8_t*>(buffer.Data()) + array.ByteOffset();
    return {start, start + array.ByteLength()};
}

// Samples as given: a Buffer of the stream format's bytes, an Int16Array (s16), a
// Float32Array (f32) or an array of numbers, which are taken as 16-bit samples.
void setPacketData(Napi::Env env, Napi::Value data, sim::Packet& packet) {
    // Typed arrays first: every one of them passes for a Buffer.
    if (data.IsTypedArray()) {
        Napi::TypedArray array = data.As<Napi::TypedArray>();
        // The element type is recorded so that the engine can refuse samples that do not match the
        // stream. Typed arrays other than Int16Array and Float32Array, Buffers among them, count
        // as raw bytes with no sample type claimed.
        const napi_typedarray_type type = array.TypedArrayType();
        if (type == napi_int16_array) {
            packet.data = sim::PacketData::kInt16;
        } else if (type == napi_float32_array) {
            packet.data = sim::PacketData::kFloat32;
        } else {
            packet.data = sim::PacketData::kBytes;
        }
        packet.bytes = bytesOfTypedArray(array);
        return;
    }
    if (data.IsArray()) {
        Napi::Array samples = data.As<Napi::Array>();
        packet.data = sim::PacketData::kInt16;
        // Two bytes for each 16-bit sample, so 480 numbers make 960 bytes. Samples are counted
        // across channels, not per frame; whether they fill whole frames is for sim::pushPackets
        // to answer.
        packet.bytes.resize(samples.Length() * 2);
        for (std::uint32_t i = 0; i < samples.Length(); ++i) {
            // Fractions are dropped and only the low 16 bits are kept, with no clamping: 0.5
            // becomes 0 and 40000 becomes -25536. Callers with samples in the range -1 to 1 need a
            // Float32Array instead.
            const auto sample =
                static_cast<std::int16_t>(samples.Get(i).As<Napi::Number>().Int32Value());
            // Copied through memcpy because the destination is a byte vector; the sample lands in
            // the machine's own byte order.
            std::memcpy(&packet.bytes[i * 2], &sample, 2);
        }
        return;
    }
    throw Napi::TypeError::New(
        env, "packet data must be a Buffer, an Int16Array, a Float32Array or an array");
}

// A position in 100 ns: a BigInt or a number.
std::int64_t positionOf(Napi::Env env, Napi::Value value) {
    // Int64Value requires the flag, but its answer is not used: a BigInt wider than 64 bits keeps
    // its low 64 bits.
    if (value.IsBigInt()) {
        bool lossless = true;
        return value.As<Napi::BigInt>().Int64Value(&lossless);
    }
    // A number is exact up to 2^53, which in 100 ns ticks is about 28 years; a BigInt carries
    // positions beyond that.
    if (value.IsNumber()) return value.As<Napi::Number>().Int64Value();
    throw Napi::TypeError::New(env, "packet qpc is a BigInt or a number (100 ns)");
}

// The presence of `data` picks the kind of packet. With it, `frames` and `silent` in the
// description are not read; without it, `frames` must be a number, and a missing one throws. A
// `qpc` that is absent or null leaves packet.qpc at its default.
sim::Packet packetOf(Napi::Env env, Napi::Object described) {
    sim::Packet packet;
    if (described.Has("data")) {
        setPacketData(env, described.Get("data"), packet);
    } else {
        packet.frames = described.Get("frames").As<Napi::Number>().Uint32Value();
        packet.silent = described.Get("silent").ToBoolean().Value();
    }
    if (hasValue(described, "qpc")) packet.qpc = positionOf(env, described.Get("qpc"));
    // A missing key reads as undefined and so as false.
    packet.timestampError = described.Get("timestampError").ToBoolean().Value();
    return packet;
}

std::uint32_t modeNamed(Napi::Env env, Napi::Value mode) {
    const std::string name = mode.ToString().Utf8Value();
    if (name == "include") return 0;  // PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE
    if (name == "exclude") return 1;  // PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE
    throw Napi::TypeError::New(env, "selector mode is 'include' or 'exclude'");
}

// The inverse of modeNamed, for records read back. A value outside the two known modes is returned
// as the bare number instead of throwing, so a test can see exactly what was recorded.
Napi::Value modeValue(Napi::Env env, std::uint32_t mode) {
    if (mode == 0) return Napi::String::New(env, "include");
    if (mode == 1) return Napi::String::New(env, "exclude");
    return Napi::Number::New(env, mode);
}

// { pid, mode }, either optional; undefined or null: none.
std::optional<sim::Selector> selectorOf(Napi::Env env, Napi::Value value) {
    if (value.IsUndefined() || value.IsNull()) return std::nullopt;
    if (!value.IsObject()) throw Napi::TypeError::New(env, "a selector is { pid, mode }");
    Napi::Object fields = value.As<Napi::Object>();
    sim::Selector selector;
    // Each field is optional on its own: { mode: "exclude" } sets the mode and leaves the pid as
    // sim::Selector has it by default.
    if (hasValue(fields, "pid")) selector.pid = fields.Get("pid").As<Napi::Number>().Uint32Value();
    if (hasValue(fields, "mode")) selector.mode = modeNamed(env, fields.Get("mode"));
    return selector;
}

// Converts the whole array before the engine sees any of it, so one malformed packet throws with
// none of its neighbours queued. The engine's own refusals come back as a PushResult and are
// turned into exceptions here.
Napi::Value pushPackets(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsArray()) throw Napi::TypeError::New(env, "pushPackets(packets) takes an array");
    Napi::Array list = info[0].As<Napi::Array>();
    std::vector<sim::Packet> packets;
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
        packets.push_back(packetOf(env, list.Get(i).As<Napi::Object>()));
    }
    // With no second argument the engine gets a default Selector, since sim::pushPackets takes a
    // selector and not an optional one.
    switch (
        sim::pushPackets(std::move(packets), selectorOf(env, info[1]).value_or(sim::Selector{}))) {
        case sim::PushResult::kQueued: break;
        case sim::PushResult::kNoCaptureClient:
            throw Napi::Error::New(env, "no capture client is live");
        case sim::PushResult::kPartialFrame:
            throw Napi::RangeError::New(env, "packet data must hold whole frames of the stream");
        case sim::PushResult::kWrongSampleType:
            throw Napi::TypeError::New(env, "packet samples are not of the stream's format");
    }
    return env.Undefined();
}

// Used when the engine answers false to a request the build cannot simulate. It is marked noreturn
// because it leaves by exception.
[[noreturn]] void notOnThisBuild(Napi::Env env, const char* what) {
    throw Napi::Error::New(
        env, std::string(what) + ": not on this build, where they are the platform's own");
}

// Leaving the kind out means "system-error"; null does not, as it becomes the text "null" and is
// rejected.
sim::ThreadFailure threadFailureNamed(Napi::Env env, Napi::Value kind) {
    const std::string name = kind.IsUndefined() ? "system-error" : kind.ToString().Utf8Value();
    if (name == "system-error") return sim::ThreadFailure::kSystemError;
    if (name == "bad-alloc") return sim::ThreadFailure::kBadAlloc;
    throw Napi::TypeError::New(
        env, "failNext('thread:create', kind): kind is 'system-error' or 'bad-alloc'");
}

// The meaning of the second argument depends on the op: a failure kind for thread:create, a
// countdown for CreateEventA, an HRESULT for the two capture calls. A selector, the third
// argument, is read for the capture calls only.
Napi::Value failNext(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::string op = info[0].ToString().Utf8Value();
    if (op == "thread:create") {
        if (!sim::failThreadCreation(threadFailureNamed(env, info[1])))
            notOnThisBuild(env, "threads");
        return env.Undefined();
    }
    if (op == "CreateEventA") {
        // 1 means the next event. In the Windows engine the countdown covers auto-reset events
        // only: with 3, two are created normally, the count going 3, 2, 1, and the third fails.
        // Arming again replaces the earlier count.
        const std::uint32_t nth = info.Length() > 1 ? info[1].As<Napi::Number>().Uint32Value() : 1;
        // Zero is the countdown's disarmed state, so it could not make anything fail.
        if (nth == 0) throw Napi::RangeError::New(env, "failNext('CreateEventA', nth): nth >= 1");
        // On Windows this also answers false while neither add-on module is loaded, because the
        // failure is planted in a loaded module's imports. Load the add-on before calling this.
        if (!sim::failEventCreation(nth)) notOnThisBuild(env, "events");
        return env.Undefined();
    }
    // The default's top bit is set, which marks a failure HRESULT; the cast gives it the signed
    // type that hresultOf returns.
    const std::int32_t hresult = info.Length() > 1 && !info[1].IsUndefined()
                                     ? hresultOf(info[1])
                                     : static_cast<std::int32_t>(0x80004005u);
    // Preset to GetBuffer, so the branches below need only switch to the other call or reject an
    // unknown name.
    sim::CaptureOp captureOp = sim::CaptureOp::kGetBuffer;
    if (op == "GetNextPacketSize") {
        captureOp = sim::CaptureOp::kGetNextPacketSize;
    } else if (op != "GetBuffer") {
        throw Napi::TypeError::New(env,
                                   "failNext: op is 'GetNextPacketSize', 'GetBuffer', "
                                   "'thread:create' or 'CreateEventA'");
    }
    if (!sim::failNext(captureOp, hresult, selectorOf(env, info[2]))) {
        throw Napi::Error::New(env, "no capture client is live");
    }
    return env.Undefined();
}

Napi::Value addWindow(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // Receives Uint64Value's report of truncation, which is not consulted. A handle given as a
    // number goes through the branch below instead and is exact up to 2^53.
    bool lossless = true;
    std::uint64_t handle = 0;
    if (info[0].IsBigInt()) {
        handle = info[0].As<Napi::BigInt>().Uint64Value(&lossless);
    } else {
        handle = static_cast<std::uint64_t>(info[0].As<Napi::Number>().Int64Value());
    }
    // The Windows engine declines every window, since real ones exist there, so on that platform
    // this call ends in an exception.
    if (!sim::addWindow(handle, info[1].As<Napi::Number>().Uint32Value())) {
        notOnThisBuild(env, "windows");
    }
    return env.Undefined();
}

Napi::Value journal(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // A local copy, so the array's length and the loop work on one fixed list.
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

// Null means that the platform does not keep this count, which a test must not read as zero. On
// Windows both events and threads come back null.
Napi::Value countOrNull(Napi::Env env, const std::optional<std::int64_t>& count) {
    if (!count) return env.Null();
    return Napi::Number::New(env, static_cast<double>(*count));
}

Napi::Value live(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // All five figures come from one call, so they belong to the same answer of the engine.
    const sim::Live now = sim::live();
    Napi::Object result = Napi::Object::New(env);
    result.Set("events", countOrNull(env, now.events));
    result.Set("audioClients", static_cast<double>(now.audioClients));
    result.Set("captureClients", static_cast<double>(now.captureClients));
    result.Set("operations", static_cast<double>(now.operations));
    result.Set("threads", countOrNull(env, now.threads));
    return result;
}

Napi::Value activationValue(Napi::Env env, const sim::ActivationRecord& seen) {
    Napi::Object result = Napi::Object::New(env);
    result.Set("devicePath", seen.devicePath);
    result.Set("iid", seen.iid);
    result.Set("vt", static_cast<double>(seen.vt));
    // Copy gives the Buffer memory of its own, so it stays valid after the record it was filled
    // from is gone.
    result.Set("params",
               Napi::Buffer<std::uint8_t>::Copy(env, seen.params.data(), seen.params.size()));
    // Without a value the property is missing altogether, while pid and mode below are present as
    // null; tests that compare whole objects depend on the difference.
    if (seen.apartment) result.Set("apartment", *seen.apartment);
    result.Set("pid", seen.pid ? Napi::Value(Napi::Number::New(env, *seen.pid)) : env.Null());
    result.Set("mode", seen.mode ? modeValue(env, *seen.mode) : env.Null());
    return result;
}

Napi::Value formatValue(Napi::Env env, const sim::FormatRecord& seen) {
    Napi::Object format = Napi::Object::New(env);
    format.Set("wFormatTag", static_cast<double>(seen.wFormatTag));
    format.Set("nChannels", static_cast<double>(seen.nChannels));
    format.Set("nSamplesPerSec", static_cast<double>(seen.nSamplesPerSec));
    format.Set("nAvgBytesPerSec", static_cast<double>(seen.nAvgBytesPerSec));
    format.Set("nBlockAlign", static_cast<double>(seen.nBlockAlign));
    format.Set("wBitsPerSample", static_cast<double>(seen.wBitsPerSample));
    format.Set("cbSize", static_cast<double>(seen.cbSize));
    // These last three are the fields WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX. Each appears only
    // if the record holds it, so a plain format yields an object without those keys.
    if (seen.wValidBitsPerSample) {
        format.Set("wValidBitsPerSample", static_cast<double>(*seen.wValidBitsPerSample));
    }
    if (seen.dwChannelMask) format.Set("dwChannelMask", static_cast<double>(*seen.dwChannelMask));
    if (seen.subFormat) format.Set("subFormat", *seen.subFormat);
    return format;
}

Napi::Value initializeValue(Napi::Env env, const sim::InitializeRecord& seen) {
    Napi::Object result = Napi::Object::New(env);
    result.Set("shareMode", static_cast<double>(seen.shareMode));
    result.Set("streamFlags", static_cast<double>(seen.streamFlags));
    result.Set("bufferDuration", static_cast<double>(seen.bufferDuration));
    result.Set("periodicity", static_cast<double>(seen.periodicity));
    result.Set("sessionGuid", seen.sessionGuid
                                  ? Napi::Value(Napi::String::New(env, *seen.sessionGuid))
                                  : env.Null());
    result.Set("format", formatValue(env, seen.format));
    return result;
}

// Applies one of the converters above to each record, keeping the engine's order. No records gives
// an empty array, not null as with lastActivation and lastInitialize.
template <typename Record, typename Convert>
Napi::Value listOf(Napi::Env env, const std::vector<Record>& records, Convert convert) {
    Napi::Array list = Napi::Array::New(env, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        list.Set(static_cast<std::uint32_t>(i), convert(env, records[i]));
    }
    return list;
}

Napi::Value lastActivation(const Napi::CallbackInfo& info) {
    const auto seen = sim::lastActivation();
    return seen ? activationValue(info.Env(), *seen) : info.Env().Null();
}

Napi::Value lastInitialize(const Napi::CallbackInfo& info) {
    const auto seen = sim::lastInitialize();
    return seen ? initializeValue(info.Env(), *seen) : info.Env().Null();
}

Napi::Value activations(const Napi::CallbackInfo& info) {
    return listOf(info.Env(), sim::activations(), activationValue);
}

Napi::Value initializations(const Napi::CallbackInfo& info) {
    return listOf(info.Env(), sim::initializations(), initializeValue);
}

Napi::Value captureValue(Napi::Env env, const sim::CaptureRecord& stream) {
    Napi::Object result = Napi::Object::New(env);
    result.Set("pid", static_cast<double>(stream.pid));
    result.Set("mode", modeValue(env, stream.mode));
    // Null while the record carries no format, so a stream can be listed before it has one.
    result.Set("format", stream.format ? formatValue(env, *stream.format) : env.Null());
    result.Set("started", stream.started);
    return result;
}

Napi::Value captures(const Napi::CallbackInfo& info) {
    return listOf(info.Env(), sim::captures(), captureValue);
}

// loseDevice({ hresult = AUDCLNT_E_DEVICE_INVALIDATED, selector })
Napi::Value loseDevice(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    // Stands when the call has no argument, or when `hresult` is missing, undefined or null.
    std::int32_t hresult = static_cast<std::int32_t>(0x88890004u);
    std::optional<sim::Selector> selector;
    if (info[0].IsObject()) {
        Napi::Object options = info[0].As<Napi::Object>();
        if (hasValue(options, "hresult")) hresult = hresultOf(options.Get("hresult"));
        // A missing selector reads as undefined and becomes an empty optional, which is passed on
        // as such: the engine is told that none was given, not handed a default Selector.
        selector = selectorOf(env, options.Get("selector"));
    } else if (!info[0].IsUndefined()) {
        throw Napi::TypeError::New(env, "loseDevice({ hresult, selector }) takes an object");
    }
    return Napi::Number::New(env, sim::loseDevice(hresult, selector));
}

// The first argument goes by truthiness, so a call without arguments means not playing.
Napi::Value setTargetPlaying(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    return Napi::Number::New(
        env, sim::setTargetPlaying(info[0].ToBoolean().Value(), selectorOf(env, info[1])));
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    // Resets the engine and the simulated sessions together; they are separate states, and a test
    // that cleared just one would carry the other into the next test.
    exports.Set("reset", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    sim::reset();
                    sim::resetSessions();
                    return info.Env().Undefined();
                }));
    // As in pushPackets, no selector becomes a default one here, whereas isDrained passes the
    // absence on to the engine.
    exports.Set("signal", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    sim::signal(selectorOf(info.Env(), info[0]).value_or(sim::Selector{}));
                    return info.Env().Undefined();
                }));
    exports.Set("isDrained", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    return Napi::Boolean::New(info.Env(),
                                              sim::drained(selectorOf(info.Env(), info[0])));
                }));
    // Returned as a number in 100 ns, the unit positionOf accepts, so a test can add an offset and
    // hand the result back as a packet's qpc.
    exports.Set("qpcNow", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                    return Napi::Number::New(info.Env(), static_cast<double>(sim::qpcNow()));
                }));
    exports.Set("loseDevice", Napi::Function::New(env, loseDevice));
    exports.Set("setTargetPlaying", Napi::Function::New(env, setTargetPlaying));
    exports.Set("captures", Napi::Function::New(env, captures));
    exports.Set("activations", Napi::Function::New(env, activations));
    exports.Set("initializations", Napi::Function::New(env, initializations));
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
    // A plain boolean, read once when the module loads, not a function like most of its
    // neighbours. It is false on Windows, where tests cannot expect the platform's calls in the
    // journal.
    exports.Set("platformCallsJournaled", Napi::Boolean::New(env, sim::platformCallsJournaled()));
    // These three add their members to the same exports object after the ones above, so a name
    // used twice would replace the earlier entry.
    addPlatformMembers(env, exports);
    addSessionControls(env, exports);
    addProbe(env, exports);
    return exports;
}

}  // namespace

NODE_API_MODULE(sim_control, init)
