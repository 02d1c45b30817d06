#include "module_lifetime.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <memory>
#endif

namespace vrin {

namespace {

const void* addressInThisModule() noexcept {
    return reinterpret_cast<const void*>(&keepModuleLoadedUntilProcessEnd);
}

}  // namespace

#ifdef _WIN32

void keepModuleLoadedUntilProcessEnd() noexcept {
    HMODULE self = nullptr;  // a pinned module needs no FreeLibrary
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(addressInThisModule()), &self);
}

#else

void keepModuleLoadedUntilProcessEnd() noexcept {
    Dl_info info = {};
    if (dladdr(addressInThisModule(), &info) == 0 || info.dli_fname == nullptr) return;
    // RTLD_NODELETE stays with the loaded object: closing this extra reference unloads nothing.
    struct Closer {
        void operator()(void* handle) const noexcept { dlclose(handle); }
    };
    std::unique_ptr<void, Closer> marked(
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
}

#endif

}  // namespace vrin
