/*
 * Turns a JSON section of per-target fault switches into a lookup table and applies some of those
 * faults to an answer. read_faults passes each target's switches to read_fault, which checks
 * names, values and combinations and throws std::runtime_error naming the target. A caller then
 * looks a target up with find_fault and can hand the result to shape_answer, which rewrites status
 * and body in place. Nothing here keeps state between calls.
 */
#include "tools/dxtrade-sim/faults.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace dxsim {

namespace {

template <class T>
std::optional<T> optional_member(const nlohmann::json& switches, const char* key) {
    // An absent key stays distinct from an explicit 0 or false, which a plain default would blur.
    if (!switches.contains(key)) return std::nullopt;
    return switches.at(key).get<T>();
}

// 401 or 403, or "login_page".
SessionRefusal read_refusal(const std::string& target, const nlohmann::json& value) {
    // A JSON value of another type compares unequal instead of throwing, so the text "401" falls
    // through to the error below. The login page goes out under status 200, so only the flag marks
    // it as a refusal.
    if (value == "login_page") return SessionRefusal{200, true};
    if (value == 401 || value == 403) return SessionRefusal{value.get<int>(), false};
    throw std::runtime_error("\"refuse_session\" takes 401, 403 or \"login_page\" for " + target);
}

Fault read_fault(const std::string& target, const nlohmann::json& switches) {
    // Must match the keys read below: a switch read there but missing here is rejected as unknown,
    // and one listed here but never read is accepted without effect.
    static const char* const kSwitches[] = {"stall",
                                            "close_after_bytes",
                                            "close_after_frames",
                                            "drop_after_ms",
                                            "drop_all",
                                            "silent_after_ms",
                                            "close_frame_after_ms",
                                            "refuse_session",
                                            "trickle_ms",
                                            "garbage",
                                            "status",
                                            "oversized_bytes",
                                            "carried_out",
                                            "answer_after_ms",
                                            "redirect_to",
                                            "times",
                                            "other_rejection",
                                            "other_fill"};
    for (const auto& [key, value] : switches.items()) {
        if (std::find(std::begin(kSwitches), std::end(kSwitches), key) == std::end(kSwitches)) {
            throw std::runtime_error("unknown fault switch \"" + key + "\" for " + target);
        }
    }
    Fault fault;
    fault.stall = switches.value("stall", false);
    fault.close_after_bytes = optional_member<std::size_t>(switches, "close_after_bytes");
    fault.close_after_frames = optional_member<std::size_t>(switches, "close_after_frames");
    fault.drop_after_ms = optional_member<int>(switches, "drop_after_ms");
    fault.drop_all = switches.value("drop_all", false);
    fault.silent_after_ms = optional_member<int>(switches, "silent_after_ms");
    fault.close_frame_after_ms = optional_member<int>(switches, "close_frame_after_ms");
    // Counts the switches present, not their values: drop_after_ms 0 with silent_after_ms 50 gives
    // 1 + 1 = 2 and throws.
    if (fault.drop_after_ms.has_value() + fault.silent_after_ms.has_value() +
            fault.close_frame_after_ms.has_value() >
        1) {
        throw std::runtime_error(
            "only one of drop_after_ms, silent_after_ms and close_frame_after_ms for " + target);
    }
    if (switches.contains("refuse_session")) {
        fault.refuse_session = read_refusal(target, switches.at("refuse_session"));
    }
    fault.trickle_ms = switches.value("trickle_ms", 0);
    fault.garbage = optional_member<std::string>(switches, "garbage");
    fault.status = optional_member<int>(switches, "status");
    fault.oversized_bytes = optional_member<std::size_t>(switches, "oversized_bytes");
    fault.carried_out = optional_member<bool>(switches, "carried_out");
    fault.answer_after_ms = switches.value("answer_after_ms", 0);
    fault.redirect_to = optional_member<std::string>(switches, "redirect_to");
    fault.times = optional_member<std::size_t>(switches, "times");
    // An empty optional never equals 0, so leaving "times" out passes and only an explicit 0
    // throws.
    if (fault.times == 0u) throw std::runtime_error("\"times\" must be at least 1 for " + target);
    fault.other_rejection = switches.value("other_rejection", false);
    fault.other_fill = switches.value("other_fill", false);
    return fault;
}

}  // namespace

// One bad target throws out of the whole read, so no partial table is returned.
Faults read_faults(const nlohmann::json& section) {
    Faults faults;
    for (const auto& [target, switches] : section.items())
        faults[target] = read_fault(target, switches);
    return faults;
}

// The pointer refers into the caller's table and must not outlive it; null means the target has no
// entry.
const Fault* find_fault(const Faults& faults, const std::string& target) {
    const auto found = faults.find(target);
    return found == faults.end() ? nullptr : &found->second;
}

// Later lines win: redirect_to with status 302 ends as 302, not 307, and oversized_bytes replaces
// garbage. Without these switches both arguments stay as they came.
void shape_answer(const Fault& fault, int& status, std::string& body) {
    if (fault.redirect_to) status = 307;
    if (fault.status) status = *fault.status;
    if (fault.garbage) body = *fault.garbage;
    if (fault.oversized_bytes) body = oversized_text(*fault.oversized_bytes);
}

std::string oversized_text(std::size_t bytes) {
    std::string text(bytes, 'x');
    // The quotes count towards the size, so 5 gives "xxx", a complete JSON string. Below 2 there
    // is no room for both, and front() on an empty string would be undefined.
    if (bytes >= 2) {
        text.front() = '"';
        text.back() = '"';
    }
    return text;
}

}  // namespace dxsim
