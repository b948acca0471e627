/*
 * Appends each record as one line of JSON under a mutex, so threads can share a recorder without
 * mixing lines; with an empty path nothing is kept.
 */
#include "tools/dxtrade-sim/recorder.hpp"

namespace dxsim {

Recorder::Recorder(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
}

Recorder::~Recorder() {
    if (file_) std::fclose(file_);
}

void Recorder::write(const nlohmann::json& record) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    // Tests read the log while the simulator still runs.
    std::fflush(file_);
}

void Recorder::flush() {
    std::lock_guard lock(mutex_);
    if (file_) std::fflush(file_);
}

}  // namespace dxsim
