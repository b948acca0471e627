/*
 * Decides whether an action may go ahead and, when a person must say, reads the answer. Asking
 * does not drop earlier keystrokes itself, so discard_pending_input has to be called before the
 * question.
 */
#include "trading/confirmation.hpp"

#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/text.hpp"

namespace tarnwick::trading {

ConfirmMode confirm_mode(bool yes_flag, bool input_is_terminal) {
    if (yes_flag) return ConfirmMode::send;
    return input_is_terminal ? ConfirmMode::ask : ConfirmMode::refuse;
}

bool is_yes(std::string_view answer) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!answer.empty() && blank(answer.front())) answer.remove_prefix(1);
    while (!answer.empty() && blank(answer.back())) answer.remove_suffix(1);
    const std::string lowered = text::to_ascii_lower(answer);
    return lowered == "y" || lowered == "yes";
}

void discard_pending_input(int fd) {
    // This empties the terminal's own queue; characters a stream has already buffered stay there.
    if (::isatty(fd)) ::tcflush(fd, TCIFLUSH);
}

bool ask(std::string_view question, std::istream& answer, std::ostream& prompt) {
    prompt << question << " [y/N] " << std::flush;
    std::string line;
    // A last line without a newline still counts as an answer.
    if (!std::getline(answer, line)) {
        prompt << "\n";
        return false;
    }
    return is_yes(line);
}

}  // namespace tarnwick::trading
