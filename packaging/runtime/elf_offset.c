#include "runtime.h"

#include <elf.h>
#include <string.h>
#include <unistd.h>

// The linker writes the section header table after every section, so the ELF file ends with it; the
// image is appended right there. Only 64-bit little-endian files, the only kind this runtime builds.
bool elf_end_offset(int fd, uint64_t* offset) {
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != (ssize_t)sizeof header)
        return false;
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0)
        return false;
    uint64_t table = (uint64_t)header.e_shentsize * header.e_shnum;
    if (header.e_shoff > UINT64_MAX - table)
        return false;
    *offset = header.e_shoff + table;
    return true;
}
