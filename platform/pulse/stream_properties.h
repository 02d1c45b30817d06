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

// PipeWire's node.latency property, "quantum/rate": the latency a node asks of the graph, in
// seconds; nothing when absent or not of that form.
inline std::optional<double> nodeLatencyIn(const pa_proplist* properties) {
    const char* text = pa_proplist_gets(properties, "node.latency");
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const unsigned long quantum = std::strtoul(text, &end, 10);
    if (end == text || *end != '/') return std::nullopt;
    const char* rateText = end + 1;
    const unsigned long rate = std::strtoul(rateText, &end, 10);
    if (end == rateText || *end != '\0' || quantum == 0 || rate == 0) return std::nullopt;
    return static_cast<double>(quantum) / static_cast<double>(rate);
}

}  // namespace pulse_backend
