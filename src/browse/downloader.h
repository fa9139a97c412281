#pragma once

// Browse::Downloader (the receiver of one download, not the document engine's
// Responsive::Downloader) receives the outcome of one download
// (Context::download): the complete file of a 2xx response, or a failure with
// the HTTP status (0 when there was none) and a text. A download calls
// exactly one of the two, once, from the client's loop; it calls neither when
// it is aborted through its handle. The download is gone by the time either
// call is made or, when the call comes from inside a response that still runs
// to its end, no longer refers to the downloader.
//
// Failure texts a downloader may hear, with the status; each names its
// cause, so that a log can say why a download failed:
//   0    "Protocol not supported", "IP lookup error" (the host has no
//        address), "connection refused", "Connect failure" (with the
//        system's reason when there is one: "Connect failure: No route to
//        host"), "connect time-out after <seconds> s", "IP blacklisted" (the
//        deny list, or an unspecified address), "operation cancelled", the
//        TLS and proxy handshake texts of the connection ("Failed during ssl
//        handshake: ..."), "time-out after <seconds> s" (the connection's
//        time-out passed), "connection lost", "connection closed", "header
//        parse failure: ...", "expected chunk delimiter: ...", "invalid
//        chunk size: ..."
//   3xx  "too many redirects" (a redirect beyond the allowance), "redirect
//        from https to http refused"
//   any  "HTTP status <status>" (a final status outside 200 to 299)
//   2xx  "response too large" (the body passes the client's bound),
//        "download failed" (a response that cannot be kept)
//
// Ownership: a download does not own its downloader, which must outlive
// the download's report (or the abort of the download). Inside either call
// the downloader may start new downloads on the same client.

namespace Quillmere::Browse {

class File;

class Downloader {
public:
    // The complete file; the file shares its bytes and may be kept.
    virtual void onDownloaded(File const& file) = 0;

    // The download failed with an HTTP status (0 for none) and a text.
    virtual void onFailed(int code, char const* message) = 0;

    virtual ~Downloader() = default;
};

} // namespace Quillmere::Browse
