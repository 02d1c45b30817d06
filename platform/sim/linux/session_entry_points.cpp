// The Linux layer's entry points of the session listing: CoCreateInstance, which makes the
// simulated device enumerator, and the process queries, which find the table's processes.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "../sim_session_objects.h"
#include "../sim_session_processes.h"
#include "../sim_sessions.h"
#include "audio_sessions_layer.h"

namespace sim {

namespace {

// Answers the Win32 process queries from a table of audio sessions and creates the simulated
// device enumerator. OpenProcess() finds the process's first session, copies it into a new object
// and hands out that object's address as the handle. The name and exit code queries work from this
// copy until the handle is closed, so later changes to the table do not reach an open handle. A
// failed process query leaves its code in a per-thread lastError, which a success does not clear.
constexpr DWORD kStillActive = 259;
// Where the simulated executables live; callers keep only the base name.
constexpr char16_t kImageFolder[] = u"C:\\Program Files\\Simulated\\";

thread_local DWORD lastError = 0;

struct ProcessHandle {
    SessionEntry session;  // the process's first session in the table when it was opened
};

struct ProcessHandles {
    std::mutex mutex;
    std::map<HANDLE, std::unique_ptr<ProcessHandle>> open;
};

ProcessHandles& handles() {
    static ProcessHandles* const instance = new ProcessHandles();
    return *instance;
}

std::optional<SessionEntry> firstSessionOf(std::uint32_t processId) {
    for (const DeviceEntry& device : audioDevices()) {
        for (const SessionEntry& session : device.sessions) {
            // A process with sessions on several devices is judged by the first one listed, whose
            // name and fate then stand for the whole process.
            if (session.processId == processId) return session;
        }
    }
    return std::nullopt;
}

// A copy: another thread may close the handle meanwhile.
std::optional<SessionEntry> findProcess(HANDLE handle) {
    std::lock_guard<std::mutex> lock(handles().mutex);
    auto found = handles().open.find(handle);
    if (found == handles().open.end()) return std::nullopt;
    return found->second->session;
}

std::u16string utf16FromUtf8(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask keeps the lead byte's payload bits. For E2 82 AC, extra is 2 and the mask 0x0F,
        // so c goes from 0x2 to 0x82 to 0x20AC.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        // The bounds check stops a sequence cut short by the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Characters beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

void offerDeviceEnumerator() {}

std::int64_t openProcessHandles() {
    std::lock_guard<std::mutex> lock(handles().mutex);
    return static_cast<std::int64_t>(handles().open.size());
}

bool closeProcessHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(handles().mutex);
    return handles().open.erase(handle) == 1;
}

}  // namespace sim

extern "C" {

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!IsEqualIID(clsid, sim::kClsidDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
    return sim::createDeviceEnumerator(riid, out);
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD processId) {
    const std::optional<sim::SessionEntry> session = sim::firstSessionOf(processId);
    // An unknown process and one marked kGone fail alike, while one marked kExited still opens and
    // shows its end only in its exit code.
    if (!session || session->process == sim::ProcessFate::kGone) {
        sim::lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (session->process == sim::ProcessFate::kDenied) {
        sim::lastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    auto process = std::make_unique<sim::ProcessHandle>(sim::ProcessHandle{*session});
    // Read before the move below, which leaves the pointer null.
    auto handle = reinterpret_cast<HANDLE>(process.get());
    std::lock_guard<std::mutex> lock(sim::handles().mutex);
    sim::handles().open.emplace(handle, std::move(process));
    return handle;
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE handle, DWORD, LPWSTR name, PDWORD size) {
    const std::optional<sim::SessionEntry> process = sim::findProcess(handle);
    if (!process || name == nullptr || size == nullptr) {
        sim::lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const std::u16string path = sim::kImageFolder + sim::utf16FromUtf8(process->name);
    // Sizes are in characters and the terminator needs one more: a path of 40 needs room for 41.
    // The size handed back leaves the terminator out.
    if (*size <= path.size()) {
        sim::lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    path.copy(name, path.size());
    name[path.size()] = 0;
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
    const std::optional<sim::SessionEntry> process = sim::findProcess(handle);
    if (!process || exitCode == nullptr) {
        sim::lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    *exitCode = process->process == sim::ProcessFate::kExited ? 0 : sim::kStillActive;
    return TRUE;
}

DWORD WINAPI GetLastError() {
    return sim::lastError;
}

}  // extern "C"
