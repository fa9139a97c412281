#pragma once

// GNU libidn, opened at run time (never linked): the three functions the
// host-name code uses, each bound on its first call. A function that cannot
// be bound throws std::runtime_error "Method <name> not found <loader text>"
// (and is tried again at the next call).
//
// Thread safety: the library object and the bindings are function-local
// statics, read-only once made; any thread may call them.

namespace Quillmere::Dns::LibIDN {

// Flags and result codes of libidn's IDNA interface.
constexpr int IDNA_ALLOW_UNASSIGNED = 1;
constexpr int IDNA_USE_STD3_ASCII_RULES = 2;
constexpr int IDNA_INVALID_LENGTH = 5;
constexpr int IDNA_MALLOC_ERROR = 201;
constexpr int IDNA_DLOPEN_ERROR = 202;

// The file names tried, in order (null-terminated).
extern char const* versions[];

// Whether the library could be opened.
bool valid();

char const* idna_strerror(int code);
int idna_to_unicode_8z8z(char const* input, char** output, int flags);
int idna_to_ascii_8z(char const* input, char** output, int flags);

} // namespace Quillmere::Dns::LibIDN
