/*
 * Writes JSON records as numbered lines to a file, with one mutex guarding the handle and the
 * counter so that lines from several threads do not mix. open does not take the mutex, so call it
 * before other threads write.
 */
#include "tools/tws-sim/request_log.hpp"

#include <nlohmann/json.hpp>

namespace tws_sim {

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

bool RequestLog::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void RequestLog::write(const nlohmann::ordered_json& record) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    nlohmann::ordered_json line;
    line["seq"] = ++seq_;
    // A record with its own "seq" key would overwrite the number set above.
    for (const auto& [key, value] : record.items()) line[key] = value;
    // Replace invalid UTF-8 instead of throwing: a client may send any bytes.
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), file_);
    // Flushing each line lets a test read it while the simulator is still running.
    std::fflush(file_);
}

void RequestLog::flush() {
    std::lock_guard lock(mutex_);
    if (file_) std::fflush(file_);
}

}  // namespace tws_sim
