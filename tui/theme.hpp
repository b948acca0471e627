// The colour themes: "dark" (the default), "light" and "mono", and how the configured name
// and NO_COLOR choose one.
#pragma once

#include <optional>
#include <string>

namespace tarnwick::tui {

enum class Theme { dark, light, mono };

struct ThemeChoice {
    Theme theme = Theme::dark;
    // Set when the configured name was not understood.
    std::optional<std::string> warning;
};

// `no_color`: the value of NO_COLOR when it is set. Set and not empty, it chooses mono
// whatever the configuration says.
ThemeChoice choose_theme(const std::optional<std::string>& configured,
                         const std::optional<std::string>& no_color);

}  // namespace tarnwick::tui
