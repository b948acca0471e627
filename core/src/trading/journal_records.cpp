/*
 * Translates action kinds and states to the text the journal stores and back, by linear search
 * through two constant tables. Enum to text relies on a row being there; text to enum answers
 * nullopt for a name it does not find, so a reader of stored rows can refuse it. The state table
 * also marks which states are final, and a journal entry works out where it stands from that mark.
 */
#include "trading/journal_records.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick::trading {

namespace {

constexpr std::array<std::pair<ActionKind, std::string_view>, 7> kKindNames = {{
    {ActionKind::buy, "buy"},
    {ActionKind::sell, "sell"},
    {ActionKind::cancel, "cancel"},
    {ActionKind::close, "close"},
    {ActionKind::hotkey, "hotkey"},
    {ActionKind::flatten, "flatten"},
    {ActionKind::cancel_all, "cancel-all"},
}};

struct StateNames {
    ActionState state;
    std::string_view name;
    std::string_view label;
    bool final;
};

// Every ActionState needs a row here, because names_of dereferences its search result without
// comparing it with the end. The first text is the stored one: changing it would make rows already
// written unreadable, while the label is never looked up.
constexpr std::array<StateNames, 12> kStates = {{
    {ActionState::refused, "refused", "refused", true},
    {ActionState::not_sent, "not_sent", "not sent", true},
    {ActionState::sent, "sent", "sent", false},
    {ActionState::unknown, "unknown", "unknown", false},
    {ActionState::working, "working", "working", false},
    {ActionState::partially_filled, "partially_filled", "partially filled", false},
    {ActionState::filled, "filled", "filled", true},
    {ActionState::rejected, "rejected", "rejected", true},
    {ActionState::cancelled, "cancelled", "cancelled", true},
    {ActionState::closed, "closed", "closed", true},
    {ActionState::found_working, "found_working", "found working at the platform", false},
    {ActionState::not_at_platform, "not_at_platform", "not at the platform", true},
}};

const StateNames& names_of(ActionState state) {
    return *std::find_if(kStates.begin(), kStates.end(),
                         [state](const StateNames& names) { return names.state == state; });
}

}  // namespace

std::string_view kind_name(ActionKind kind) {
    return std::find_if(kKindNames.begin(), kKindNames.end(),
                        [kind](const auto& entry) { return entry.first == kind; })
        ->second;
}

std::optional<ActionKind> kind_from_name(std::string_view name) {
    for (const auto& [kind, kind_text] : kKindNames) {
        if (kind_text == name) return kind;
    }
    return std::nullopt;
}

bool is_cancel(ActionKind kind) {
    return kind == ActionKind::cancel || kind == ActionKind::cancel_all;
}

std::string_view state_name(ActionState state) { return names_of(state).name; }
std::string_view state_label(ActionState state) { return names_of(state).label; }
bool is_final(ActionState state) { return names_of(state).final; }

std::optional<ActionState> state_from_name(std::string_view name) {
    for (const StateNames& names : kStates) {
        if (names.name == name) return names.state;
    }
    return std::nullopt;
}

std::string_view source_name(OutcomeSource source) {
    return source == OutcomeSource::action ? "action" : "reconciliation";
}

// A final outcome wins even when others follow it: sent, filled, working gives filled. Without one
// the last element counts, so the vector must stay in recorded order.
std::optional<ActionState> JournalEntry::state() const {
    const auto final_outcome = std::find_if(
        outcomes.begin(), outcomes.end(), [](const ActionOutcome& o) { return is_final(o.state); });
    if (final_outcome != outcomes.end()) return final_outcome->state;
    if (outcomes.empty()) return std::nullopt;
    return outcomes.back().state;
}

// Also true when there are no outcomes at all, as none_of holds for an empty range.
bool JournalEntry::open() const {
    return std::none_of(outcomes.begin(), outcomes.end(),
                        [](const ActionOutcome& o) { return is_final(o.state); });
}

}  // namespace tarnwick::trading
