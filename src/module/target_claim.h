// A target captured in this process, in its mode, claimed for as long as one capture object
// records it: the engine may give a second capture of the same target in the same mode nothing
// at all.
#pragma once

#include "../platform_api.h"

namespace vrin {

class TargetClaim {
public:
    TargetClaim() = default;
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;
    TargetClaim(TargetClaim&& other) noexcept;
    TargetClaim& operator=(TargetClaim&& other) noexcept;
    ~TargetClaim() { release(); }

    // Empty when the target is claimed already.
    static TargetClaim claim(DWORD processId, PROCESS_LOOPBACK_MODE mode);

    explicit operator bool() const noexcept { return held_; }
    void release() noexcept;

private:
    TargetClaim(DWORD processId, PROCESS_LOOPBACK_MODE mode) noexcept
        : processId_(processId), mode_(mode), held_(true) {}

    DWORD processId_ = 0;
    PROCESS_LOOPBACK_MODE mode_ = PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE;
    bool held_ = false;
};

}  // namespace vrin
