#include "updater/install.hpp"

#include "errors/client_error.hpp"
#include "launcher/child_environment.hpp"
#include "platform/log/log.hpp"
#include "retry/retry.hpp"
#include "updater/appimage.hpp"
#include "updater/relaunch.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/evp.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

// The installer may be large; its request alone gets ten minutes instead of the client's 30 s.
constexpr std::chrono::seconds INSTALLER_TIMEOUT{600};

class Sha256 {
  public:
    Sha256() : m_ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1) {
            std::fprintf(stderr, "fatal: SHA-256 is not available\n");
            std::abort();
        }
    }
    void update(std::span<const char> bytes) { EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()); }
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &size);
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            out += fmt::format("{:02x}", digest[i]);
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

class File {
  public:
    File() = default;
    ~File() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Result<void> open(const std::string& path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return m_fd < 0 ? Result<void>(Unexpected(errors::from_errno(errno))) : Result<void>{};
    }
    bool is_open() const { return m_fd >= 0; }
    Result<void> write_all(std::span<const char> bytes) {
        while (!bytes.empty()) {
            auto n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Unexpected(errors::from_errno(errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    Result<void> sync_and_close() {
        int fd = std::exchange(m_fd, -1);
        if (::fsync(fd) != 0) {
            int err = errno;
            ::close(fd);
            return Unexpected(errors::from_errno(err));
        }
        if (::close(fd) != 0) {
            return Unexpected(errors::from_errno(errno));
        }
        return {};
    }

  private:
    int m_fd = -1;
};

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// One download attempt into `temp`, digest computed on the way; blocking.
Result<void> download_once(const http::Client& client, const LauncherUpdate& info, const std::string& temp) {
    ::unlink(temp.c_str());
    Sha256 digest;
    File file;
    std::optional<LauncherError> failure;
    http::RequestOptions options;
    options.total_timeout = INSTALLER_TIMEOUT;
    auto on_status = [&](std::uint16_t status) {
        if (status < 200 || status > 299) {
            failure = LauncherError::network_status(status, info.installer_url);
            return false;
        }
        if (auto opened = file.open(temp); !opened) {
            failure = opened.error();
            return false;
        }
        return true;
    };
    auto on_data = [&](std::span<const char> bytes) {
        digest.update(bytes);
        if (auto written = file.write_all(bytes); !written) {
            failure = written.error();
            return false;
        }
        return true;
    };
    auto streamed = client.stream(info.installer_url, options, on_status, on_data);
    if (failure) {
        return Unexpected(std::move(*failure));
    }
    if (!streamed) {
        return Unexpected(errors::from_client_error(std::move(streamed.error())));
    }
    if (!file.is_open()) {
        if (auto opened = file.open(temp); !opened) {
            return opened;
        }
    }
    if (auto synced = file.sync_and_close(); !synced) {
        return synced;
    }
    auto got = digest.hex();
    auto expected = ascii_lower(info.installer_sha256);
    if (got != expected) {
        ::unlink(temp.c_str());
        return Unexpected(LauncherError::hash_mismatch(temp, std::move(expected), std::move(got)));
    }
    return {};
}

Result<void> fail_and_remove(const std::string& temp, LauncherError error) {
    ::unlink(temp.c_str());
    return Unexpected(std::move(error));
}

// Chmod, then rename over the AppImage; the temporary file never outlives a failure.
Result<void> replace_appimage(const std::string& temp, const std::string& appimage, mode_t mode) {
    if (::chmod(temp.c_str(), mode) != 0) {
        return fail_and_remove(temp, errors::from_errno(errno));
    }
    if (::rename(temp.c_str(), appimage.c_str()) != 0) {
        return fail_and_remove(temp, errors::from_errno(errno));
    }
    return {};
}

std::optional<std::string> working_folder() {
    const char* owd = std::getenv("OWD");
    struct stat st {};
    if (owd != nullptr && ::stat(owd, &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::string(owd);
    }
    return std::nullopt;
}

} // namespace

// Every callable and text handed to co_await is a named local: GCC 12 destroys owning temporaries of a
// co_await expression twice.
runtime::Task<Result<void>> install_update(http::Client client, LauncherUpdate info) {
    auto target = locate_appimage(std::getenv("APPIMAGE"));
    if (!target) {
        co_return Unexpected(target.error());
    }
    auto examine = [&path = target->path]() -> Result<mode_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            int err = errno;
            return Unexpected(LauncherError::launcher_update_manual(
                fmt::format("{}: {}", path, errors::os_error_text(err))));
        }
        return replacement_mode(st.st_mode);
    };
    auto mode = co_await runtime::blocking(std::move(examine));
    if (!mode) {
        co_return Unexpected(mode.error());
    }

    const std::string temp =
        temp_file_path(*target, static_cast<long>(::getpid()), TEMP_COUNTER.fetch_add(1));
    auto create = [&] { return create_temp_file(temp, target->folder); };
    auto created = co_await runtime::blocking(std::move(create));
    if (!created) {
        co_return Unexpected(created.error());
    }

    std::string label = "download launcher update";
    auto attempt = [&]() -> runtime::Task<Result<void>> {
        auto download = [&] { return download_once(client, info, temp); };
        co_return co_await runtime::blocking(std::move(download));
    };
    auto downloaded = co_await retry::with_retry(std::move(label), std::move(attempt));
    if (!downloaded) {
        auto remove = [&] { ::unlink(temp.c_str()); };
        co_await runtime::blocking(std::move(remove));
        co_return Unexpected(downloaded.error());
    }
    auto replace = [&] { return replace_appimage(temp, target->path, *mode); };
    auto replaced = co_await runtime::blocking(std::move(replace));
    if (!replaced) {
        co_return Unexpected(replaced.error());
    }
    log::info(APPIMAGE_LOG_TARGET, "Launcher AppImage replaced by v{}: {}", info.version, target->path);

    ChildCommand command{target->path, launcher::clean_child_environment(), working_folder()};
    Spawner spawner = spawn_detached;
    co_return co_await relaunch(std::move(command), std::move(info.version), std::move(spawner));
}

} // namespace app_lib::updater
