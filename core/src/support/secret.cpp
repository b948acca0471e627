#include "support/secret.hpp"

#include <string.h>
#include <sys/prctl.h>

namespace tarnwick::secret {

void wipe(std::string& text) {
    // The whole capacity: bytes past the size may still hold an earlier, longer value.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void keep_out_of_dumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace tarnwick::secret
