#include "support/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/debug.hpp"

namespace tarnwick::json {

namespace {

// Text views handed out by simdjson can point into this parser's buffers, so they must be used or
// copied before the thread opens another document.
od::parser& thread_parser() {
    // One parser per thread: its buffers grow to the largest document and are reused.
    thread_local od::parser parser;
    return parser;
}

// simdjson's raw spans run up to the next token and so include the white space after a value.
// These four characters are all that JSON counts as white space.
std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view type_name(od::json_type type) {
    switch (type) {
        case od::json_type::array:
            return "an array";
        case od::json_type::object:
            return "an object";
        case od::json_type::number:
            return "a number";
        case od::json_type::string:
            return "a string";
        case od::json_type::boolean:
            return "a boolean";
        case od::json_type::null:
            return "null";
    }
    return "a value";
}

// For failures where only the error code is at hand, so the type found cannot be named.
std::string fmt_expected(std::string_view expected) {
    return "invalid type: expected " + std::string(expected);
}

}  // namespace

// The buffer grows but does not shrink. Each call overwrites the previous text, so views returned
// earlier no longer hold their contents, and after a growth they dangle.
std::string_view PaddedBuffer::assign(std::string_view text) {
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (needed > capacity_) {
        data_ = std::make_unique<char[]>(needed);
        capacity_ = needed;
        std::memset(data_.get(), 0, capacity_);
    }
    // An empty view may carry a null pointer, which must not be passed to `memcpy`.
    if (!text.empty()) std::memcpy(data_.get(), text.data(), text.size());
    // A shorter text leaves bytes of the longer one before it in the buffer. Clearing the padding
    // keeps those from directly following the new text.
    std::memset(data_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    size_ = text.size();
    return {data_.get(), size_};
}

// The failure of expect_type: a wrong type is reported with what was found and the value
// stays untouched.
Result<void> detail::wrong_type(Value& value, std::string_view expected) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(simdjson::error_message(code)));
    return fail(error("invalid type: " + std::string(type_name(type)) + ", expected " +
                      std::string(expected)));
}

namespace {
Error not_a_container(od::json_type type, std::string_view expected) {
    return error("invalid type: " + std::string(type_name(type)) + ", expected " +
                 std::string(expected));
}
}  // namespace

// Only looks at the type, so on success the value is still unread and the caller can go on to read
// it.
Result<void> expect_container(Value& value, std::string_view expected) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(simdjson::error_message(code)));
    if (type == od::json_type::object || type == od::json_type::array) return {};
    return fail(not_a_container(type, expected));
}

Error error(std::string text) { return Error::json(std::move(text)); }

Error error(simdjson::error_code code, std::string_view expected) {
    switch (code) {
        case simdjson::INCORRECT_TYPE:
            return error(fmt_expected(expected));
        case simdjson::NUMBER_OUT_OF_RANGE:
            return error("number out of range");
        case simdjson::NUMBER_ERROR:
            return error("invalid number");
        default:
            return error(simdjson::error_message(code));
    }
}

// Errors are wrapped from the inside out as the readers return, so the outermost key ends up
// first. A bad second element under key `a` is wrapped as `[1]` by `in_element` and then as `a`.
Error in_field(std::string_view key, Error inner) {
    return error("field \"" + std::string(key) + "\": " + inner.text());
}

Error in_element(std::size_t index, Error inner) {
    return in_field(fmt::format("[{}]", index), std::move(inner));
}

namespace detail {

// Keys are kept as views, so their text must stay in place while the object is being read.
bool UnknownKeys::insert(std::string_view key) {
    // Bounded by `count_` because slots beyond it were never written, and by `kSlots` because
    // `count_` goes on counting after the slots are full. The ninth key goes to `more_` and makes
    // `count_` 9, while this loop still stops at 8.
    for (std::size_t i = 0; i < count_ && i < kSlots; ++i) {
        if (std::string_view(slots_[i].data, slots_[i].size) == key) return false;
    }
    for (const auto& seen : more_) {
        if (seen == key) return false;
    }
    if (count_ < kSlots) {
        slots_[count_] = {key.data(), key.size()};
    } else {
        more_.push_back(key);
    }
    ++count_;
    return true;
}

Error duplicate_field(std::string_view key) {
    return error("duplicate field \"" + std::string(key) + "\"");
}
Error missing_field(std::string_view key) {
    return error("missing field \"" + std::string(key) + "\"");
}

}  // namespace detail

// ---- documents ----

