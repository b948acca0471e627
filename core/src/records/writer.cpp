/*
 * Turns a field's stored raw JSON into output that fits on one line, without throwing on text that
 * does not parse.
 */
#include "records/writer.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick::records {

void write_compact_json(json_out::Writer& out, const std::optional<std::string>& raw) {
    if (!raw) {
        out.null();
        return;
    }
    // The false turns parse errors into a discarded value.
    const auto value = nlohmann::json::parse(*raw, nullptr, false);
    if (value.is_discarded()) {
        out.string(*raw);
    } else {
        out.raw(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace tarnwick::records
