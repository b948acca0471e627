/*
 * Checks how deeply TOML text nests before a recursive reader gets to see it. A single forward
 * pass follows headers, keys and values just closely enough to know the depth at each point, and
 * to ignore brackets inside strings and comments. A header sets the depth at which the following
 * statements start; dotted keys, arrays and inline tables add to it. Malformed text is no error
 * here: the pass skips to the next line and goes on. Only passing kMaxDepth gives an error, which
 * carries the line number.
 */
#include "config_scan.hpp"

#include <algorithm>
#include <optional>

namespace tarnwick::config_scan {

namespace {

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool ends_bare_value(char c) {
    return c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r';
}

// Walks the text once. Every function returns false when the text stops making sense
// there (the TOML reader reports that) or when the depth limit was passed (`too_deep_`).
class Scanner {
public:
    // Keeps a view and not a copy, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    std::expected<void, TooDeep> run() {
        while (!at_end() && !too_deep_) {
            skip_blanks();
            if (at_end()) break;
            const char c = text_[pos_];
            if (c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                // A false result means malformed text or the depth limit. Skipping the line is
                // harmless in the second case, since the loop condition then ends the scan.
                // skip_line also moves past the line end, so the loop always advances.
                if (!header()) skip_line();
            } else if (!statement(table_depth_)) {
                skip_line();
            }
        }
        if (too_deep_) return std::unexpected(TooDeep{*too_deep_});
        return {};
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Past the end this gives a NUL character, so comparisons with a delimiter need no bounds
    // check of their own.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    // The position test matters: substr throws when it starts beyond the end, and an escape at the
    // very end of the text can move pos_ there.
    bool starts_with(std::string_view prefix) const {
        return pos_ < text_.size() && text_.substr(pos_).starts_with(prefix);
    }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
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
        // Lines count from one, hence the 1 added to the line ends before pos_. Once this is set,
        // the false result unwinds through the callers and run() stops, so the first place beyond
        // the limit is the one reported.
        too_deep_ = 1 + static_cast<std::size_t>(std::count(
                            text_.begin(), text_.begin() + std::min(pos_, text_.size()), '\n'));
        return false;
    }

    // A dotted key; `level` is the depth of the table it belongs to.
    bool key(std::size_t level, std::size_t& parts) {
        parts = 0;
        for (;;) {
            skip_blanks();
            const std::size_t begin = pos_;
            if (peek() == '"') {
                if (!basic_string()) return false;
            } else if (peek() == '\'') {
                if (!literal_string()) return false;
            } else {
                while (!at_end() && is_bare_key_char(text_[pos_])) ++pos_;
                // An empty bare part, as in `a..b` or `= 1`, is malformed. Quoted parts may be
                // empty.
                if (pos_ == begin) return false;
            }
            ++parts;
            // Checked after each part, so a very long dotted key stops at the limit and not at its
            // end.
            if (!within_limit(level + parts)) return false;
            skip_blanks();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    bool header() {
        const bool array = starts_with("[[");
        pos_ += array ? 2 : 1;
        std::size_t parts = 0;
        if (!key(0, parts)) return false;
        skip_blanks();
        if (!starts_with(array ? "]]" : "]")) return false;
        pos_ += array ? 2 : 1;
        // An array of tables adds the array itself as a level.
        table_depth_ = parts + (array ? 1 : 0);
        return within_limit(table_depth_);
    }

    // key = value, in a table at depth `level`.
    bool statement(std::size_t level) {
        std::size_t parts = 0;
        if (!key(level, parts)) return false;
        skip_blanks();
        if (peek() != '=') return false;
        ++pos_;
        skip_blanks();
        // The value stands as deep as its whole key. Under `[[a.b]]`, at depth 3, `x.y = [1]` puts
        // the array at 5 and its element at 6.
        return value(level + parts);
    }

    // A value standing at depth `level`.
    bool value(std::size_t level) {
        // Arrays and inline tables come back here with a larger level, so this check also bounds
        // the scanner's own recursion.
        if (!within_limit(level)) return false;
        switch (peek()) {
            case '"':
                return starts_with("\"\"\"") ? multiline_string('"') : basic_string();
            case '\'':
                return starts_with("'''") ? multiline_string('\'') : literal_string();
            case '[':
                ++pos_;
                return array(level);
            case '{':
                ++pos_;
                return inline_table(level);
            default: {
                // Numbers, booleans, dates and times: up to the next delimiter.
                const std::size_t begin = pos_;
                while (!at_end() && !ends_bare_value(text_[pos_])) ++pos_;
                while (pos_ > begin && (text_[pos_ - 1] == ' ' || text_[pos_ - 1] == '\t')) --pos_;
                // Nothing before the delimiter, as in `a =` or `[,]`, is malformed. Blanks do not
                // end the value, so a date and time separated by a space stay one value.
                return pos_ > begin;
            }
        }
    }

    bool array(std::size_t level) {
        for (;;) {
            skip_space();
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (at_end() || !value(level + 1)) return false;
            skip_space();
            // After a comma the loop starts over and may meet the closing bracket at once, so a
            // trailing comma is accepted.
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

    // The table adds no level of its own; the keys inside do, through statement(). An empty table
    // is handled up front because after a comma another statement is required: `{a = 1,}` is
    // malformed here.
    bool inline_table(std::size_t level) {
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_space();
            if (at_end() || !statement(level)) return false;
            skip_space();
            if (peek() == ',') {
                ++pos_;
            } else if (peek() == '}') {
                ++pos_;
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
            // Skips the escaped character, so that `\"` does not end the string. After a backslash
            // at the very end pos_ is one past the text, which is why at_end() compares with >=.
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
            // Only the double-quoted form has escapes; between single quotes a backslash is
            // ordinary content. Skipping both characters keeps an escaped quote out of the closing
            // run.
            if (quote == '"' && c == '\\') {
                pos_ += 2;
                continue;
            }
            // For `"""a"""""` the run has five quotes and all are consumed here. Stopping after
            // three would leave two that look like the start of a new string.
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
    // Depth of the table opened by the last well-formed header; zero before the first one, where
    // statements belong to the root.
    std::size_t table_depth_ = 0;
    std::optional<std::size_t> too_deep_;
};

}  // namespace

std::expected<void, TooDeep> check_depth(std::string_view text) { return Scanner(text).run(); }

}  // namespace tarnwick::config_scan
