// The JavaScript binding of the simulated engine's table of audio devices and sessions.
#include "sessions_control.h"

#include <string>
#include <utility>

#include "sim_sessions.h"

namespace {

// Finds the value whose text equals `name` exactly, case included. N is deduced from the table, so
// entries can be added without a count to maintain. An unlisted word throws: "Active" as a session
// state gives "unknown session state: Active".
template <typename T, std::size_t N>
T named(Napi::Env env, const char* what, const std::string& name,
        const std::pair<const char*, T> (&names)[N]) {
    for (const auto& [text, value] : names) {
        if (name == text) return value;
    }
    throw Napi::TypeError::New(env, std::string("unknown ") + what + ": " + name);
}

// Null is not treated as absent: it becomes the text "null", which named() then rejects where a
// listed word is expected.
std::string textOr(Napi::Object object, const char* key, const char* fallback) {
    if (!object.Has(key) || object.Get(key).IsUndefined()) return fallback;
    return object.Get(key).ToString().Utf8Value();
}

// Null counts as a value here, which sessionOf() relies on to tell a null peak from a missing one.
bool hasValue(Napi::Object object, const char* key) {
    return object.Has(key) && !object.Get(key).IsUndefined();
}

// Only pid is required: {pid: 42} alone describes an active session with an empty name whose
// process is running.
sim::SessionEntry sessionOf(Napi::Env env, Napi::Object described) {
    static const std::pair<const char*, sim::SessionState> kStates[] = {
        {"active", sim::SessionState::kActive},
        {"inactive", sim::SessionState::kInactive},
        {"expired", sim::SessionState::kExpired},
    };
    static const std::pair<const char*, sim::ProcessFate> kFates[] = {
        {"running", sim::ProcessFate::kRunning},
        {"gone", sim::ProcessFate::kGone},
        {"exited", sim::ProcessFate::kExited},
        {"denied", sim::ProcessFate::kDenied},
    };
    sim::SessionEntry session;
    if (!described.Get("pid").IsNumber()) throw Napi::TypeError::New(env, "a session needs a pid");
    session.processId = described.Get("pid").As<Napi::Number>().Uint32Value();
    session.name = textOr(described, "name", "");
    session.state = named(env, "session state", textOr(described, "state", "active"), kStates);
    session.process = named(env, "process", textOr(described, "process", "running"), kFates);
    // Three cases: a missing peak leaves SessionEntry's own default, null empties the optional,
    // and a number sets it.
    if (hasValue(described, "peak")) {
        Napi::Value peak = described.Get("peak");
        session.peak = peak.IsNull() ? std::optional<float>()
                                     : std::optional<float>(peak.As<Napi::Number>().FloatValue());
    }
    // A missing flag is undefined, which converts to false.
    session.systemSounds = described.Get("systemSounds").ToBoolean().Value();
    return session;
}

// An empty object is accepted: it gives an active render device with an empty id. Errors in its
// sessions come from sessionOf() and pass straight through.
sim::DeviceEntry deviceOf(Napi::Env env, Napi::Object described) {
    static const std::pair<const char*, sim::DeviceFlow> kFlows[] = {
        {"render", sim::DeviceFlow::kRender},
        {"capture", sim::DeviceFlow::kCapture},
    };
    // The values are the platform's DEVICE_STATE bits; a device takes exactly one of them.
    static const std::pair<const char*, std::uint32_t> kStates[] = {
        {"active", 0x1}, {"disabled", 0x2}, {"notpresent", 0x4}, {"unplugged", 0x8}};
    sim::DeviceEntry device;
    device.id = textOr(described, "id", "");
    device.flow = named(env, "device flow", textOr(described, "flow", "render"), kFlows);
    device.state = named(env, "device state", textOr(described, "state", "active"), kStates);
    // Read as a signed 32-bit number, the way an HRESULT is held: 0x80004005, which JavaScript
    // writes as 2147500037, becomes -2147467259. When absent, the entry's default stays.
    if (hasValue(described, "activate"))
        device.activate = described.Get("activate").As<Napi::Number>().Int32Value();
    if (hasValue(described, "sessions")) {
        // A null also ends up here and throws, since hasValue() lets it through; leave the key out
        // for a device without sessions.
        if (!described.Get("sessions").IsArray()) {
            throw Napi::TypeError::New(env, "a device's sessions are an array");
        }
        Napi::Array sessions = described.Get("sessions").As<Napi::Array>();
        for (std::uint32_t i = 0; i < sessions.Length(); ++i) {
            device.sessions.push_back(sessionOf(env, sessions.Get(i).As<Napi::Object>()));
        }
    }
    return device;
}

// The argument is the complete list, not an addition to one; an empty array passes on an empty
// list.
Napi::Value setAudioDevices(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsArray())
        throw Napi::TypeError::New(env, "setAudioDevices(devices) takes an array");
    Napi::Array list = info[0].As<Napi::Array>();
    std::vector<sim::DeviceEntry> devices;
    for (std::uint32_t i = 0; i < list.Length(); ++i) {
        devices.push_back(deviceOf(env, list.Get(i).As<Napi::Object>()));
    }
    // Reached only when every entry has been converted. A bad one throws in the loop above, before
    // the engine has been given anything.
    sim::setAudioDevices(std::move(devices));
    return env.Undefined();
}

// Copies just the options that are present into the change; the others stay as SessionsChange
// initializes them. The engine is called once, after the options have been read, so a conversion
// that throws applies none of them.
Napi::Value configureSessions(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!info[0].IsObject()) {
        throw Napi::TypeError::New(env, "configureSessions(options) takes an object");
    }
    Napi::Object options = info[0].As<Napi::Object>();
    sim::SessionsChange change;
    if (hasValue(options, "createInstance")) {
        change.createInstance = options.Get("createInstance").As<Napi::Number>().Int32Value();
    }
    if (hasValue(options, "enumAudioEndpoints")) {
        change.enumAudioEndpoints =
            options.Get("enumAudioEndpoints").As<Napi::Number>().Int32Value();
    }
    if (hasValue(options, "enumerationDelayMs")) {
        // Kept as a double, so fractions of a millisecond survive.
        change.enumerationDelayMs =
            options.Get("enumerationDelayMs").As<Napi::Number>().DoubleValue();
    }
    sim::configureSessions(change);
    return env.Undefined();
}

// Takes one snapshot and reports both numbers from it, so that they belong to the same moment of
// asking.
Napi::Value liveSessions(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const sim::SessionsLive now = sim::liveSessions();
    Napi::Object result = Napi::Object::New(env);
    result.Set("objects", static_cast<double>(now.objects));
    // A negative count stands for no answer and becomes null; 0 stays 0, so a test can tell "none
    // open" from "not known".
    result.Set("processHandles",
               now.processHandles < 0
                   ? env.Null()
                   : Napi::Value(Napi::Number::New(env, static_cast<double>(now.processHandles))));
    return result;
}

}  // namespace

// Adds the three functions to an exports object the caller already has; other members under the
// same names would be replaced.
void addSessionControls(Napi::Env env, Napi::Object exports) {
    exports.Set("setAudioDevices", Napi::Function::New(env, setAudioDevices));
    exports.Set("configureSessions", Napi::Function::New(env, configureSessions));
    exports.Set("liveSessions", Napi::Function::New(env, liveSessions));
}
