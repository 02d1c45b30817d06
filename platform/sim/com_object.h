// Base of the engine's COM objects: a counted reference per holder outside the engine; the
// engine keeps the memory alive (shared_ptr) while its own threads still use an object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "engine_core.h"

namespace sim {

template <typename Interface>
class ComObject : public Interface {
public:
    // Answers IUnknown and ownIid, the one interface each engine object offers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (IsEqualIID(riid, kIidUnknown) || IsEqualIID(riid, *ownIid_)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        std::lock_guard<std::mutex> lock(engine().mutex);
        ++*counter_;
        return ++references_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        record(releaseName_);
        std::shared_ptr<void> last;
        ULONG remaining = 0;
        {
            std::lock_guard<std::mutex> lock(engine().mutex);
            if (references_ == 0) return 0;
            --*counter_;
            remaining = --references_;
            if (remaining == 0) {
                auto found = engine().objects.find(this);
                if (found != engine().objects.end()) {
                    last = std::move(found->second);
                    engine().objects.erase(found);
                }
            }
        }
        if (remaining == 0) onLastRelease();
        return remaining;  // `last` may destroy this object on the way out
    }

    // Under the engine mutex: whether anyone outside the engine holds a reference.
    bool heldLocked() const { return references_ > 0; }

protected:
    ComObject(std::int64_t* counter, const char* releaseName, const IID& ownIid)
        : counter_(counter), releaseName_(releaseName), ownIid_(&ownIid) {}
    virtual ~ComObject() = default;
    virtual void onLastRelease() {}

    // Registers a new object with one reference, handed out to the add-on.
    template <typename T>
    static std::shared_ptr<T> adopt(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(engine().mutex);
        object->references_ = 1;
        ++*object->counter_;
        engine().objects[static_cast<ComObject*>(object.get())] = object;
        return object;
    }

private:
    std::int64_t* counter_;
    const char* releaseName_;
    const IID* ownIid_;
    ULONG references_ = 0;
};

}  // namespace sim
