// What a stream's (or its client's) properties say about who plays it.
#pragma once

#include <pulse/proplist.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace pulse_backend {

// The application.process.id property, when it holds a process id and nothing else.
inline std::optional<std::uint32_t> processIdIn(const pa_proplist* properties) {
    const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace pulse_backend
