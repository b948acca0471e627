/*
 * Cuts both credential statements out of a copy of the text by the byte ranges the scanner
 * reports, and returns the rest only if it parses to the expected configuration.
 */
#include "config/rewrite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "config/scan.hpp"
#include "config/schema.hpp"

namespace tarnwick {

std::expected<std::string, std::string> without_credentials(std::string_view text,
                                                            const Config& expected) {
    std::string result(text);
    // One statement at a time, scanning again after each removal: two entries of one inline
    // table then never remove the same comma.
    for (const std::string_view key : {"username", "password"}) {
        auto statements = config_scan::scan(result);
        if (!statements) return std::unexpected("the file nests too deeply");
        const std::array<std::string_view, 2> path = {"broker", key};
        const auto found =
            std::find_if(statements->begin(), statements->end(), [&](const auto& statement) {
                // The four-iterator form also compares lengths, so a longer path such as
                // broker.username.x does not match.
                return statement.complete &&
                       std::equal(statement.path.begin(), statement.path.end(), path.begin(),
                                  path.end());
            });
        // A key spelled with escapes inside quotes ends up here, since its path part keeps the
        // quotes.
        if (found == statements->end()) {
            return std::unexpected(fmt::format("the {} statement of [broker] was not found", key));
        }
        // From `{username = "a", password = "b"}` the first pass leaves `{password = "b"}`, the
        // second `{}`.
        result.erase(found->removal_begin, found->removal_end - found->removal_begin);
    }
    // The sink is empty because load already parsed this text with the caller's own.
    auto reread = parse_config(result, [](const std::string&) {});
    if (!reread || *reread != expected) {
        return std::unexpected("the file without them would not read as before");
    }
    return result;
}

}  // namespace tarnwick
