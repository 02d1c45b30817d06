#include "target_claim.h"

#include <mutex>
#include <set>
#include <utility>

namespace vrin {

namespace {

class TargetRegistry {
public:
    bool claim(DWORD processId, PROCESS_LOOPBACK_MODE mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        return claimed_.emplace(processId, mode).second;
    }
    void release(DWORD processId, PROCESS_LOOPBACK_MODE mode) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_.erase({processId, mode});
    }

private:
    std::mutex mutex_;
    std::set<std::pair<DWORD, PROCESS_LOOPBACK_MODE>> claimed_;
};

TargetRegistry& targets() {
    static TargetRegistry registry;
    return registry;
}

}  // namespace

TargetClaim::TargetClaim(TargetClaim&& other) noexcept
    : processId_(other.processId_), mode_(other.mode_), held_(std::exchange(other.held_, false)) {}

TargetClaim& TargetClaim::operator=(TargetClaim&& other) noexcept {
    if (this != &other) {
        release();
        processId_ = other.processId_;
        mode_ = other.mode_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

TargetClaim TargetClaim::claim(DWORD processId, PROCESS_LOOPBACK_MODE mode) {
    if (!targets().claim(processId, mode)) return {};
    return {processId, mode};
}

void TargetClaim::release() noexcept {
    if (std::exchange(held_, false)) targets().release(processId_, mode_);
}

}  // namespace vrin
