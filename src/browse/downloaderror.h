#pragma once

#include <exception>
#include <stdexcept>
#include <string>

// DownloadError is the exception of a download that failed where the
// caller waits for the outcome: a connection that cannot start connecting
// (which the client turns into a failure report) and a blocking download
// (BlockingFile, File(Url)). Two texts travel together, as in every failure
// report of the download client (downloader.h): what() is the failure text
// callers know and may compare ("failed to connect", "download failed",
// "Connect failure"), cause() says what went wrong in the words a log shows
// ("Connect failure: Network is unreachable", "HTTP status 404",
// "connection refused").
//
// Intentionally copyable, like any exception. Thread safety: none needed;
// an object is read by the thread that caught it.

namespace Quillmere::Browse {

class DownloadError : public std::runtime_error {
public:
    // REQUIRES: neither text is empty.
    DownloadError(std::string const& message, std::string cause);

    // What went wrong, for a log.
    std::string const& cause() const { return _cause; }

    // The cause of any exception: a DownloadError's cause(), otherwise its
    // what() (the text is then all there is to say).
    static std::string causeOf(std::exception const& error);

private:
    std::string _cause;
};

} // namespace Quillmere::Browse
