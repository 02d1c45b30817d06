// Node-API is imported from "node.exe" through delay loading. In a host of another name (a
// renamed node.exe, an embedder, Electron) that name would make the loader look for a second
// node.exe on disk, so the first load is pointed at the module that really exports Node-API.
#include <windows.h>
// windows.h first: delayimp.h builds on its types.
#include <delayimp.h>

#include <cstring>

static_assert(dliNotePreLoadLibrary == 1, "the pre-load notification has a fixed value");

namespace {

FARPROC WINAPI nodeHostHook(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) {
        return nullptr;
    }
    if (_stricmp(info->szDll, "node.exe") != 0) return nullptr;
    // Hosts that link Node as a DLL export Node-API from libnode.dll, others from themselves.
    HMODULE host = GetModuleHandleA("libnode.dll");
    if (host == nullptr) host = GetModuleHandleA(nullptr);
    return reinterpret_cast<FARPROC>(host);
}

}  // namespace

// Declared extern "C" and non-const by delayimp.h; mingw-w64's __delayLoadHelper2 reads it.
PfnDliHook __pfnDliNotifyHook2 = nodeHostHook;