Result<Document> Document::open(std::string_view text, std::size_t readable) {
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return fail(error("NUL byte in JSON text"));
    }
    if (readable < text.size() + simdjson::SIMDJSON_PADDING) {
        return fail(error("JSON text without padding"));
    }
    Document document;
    if (auto code =
            thread_parser().iterate(text.data(), text.size(), readable).get(document.doc_)) {
        return fail(error(simdjson::error_message(code)));
    }
    return document;
}

Result<od::json_type> Document::root_type() {
    od::json_type type;
    if (auto code = doc_.type().get(type)) return fail(error(simdjson::error_message(code)));
    return type;
}

Result<Value> Document::root(std::string_view expected) {
    auto type = root_type();
    if (!type) return fail(std::move(type.error()));
    // Checked before `get_value`, which simdjson refuses for a scalar root; this way the message
    // names the type found.
    if (*type != od::json_type::object && *type != od::json_type::array) {
        return fail(not_a_container(*type, expected));
    }
    // The value refers back to the parsing state inside this `Document`, which must stay alive and
    // must not be moved while the value is in use.
    Value value;
    if (auto code = doc_.get_value().get(value)) return fail(error(code, expected));
    return value;
}

// Call it after the root has been read to its end, because it looks at where the cursor stands.
// For `{"a":1} x` the cursor is at `x` and the call fails; before the root is read it would stand
// on the root itself.
Result<void> Document::expect_end() {
    const char* location = nullptr;
    const auto code = doc_.current_location().get(location);
    // Out of bounds is the good case here: no token is left.
    if (code == simdjson::OUT_OF_BOUNDS) return {};
    if (code) return fail(error(simdjson::error_message(code)));
    return fail(error("trailing characters after the JSON value"));
}

bool Document::rewind() {
    if (!doc_.is_alive()) return false;
    doc_.rewind();
    return true;
}

// ---- values ----

Result<bool> is_null(Value& value) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(code, "a JSON value"));
    if (type != od::json_type::null) return false;
    bool null = false;
    // The type is judged from the first character alone, so `nulx` gets this far and is refused
    // only when the whole literal is checked.
    if (value.is_null().get(null) || !null) return fail(error("invalid literal"));
    return true;
}

namespace {

Result<void> validate_scalar(Value& value, od::json_type type) {
    switch (type) {
        case od::json_type::string: {
            std::string_view text;
            if (auto code = value.get_string().get(text)) return fail(error(code, "a string"));
            return {};
        }
        case od::json_type::number: {
            double number;
            if (auto code = value.get_double().get(number)) return fail(error(code, "a number"));
            return {};
        }
        case od::json_type::boolean: {
            bool flag;
            if (auto code = value.get_bool().get(flag)) return fail(error(code, "a boolean"));
            return {};
        }
        case od::json_type::null: {
            auto null = is_null(value);
            if (!null) return fail(std::move(null.error()));
            return {};
        }
        default:
            return fail(error("invalid JSON value"));
    }
}

}  // namespace

Result<std::string_view> raw_span(Value& value) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(code, "a JSON value"));
    if (type == od::json_type::object) {
        od::object object;
        std::string_view raw;
        if (auto code = value.get_object().get(object)) return fail(error(code, "an object"));
        if (auto code = object.raw_json().get(raw)) return fail(error(code, "an object"));
        // The span reaches to the next token, so white space after the closing bracket has to be
        // cut off.
        return trim_end(raw);
    }
    if (type == od::json_type::array) {
        od::array array;
        std::string_view raw;
        if (auto code = value.get_array().get(array)) return fail(error(code, "an array"));
        if (auto code = array.raw_json().get(raw)) return fail(error(code, "an array"));
        return trim_end(raw);
    }
    // Taken before the check below, which reads the value and moves the cursor past it.
    const std::string_view token = trim_end(value.raw_json_token());
    if (auto ok = validate_scalar(value, type); !ok) return fail(std::move(ok.error()));
    return token;
}

