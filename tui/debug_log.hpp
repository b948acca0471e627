// The front end's diagnostics: appended with a time stamp to the file `[tui] debug_log`
// names, and to nothing when it names none. While the screen is open, everything written
// to standard error (the connectors' own lines) is taken into it too, so that nothing is
// ever written over the screen.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::tui {

class DebugLog {
public:
    // A log that writes nowhere.
    DebugLog() = default;
    // Opens `path` for appending; a log that writes nowhere and the reason when it cannot.
    static std::pair<std::shared_ptr<DebugLog>, std::optional<std::string>> open(
        const std::optional<std::string>& path);
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    bool enabled() const { return file_ != nullptr; }
    // One line, "2025-01-02T15:04:05.123Z " before it; safe from any thread.
    void write(std::string_view line);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

// Standard error sent into a debug log (line by line) for as long as it lives; the
// destructor gives standard error back.
class StderrCapture {
public:
    explicit StderrCapture(std::shared_ptr<DebugLog> log);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    int saved_stderr_ = -1;
    int pipe_write_ = -1;
    std::thread reader_;
};

}  // namespace tarnwick::tui
