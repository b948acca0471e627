// Readable, stable names for the cases of parameterised tests: the case's index followed by
// the letters and digits of a label taken from the case, so `ctest -R` can select them.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::testing_support {

inline std::string case_name(std::size_t index, std::string_view label) {
    constexpr std::size_t kMaxLength = 48;
    std::string name = std::to_string(index);
    bool gap = true;
    for (const char c : label) {
        if (name.size() >= kMaxLength) break;
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = true;
            continue;
        }
        if (gap) name += '_';
        name += c;
        gap = false;
    }
    return name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: `label` maps a case to its label.
template <class Label>
auto named_by(Label label) {
    return [label](const auto& info) { return case_name(info.index, label(info.param)); };
}

}  // namespace tarnwick::testing_support
