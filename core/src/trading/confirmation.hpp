// Confirming an action that moves money: --yes sends, a terminal is asked, anything else is
// refused.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>

namespace tarnwick::trading {

inline constexpr std::string_view kRefusal =
    "refusing to send an order without confirmation: pass --yes";

enum class ConfirmMode { send, ask, refuse };

// --yes sends; otherwise a terminal on standard input is asked; otherwise refused.
ConfirmMode confirm_mode(bool yes_flag, bool input_is_terminal);

// "y" or "yes" in any letter case, blanks around it allowed; everything else is a no.
bool is_yes(std::string_view answer);

// Throws away what was typed on the terminal `fd` and not read yet (keys pressed before a
// question are never its answer). Nothing happens when `fd` is not a terminal.
void discard_pending_input(int fd);

// Writes `question` and " [y/N] " to `prompt`, reads one line from `answer`; true only for a
// yes. End of input is a no.
bool ask(std::string_view question, std::istream& answer, std::ostream& prompt);

}  // namespace tarnwick::trading
