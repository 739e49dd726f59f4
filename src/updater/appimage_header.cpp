/*
 * Judges whether a file's bytes are a complete x86-64 AppImage. is_x86_64_appimage checks the ELF
 * header. is_whole_x86_64_appimage stats the file and reads that header. It takes the end of the
 * section header table as the end of the runtime, then reads a SquashFS superblock there.
 * Multi-byte fields are decoded with little_endian whatever the host's byte order. A file that is
 * too short or malformed gives false; only a failed fstat or read gives an error.
 */
#include "updater/appimage_header.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::updater {

namespace {

constexpr std::size_t HEAD_SIZE = sizeof(Elf64_Ehdr);
// The AppImage runtime's mark sits in the ELF identification's padding, which the kernel ignores.
constexpr std::array<unsigned char, 3> TYPE_2_MARK = {'A', 'I', 0x02};
constexpr std::size_t MARK_OFFSET = 8;

// The SquashFS superblock's fields that say what the image is and how long (little-endian).
constexpr std::size_t SUPERBLOCK_SIZE = 96;
constexpr std::uint32_t SQUASHFS_MAGIC = 0x73717368; // "hsqs"
constexpr std::size_t MAGIC_AT = 0;
constexpr std::size_t MAJOR_AT = 28;
constexpr std::size_t BYTES_USED_AT = 40;
// Only SquashFS major version 4 is accepted.
constexpr std::uint64_t SQUASHFS_MAJOR = 4;

// The bytes are read from the highest address down and shifted in, so {0x34, 0x12} with width 2
// gives 0x1234. The caller must keep at + width within the span.
std::uint64_t little_endian(std::span<const unsigned char> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// Fills `buffer` from `offset`; answers how much the file held there, or the errno.
Result<std::size_t> read_at(int fd, std::span<unsigned char> buffer, std::uint64_t offset) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t n =
            ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
        // pread may return fewer bytes than asked for, or be interrupted, so it is retried until
        // the buffer is full. A return of 0 means end of file.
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
    return filled;
}

} // namespace

bool is_x86_64_appimage(std::span<const unsigned char> head) {
    // The size check comes first, so the fixed offsets that follow stay inside the head.
    if (head.size() < HEAD_SIZE || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0 ||
        head[EI_CLASS] != ELFCLASS64 || head[EI_DATA] != ELFDATA2LSB ||
        std::memcmp(head.data() + MARK_OFFSET, TYPE_2_MARK.data(), TYPE_2_MARK.size()) != 0) {
        return false;
    }
    // These fields are read only after EI_DATA has been confirmed little-endian, so little_endian
    // matches the file's byte order.
    const auto type = little_endian(head, offsetof(Elf64_Ehdr, e_type), 2);
    const auto machine = little_endian(head, offsetof(Elf64_Ehdr, e_machine), 2);
    return (type == ET_EXEC || type == ET_DYN) && machine == EM_X86_64;
}

Result<bool> is_whole_x86_64_appimage(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Unexpected(errors::from_errno(errno));
    }
    // A pipe, a directory or another non-regular file is answered false, not an error.
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::array<unsigned char, HEAD_SIZE> head{};
    auto filled = read_at(fd, head, 0);
    if (!filled) {
        return Unexpected(std::move(filled.error()));
    }
    // Only the bytes actually read are passed, so a file shorter than the ELF header fails the
    // size check.
    if (!is_x86_64_appimage(std::span(head.data(), *filled))) {
        return false;
    }
    const auto entry_size = little_endian(head, offsetof(Elf64_Ehdr, e_shentsize), 2);
    const auto entries = little_endian(head, offsetof(Elf64_Ehdr, e_shnum), 2);
    const auto table_at = little_endian(head, offsetof(Elf64_Ehdr, e_shoff), 8);
    // Each entry must be exactly one Elf64_Shdr. A table with no entries, or one that starts past
    // the end of the file, is refused.
    if (entry_size != sizeof(Elf64_Shdr) || entries == 0 || table_at > size) {
        return false;
    }
    // This cannot overflow: table_at is at most the file size, and 64 × 65535 is small. With
    // table_at 188000 and 30 entries, the image starts at 189920.
    const std::uint64_t image_at = table_at + entry_size * entries;
    // image_at > size is tested first, so size - image_at cannot wrap below zero.
    if (image_at > size || size - image_at < SUPERBLOCK_SIZE) {
        return false;
    }
    std::array<unsigned char, SUPERBLOCK_SIZE> superblock{};
    filled = read_at(fd, superblock, image_at);
    if (!filled) {
        return Unexpected(std::move(filled.error()));
    }
    // A short read fails the check; bytes_used must fit in what follows image_at.
    return *filled == superblock.size() && little_endian(superblock, MAGIC_AT, 4) == SQUASHFS_MAGIC &&
           little_endian(superblock, MAJOR_AT, 2) == SQUASHFS_MAJOR &&
           little_endian(superblock, BYTES_USED_AT, 8) <= size - image_at;
}

} // namespace app_lib::updater
