#include "config/scan.hpp"

#include <algorithm>
#include <optional>

#include "support/text.hpp"

namespace tarnwick::config_scan {

namespace {

bool is_bare_key_char(char c) {
    return text::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool ends_bare_value(char c) {
    return c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

using Path = std::vector<std::string>;

// Walks the text once. Every function returns false when the text stops making sense
// there (the TOML reader reports that) or when the depth limit was passed (`too_deep_`).
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::expected<std::vector<Statement>, TooDeep> run() {
        while (!at_end() && !too_deep_) {
            skip_blanks();
            if (at_end()) break;
            const char c = text_[pos_];
            if (c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                if (!header()) skip_line();
            } else if (!table_statement()) {
                skip_line();
            }
        }
        if (too_deep_) return std::unexpected(TooDeep{*too_deep_});
        return std::move(statements_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    bool starts_with(std::string_view prefix) const {
        return pos_ < text_.size() && text_.substr(pos_).starts_with(prefix);
    }

    void skip_blanks() {
        while (is_blank(peek())) ++pos_;
    }
    void skip_comment() {
        while (!at_end() && text_[pos_] != '\n') ++pos_;
    }
    void skip_line() {
        skip_comment();
        if (!at_end()) ++pos_;
    }
    // Blanks, comments and line ends, as allowed between array elements.
    void skip_space() {
        for (;;) {
            skip_blanks();
            if (peek() == '#') {
                skip_comment();
            } else if (!at_end() && (peek() == '\n' || peek() == '\r')) {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // Records the limit as passed when `level` is beyond it.
    bool within_limit(std::size_t level) {
        if (level <= kMaxDepth) return true;
        const auto stop = text_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, text_.size()));
        too_deep_ = 1 + static_cast<std::size_t>(std::count(text_.begin(), stop, '\n'));
        return false;
    }

    // A dotted key whose parts are appended to `path`; `level` is the depth of the table it
    // belongs to.
    bool key(std::size_t level, Path& path) {
        for (std::size_t parts = 1;; ++parts) {
            skip_blanks();
            const std::size_t begin = pos_;
            if (peek() == '"') {
                if (!basic_string()) return false;
                const std::string_view inner = text_.substr(begin + 1, pos_ - begin - 2);
                const bool escaped = inner.find('\\') != std::string_view::npos;
                path.emplace_back(escaped ? text_.substr(begin, pos_ - begin) : inner);
            } else if (peek() == '\'') {
                if (!literal_string()) return false;
                path.emplace_back(text_.substr(begin + 1, pos_ - begin - 2));
            } else {
                while (!at_end() && is_bare_key_char(text_[pos_])) ++pos_;
                if (pos_ == begin) return false;
                path.emplace_back(text_.substr(begin, pos_ - begin));
            }
            if (!within_limit(level + parts)) return false;
            skip_blanks();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    bool header() {
        const bool array = starts_with("[[");
        pos_ += array ? 2 : 1;
        Path path;
        if (!key(0, path)) return false;
        skip_blanks();
        if (!starts_with(array ? "]]" : "]")) return false;
        pos_ += array ? 2 : 1;
        // An array of tables adds the array itself as a level.
        if (array) path.emplace_back(kArrayElement);
        table_depth_ = path.size();
        table_ = std::move(path);
        return within_limit(table_depth_);
    }

    // key = value on a line of its own, in the current table. Its removal takes the whole
    // line(s), the trailing comment and the line end.
    bool table_statement() {
        const std::size_t index = statements_.size();
        const bool read = statement(table_depth_, table_);
        Statement& done = statements_[index];
        std::size_t line_begin = done.begin;
        while (line_begin > 0 && is_blank(text_[line_begin - 1])) --line_begin;
        const bool alone = line_begin == 0 || text_[line_begin - 1] == '\n';
        done.removal_begin = alone ? line_begin : done.begin;
        done.removal_end = done.end;
        if (!read) return false;
        skip_blanks();
        if (peek() == '#') skip_comment();
        if (peek() == '\r' && peek(1) == '\n') ++pos_;
        if (at_end() || peek() == '\n') {
            if (!at_end()) ++pos_;
            done.removal_end = pos_;
        }
        return true;
    }

    // key = value in a table at depth `level` named by `prefix`; recorded whether or not
    // its value could be read.
    bool statement(std::size_t level, const Path& prefix) {
        const std::size_t index = statements_.size();
        statements_.push_back(Statement{.path = prefix, .begin = pos_});
        const bool read = key_and_value(level, index);
        Statement& done = statements_[index];
        done.end = std::min(pos_, text_.size());
        done.complete = read;
        return read;
    }

    bool key_and_value(std::size_t level, std::size_t index) {
        Path path = statements_[index].path;
        const std::size_t prefix_size = path.size();
        if (!key(level, path)) return false;
        const std::size_t value_level = level + path.size() - prefix_size;
        statements_[index].path = path;
        skip_blanks();
        if (peek() != '=') return false;
        ++pos_;
        skip_blanks();
        return value(value_level, path);
    }

    // A value standing at depth `level`, under the key path `path`.
    bool value(std::size_t level, const Path& path) {
        if (!within_limit(level)) return false;
        switch (peek()) {
            case '"':
                return starts_with("\"\"\"") ? multiline_string('"') : basic_string();
            case '\'':
                return starts_with("'''") ? multiline_string('\'') : literal_string();
            case '[':
                ++pos_;
                return array(level, path);
            case '{':
                ++pos_;
                return inline_table(level, path);
            default: {
                // Numbers, booleans, dates and times: up to the next delimiter.
                const std::size_t begin = pos_;
                while (!at_end() && !ends_bare_value(text_[pos_])) ++pos_;
                while (pos_ > begin && is_blank(text_[pos_ - 1])) --pos_;
                return pos_ > begin;
            }
        }
    }

    bool array(std::size_t level, const Path& path) {
        Path element = path;
        element.emplace_back(kArrayElement);
        for (;;) {
            skip_space();
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (at_end() || !value(level + 1, element)) return false;
            skip_space();
            if (peek() == ',') {
                ++pos_;
            } else if (peek() == ']') {
                ++pos_;
                return true;
            } else {
                return false;
            }
        }
    }

    // Removing one entry takes it with the comma after it, or with the comma before it when
    // it is the last, so that the table stays well formed.
    bool inline_table(std::size_t level, const Path& path) {
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        std::optional<std::size_t> previous_end;
        for (;;) {
            skip_space();
            const std::size_t index = statements_.size();
            if (at_end() || !statement(level, path)) return false;
            const std::size_t end = statements_[index].end;
            skip_space();
            if (peek() == ',') {
                ++pos_;
                skip_blanks();
                statements_[index].removal_begin = statements_[index].begin;
                statements_[index].removal_end = pos_;
                previous_end = end;
            } else if (peek() == '}') {
                ++pos_;
                statements_[index].removal_begin =
                    previous_end ? *previous_end : statements_[index].begin;
                statements_[index].removal_end = end;
                return true;
            } else {
                return false;
            }
        }
    }

    // "..." on one line, with backslash escapes.
    bool basic_string() {
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_];
            if (c == '\n') return false;
            ++pos_;
            if (c == '"') return true;
            if (c == '\\') ++pos_;
        }
        return false;
    }

    // '...' on one line, no escapes.
    bool literal_string() {
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_];
            if (c == '\n') return false;
            ++pos_;
            if (c == '\'') return true;
        }
        return false;
    }

    // """...""" or '''...'''. The closing run may hold up to two more quotes, which belong
    // to the content.
    bool multiline_string(char quote) {
        pos_ += 3;
        while (!at_end()) {
            const char c = text_[pos_];
            if (quote == '"' && c == '\\') {
                pos_ += 2;
                continue;
            }
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                while (peek() == quote) ++pos_;
                return true;
            }
            ++pos_;
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Path table_;
    std::size_t table_depth_ = 0;
    std::vector<Statement> statements_;
    std::optional<std::size_t> too_deep_;
};

}  // namespace

std::expected<std::vector<Statement>, TooDeep> scan(std::string_view text) {
    return Scanner(text).run();
}

}  // namespace tarnwick::config_scan
