// Arbitrary bytes as what a platform answers a login: the login page (CSRF token), the
// Set-Cookie values merged into the cookie jar, and the login answer. Nothing may crash or
// throw; the token never runs past its closing quote; no cookie in the jar is larger than the
// jar takes; an error text never carries the password nor a control character that could
// drive a terminal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dxtrade/auth.hpp"

namespace {

using namespace tarnwick;
using namespace tarnwick::dxtrade;

const std::string kPassword = "fuzz-s3cret";

void check_token(const std::string& page) {
    const std::string token = auth::scrape_csrf_token(page);
    if (token.find('"') != std::string::npos) __builtin_trap();
    if (!token.empty() && page.find(token) == std::string::npos) __builtin_trap();
}

void check_jar(FuzzedDataProvider& input) {
    CookieJar jar;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count; ++i) jar.merge_set_cookie(input.ConsumeRandomLengthString());
    std::size_t expected = 0;
    for (const auto& [name, value] : jar.entries) {
        if (name.size() + 1 + value.size() > kMaxCookieBytes) __builtin_trap();
        expected += (expected ? 2 : 0) + name.size() + 1 + value.size();
    }
    if (jar.to_header_string().size() != expected) __builtin_trap();
}

void check_answer(const std::string& body) {
    const auto verdict = auth::check_login_answer(body, kPassword);
    if (verdict) return;
    const std::string& text = verdict.error().text();
    if (text.find(kPassword) != std::string::npos) __builtin_trap();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    check_token(input.ConsumeRandomLengthString());
    check_jar(input);
    check_answer(input.ConsumeRemainingBytesAsString());
    return 0;
}
