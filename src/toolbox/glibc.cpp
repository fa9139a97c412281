#include "toolbox/glibc.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>

// glibc's names of its allocator's functions, which its own malloc and the
// others call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace Quillmere::Toolbox::Glibc {

namespace {

// The dynamic symbols of a mapped library: its symbols, their names, their
// GNU hash table, and their versions (null where it has none).
struct Table {
    ElfW(Addr) base = 0;
    ElfW(Sym) const* symbols = nullptr;
    char const* names = nullptr;
    uint32_t const* hash = nullptr;
    ElfW(Half) const* versions = nullptr;
};

// An address the dynamic section holds: the dynamic linker has added the
// library's base to it where the section is writable (glibc's), not where it
// is read-only (the kernel's vDSO); an offset is always below the base.
template <typename Type>
Type const* at(ElfW(Addr) base, ElfW(Addr) address)
{
    return reinterpret_cast<Type const*>(address < base ? base + address : address);
}

// dl_iterate_phdr's visit of each mapped object: glibc's (the object named
// libc.so.6) ends the walk with its table.
int visit(dl_phdr_info* info, size_t, void* found)
{
    ElfW(Dyn) const* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<ElfW(Dyn) const*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
    }
    if (dynamic == nullptr) return 0;
    Table table;
    table.base = info->dlpi_addr;
    ElfW(Dyn) const* soname = nullptr;
    for (ElfW(Dyn) const* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SONAME: soname = entry; break;
        case DT_STRTAB: table.names = at<char>(table.base, entry->d_un.d_ptr); break;
        case DT_SYMTAB: table.symbols = at<ElfW(Sym)>(table.base, entry->d_un.d_ptr); break;
        case DT_GNU_HASH: table.hash = at<uint32_t>(table.base, entry->d_un.d_ptr); break;
        case DT_VERSYM: table.versions = at<ElfW(Half)>(table.base, entry->d_un.d_ptr); break;
        default: break;
        }
    }
    if (soname == nullptr || table.names == nullptr || table.symbols == nullptr || table.hash == nullptr) return 0;
    if (std::strcmp(table.names + soname->d_un.d_val, "libc.so.6") != 0) return 0;
    *static_cast<Table*>(found) = table;
    return 1;
}

// A version index's bit that hides it from a link: set on every version of
// a name but its default.
constexpr ElfW(Half) hidden = 0x8000;

// The address of the function `name` (its default version) in `table`,
// null where it defines none.
void* function(Table const& table, char const* name)
{
    uint32_t hash = 5381;
    for (char const* c = name; *c != '\0'; ++c) hash = hash * 33 + static_cast<unsigned char>(*c);
    // Buckets, the index of the first symbol hashed, the words of the bloom
    // filter (not needed for a lookup), its shift; then the words, the
    // buckets, and each symbol's hash with bit 0 set on the last of a chain.
    uint32_t const buckets = table.hash[0];
    uint32_t const first = table.hash[1];
    if (buckets == 0) return nullptr;
    auto const* const bucket =
        reinterpret_cast<uint32_t const*>(reinterpret_cast<ElfW(Addr) const*>(table.hash + 4) + table.hash[2]);
    uint32_t const* const chain = bucket + buckets;
    for (uint32_t index = bucket[hash % buckets]; index >= first && index != 0; ++index) {
        uint32_t const link = chain[index - first];
        ElfW(Sym) const& symbol = table.symbols[index];
        if ((link | 1) == (hash | 1) && symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC &&
            (table.versions == nullptr || (table.versions[index] & hidden) == 0) &&
            std::strcmp(table.names + symbol.st_name, name) == 0) {
            return reinterpret_cast<void*>(table.base + symbol.st_value);
        }
        if ((link & 1) != 0) break;
    }
    return nullptr;
}

template <typename Function>
bool take(Table const& table, char const* name, Function& into)
{
    void* const address = function(table, name);
    if (address != nullptr) into = reinterpret_cast<Function>(address);
    return address != nullptr;
}

} // namespace

Functions find() noexcept
{
    Functions const bound{__libc_malloc,      __libc_calloc, __libc_realloc, __libc_free, __libc_memalign,
                          malloc_usable_size, malloc_trim,   mallopt,        mallinfo2};
    Table table;
    if (dl_iterate_phdr(visit, &table) == 0) return bound;
    Functions own = bound;
    // All of glibc's, or (should one be missing) none: a block goes back to
    // the heap it came from.
    bool const found = take(table, "__libc_malloc", own.malloc) && take(table, "__libc_calloc", own.calloc) &&
                       take(table, "__libc_realloc", own.realloc) && take(table, "__libc_free", own.free) &&
                       take(table, "__libc_memalign", own.memalign) &&
                       take(table, "malloc_usable_size", own.usableSize) && take(table, "malloc_trim", own.trim) &&
                       take(table, "mallopt", own.tune) && take(table, "mallinfo2", own.info);
    return found ? own : bound;
}

} // namespace Quillmere::Toolbox::Glibc
