// Arbitrary bytes as a configuration file through what Config::load does with its text
// (nesting limit, TOML syntax, types, defaults, unknown keys) and through the removal of the
// credential lines, without any file or credential store. The nesting limit must hold for
// every document the TOML reader accepts.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/rewrite.hpp"
#include "config/scan.hpp"
#include "config/schema.hpp"
#include "support/utf8.hpp"

namespace {

using namespace tarnwick;

// Depth of the deepest node below the root (a key of the root table is at depth 1), walked
// without recursion.
std::size_t depth_of(const toml::table& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const toml::node*, std::size_t>> pending = {{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const auto* table = node->as_table()) {
            for (const auto& [key, child] : *table) pending.emplace_back(&child, depth + 1);
        } else if (const auto* array = node->as_array()) {
            for (const auto& child : *array) pending.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Loading refuses text that is not UTF-8 before anything else sees it.
    if (!utf8::is_valid(text)) return 0;
    auto root = parse_toml(text);
    if (!root) return 0;
    // Whatever the nesting check let through must stay within its limit.
    if (depth_of(*root) > config_scan::kMaxDepth) __builtin_trap();
    auto config = read_config(*root, [](const std::string&) {});
    if (!config) return 0;
    auto username = std::exchange(config->broker.username, std::nullopt);
    auto password = std::exchange(config->broker.password, std::nullopt);
    if (username && password) {
        // Either the credential lines go and the rest reads the same (checked inside), or the
        // removal says why not.
        auto rewritten = without_credentials(text, *config);
        if (rewritten && rewritten->size() >= text.size()) __builtin_trap();
    }
    return 0;
}
