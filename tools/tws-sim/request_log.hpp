// The simulator's log: one JSON object per line for every request it decodes and for the
// connection events around them, written to a file so tests can assert what a client sent.
#pragma once

#include <cstdio>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tws_sim {

class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Opens (truncates) the file; without a call the log discards its lines.
    bool open(const std::string& path);
    // Writes one line; a sequence number "seq" is added in front of the record's keys.
    void write(const nlohmann::ordered_json& record);
    void flush();

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    long seq_ = 0;
};

}  // namespace tws_sim
