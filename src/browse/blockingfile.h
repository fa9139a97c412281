#pragma once

#include "browse/downloader.h"
#include "browse/file.h"
#include "browse/ipaddresses.h"

#include <string>

// BlockingFile downloads one URL on the calling thread, for callers that
// cannot wait for a callback: it makes a private event loop, a resolver on
// it that reads the system's resolver configuration and hosts file, and a
// download client bound to 0.0.0.0 without a cache; runs the download
// (following up to 10 redirects) until the loop has no more work; and then
// holds the file, or throws.
//
// Policy: a blocking download obeys the same deny and allow lists as the
// service's own client. The daemon's Application hands them over once, at
// start-up, through policy(), right where it gives them to its own client;
// every blocking download made afterwards, on any thread, copies them into
// its private client. A program without that Application starts with no
// lists (every address allowed) and must call policy() itself. The
// document engine's blocking conversions do not download through here:
// their private client takes the lists of the Restrictions their caller
// passes.
//
// Ownership: the loop, the resolver and the client live only while the
// constructor runs. Thread safety: each blocking download runs entirely on
// its own thread and loop; policy() may be called from any thread.

namespace Quillmere::Browse {

class PostData;
class Url;

class BlockingFile : public File, public Downloader {
public:
    // Downloads with GET (or POST with `data`). Throws DownloadError with
    // the failure's text (as "download failed", "Connect failure", "IP
    // blacklisted") and its cause (as "HTTP status 404", "connection
    // refused"; downloader.h lists them), and the resolver's errors when
    // the system's resolver configuration cannot be read.
    explicit BlockingFile(Url const& url);
    BlockingFile(Url const& url, PostData&& data);
    ~BlockingFile() override = default;

    // The result of the download.
    void onDownloaded(File const& file) override;
    void onFailed(int code, char const* message) override;

    // The deny and allow lists of every blocking download made from now on
    // (both empty at first: every address is allowed).
    static void policy(IpAddresses const& blacklist, IpAddresses const& whitelist);

private:
    void run(Url const& url, PostData* data);

    std::string _error;
    std::string _cause;
};

} // namespace Quillmere::Browse
