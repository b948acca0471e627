// Where the journal is: the [journal] path of the configuration as it is read, and the
// default under the XDG state folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/schema.hpp"
#include "tests/support/case_name.hpp"
#include "trading/journal.hpp"

namespace tarnwick::trading {
namespace {

constexpr const char* kBroker = "[broker]\nbase_url = \"https://127.0.0.1:9\"\n";

// Sets (or, with nullptr, unsets) an environment variable for one test.
class ScopedVariable {
public:
    // The old value is copied into a string before anything changes, because the pointer getenv
    // returns may stop being valid once setenv or unsetenv runs.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back what the constructor found. An empty old_ means the variable was not set at all,
    // so it is removed again rather than set to an empty string, which is a different state.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time when it is destroyed, possibly in the middle
    // of another test.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Borrowed, not copied: the name has to outlive the object, which the string literals used
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

// One row of the table. A null home or state_home means the variable is unset while the path is
// worked out.
struct PathCase {
    std::string name;
    const char* home;
    const char* state_home;
    std::optional<std::string> configured;
    std::optional<std::string> expected;  // absent: no path can be made
};

class JournalPath : public testing::TestWithParam<PathCase> {};

TEST_P(JournalPath, FollowsTheConfigurationThenXdgThenHome) {
    const PathCase& c = GetParam();
    // Both variables are replaced in every case, so the environment of the machine running the
    // tests cannot decide the result. The destructors restore them on the early return and after a
    // failed ASSERT too.
    ScopedVariable home("HOME", c.home);
    ScopedVariable state_home("XDG_STATE_HOME", c.state_home);
    JournalConfig config;
    config.path = c.configured;
    const auto path = journal_path(config);
    if (!c.expected) {
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error().display(), "config error: Cannot determine home directory");
        return;
    }
    ASSERT_TRUE(path.has_value()) << path.error().display();
    EXPECT_EQ(path->string(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalPath,
    testing::Values(
        PathCase{"XDG state folder", "/home/t", "/xdg/state", std::nullopt,
                 "/xdg/state/tarnwick/journal.db"},
        PathCase{"no XDG state folder", "/home/t", nullptr, std::nullopt,
                 "/home/t/.local/state/tarnwick/journal.db"},
        PathCase{"a relative XDG state folder is ignored", "/home/t", "state", std::nullopt,
                 "/home/t/.local/state/tarnwick/journal.db"},
        PathCase{"configured absolute path", nullptr, "/xdg/state", "/data/j.db", "/data/j.db"},
        PathCase{"configured under the home folder", "/home/t", "/xdg/state", "~/trades/j.db",
                 "/home/t/trades/j.db"},
        PathCase{"no home folder to put it in", nullptr, nullptr, std::nullopt, std::nullopt}),
    testing_support::named_by([](const PathCase& c) { return c.name; }));

TEST(JournalConfig, ReadsThePathAndRefusesOneThatDependsOnTheWorkingFolder) {
    std::vector<std::string> warnings;
    const auto warn = [&](const std::string& line) { warnings.push_back(line); };
    // The path comes back with its tilde as written: parsing only checks its form, and
    // journal_path puts the home folder in later.
    auto config = parse_config(std::string(kBroker) + "[journal]\npath = \"~/j.db\"\n", warn);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->journal.path, "~/j.db");
    EXPECT_TRUE(warnings.empty());

    // Leaving the section out is no error. The path stays absent, which is what sends journal_path
    // to its default.
    auto defaulted = parse_config(kBroker, warn);
    ASSERT_TRUE(defaulted.has_value());
    EXPECT_EQ(defaulted->journal.path, std::nullopt);

    // Column 8 in the message is where the value begins, since "path = " takes up seven
    // characters.
    auto relative = parse_config(std::string(kBroker) + "[journal]\npath = \"j.db\"\n", warn);
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error(),
              "invalid value: `j.db`, expected an absolute path or one starting with ~/ for key "
              "`journal.path` at line 4, column 8");

    auto wrong_type = parse_config(std::string(kBroker) + "[journal]\npath = 5\n", warn);
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(
        wrong_type.error(),
        "invalid type: integer, expected a string for key `journal.path` at line 4, column 8");
}

// A misspelt key does not stop the configuration from loading. It yields a single warning, with
// the line and the closest known key.
TEST(JournalConfig, AnUnknownKeyIsNamedWithTheOneMeant) {
    std::vector<std::string> warnings;
    auto config = parse_config(std::string(kBroker) + "[journal]\npaht = \"/j.db\"\n",
                               [&](const std::string& line) { warnings.push_back(line); });
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(warnings,
              std::vector<std::string>{
                  "[config] unknown key paht in [journal] at line 4 — did you mean path?"});
}

}  // namespace
}  // namespace tarnwick::trading
