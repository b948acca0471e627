// tarnwick-cli login and logout as processes, on a terminal (a pseudo-terminal) and on pipes,
// against a private session keyring (TARNWICK_KEYRING=@s) that this test process shares with
// the programs it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keyutils.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "credentials/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Generous: only catches a program that hangs.
constexpr auto kHangLimit = std::chrono::seconds(20);

// An exit_code of -1 means no exit status was obtained: the program was killed by a signal, or the
// pipe for its input could not be made.
struct CliRun {
    int exit_code = -1;
    std::string out;  // standard output (on a terminal: everything the terminal showed)
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing output file looks the same
// as a program that printed nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blocks until the child ends and reaps it. A real exit status lies in 0 to 255, so -1 cannot be
// confused with one; a child killed by a signal gives -1, and a CLI that could not be started
// gives the 127 from exec_cli.
int wait_for(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The session keyring is inherited across fork and execve, so store_ in this process and the CLI
// started by a test work on the same entries. That lets a test check what the CLI stored, or store
// something for the CLI to find.
class Credentials : public testing::Test {
protected:
    // The new keyring is joined before the store is made or a program is started, which keeps the
    // user's own session keyring out of the tests. If joining fails, the ASSERT ends SetUp and the
    // test body does not run.
    void SetUp() override {
        // A fresh session keyring for this process and the programs it starts.
        ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);
        store_ = make_keyring_store(KEY_SPEC_SESSION_KEYRING);
        // Process id and test name together keep parallel runs and the tests of one run apart, for
        // example tarnwick-login-4711-LoginWithoutATerminal for process 4711.
        dir_ = fs::temp_directory_path() /
               ("tarnwick-login-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have left a directory of this name behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every read error becomes nullopt, so an absent entry and an unreadable one look alike to the
    // assertions.
    std::optional<std::string> stored(const std::string& user) {
        auto secret = store_->get_entry(user)->get_secret();
        return secret ? std::optional(*secret) : std::nullopt;
    }

    // Replaces the process image with the CLI and the test environment (child side).
    [[noreturn]] void exec_cli(const std::vector<std::string>& args) {
        // This is the whole environment of the CLI; nothing is inherited from the test process.
        // HOME points to an empty directory, which keeps files under the developer's own home out
        // of the result.
        std::vector<std::string> env = {"HOME=" + (dir_ / "home").string(), "TARNWICK_KEYRING=@s",
                                        "PATH=/usr/bin:/bin"};
        // The pointers refer to the strings in args, which must stay alive and unchanged until
        // execve. execve does not write to them, so casting away const is harmless.
        std::vector<char*> argv = {const_cast<char*>(TARNWICK_CLI)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Filled after env is complete, since growing env could move its strings and leave these
        // pointers dangling. Both arrays need the closing null pointer that execve looks for.
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        execve(TARNWICK_CLI, argv.data(), envp.data());
        // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied
        // from the test process, which would otherwise run or be flushed a second time in the
        // child.
        _exit(127);
    }

    // Standard input from `input` through a pipe, or closed when absent.
    CliRun run(const std::vector<std::string>& args, const std::optional<std::string>& input) {
        int in[2];
        if (pipe(in) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            // A write end left open in the child would keep the pipe from reaching its end, and a
            // CLI reading to the end of its input would wait for itself.
            close(in[1]);
            if (input) {
                dup2(in[0], STDIN_FILENO);
            } else {
                close(STDIN_FILENO);
            }
            close(in[0]);
            // Files rather than pipes take the output: the parent reads nothing until the child
            // has ended, and a full pipe would block both.
            const int out = open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            exec_cli(args);
        }
        close(in[0]);
        if (input && !input->empty()) (void)!write(in[1], input->data(), input->size());
        // Closing the parent's write end gives the child the end of its input. It must come before
        // wait_for, or a child that reads to the end and a parent that waits for it would block
        // each other.
        close(in[1]);
        CliRun result;
        result.exit_code = wait_for(pid);
        result.out = read_file(dir_ / "out");
        result.err = read_file(dir_ / "err");
        return result;
    }

    // On a pseudo-terminal: each answer is typed once its prompt has shown.
    CliRun run_on_terminal(
        const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& prompts_and_answers) {
        int terminal = -1;
        // The child gets the terminal as its standard input, output and error, so both output
        // streams arrive mixed in out and err stays empty.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0) exec_cli(args);
        CliRun result;
        std::size_t next = 0;
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        char buffer[256];
        while (std::chrono::steady_clock::now() < deadline) {
            // The search covers all output so far, so a prompt split over two reads is still
            // found. Answers go out in list order, at most one per round.
            if (next < prompts_and_answers.size() &&
                result.out.find(prompts_and_answers[next].first) != std::string::npos) {
                const std::string& answer = prompts_and_answers[next++].second;
                (void)!write(terminal, answer.data(), answer.size());
            }
            pollfd ready{terminal, POLLIN, 0};
            // Waiting in steps of 100 ms brings the loop back to the deadline check even when the
            // program stays silent.
            if (poll(&ready, 1, 100) <= 0) continue;
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            // On Linux, reading the master side fails with EIO once the last user of the terminal
            // is gone, so an error here is a normal end.
            if (n <= 0) break;  // the program ended and the terminal closed
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        // Closing the master hangs up the terminal. A program still running at the deadline gets
        // SIGHUP, which by default ends it, so wait_for returns -1 instead of blocking.
        close(terminal);
        result.exit_code = wait_for(pid);
        return result;
    }

    std::unique_ptr<CredentialStore> store_;
    fs::path dir_;
};

TEST_F(Credentials, LoginOnATerminalAsksAndNeverShowsThePassword) {
    const CliRun login = run_on_terminal({"login"}, {{"Broker user name: ", "trader\n"},
                                                     {"password (not shown): ", "typed s3cret\n"}});
    EXPECT_EQ(login.exit_code, 0) << login.out;
    EXPECT_NE(login.out.find("trader"), std::string::npos) << login.out;  // echoed as typed
    // Looking for the second word alone also catches a password shown in part.
    EXPECT_EQ(login.out.find("s3cret"), std::string::npos) << login.out;
    EXPECT_NE(login.out.find("Stored the user name and password in the kernel keyring."),
              std::string::npos)
        << login.out;
    EXPECT_EQ(stored("username"), "trader");
    // The space inside the password is kept, while the newline that ended the typed line is not
    // stored.
    EXPECT_EQ(stored("password"), "typed s3cret");
}

TEST_F(Credentials, LoginWithoutATerminal) {
    // In the last two rows the byte 0xFF cannot occur in UTF-8 at all, and 0xC3 starts a two-byte
    // character whose second byte is absent.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> input;  // absent: standard input closed
        int exit_code;
        const char* message;                  // on standard output when 0, else standard error
        std::optional<std::string> password;  // stored afterwards
    } cases[] = {
        {"password on standard input",
         {"login", "--username", "bob", "--password-stdin"},
         "piped s3cret\n",
         0,
         "Stored the user name and password in the kernel keyring.",
         "piped s3cret"},
        {"pipe without --password-stdin",
         {"login"},
         "piped s3cret\n",
         2,
         "error: standard input is not a terminal",
         std::nullopt},
        {"closed standard input",
         {"login", "--username", "bob"},
         std::nullopt,
         2,
         "error: standard input is not a terminal",
         std::nullopt},
        {"--password-stdin without a user name",
         {"login", "--password-stdin"},
         "piped s3cret",
         2,
         "error: --password-stdin needs the user name: --username NAME",
         std::nullopt},
        {"empty password",
         {"login", "--username", "bob", "--password-stdin"},
         "\n",
         2,
         "error: the password is empty",
         std::nullopt},
        {"two lines",
         {"login", "--username", "bob", "--password-stdin"},
         "piped\ns3cret\n",
         2,
         "error: standard input holds more than one line",
         std::nullopt},
        {"a password that is not UTF-8 could never log in",
         {"login", "--username", "bob", "--password-stdin"},
         "s3cret\xff\n",
         2,
         "error: the password is not valid UTF-8 text; nothing stored",
         std::nullopt},
        {"nor a user name",
         {"login", "--username", "b\xc3", "--password-stdin"},
         "s3cret\n",
         2,
         "error: the user name is not valid UTF-8 text; nothing stored",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one keyring. Without clearing it, the password stored by the first row
        // would still be there when later rows expect none.
        keyctl_clear(KEY_SPEC_SESSION_KEYRING);
        const CliRun login = run(c.args, c.input);
        EXPECT_EQ(login.exit_code, c.exit_code) << login.err;
        const std::string& shown = c.exit_code == 0 ? login.out : login.err;
        EXPECT_TRUE(shown.starts_with(c.message)) << shown;
        EXPECT_EQ((login.out + login.err).find("s3cret"), std::string::npos);
        // For the refused rows this compares against nullopt, so a refusal must also leave nothing
        // stored.
        EXPECT_EQ(stored("password"), c.password);
    }
}

// Before login the connect says how to give the credentials; after it, it gets past them.
TEST_F(Credentials, LoginGivesTheConnectItsCredentials) {
    const fs::path config = dir_ / "config.toml";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // CLI starts. The address is a loopback port where no server is expected, so a connect that
    // gets as far as the network fails there.
    std::ofstream(config) << "[broker]\nbase_url = \"http://127.0.0.1:9\"\n";
    const CliRun before = run({"-c", config.string(), "status"}, "");
    EXPECT_EQ(before.exit_code, 1);
    EXPECT_NE(before.err.find("Connection failed: config error: Failed to load username from "
                              "keyring: No matching entry found in the kernel keyring. Put "
                              "username and password under [broker]"),
              std::string::npos)
        << before.err;
    EXPECT_NE(before.err.find("or run `tarnwick-cli login`"), std::string::npos) << before.err;

    // The password comes without a final newline here, which is accepted just like the form with
    // one.
    ASSERT_EQ(run({"login", "--username", "bob", "--password-stdin"}, "s3cret").exit_code, 0);
    const CliRun after = run({"-c", config.string(), "status"}, "");
    EXPECT_EQ(after.exit_code, 1);
    // An HTTP error shows that the credentials were found and the connect went on to the network;
    // the run still fails because no platform answers.
    EXPECT_NE(after.err.find("Connection failed: HTTP error"), std::string::npos) << after.err;
    EXPECT_EQ(after.err.find("keyring"), std::string::npos) << after.err;
}

TEST_F(Credentials, LogoutRemovesWhatIsStoredAndSaysSo) {
    // Stored from this process, not by the CLI, so the logout is tested without depending on
    // login.
    ASSERT_TRUE(store_credentials(*store_, "bob", "s3cret"));
    const CliRun logout = run({"logout"}, "");
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(logout.out,
              "Removed username from the kernel keyring.\nRemoved password from the kernel "
              "keyring.\n");
    EXPECT_FALSE(stored("username"));
    EXPECT_FALSE(stored("password"));

    // Having nothing to remove is no failure: the exit code stays 0 and the message differs.
    const CliRun again = run({"logout"}, "");
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "No stored user name or password was found.\n");
}

}  // namespace
