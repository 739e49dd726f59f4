#include "updater/appimage_header.hpp"

#include "platform/sys/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

constexpr std::size_t HEAD_SIZE = sizeof(Elf64_Ehdr);
// The AppImage runtime's mark sits in the ELF identification's padding, which the kernel ignores.
constexpr std::array<unsigned char, 3> TYPE_2_MARK = {'A', 'I', 0x02};
constexpr std::size_t MARK_OFFSET = 8;

unsigned little_endian_16(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at]) | static_cast<unsigned>(bytes[at + 1]) << 8;
}

} // namespace

bool is_x86_64_appimage(std::span<const unsigned char> head) {
    if (head.size() < HEAD_SIZE || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0 ||
        head[EI_CLASS] != ELFCLASS64 || head[EI_DATA] != ELFDATA2LSB ||
        std::memcmp(head.data() + MARK_OFFSET, TYPE_2_MARK.data(), TYPE_2_MARK.size()) != 0) {
        return false;
    }
    const unsigned type = little_endian_16(head, offsetof(Elf64_Ehdr, e_type));
    const unsigned machine = little_endian_16(head, offsetof(Elf64_Ehdr, e_machine));
    return (type == ET_EXEC || type == ET_DYN) && machine == EM_X86_64;
}

Result<bool> file_is_x86_64_appimage(const std::string& path) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return Unexpected(errors::from_errno(errno));
    }
    std::array<unsigned char, HEAD_SIZE> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t n =
            ::pread(fd.get(), head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Unexpected(errors::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    return is_x86_64_appimage(std::span(head.data(), filled));
}

} // namespace app_lib::updater
