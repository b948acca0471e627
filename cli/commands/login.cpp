/*
 * Login takes a user name and password from the terminal or from standard input, checks them and
 * hands them to the credential store; logout removes both entries again. run_login picks one of
 * two ways in, and both meet at the same checks for empty and badly encoded text before anything
 * is stored. On the terminal the password is read with echo off, and saved_terminal and
 * echo_is_off are shared with a signal handler that can undo this at any moment. With
 * --password-stdin the whole stream is the password, so the user name has to come as an option.
 */
#include "cli/commands/login.hpp"

#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/command_table.hpp"
#include "credentials/store.hpp"
#include "support/secret.hpp"
#include "support/utf8.hpp"

namespace tarnwick::cli {

namespace {

// A password longer than this is not a password typed or pasted by a person.
constexpr std::size_t kMaxSecret = 4096;

struct LoginOptions {
    // When absent, the name is asked for on the terminal, or the command is refused if
    // password_stdin is set.
    std::optional<std::string> username;
    bool password_stdin = false;
};

// The terminal's settings while echo is off, restored by a signal that ends the process
// during the prompt, so the shell is not left without echo.
termios saved_terminal{};
// The handler reads this flag while the main flow may be changing it, and volatile sig_atomic_t is
// the type the language allows for that.
volatile std::sig_atomic_t echo_is_off = 0;

// The default action must be back in place before the signal is raised again, or this handler
// would simply run once more. Raising it ends the process by the signal itself, so the parent
// shell sees an interrupted command and not a normal exit.
extern "C" void restore_echo_and_leave(int signal) {
    if (echo_is_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line from standard input, without its line end; absent at end of input.
std::optional<std::string> read_line() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // getline removes only the line feed, so a line ending in CR LF still has its CR here: "abc\r"
    // becomes "abc".
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

std::optional<std::string> prompt(const char* question) {
    // The question goes to standard error, which keeps it out of redirected standard output.
    std::cerr << question << std::flush;
    return read_line();
}

// Asks on the terminal with echo off; the typed password never shows.
std::optional<std::string> prompt_hidden(const char* question) {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return prompt(question);
    termios quiet = saved_terminal;
    // Only echo is cleared. The terminal still delivers whole lines, so the usual editing keys
    // such as backspace keep working while the password is typed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // The order matters here: the settings are saved, then the handlers installed, then the flag
    // set, and only then echo turned off. A signal at any point after echo goes off therefore
    // finds both the handler and valid settings to restore. The way back runs in reverse for the
    // same reason.
    for (const int signal : signals) std::signal(signal, restore_echo_and_leave);
    echo_is_off = 1;
    // TCSAFLUSH also throws away input typed before the question appeared, so stray keys do not
    // become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    auto answer = prompt(question);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    echo_is_off = 0;
    for (const int signal : signals) std::signal(signal, SIG_DFL);
    // The user's Enter was not echoed, so the cursor is still on the question's line.
    std::cerr << "\n";
    return answer;
}

// All of standard input, one line with or without its line end.
std::optional<std::string> read_password_from_stdin(std::string& problem) {
    std::string text;
    // Room for the longest password taken, so that growing leaves no copies behind.
    text.reserve(kMaxSecret + 512);
    char buffer[512];
    // The destructor clears the buffer on each way out of the function, and explicit_bzero is not
    // removed by the optimiser as a plain memset could be. The 512 here has to match the size of
    // buffer, because the struct holds only a pointer.
    struct WipeBuffer {
        char* bytes;
        ~WipeBuffer() { ::explicit_bzero(bytes, 512); }
    } wipe_buffer{buffer};
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came; that is no failure, so it is
            // tried again.
            if (errno == EINTR) continue;
            problem = std::string("cannot read standard input: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The test follows the append, so text can briefly hold 4096 + 512 = 4608 bytes, exactly
        // the room reserved above. A larger read buffer would need a larger reserve.
        if (text.size() > kMaxSecret) {
            problem = "the password on standard input is longer than 4096 bytes";
            secret::wipe(text);
            return std::nullopt;
        }
    }
    // One line end at most is removed: "pw\r\n" becomes "pw", while "pw\n\n" keeps a line feed and
    // is refused by the check below.
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    if (text.find('\n') != std::string::npos) {
        problem = "standard input holds more than one line; give the password alone";
        secret::wipe(text);
        return std::nullopt;
    }
    return text;
}

int run_login(const LoginOptions& options) {
    std::string username;
    std::string password;
    // Declared after password, so it is destroyed first, while the string it wipes still exists.
    // This covers every return below.
    const secret::WipedOnExit wipe_password(password);
    if (options.password_stdin) {
        // Standard input is read to its end for the password, which leaves no way to ask for the
        // name.
        if (!options.username)
            return input_error("--password-stdin needs the user name: --username NAME");
        username = *options.username;
        std::string problem;
        auto read = read_password_from_stdin(problem);
        if (!read) return input_error(problem);
        password = std::move(*read);
    } else {
        // Checked before the first question, so that piped input is never taken for typed answers.
        if (!isatty(STDIN_FILENO)) {
            return input_error(
                "standard input is not a terminal, so the password cannot be asked for; give it "
                "on standard input with --password-stdin and the user name with --username NAME");
        }
        if (options.username) {
            username = *options.username;
        } else {
            auto typed = prompt("Broker user name: ");
            if (!typed) return input_error("no user name given");
            username = std::move(*typed);
        }
        auto typed = prompt_hidden("Broker password (not shown): ");
        if (!typed) return input_error("no password given");
        password = std::move(*typed);
    }
    if (username.empty()) return input_error("the user name is empty");
    if (password.empty()) return input_error("the password is empty");
    // The login sends them as JSON text: anything else could never log in.
    if (!utf8::is_valid(username)) {
        return input_error("the user name is not valid UTF-8 text; nothing stored");
    }
    if (!utf8::is_valid(password)) {
        return input_error("the password is not valid UTF-8 text; nothing stored");
    }

    auto stored = store_credentials(default_credential_store(), username, password);
    if (!stored) {
        std::cerr << "error: " << stored.error() << "\n";
        return kExitFailure;
    }
    std::cout << "Stored the user name and password in " << stored->where << ".\n";
    // The warning leaves the exit status at 0, since the credentials were stored.
    if (auto lost = reboot_warning(*stored)) std::cerr << "warning: " << *lost << "\n";
    return 0;
}

// Puts "and" between all the entries: a, b and c become "a and b and c". An empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& places) {
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0) text += " and ";
        text += places[i];
    }
    return text;
}

// The two entries are removed independently, so trouble with the user name does not keep the
// password from being tried. Any failure makes the exit status a failure, even when something else
// was removed.
int run_logout() {
    bool removed_any = false;
    bool failed = false;
    std::vector<std::string> not_reachable;
    for (const char* user : {"username", "password"}) {
        const Removal removal = default_credential_store().get_entry(user)->remove();
        if (!removal.removed_from.empty()) {
            std::cout << "Removed " << user << " from " << joined(removal.removed_from) << ".\n";
            removed_any = true;
        }
        for (const auto& failure : removal.failures) {
            std::cerr << "error: could not remove " << user << " from " << failure << "\n";
            failed = true;
        }
        // Takes the first list that is not empty, so a place that could be reached for neither
        // entry is named once and not twice.
        if (not_reachable.empty()) not_reachable = removal.not_reachable;
    }
    for (const auto& place : not_reachable) {
        std::cerr << "warning: not checked, since it is not reachable: " << place << "\n";
    }
    // After a failure this line is left out, because an entry that could not be removed may still
    // be there. Places that were not reachable only cause warnings and do not change the status.
    if (!removed_any && !failed) std::cout << "No stored user name or password was found.\n";
    return failed ? kExitFailure : 0;
}

}  // namespace

void add_login_commands(CommandTable& table) {
    // Shared with the callback because the parser writes the options after this function has
    // returned.
    auto options = std::make_shared<LoginOptions>();
    CLI::App& login =
        table.add("login", "Store the broker user name and password in the credential store",
                  [options](const GlobalOptions&) { return run_login(*options); });
    login
        .add_option("--username", options->username,
                    "Broker user name (asked on the terminal when not given)")
        ->option_text("NAME");
    login.add_flag("--password-stdin", options->password_stdin,
                   "Read the password from standard input instead of asking on the terminal");
    table.add("logout", "Remove the stored user name and password from every store",
              [](const GlobalOptions&) { return run_logout(); });
}

}  // namespace tarnwick::cli
