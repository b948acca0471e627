// What the simulator received, one JSON object per line, for tests to compare against.
#pragma once

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace dxsim {

class Recorder {
public:
    explicit Recorder(const std::string& path);
    ~Recorder();
    void write(const nlohmann::json& record);
    void flush();

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace dxsim
