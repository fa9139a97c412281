#pragma once

#include "browse/cache.h"
#include "browse/file.h"
#include "browse/handler.h"
#include "browse/operation.h"
#include "browse/url.h"
#include "event/watchable.h"
#include "toolbox/memory.h"

#include <cstddef>
#include <memory>
#include <string>

// Download fetches one URL with GET (Post: with POST) through a download
// client (Context) and reports the outcome once to its Downloader: the
// complete File of a 2xx response, or a failure with a status, a text and a
// cause (downloader.h lists them).
//
// The road: with a cache, the cache is asked first (a fresh copy is
// delivered without network traffic, a stale one is revalidated with its
// entity tag); then the context hands a Task to the host's queue, which
// resolves, connects and passes the connection's events here. The request
// is "GET <path and query> HTTP/1.1" with "connection: keep-alive", an
// "if-none-match" when revalidating, and the client's fixed headers, "Host"
// and "User-Agent". A 2xx header makes the file (the response header text,
// then the body as it arrives, up to the client's bound); the completion
// delivers it.
//
// Redirects: a 3xx with a "location", while redirects are left, is
// followed: the location is read as a URL, else resolved against the
// current URL, and the same download starts again for it (a new request in
// the new host's queue; the old response runs to its end unheard). The
// method stays for 307 and 308 and becomes GET otherwise. A redirect from
// https to http is refused ("redirect from https to http refused", with the
// status); a location that makes no URL fails as a header parse failure; a
// redirect beyond the allowance fails with its status and "download
// failed" (cause "too many redirects"). A 304 that answers a revalidation
// delivers the stored copy; any other final status outside 2xx (a 3xx
// without location among them) fails with its status and "download failed"
// (cause "HTTP status <status>").
//
// Cache rules (with a cache): a stored copy is fresh while the age the
// stored "date" (and "age") give is below the lifetime of its
// "cache-control" (s-maxage, else max-age), or, without one, before its
// "expires"; "no-cache" makes it stale. A complete 2xx response (and a
// revalidated copy) is offered unless it came over HTTPS without full
// verification or says "private" or "no-store"; with an "etag" for 365
// days, else for its lifetime (not when that is 0 or already over; -1
// when it gives none). POST responses are never offered: a copy kept under
// the URL would answer a later GET.
//
// Time limit: the connection's time-out (the client's, 10 seconds)
// measures the server (connection.h): it runs over the connect, anew from
// the connect over the TLS handshake, and anew from the moment the request
// is written over sending it and receiving the response. Time the download
// waits inside the client (for the host's lookup, a place under the
// limits, a kept connection, a busy loop) does not count; the caller's own
// deadline bounds the whole. When it passes the download fails with
// "timeout" (cause "time-out after <seconds> s", or "connect time-out after
// <seconds> s" while connecting), after what the server had sent by then
// has been read.
//
// Failures of a response that cannot be read keep the connection's text
// as the message ("header parse failure: ...", with the server's bytes
// escaped) and carry a cause that shows those bytes outside printable ASCII
// as "?".
//
// Wanted: a download whose downloader no longer wants it (Downloader::wanted)
// while it waits for a connection, or before its request is written, ends
// there, without a word to the server: the downloader hears onFailed(0,
// "operation cancelled"). Once the request is written it runs on until its
// downloader aborts it. One whose downloader's time left
// (Downloader::timeLeft) is shorter than its host has shown it takes to
// answer waits for a connection meanwhile (Queue).
//
// Memory: what a download makes of its response (the file and its body as
// it arrives) counts to the account that was current where the download was
// made (toolbox/memory.h): a request's loads are the request's.
//
// Ownership: a download owns itself. It is gone once its result is out and
// its connection has let go of it, or when it is aborted (the downloader
// then hears nothing), or when the client goes ("operation cancelled").
// The handle the client returned stays valid until the downloader has been
// told. Thread safety: the client's loop thread only. Not copyable.

namespace Quillmere::Browse {

class Context;
class Downloader;

// The file a download fills.
class Data : public File {
public:
    Data() = default;
    ~Data() override = default;

    // Replaces the members.
    void members(std::shared_ptr<Members> members) { _members = std::move(members); }

    // The members to fill, null when none.
    Members* writable() const { return _members.get(); }
};

class Download : public Handler, public Cache::Fetcher, public Operation, public Event::Watchable {
public:
    // A download of `url` for `downloader` on `context`, with `redirects`
    // redirects allowed; start() sets it going.
    Download(Context* context, Url url, Downloader* downloader, unsigned long redirects);
    ~Download() override;

    // Asks the cache or connects; returns this download's handle.
    Operation* start();

    // The client goes: the downloader hears onFailed(0, message) (the
    // message is its own cause), the requests are ended, the download is
    // gone.
    void cancel(char const* message);

    // Ends the download without a report.
    void abort() override;

    // The redirect step of a header: true when the header was taken care of
    // (followed, or refused). Throws std::runtime_error when the location
    // makes no URL.
    bool redirect(Header const& header);

    Url const& url() const { return _url; }
    unsigned long redirects() const { return _redirects; }
    File const& file() const { return _file; }

    // The request's events.
    void onFailed(char const* message) override;
    void onFailedBecause(char const* message, char const* cause) override;
    void onExpired(Connection* connection) override;
    void onAvailable(Connection* connection) override;
    void onHeader(Connection* connection, Header const& header) override;
    void onReceived(Connection* connection, char const* data, unsigned long size) override;
    void onCompleted(Connection* connection) override;
    void onError(Connection* connection, char const* message) override;
    void onErrorBecause(Connection* connection, char const* message, char const* cause) override;
    void onLost(Connection* connection) override;
    void onClosed(Connection* connection) override;
    // Whether the downloader still wants the file (Downloader::wanted).
    bool wanted() const override;
    // Whether the downloader defers the file (Downloader::deferred).
    bool deferred() const override;
    // How long the downloader still waits for the file
    // (Downloader::timeLeft; infinity once none is left to tell).
    double timeLeft() const override;

    // The cache's answers.
    void onFound(std::string const& key, char const* data, unsigned long size) override;
    void onNotFound(std::string const& key) override;

protected:
    // Whether the request is a GET (a POST becomes one after a redirect
    // other than 307 and 308).
    virtual bool get() const { return true; }

    // A redirect with this status is being followed.
    virtual void redirected(size_t code) { (void)code; }

private:
    // Hands the request to the context.
    void connect();
    // The stored copy under the cache's answer.
    void found(char const* data, size_t size);
    // Offers the file to the cache.
    void offer(Connection* connection);
    // Tells `downloader` of a failure: sets its cause, calls onFailed.
    static void tell(Downloader* downloader, int code, char const* message, char const* cause);
    // Tells the downloader of a failure and forgets it; the download lives
    // on until its connection lets go.
    void report(int code, char const* message, char const* cause);
    // The end of the connection: a failure report (when a downloader is
    // left), and the download is gone.
    void end(char const* message, char const* cause);
    // Delivers the file; the download is gone.
    void deliver();
    // Leaves the context's list and deletes the download.
    void finish();

    Context* _context;
    Url _url;
    Downloader* _downloader;
    Data _file;
    unsigned long _redirects;
    Cache* _cache;
    Operation* _fetch = nullptr;
    Operation* _request = nullptr;
    size_t _code = 0;
    bool _offer = false;
    bool _listed = false;
    // The account current where it was made.
    Toolbox::Memory::Tag _account;
};

} // namespace Quillmere::Browse