namespace {

// Goes down through arrays and objects in document order and reads each scalar on the way, which
// leaves the cursor just behind the value.
Result<void> validate_tree(Value& value) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(code, "a JSON value"));
    if (type == od::json_type::object) {
        od::object object;
        if (auto code = value.get_object().get(object)) return fail(error(code, "an object"));
        for (auto member : object) {
            if (auto code = member.error()) return fail(error(code, "an object"));
            od::field& entry = member.value_unsafe();
            std::string_view key;
            // The key itself is not needed; unescaping it is what brings a bad escape to light.
            if (auto code = entry.unescaped_key().get(key)) return fail(error(code, "a key"));
            if (auto ok = validate_tree(entry.value()); !ok) return ok;
        }
        return {};
    }
    if (type == od::json_type::array) {
        od::array array;
        if (auto code = value.get_array().get(array)) return fail(error(code, "an array"));
        for (auto element : array) {
            if (auto code = element.error()) return fail(error(code, "an array"));
            Value& item = element.value_unsafe();
            if (auto ok = validate_tree(item); !ok) return ok;
        }
        return {};
    }
    return validate_scalar(value, type);
}

}  // namespace

Result<void> validate(Value& value, std::string_view* raw) {
    if (raw == nullptr) return validate_tree(value);
    // The start has to be noted before the walk moves the cursor. In `{"a": [1, 2] , "b": 3}` the
    // walk over the array ends at the comma, so the span is `[1, 2] ` and trimming leaves `[1,
    // 2]`.
    const char* start = value.raw_json_token().data();
    if (auto ok = validate_tree(value); !ok) return ok;
    // The document's text ends where the parser's padding starts; the next token (or the
    // end) bounds the value.
    const char* end = nullptr;
    // Only values inside an array or object are captured: a token always follows them.
    if (value.current_location().get(end)) return fail(error("unexpected end of JSON text"));
    *raw = trim_end(std::string_view(start, static_cast<std::size_t>(end - start)));
    return {};
}

namespace {
// The error of a typed read that failed with `code`. The readers try the value before
// checking its type (a failed attempt leaves it untouched): a value of another type is
// reported with the type found.
Error read_error(Value& value, simdjson::error_code code, od::json_type wanted,
                 std::string_view expected) {
    if (code == simdjson::INCORRECT_TYPE) {
        if (auto ok = expect_type(value, wanted, expected); !ok) return std::move(ok.error());
    }
    return error(code, expected);
}
}  // namespace

Result<void> read(Value& value, std::string& out) {
    std::string_view text;
    if (auto code = value.get_string().get(text)) {
        return fail(read_error(value, code, od::json_type::string, "a string"));
    }
    // Copied because the view can point into the parser's buffer, which the next document reuses.
    out.assign(text);
    return {};
}

namespace {
// simdjson reads "-0" as the integer 0; JSON readers treat it as the float -0.0.
bool is_negative_zero_integer(Value& value) {
    // The raw token may carry trailing white space, so `-0 ` counts as well as `-0`. With `-0.5`
    // or `-0e1` the third character shows a float, and the answer is false.
    const std::string_view token = value.raw_json_token();
    return token.size() >= 2 && token[0] == '-' && token[1] == '0' &&
           (token.size() == 2 || (token[2] != '.' && token[2] != 'e' && token[2] != 'E'));
}
}  // namespace

Result<void> read(Value& value, double& out) {
    if (auto code = value.get_double().get(out)) {
        return fail(read_error(value, code, od::json_type::number, "a number"));
    }
    return {};
}

Result<void> read(Value& value, std::int64_t& out) {
    // Tested first because `get_int64` would accept the token and return a plain 0.
    if (is_negative_zero_integer(value)) {
        return fail(error("invalid type: float -0.0, expected an integer"));
    }
    if (auto code = value.get_int64().get(out)) {
        if (code != simdjson::INCORRECT_TYPE) return fail(error(code, "an integer"));
        // A wrong type has two causes here. A value that is no number is reported by its type; a
        // number with a fraction or exponent passes this check and is quoted below, as in "invalid
        // type: 1.5, expected an integer".
        if (auto ok = expect_type(value, od::json_type::number, "an integer"); !ok) return ok;
        return fail(error("invalid type: " + std::string(trim_end(value.raw_json_token())) +
                          ", expected an integer"));
    }
    return {};
}

Result<void> read(Value& value, std::int32_t& out) {
    std::int64_t wide = 0;
    if (auto ok = read(value, wide); !ok) return ok;
    if (wide < INT32_MIN || wide > INT32_MAX) {
        return fail(
            error("invalid value: " + std::to_string(wide) + ", expected a 32-bit integer"));
    }
    out = static_cast<std::int32_t>(wide);
    return {};
}

Result<void> read(Value& value, bool& out) {
    if (auto code = value.get_bool().get(out)) {
        return fail(read_error(value, code, od::json_type::boolean, "a boolean"));
    }
    return {};
}

