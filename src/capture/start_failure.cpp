#include "start_failure.h"

#include <iterator>

namespace vrin {

namespace {

constexpr const char* kNoSoundServer = "ERR_NO_SOUND_SERVER";
constexpr const char* kSoundServerFull = "ERR_SOUND_SERVER_FULL";
constexpr const char* kNativeFailure = "ERR_NATIVE_FAILURE";

constexpr FailureRow kRows[] = {
    {StartFailure::kNone, kNativeFailure, "", nullptr},
    {StartFailure::kPidRequired, "ERR_PID_REQUIRED", "", "pid required"},
    {StartFailure::kAlreadyCapturing, "ERR_ALREADY_CAPTURING", "", "already capturing"},
    {StartFailure::kActivateBegin, "ERR_ACTIVATION_REFUSED", "ActivateAudioInterfaceAsync",
     "ActivateAudioInterfaceAsync failed"},
    {StartFailure::kActivateResult, "ERR_ACTIVATION_FAILED", "ActivateCompleted",
     "activate result failed"},
    // The four functions report a late completion as a failed one (kActivateResult).
    {StartFailure::kActivateTimeout, "ERR_ACTIVATION_TIMEOUT", "ActivateCompleted", nullptr},
    // The four functions do not look at their events.
    {StartFailure::kCreateEvent, "ERR_CREATE_EVENT_FAILED", "CreateEventA", nullptr},
    {StartFailure::kInitialize, "ERR_INITIALIZE_FAILED", "IAudioClient::Initialize",
     "Initialize failed"},
    {StartFailure::kGetService, "ERR_GET_SERVICE_FAILED", "IAudioClient::GetService",
     "GetService failed"},
    {StartFailure::kStart, "ERR_START_FAILED", "IAudioClient::Start", "Start failed"},
    {StartFailure::kThread, "ERR_CREATE_THREAD_FAILED", "CreateThread", "CreateThread failed"},
    // Only a running capture object is lost: its error names the engine call that kept failing.
    {StartFailure::kLost, "ERR_CAPTURE_LOST", "", nullptr},
};

constexpr bool rowsInOrder() {
    for (std::size_t index = 0; index < std::size(kRows); ++index) {
        if (static_cast<std::size_t>(kRows[index].failure) != index) return false;
    }
    return static_cast<std::size_t>(StartFailure::kLost) + 1 == std::size(kRows);
}
static_assert(rowsInOrder(), "one row for each StartFailure, in its order");

}  // namespace

const FailureRow& rowOf(StartFailure failure) noexcept {
    return kRows[static_cast<std::size_t>(failure)];
}

const FailureRow* failureRows(std::size_t& count) noexcept {
    count = std::size(kRows) - 1;
    return kRows + 1;
}

const char* stepName(const StartOutcome& outcome) noexcept {
    return outcome.step != nullptr ? outcome.step : rowOf(outcome.failure).step;
}

const char* codeOf(const StartOutcome& outcome) noexcept {
    if (outcome.result == AUDCLNT_E_SERVICE_NOT_RUNNING) return kNoSoundServer;
    if (refusedAnotherClient(outcome.result)) return kSoundServerFull;
    return rowOf(outcome.failure).code;
}

std::vector<const char*> outcomeCodes() {
    std::vector<const char*> codes{kNoSoundServer, kSoundServerFull};
    for (const FailureRow& row : kRows) codes.push_back(row.code);
    return codes;
}

}  // namespace vrin
