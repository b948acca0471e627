#include "config/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "support/text.hpp"

namespace tarnwick::config_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;  // what mkstemp replaces

bool is_temp_name(std::string_view name, std::string_view file_name) {
    if (!name.starts_with(file_name)) return false;
    name.remove_prefix(file_name.size());
    if (!name.starts_with(kTempInfix)) return false;
    name.remove_prefix(kTempInfix.size());
    return name.size() == kTempRandomChars && std::all_of(name.begin(), name.end(), [](char c) {
               return text::is_ascii_alnum(static_cast<unsigned char>(c));
           });
}

// Temporary files of earlier rewrites that were killed before their rename: regular files
// of this user, named like the ones `replace` makes.
void remove_leftover_temp_files(const fs::path& path) {
    const std::string file_name = path.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        if (!is_temp_name(name, file_name) || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        ::unlink(it->path().c_str());
    }
}

}  // namespace

// A FIFO would block the read and a device could grow memory without end: only a regular
// file is read.
std::expected<std::string, std::string> read(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    auto fail_with = [fd](std::string why) {
        ::close(fd);
        return std::unexpected(std::move(why));
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail_with(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail_with(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail_with("not a regular file");
    const auto too_large = [](std::size_t size) {
        return fmt::format("the file is larger than 1 MiB ({} bytes)", size);
    };
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSize) {
        return fail_with(too_large(static_cast<std::size_t>(info.st_size)));
    }
    // Read one byte past the limit so that a file that grew since fstat is caught too.
    std::string text(kMaxSize + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(std::strerror(errno));
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (length > kMaxSize) return fail_with(too_large(length));
    ::close(fd);
    text.resize(length);
    return text;
}

// Following the links keeps them, and leaves no plain-text credentials behind in the target.
fs::path rewrite_target(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    return ec ? path : target;
}

std::expected<void, std::string> replace(const fs::path& path, const std::string& text) {
    std::string temp = path.string() + std::string(kTempInfix) + std::string(kTempRandomChars, 'X');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(std::strerror(errno));
    bool open = true;
    auto fail_with = [&](int error) {
        if (open) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail_with(errno);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail_with(errno);
    open = false;
    if (::close(fd) != 0) return fail_with(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail_with(errno);
    // Make the rename itself durable; the new file is in place whatever this says.
    if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    remove_leftover_temp_files(path);
    return {};
}

}  // namespace tarnwick::config_file
