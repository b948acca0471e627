// Runs one operation on the system credential store (the Secret Service first, then the
// kernel keyring given on the command line, which the tests keep private) and prints what
// happened, one fact per line, for store_situations.sh to check.
//   store_probe KEYRING migrate CONFIG   load CONFIG, moving its credentials into the store
//   store_probe KEYRING read             read both credentials back
#include <keyutils.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "credentials/store.hpp"

namespace {

using namespace tarnwick;

int keyring_named(std::string_view name) {
    if (name == "@s") return KEY_SPEC_SESSION_KEYRING;
    return 0;  // names no keyring: every operation on it fails
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: store_probe KEYRING migrate CONFIG | store_probe KEYRING read\n";
        return 2;
    }
    auto store = make_system_store(keyring_named(argv[1]));
    const std::string operation = argv[2];
    if (operation == "migrate" && argc == 4) {
        auto config = Config::load(std::string(argv[3]), *store, [](const std::string& line) {
            std::cout << "warning: " << line << "\n";
        });
        std::cout << (config ? "loaded" : "error: " + config.error().display()) << "\n";
        return 0;
    }
    if (operation == "read") {
        for (const char* user : {"username", "password"}) {
            auto secret = store->get_entry(user)->get_secret();
            std::cout << user << (secret ? ": " + *secret : " error: " + secret.error()) << "\n";
        }
        return 0;
    }
    std::cerr << "store_probe: unknown operation " << operation << "\n";
    return 2;
}
