/*
 * Chooses the theme from the configured name, then applies NO_COLOR.
 */
#include "tui/theme.hpp"

#include <fmt/format.h>

namespace tarnwick::tui {

ThemeChoice choose_theme(const std::optional<std::string>& configured,
                         const std::optional<std::string>& no_color) {
    ThemeChoice choice;
    // No name at all matches none of these branches and keeps the default, without a warning.
    if (configured == "light") {
        choice.theme = Theme::light;
    } else if (configured == "mono") {
        choice.theme = Theme::mono;
    } else if (configured && *configured != "dark") {
        choice.warning =
            fmt::format("unknown theme \"{}\" (dark, light, mono): using dark", *configured);
    }
    // Comes last so that it overrides the name.
    if (no_color && !no_color->empty()) choice.theme = Theme::mono;
    return choice;
}

}  // namespace tarnwick::tui
