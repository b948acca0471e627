// Running a program of the build as a child process of a test: its arguments, an environment
// of the test's own (nothing of the user's), standard output and error in files, and a wait
// that ends by itself.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace journal_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `args` (the program first) with exactly `env`, its output in the two files.
inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const fs::path& out, const fs::path& err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) ||
        !freopen("/dev/null", "r", stdin)) {
        _exit(126);
    }
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The exit status, or -1 when the child did not exit normally within `limit` (it is then
// killed and reaped).
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end, in `dir` for its output files.
inline Run run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& dir) {
    const pid_t pid = spawn(args, env, dir / "run.out", dir / "run.err");
    Run result;
    result.exit_code = wait_exit(pid);
    result.out = read_file(dir / "run.out");
    result.err = read_file(dir / "run.err");
    return result;
}

}  // namespace journal_test
