#include "dxtrade/wire/unhandled_body.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/json_writer.hpp"

namespace tarnwick::dxtrade {

namespace {

namespace od = json::od;

// One member of an object being written: its key and where its text stands in the output.
struct Member {
    std::string_view key;  // unescaped; valid while the document is
    std::size_t begin;     // the key's opening quote
    std::size_t end;       // just past the value
};

// The members of every object still open, innermost last, and the room an object's members
// are put in order in. Kept per thread so that writing a body allocates nothing once warm.
struct Scratch {
    std::vector<Member> members;
    std::string reordered;
};

// A string written at a cursor: its size runs ahead of the text, which `finish` cuts to.
class Output {
public:
    explicit Output(std::string& text) : text_(text), size_(text.size()) {}

    // Room for `bytes` more at the cursor; `advance` then says how many were written.
    char* room(std::size_t bytes) {
        if (size_ + bytes > text_.size()) [[unlikely]] {
            text_.resize(std::max({size_ + bytes, 2 * text_.size() + 64, text_.capacity()}));
        }
        return text_.data() + size_;
    }
    void advance(std::size_t bytes) { size_ += bytes; }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    std::size_t size() const { return size_; }
    char* at(std::size_t offset) { return text_.data() + offset; }
    void cut(std::size_t size) { size_ = size; }
    // The text as a JSON string, by the JSON writer (which escapes as the tree does).
    void put_escaped(std::string_view text) {
        text_.resize(size_);
        json_out::append_string(text_, text);
        size_ = text_.size();
    }
    void finish() { text_.resize(size_); }

private:
    std::string& text_;
    std::size_t size_;
};

class TreeTextWriter {
public:
    TreeTextWriter(Output& out, Scratch& scratch) : out_(out), scratch_(scratch) {}

    bool value(json::Value& value) {
        od::json_type type;
        if (value.type().get(type)) return false;
        switch (type) {
            case od::json_type::object:
                return object(value);
            case od::json_type::array:
                return array(value);
            case od::json_type::string:
                return string(value);
            case od::json_type::number:
                return number(value);
            case od::json_type::boolean: {
                bool flag = false;
                if (value.get_bool().get(flag)) return false;
                out_.put(flag ? "true" : "false");
                return true;
            }
            case od::json_type::null: {
                bool null = false;
                if (value.is_null().get(null) || !null) return false;
                out_.put("null");
                return true;
            }
        }
        return false;
    }

private:
    bool array(json::Value& value) {
        od::array array;
        if (value.get_array().get(array)) return false;
        out_.put('[');
        bool first = true;
        for (auto element : array) {
            if (element.error()) return false;
            if (!first) out_.put(',');
            first = false;
            if (!this->value(element.value_unsafe())) return false;
        }
        out_.put(']');
        return true;
    }

    bool object(json::Value& value) {
        od::object object;
        if (value.get_object().get(object)) return false;
        out_.put('{');
        std::vector<Member>& members = scratch_.members;
        const std::size_t first = members.size();
        const std::size_t start = out_.size();
        bool in_order = true;
        for (auto field : object) {
            if (field.error()) return false;
            od::field& entry = field.value_unsafe();
            // Taken first: unescaping a key consumes what key() reads.
            const char* const written = entry.key().raw();
            auto key = json::key_of(entry);
            if (!key) return false;
            if (members.size() > first) {
                out_.put(',');
                // The tree keeps its keys sorted, and of a repeated key only the last value.
                in_order = in_order && key_less(members.back().key, *key);
            }
            const std::size_t begin = out_.size();
            if (key->data() == written) {
                // Read in place: no escapes, so the tree writes it as it stands.
                char* at = out_.room(key->size() + 3);
                at[0] = '"';
                std::memcpy(at + 1, key->data(), key->size());
                at[key->size() + 1] = '"';
                at[key->size() + 2] = ':';
                out_.advance(key->size() + 3);
            } else {
                out_.put_escaped(*key);
                out_.put(':');
            }
            if (!this->value(entry.value())) return false;
            members.push_back({*key, begin, out_.size()});
        }
        if (!in_order) put_in_order(first, start);
        members.resize(first);
        out_.put('}');
        return true;
    }

    // Byte order, as the tree's std::string keys compare; most keys differ at the first byte.
    static bool key_less(std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a.front() != b.front()) {
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        }
        return a < b;
    }

    // Rewrites the members from `first` on (their text starts at `start`) sorted by key, each
    // key once with its last value.
    void put_in_order(std::size_t first, std::size_t start) {
        const auto from = scratch_.members.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = scratch_.members.end();
        const auto less = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
        // Records have a few keys: a stable insertion sort needs no buffer, unlike stable_sort.
        if (to - from <= 16) {
            for (auto it = from + 1; it < to; ++it) {
                const Member moved = *it;
                auto at = it;
                for (; at > from && less(moved, *(at - 1)); --at) *at = *(at - 1);
                *at = moved;
            }
        } else {
            std::stable_sort(from, to, less);
        }
        std::string& reordered = scratch_.reordered;
        reordered.clear();
        for (auto it = from; it != to; ++it) {
            const auto next = it + 1;
            if (next != to && next->key == it->key) continue;
            if (!reordered.empty()) reordered += ',';
            reordered.append(out_.at(it->begin), it->end - it->begin);
        }
        std::memcpy(out_.at(start), reordered.data(), reordered.size());
        out_.cut(start + reordered.size());
    }

    bool string(json::Value& value) {
        // A string without escapes stands in the text as the tree writes it: the document's
        // text is valid UTF-8 without control characters, checked when it was opened. It is
        // still taken from the reader, which would otherwise pass over it leniently.
        const std::string_view token = value.raw_json_token();
        const std::size_t length = json::detail::plain_text_length(token.data() + 1);
        if (token[length + 1] == '"') {
            json::od::raw_json_string raw;
            if (value.get_raw_json_string().get(raw)) return false;
            out_.put(token.substr(0, length + 2));
            return true;
        }
        std::string_view text;
        if (value.get_string().get(text)) return false;
        out_.put_escaped(text);
        return true;
    }

    bool number(json::Value& value) {
        auto number = json::read_number(value);
        if (!number) return false;
        // Longest forms: 20 digits and a sign, or the tree's float forms (at most 25 bytes).
        constexpr std::size_t kRoom = 32;
        char* at = out_.room(kRoom);
        char* end = at;
        switch (number->type) {
            case od::number_type::signed_integer:
                end = std::to_chars(at, at + kRoom, number->signed_value).ptr;
                break;
            case od::number_type::unsigned_integer:
                end = std::to_chars(at, at + kRoom, number->unsigned_value).ptr;
                break;
            case od::number_type::floating_point_number:
                // The tree library's own float writer (its shortest forms differ from
                // std::to_chars for some values); the reader never yields a non-finite one.
                end = nlohmann::detail::to_chars(at, at + kRoom, number->float_value);
                break;
        }
        out_.advance(static_cast<std::size_t>(end - at));
        return true;
    }

    Output& out_;
    Scratch& scratch_;
};

}  // namespace

bool write_tree_text(json::Value& value, std::string& out) {
    thread_local Scratch scratch;
    scratch.members.clear();
    Output output(out);
    const bool written = TreeTextWriter(output, scratch).value(value);
    output.finish();
    return written;
}

std::optional<std::string> tree_text(std::string_view text) {
    auto tree = nlohmann::json::parse(text, nullptr, false);
    if (tree.is_discarded()) return std::nullopt;
    return tree.dump();
}

}  // namespace tarnwick::dxtrade
