#pragma once

#include "dynamic/library.h"

#include <mutex>
#include <vector>

// The one OpenSSL library of the process, internal to the OpenSSL binding.
//
// Found on first use: the running program when it already carries OpenSSL in
// its global scope, else the first libssl of a list of file names (libcrypto
// comes in as its dependency and is reached through the same handle). A
// library older than 1.1 ("legacy") leaves its start-up to the application:
// algorithm tables, error strings and a locking callback backed by a table of
// mutexes are set up here, and undone at exit when this object opened the
// library itself. Every binding of the namespace binds its function from this
// object and reads legacy() to choose between an old and a new name.
//
// Code outside the binding asks openssl.h's valid(), handle() and
// supportsDane() instead of using this header.
//
// Thread safety: made once under the thread-safe initialisation of a
// function-local static, read-only afterwards. Not copyable.

namespace Quillmere::OpenSSL {

class Library : public Dynamic::Library {
public:
    // Finds and, for a legacy library, initialises OpenSSL. Never fails for a
    // missing library (valid() is then false); throws std::bad_function_call
    // when a legacy library lacks one of its start-up functions.
    Library();

    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    // Undoes the legacy start-up of a library opened from the list. Never throws.
    ~Library() override;

    // True for a library older than OpenSSL 1.1.
    bool legacy() const { return _legacy; }

    // The number of locks of the table behind the locking callback (0 unless
    // this object installed the callback).
    size_t locks() const { return _mutexes.size(); }

    // Takes (bit 0 of `mode` set) or releases lock `n`. A number outside the
    // table is ignored: the library never takes a lock it did not count, and
    // a callback must not fail.
    void lock(int mode, int n);

private:
    void start();
    void cleanup() noexcept;

    std::vector<std::mutex> _mutexes;
    bool _legacy = false;
};

// The library object, made on the first call.
Library& library();

// The locking callback handed to a legacy library: forwards to the lock table
// of the library object that installed it, does nothing when there is none.
void do_lock(int mode, int n, char const* file, int line) noexcept;

} // namespace Quillmere::OpenSSL
