// Why a start failed, or a running capture was lost: the vocabulary of the module's failures.
// Each failure's code, engine call and message stand in one table, in start_failure.cpp.
#pragma once

#include <cstddef>
#include <vector>

#include "../platform_api.h"

namespace vrin {

// In the order of the table's rows.
enum class StartFailure {
    kNone,
    kPidRequired,
    kAlreadyCapturing,
    kActivateBegin,
    kActivateResult,
    kActivateTimeout,
    kCreateEvent,
    kInitialize,
    kGetService,
    kStart,
    kThread,
    kLost,
};

struct StartOutcome {
    StartFailure failure = StartFailure::kNone;
    HRESULT result = S_OK;
    // The engine call that failed, where the failure alone does not tell it.
    const char* step = nullptr;

    bool ok() const noexcept { return failure == StartFailure::kNone; }
};

// One row of the table.
struct FailureRow {
    StartFailure failure;
    // What a capture object's error carries as its code.
    const char* code;
    // The engine call that fails so; empty where no call does.
    const char* step;
    // The four functions' fixed message; null where they never fail so.
    const char* message;
};

const FailureRow& rowOf(StartFailure failure) noexcept;
// Every row but kNone's, in order.
const FailureRow* failureRows(std::size_t& count) noexcept;

// The engine call that failed: the outcome's own, else its failure's.
const char* stepName(const StartOutcome& outcome) noexcept;

// The code of a capture object's error: a sound server that is missing or full is told apart
// whatever the step, since users can act on it.
const char* codeOf(const StartOutcome& outcome) noexcept;
// Every code codeOf answers.
std::vector<const char*> outcomeCodes();

}  // namespace vrin
