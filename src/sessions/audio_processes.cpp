/*
 * Turns session records into the sorted process list, and holds the text helpers that shorten a
 * path and convert UTF-16 to UTF-8. summarizeSessions merges the records in a map keyed by process
 * id, then sorts the merged entries with listedBefore. The functions share no state.
 */
#include "audio_processes.h"

#include <algorithm>
#include <map>

namespace vrin {

namespace {

// A meter that answers NaN or a value out of range is read as no level rather than passed on.
double clampedPeak(float peak) {
    // Negated because comparisons with NaN are false, so NaN ends here together with zero and
    // negative values.
    if (!(peak > 0)) return 0;
    return peak >= 1 ? 1.0 : static_cast<double>(peak);
}

// Below every level, so that processes without one come after the silent ones.
double sortingPeak(const std::optional<double>& peak) {
    return peak.value_or(-1);
}

// The id settles the last tie, so the order is the same however the sessions arrived. Clamping has
// already removed NaN, which would break the strict ordering std::sort needs.
bool listedBefore(const AudioProcess& a, const AudioProcess& b) {
    if (a.active != b.active) return a.active;
    if (sortingPeak(a.peak) != sortingPeak(b.peak))
        return sortingPeak(a.peak) > sortingPeak(b.peak);
    if (a.name != b.name) return a.name < b.name;
    return a.processId < b.processId;
}

// The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC. Surrogates are not checked here; utf8FromUtf16 replaces unpaired ones first.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

std::vector<AudioProcess> summarizeSessions(const std::vector<SessionRecord>& sessions) {
    std::map<std::uint32_t, AudioProcess> byProcess;
    for (const SessionRecord& session : sessions) {
        auto [entry, added] = byProcess.try_emplace(session.processId);
        AudioProcess& process = entry->second;
        if (added) process.processId = session.processId;
        if (process.name.empty()) process.name = session.name;
        process.active = process.active || session.active;
        if (session.peak) {
            // A level of 0 still sets the peak, which keeps a silent process apart from one
            // without a meter. Sessions with no level, 0.25 and 0.5 give 0.5.
            process.peak = std::max(process.peak.value_or(0), clampedPeak(*session.peak));
        }
    }
    std::vector<AudioProcess> list;
    list.reserve(byProcess.size());
    for (auto& [processId, process] : byProcess) list.push_back(std::move(process));
    std::sort(list.begin(), list.end(), listedBefore);
    return list;
}

std::string baseName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    // A path that ends in a separator gives an empty name.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string utf8FromUtf16(const char16_t* text, std::size_t length) {
    std::string out;
    // Only a starting size, as one unit can need three bytes.
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < length && isLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // Only this unit is replaced; the one after it is still read on its own.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace vrin
