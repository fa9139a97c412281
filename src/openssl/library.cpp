#include "openssl/library.h"

#include "dynamic/function.h"
#include "openssl/openssl.h"

#include <atomic>

namespace Quillmere::OpenSSL {

namespace {

using LockingCallback = void(int mode, int n, char const* file, int line);

// Every libssl file name the library is looked for under, in this order.
char const* versions[] = {
    "libssl.so", "libssl.so.3", "libssl.so.1", "libssl.so.1.1", "libssl.so.1.1.1s", "libssl.so.1.1.1r",
    "libssl.so.1.1.1q", "libssl.so.1.1.1p", "libssl.so.1.1.1o", "libssl.so.1.1.1n", "libssl.so.1.1.1m",
    "libssl.so.1.1.1l", "libssl.so.1.1.1k", "libssl.so.1.1.1j", "libssl.so.1.1.1i", "libssl.so.1.1.1h",
    "libssl.so.1.1.1g", "libssl.so.1.1.1f", "libssl.so.1.1.1e", "libssl.so.1.1.1d", "libssl.so.1.1.1c",
    "libssl.so.1.1.1b", "libssl.so.1.1.1a", "libssl.so.1.1.1", "libssl.so.1.1.0l", "libssl.so.1.1.0k",
    "libssl.so.1.1.0j", "libssl.so.1.1.0i", "libssl.so.1.1.0h", "libssl.so.1.1.0g", "libssl.so.1.1.0f",
    "libssl.so.1.1.0e", "libssl.so.1.1.0d", "libssl.so.1.1.0c", "libssl.so.1.1.0b", "libssl.so.1.1.0a",
    "libssl.so.1.1.0", "libssl.so.1.0.2t", "libssl.so.1.0.2s", "libssl.so.1.0.2r", "libssl.so.1.0.2q",
    "libssl.so.1.0.2p", "libssl.so.1.0.2o", "libssl.so.1.0.2n", "libssl.so.1.0.2m", "libssl.so.1.0.2l",
    "libssl.so.1.0.2k", "libssl.so.1.0.2j", "libssl.so.1.0.2i", "libssl.so.1.0.2h", "libssl.so.1.0.2g",
    "libssl.so.1.0.2f", "libssl.so.1.0.2e", "libssl.so.1.0.2d", "libssl.so.1.0.2c", "libssl.so.1.0.2b",
    "libssl.so.1.0.2a", "libssl.so.1.0.2", "libssl.so.1.0.1w", "libssl.so.1.0.1v", "libssl.so.1.0.1u",
    "libssl.so.1.0.1t", "libssl.so.1.0.1s", "libssl.so.1.0.1r", "libssl.so.1.0.1q", "libssl.so.1.0.1p",
    "libssl.so.1.0.1o", "libssl.so.1.0.1n", "libssl.so.1.0.1m", "libssl.so.1.0.1l", "libssl.so.1.0.1k",
    "libssl.so.1.0.1j", "libssl.so.1.0.1i", "libssl.so.1.0.1h", "libssl.so.1.0.1g", "libssl.so.1.0.1f",
    "libssl.so.1.0.1e", "libssl.so.1.0.1", "libssl.so.1.0.0", nullptr,
};

// The library object whose lock table do_lock serves; null while none is
// installed, so that a callback arriving before or after never touches a
// table that is not there.
std::atomic<Library*> lockTable{nullptr};

// The running program when something already put OpenSSL in its global
// scope (that library is then used and left to whoever loaded it), else the
// first libssl of the list.
Dynamic::Library locate()
{
    Dynamic::Library program;
    if (program.valid() && Dynamic::OptionalFunction<bio_st*(bio_method_st const*)>(program, "BIO_new")) return program;
    return Dynamic::Library(versions);
}

// Binds `name` as a required function and calls it; a function the library
// lacks is skipped (its result is a default value), so that clean-up never
// throws and still runs every function that is there.
template <typename Result, typename... Args>
Result callQuietly(Dynamic::Library const& library, char const* name, Args... args) noexcept
{
    try {
        Dynamic::Function<Result(Args...)> function(library, name);
        return function(args...);
    } catch (...) {
        return Result();
    }
}

} // namespace

Library::Library() : Dynamic::Library(locate())
{
    if (valid()) start();
}

void Library::start()
{
    Dynamic::OptionalFunction<void(LockingCallback*)> setLockingCallback(*this, "CRYPTO_set_locking_callback");
    Dynamic::OptionalFunction<void()> addAllDigests(*this, "OpenSSL_add_all_digests");
    Dynamic::OptionalFunction<int()> libraryInit(*this, "SSL_library_init");
    Dynamic::OptionalFunction<void()> loadErrorStrings(*this, "SSL_load_error_strings");
    Dynamic::OptionalFunction<LockingCallback*()> getLockingCallback(*this, "CRYPTO_get_locking_callback");
    Dynamic::OptionalFunction<int()> numLocks(*this, "CRYPTO_num_locks");

    // Releases from 1.1 on initialise and lock for themselves; they have
    // TLS_client_method, and CRYPTO_set_locking_callback is only a macro there.
    if (!setLockingCallback) return;
    if (Dynamic::OptionalFunction<ssl_method_st const*()>(*this, "TLS_client_method")) return;

    _legacy = true;
    addAllDigests();
    libraryInit();
    loadErrorStrings();
    if (getLockingCallback() != nullptr) return;

    // The table is complete before the callback can be called from any thread.
    int count = numLocks();
    _mutexes = std::vector<std::mutex>(static_cast<size_t>(count));
    lockTable.store(this);
    setLockingCallback(&do_lock);
}

Library::~Library()
{
    Library* self = this;
    lockTable.compare_exchange_strong(self, nullptr);
    if (valid() && _legacy && handle()->openedByName()) cleanup();
}

void Library::cleanup() noexcept
{
    // A callback that someone else installed stays.
    if (callQuietly<LockingCallback*>(*this, "CRYPTO_get_locking_callback") == &do_lock) {
        callQuietly<void, LockingCallback*>(*this, "CRYPTO_set_locking_callback", nullptr);
    }
    callQuietly<void>(*this, "CONF_modules_free");
    callQuietly<void>(*this, "ENGINE_cleanup");
    callQuietly<void, int>(*this, "CONF_modules_unload", 1);
    callQuietly<void>(*this, "EVP_cleanup");
    callQuietly<void>(*this, "CRYPTO_cleanup_all_ex_data");
    callQuietly<void>(*this, "ERR_free_strings");
}

void Library::lock(int mode, int n)
{
    if (n < 0 || static_cast<size_t>(n) >= _mutexes.size()) return;
    if (mode & 1) {
        _mutexes[n].lock();
    } else {
        _mutexes[n].unlock();
    }
}

Library& library()
{
    static Library instance;
    return instance;
}

void do_lock(int mode, int n, char const*, int) noexcept
{
    // A lock that cannot be taken ends the process here rather than letting
    // an exception unwind through the library.
    Library* table = lockTable.load();
    if (table != nullptr) table->lock(mode, n);
}

bool valid() { return library().valid(); }

void* handle()
{
    auto const& shared = library().handle();
    return shared ? shared->pointer() : nullptr;
}

bool supportsDane()
{
    return Dynamic::OptionalFunction<int(ssl_ctx_st*)>(library(), "SSL_CTX_dane_enable") ? true : false;
}

} // namespace Quillmere::OpenSSL
