#pragma once

#include "magic/cookie.h"
#include "responsive/resources.h"

#include <cstddef>
#include <unordered_set>

// Responsive::Downloader (the document engine's, not the download client's
// Browse::Downloader), the production Resources: loads addresses over HTTP
// and HTTPS through the program's download client (Browse::Context),
// following up to 10 redirects, within the client's deny and allow lists,
// proxy and limits.
//
// A load hands its callback the downloaded file (File), sharing the
// response's bytes, with the type the server sent; when the server sent
// none, the type is detected from the file name and the bytes (libmagic,
// through a cookie of the downloader's own). A load that cannot be started
// (an address the client's URL parser refuses) calls back with an empty
// pointer before get() returns; a failed download (lookup, connection,
// TLS, status, redirects, size) calls back with an empty pointer from the
// loop. The callback does not get the failure's text: the caller, which
// knows what it was loading, writes the problem. The cause goes to the
// resources named as `report` (when given), through failed(address, cause),
// before the callback: the download client's cause of the failure
// (Browse::Downloader::cause(): "connection refused", "time-out after 10
// s", "IP blacklisted", "HTTP status 404", ...), or the URL parser's text
// for an address that could not be started.
//
// A download that waits for its server (for a connection, or before its
// request is written) while the resources named as `report` no longer want
// their loads (Resources::wanted) is dropped: it calls back with an empty
// pointer, its request never reaches the server, and the report hears the
// client's cause ("operation cancelled"). One whose report defers its
// loads (Resources::deferred) waits behind the others for the same host,
// and goes only where none other waits. One whose report has less time
// left (Resources::timeLeft) than the host has shown it takes to answer
// waits in its turn, and the others pass it (Browse::Queue).
//
// Callbacks: exactly one per get(), on the client's loop. The outstanding
// count is lowered before the callback runs, so a callback sees its own
// download as finished. A callback should not throw (the wrappers that
// drive a conversion catch what their callers throw); what one throws all
// the same passes to the caller of get() when the load was refused at
// once, and otherwise goes to the process's failure hook (the loop must not
// see it), the download being over either way.
//
// Ownership: the client is not owned and must outlive the downloader; the
// downloader must outlive every download it started (each holds pointers
// into it). Threads: the client's loop thread only. Not copyable.

namespace Quillmere::Browse {
class Context;
}

namespace Quillmere::Responsive {

class Downloader : public Resources {
public:
    // Redirects a download follows.
    static constexpr unsigned long redirects = 10;

    // Loads through `context`. REQUIRES: context outlives the downloader.
    explicit Downloader(Browse::Context* context);
    ~Downloader() override;

    // Downloads `url` (a null pointer counts as the empty text).
    void get(char const* url, Callback const& callback) override;

    // The same, telling `report` (when not null) why the download failed.
    // REQUIRES: report outlives the download's callback.
    void get(char const* url, Callback const& callback, Resources* report);

    // The downloads started and not yet reported.
    size_t outstanding() const { return _outstanding; }

    // Ends every download started with `report` (null: none) that has not
    // reported: each is aborted in the client and calls back at once with
    // no file, without telling the report a cause (whoever cancels knows
    // why). A callback may end the caller: nothing of it is touched after
    // the last one.
    void cancel(Resources* report);

protected:
    // For DefaultResources, which sets the client once it has made it.
    Downloader() : Downloader(nullptr) {}
    void context(Browse::Context* context) { _context = context; }

private:
    // One download in progress (downloader.cpp).
    class Request;

    Magic::Cookie _cookie;
    Browse::Context* _context;
    size_t _outstanding = 0;
    // The downloads in progress.
    std::unordered_set<Request*> _requests;
};

} // namespace Quillmere::Responsive
