// Keeping secrets (passwords, cookies) out of what outlives their use: overwriting the bytes
// a string held before it is let go, and keeping the process out of core dumps and debuggers.
// Best effort: copies a library made on its own are beyond reach.
#pragma once

#include <string>

namespace tarnwick::secret {

// Overwrites every byte the string owns (its whole capacity) and empties it.
void wipe(std::string& text);

// Makes the process non-dumpable: no core file, and no other process of the user may read its
// memory through /proc or attach a debugger. Call before any secret is read.
void keep_out_of_dumps();

// A string that wipes itself when it goes.
class WipedOnExit {
public:
    explicit WipedOnExit(std::string& text) : text_(text) {}
    ~WipedOnExit() { wipe(text_); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    std::string& text_;
};

}  // namespace tarnwick::secret
