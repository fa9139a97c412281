#pragma once

#include <limits>
#include <string>

// Browse::Downloader (the receiver of one download, not the document engine's
// Responsive::Downloader) receives the outcome of one download
// (Context::download): the complete file of a 2xx response, or a failure with
// the HTTP status (0 when there was none) and a text. A download calls
// exactly one of the two, once, from the client's loop; it calls neither when
// it is aborted through its handle. The download is gone by the time either
// call is made or, when the call comes from inside a response that still runs
// to its end, no longer refers to the downloader.
//
// A failure has a text, which callers know and may compare, and a cause,
// which says what went wrong in the words a log shows; the download sets
// cause() before it calls onFailed. The texts with their status and cause:
//
//   status  text                           cause
//   0       "Protocol not supported"       the text
//   0       "IP lookup error"              the text (the host has no address)
//   0       "IP blacklisted"               the text (the deny list, or an
//                                          unspecified address)
//   0       "Connect failure"              "connection refused", or "Connect
//                                          failure: <the system's reason>"
//                                          ("...: No route to host")
//   0       "failed to connect"            "Connect failure: <the system's
//                                          reason>": the system refused the
//                                          connect at once ("...: Network is
//                                          unreachable")
//   0       "Connect timeout"              "connect time-out after <seconds> s"
//   0       "timeout"                      "time-out after <seconds> s" (the
//                                          connection's time-out passed), or
//                                          "connect time-out after <seconds>
//                                          s" when it passed while connecting
//   0       "Failed during ssl handshake"  "Failed during ssl handshake" and
//                                          the library's reason when there is
//                                          one (": certificate verify failed
//                                          (certificate has expired)"), or
//                                          ": time-out after <seconds> s"
//                                          (the connection's time-out passed
//                                          during the handshake)
//   0       "operation cancelled"          the text (the client went away,
//                                          or the downloader no longer
//                                          wanted the download before its
//                                          request went out: wanted())
//   0       the proxy handshake's texts, "failed to start TLS", "connection
//           lost", "connection closed", "header parse failure: ...",
//           "expected chunk delimiter: ...", "invalid chunk size: ...",
//           "invalid trailer field: ...": each its own cause
//   3xx     "redirect from https to http refused": its own cause
//   any     "download failed"              "HTTP status <status>" (a final
//                                          status outside 200 to 299, a 3xx
//                                          without location among them),
//                                          "too many redirects" (a redirect
//                                          beyond the allowance), "download
//                                          failed: <reason>" (a 2xx response
//                                          that cannot be kept)
//   2xx     "response too large"           the text (the body passes the
//                                          client's bound)
//
// Ownership: a download does not own its downloader, which must outlive
// the download's report (or the abort of the download). Inside either call
// the downloader may start new downloads on the same client. Thread safety:
// the client's loop thread only.

namespace Quillmere::Browse {

class Download;
class File;

class Downloader {
public:
    // The complete file; the file shares its bytes and may be kept.
    virtual void onDownloaded(File const& file) = 0;

    // The download failed with an HTTP status (0 for none) and a text.
    virtual void onFailed(int code, char const* message) = 0;

    virtual ~Downloader() = default;

    // Whether the file is still of use: asked, on the client's loop, while
    // the download waits for a connection and before its request is
    // written; false ends it there ("operation cancelled", see above), so
    // that no server gets the request of a download whose caller has moved
    // on and is yet to abort it. Default: true.
    virtual bool wanted() const { return true; }

    // Whether the download may wait behind the others that wait for a
    // connection to the same host (Handler::deferred): its caller needs it
    // later, if at all. Default: false.
    virtual bool deferred() const { return false; }

    // How long, in seconds, the downloader still waits for the file: while
    // the download waits for a connection it is sent only when this lasts
    // at least as long as its host has shown it takes to answer
    // (Handler::timeLeft), and waits otherwise, until it is wanted no more
    // or the host shows it answers faster. Default: infinity (no deadline).
    virtual double timeLeft() const { return std::numeric_limits<double>::infinity(); }

    // What went wrong in the failure reported last (see above); set before
    // onFailed is called and kept until the next failure. Empty before any.
    std::string const& cause() const { return _cause; }

private:
    // Only a download reports.
    friend class Download;
    std::string _cause;
};

} // namespace Quillmere::Browse
