#include "dxtrade/wire/frames.hpp"

#include <fmt/format.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "support/debug.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

namespace tarnwick::dxtrade {

namespace {

bool all_digits(std::string_view segment) {
    for (char c : segment) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_hex_or_dash(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool looks_like_tracking_id(std::string_view segment) {
    if (segment.size() != 36) return false;
    for (char c : segment) {
        if (!is_hex_or_dash(c)) return false;
    }
    return true;
}

// Bytes taken by the first `units` UTF-16 code units of `text`, or nothing when the text is
// shorter or the count ends inside a character.
std::optional<std::size_t> bytes_for_utf16_units(std::string_view text, std::uint64_t units) {
    std::size_t bytes = 0;
    std::uint64_t counted = 0;
    while (counted < units) {
        // ASCII bytes 32 and then 8 at a time: each is one unit.
        while (units - counted >= 32 && text.size() - bytes >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, text.data() + bytes, sizeof words);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) break;
            bytes += 32;
            counted += 32;
        }
        while (units - counted >= 8 && text.size() - bytes >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + bytes, sizeof word);
            if (word & 0x8080808080808080u) break;
            bytes += 8;
            counted += 8;
        }
        if (counted == units) break;
        if (bytes >= text.size()) return std::nullopt;
        const auto lead = static_cast<unsigned char>(text[bytes]);
        if (lead < 0x80) {  // the common case: one byte, one unit
            ++bytes;
            ++counted;
            continue;
        }
        // An invalid sequence counts one unit per byte, like utf8::utf16_length.
        const std::size_t length = utf8::decode(text, bytes).length;
        if (length == 0) {
            counted += 1;
            bytes += 1;
            continue;
        }
        counted += length == 4 ? 2 : 1;
        bytes += length;
    }
    if (counted != units) return std::nullopt;
    return bytes;
}

// The announced length of a digit segment, when it is a plausible one.
std::optional<std::uint64_t> announced_length(std::string_view digits) {
    if (digits.size() > 9) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

bool ends_with_brace(std::string_view text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return last != std::string_view::npos && text[last] == '}';
}

class FrameReader {
public:
    FrameReader(json::PaddedBuffer& buffer, const Decoding& decoding)
        : buffer_(buffer), decoding_(decoding) {}

    // Reads one envelope and decodes its message; false when the segment is not one.
    bool try_message(std::string_view segment, bool log_failure) {
        if (!decoding_.debug) {
            auto message = read_message(segment, buffer_.readable_from(segment.data()), decoding_);
            if (!message) return false;
            frame_.messages.push_back(std::move(*message));
            return true;
        }
        // Two steps, so that the lines can say what was received and what failed.
        auto envelope = read_envelope(segment, buffer_.readable_from(segment.data()));
        if (envelope && !nlohmann::json::accept(envelope->body.text)) {
            // The body must be JSON before the message counts as received.
            envelope = fail(Error::json("invalid JSON in field \"body\""));
        }
        if (envelope) {
            decoding_.line(fmt::format("[ws] Got message type={} accountId={}", envelope->type,
                                       envelope->accountId.json_text()));
            auto message = into_message(std::move(*envelope), decoding_);
            if (message) {
                frame_.messages.push_back(std::move(*message));
                return true;
            }
            envelope = fail(std::move(message.error()));
        }
        if (log_failure) log_unreadable(segment, envelope.error());
        return false;
    }

    void take_segment(std::string_view segment) {
        if (segment.empty() || all_digits(segment)) return;
        if (!frame_.tracking_id && looks_like_tracking_id(segment)) {
            frame_.tracking_id.emplace(segment);
            return;
        }
        try_message(segment, true);
    }

    ParsedFrame result() && { return std::move(frame_); }

private:
    void log_unreadable(std::string_view segment, const Error& error) const {
        if (segment.front() == '{') {
            decoding_.line(fmt::format("[ws] Failed to parse envelope: {} | raw: {}", error.text(),
                                       utf8::cut_chars(segment, 300)));
        } else {
            decoding_.line(fmt::format("[ws] Non-JSON frame part ({} chars): {}", segment.size(),
                                       utf8::cut_chars(segment, 200)));
        }
    }

    json::PaddedBuffer& buffer_;
    const Decoding& decoding_;
    ParsedFrame frame_;
};

}  // namespace

ParsedFrame parse_atmosphere_frame(std::string_view text, const Decoding& decoding) {
    // Each thread reuses one padded copy of its frames; segments are read in place.
    thread_local json::PaddedBuffer buffer;
    const std::string_view frame = buffer.assign(text);
    FrameReader reader(buffer, decoding);

    std::size_t pos = 0;
    while (pos <= frame.size()) {
        const std::size_t bar = frame.find('|', pos);
        const std::size_t end = bar == std::string_view::npos ? frame.size() : bar;
        const std::string_view segment = frame.substr(pos, end - pos);

        // A length prefix followed by a JSON object: the platform's count (UTF-16 code
        // units) delimits the message, so a '|' inside its strings does not split it.
        if (bar != std::string_view::npos && !segment.empty() && all_digits(segment) &&
            bar + 1 < frame.size() && frame[bar + 1] == '{') {
            const std::string_view rest = frame.substr(bar + 1);
            const auto units = announced_length(segment);
            const auto bytes = units ? bytes_for_utf16_units(rest, *units) : std::nullopt;
            // An envelope object ends with '}': check that before reading the candidate.
            if (bytes && ends_with_brace(rest.substr(0, *bytes)) &&
                reader.try_message(rest.substr(0, *bytes), false)) {
                pos = bar + 1 + *bytes;
                continue;
            }
        }

        reader.take_segment(segment);
        if (bar == std::string_view::npos) break;
        pos = bar + 1;
    }
    return std::move(reader).result();
}

}  // namespace tarnwick::dxtrade