namespace {
template <class V>
Result<void> read_text_map(Value& value, std::map<std::string, V>& out) {
    od::object object;
    if (auto ok = expect_type(value, od::json_type::object, "a map"); !ok) return ok;
    if (auto code = value.get_object().get(object)) return fail(error(code, "a map"));
    out.clear();
    for (auto member : object) {
        if (auto code = member.error()) return fail(error(code, "an object"));
        od::field& entry = member.value_unsafe();
        std::string_view key;
        if (auto code = entry.unescaped_key().get(key)) return fail(error(code, "a key"));
        auto [slot, inserted] = out.try_emplace(std::string(key));
        if (!inserted) return fail(detail::duplicate_field(key));
        if (auto ok = read(entry.value(), slot->second); !ok)
            return fail(in_field(key, std::move(ok.error())));
    }
    return {};
}
}  // namespace

Result<void> read(Value& value, std::map<std::string, std::string>& out) {
    return read_text_map(value, out);
}

Result<void> read(Value& value, std::map<std::string, std::map<std::string, std::string>>& out) {
    return read_text_map(value, out);
}

Result<Number> read_number(Value& value) {
    Number number;
    if (auto code = value.get_number_type().get(number.type)) return fail(error(code, "a number"));
    simdjson::error_code code = simdjson::SUCCESS;
    switch (number.type) {
        case od::number_type::signed_integer:
            code = value.get_int64().get(number.signed_value);
            break;
        case od::number_type::unsigned_integer:
            code = value.get_uint64().get(number.unsigned_value);
            break;
        case od::number_type::floating_point_number:
            code = value.get_double().get(number.float_value);
            break;
    }
    if (code) return fail(error(code, "a number"));
    return number;
}

Result<std::string> number_text(Value& value) {
    if (auto number = read_number(value)) {
        switch (number->type) {
            case od::number_type::signed_integer:
                if (number->signed_value == 0 && is_negative_zero_integer(value))
                    return std::string("-0.0");
                return std::to_string(number->signed_value);
            case od::number_type::unsigned_integer:
                return std::to_string(number->unsigned_value);
            case od::number_type::floating_point_number:
                return debug::render_f64(number->float_value);
        }
    }
    // Integers beyond 64 bits read as the nearest float.
    double wide = 0;
    if (auto code = value.get_double().get(wide)) return fail(error(code, "a number"));
    return debug::render_f64(wide);
}

Result<std::string> value_text(Value& value) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(code, "a JSON value"));
    switch (type) {
        case od::json_type::null: {
            auto null = is_null(value);
            if (!null) return fail(std::move(null.error()));
            return std::string();
        }
        case od::json_type::string: {
            std::string out;
            if (auto ok = read(value, out); !ok) return fail(std::move(ok.error()));
            return out;
        }
        case od::json_type::number:
            return number_text(value);
        case od::json_type::boolean: {
            bool flag = false;
            if (auto ok = read(value, flag); !ok) return fail(std::move(ok.error()));
            return std::string(flag ? "true" : "false");
        }
        default: {
            std::string_view raw;
            if (auto ok = validate(value, &raw); !ok) return fail(std::move(ok.error()));
            return nlohmann::json::parse(raw, nullptr, false).dump();
        }
    }
}

Result<void> string_or_number(Value& value, std::optional<std::string>& out) {
    // Null is handled before `value_text`, which would turn it into empty text; here null must be
    // absent, while an empty string is kept as a present value.
    auto null = is_null(value);
    if (!null) return fail(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    auto text = value_text(value);
    if (!text) return fail(std::move(text.error()));
    out = std::move(*text);
    return {};
}

Result<void> nan_as_none(Value& value, std::optional<double>& out) {
    od::json_type type;
    if (auto code = value.type().get(type)) return fail(error(code, "a JSON value"));
    if (type == od::json_type::number) {
        // A local takes the number, so `out` keeps its old content if the read fails.
        double number = 0;
        if (auto ok = read(value, number); !ok) return ok;
        out = number;
        return {};
    }
    out.reset();
    // The value is dropped but still walked, so a malformed one fails the document.
    return validate(value);
}

Result<void> raw_json(Value& value, std::optional<std::string>& out) {
    auto null = is_null(value);
    if (!null) return fail(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    std::string_view raw;
    if (auto ok = validate(value, &raw); !ok) return ok;
    // Copies the text out of the document, so it outlives the buffer. Unlike `value_text`, it
    // keeps the spacing and key order inside the value as written.
    out.emplace(raw);
    return {};
}

}  // namespace tarnwick::json
