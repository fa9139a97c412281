#include "openssl/library.h"

#include "dynamic/function.h"
#include "dynamic/libsslnames.h"
#include "openssl/openssl.h"

#include <atomic>

namespace Quillmere::OpenSSL {

namespace {

using LockingCallback = void(int mode, int n, char const* file, int line);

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
    // The program's one list of libssl names; the loader only reads it.
    return Dynamic::Library(const_cast<char const**>(Dynamic::libsslNames));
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
