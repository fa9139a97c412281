#pragma once

#include <cstdint>
#include <string>

// Cache is the interface through which an application gives a download
// client (Context) a store for responses. With a cache, every GET download
// first asks it for a stored copy, serves a fresh copy without going to the
// network, revalidates a stale one with its entity tag, and offers each
// complete response that may be kept, with its lifetime in seconds (-1
// when the response gave none). How copies are kept and evicted is the
// cache's own business.
//
// Keys: the client never hands the cache a URL. It hands key(url): the
// SHA-256 of the URL text without its user information, in lower-case hex.
// So credentials never reach a cache, two URLs that differ only in their
// user information share one copy, and a key is safe as a file name.
//
// The stored form of a response is the whole response text, header and
// body, as File::Members reads it back.
//
// Requirements on a cache: fetch answers exactly once, through the fetcher,
// from the event loop and never from inside the call (the download records
// the returned handle after the call); aborting the returned handle means
// the fetcher is never called. store tells the storer onStored exactly once
// when it no longer needs the data, which stays valid until then.
//
// Thread safety: the client calls a cache on its loop's thread only.

namespace Quillmere::Browse {

class Operation;
class Url;

class Cache {
public:
    // What asks for a stored copy.
    class Fetcher {
    public:
        // The stored form of the copy under `key` (valid during the call).
        virtual void onFound(std::string const& key, char const* data, unsigned long size) = 0;
        // There is no copy under `key`.
        virtual void onNotFound(std::string const& key) = 0;

    protected:
        ~Fetcher() = default;
    };

    // What offered a copy: told when the cache is done with the data.
    class Storer {
    public:
        virtual void onStored(std::string const& key) = 0;
        virtual ~Storer() = default;
    };

    virtual ~Cache() = default;

    // Starts looking for the copy under `key`; the handle aborts the look.
    virtual Operation* fetch(std::string const& key, Fetcher* fetcher) = 0;

    // Offers `size` bytes at `data` under `key`, to be kept for `lifetime`
    // seconds (-1: the response gave no lifetime).
    virtual void store(std::string const& key, char const* data, unsigned long size, int64_t lifetime,
                       Storer* storer) = 0;

    // The key of a URL (see above). Throws std::runtime_error when the
    // digest is not available (libcrypto cannot be loaded).
    static std::string key(Url const& url);
};

} // namespace Quillmere::Browse
