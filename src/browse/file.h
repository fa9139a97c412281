#pragma once

#include "browse/header.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// File is the result of a successful download: the response text with its
// parsed header, a file name and a content type. Copies share one set of
// members (File::Members), so handing a file on copies no bytes; the last
// copy to go releases them. A file may hold no members (empty()): a blocking
// download before its result, or a download's file before its header.
//
// Members: the response as kept, the header text first (its status line
// and fields up to and including the empty line, headerSize() bytes) and
// the body behind it; the header parsed from a copy of its own; the media
// type of the "content-type" field (empty when absent or unreadable); the
// content type a message part of the file takes over (see contentType());
// the name, from the "filename" of the "content-disposition" field, else the
// "name" parameter of the "content-type" field, else the last segment of
// the URL's path (empty for a path that ends in "/"). Every name, from the
// server or from the URL, loses any directory part (up to the last "/" or
// "\") and control characters, since a name may end up as a file name
// somewhere; "." and ".." become empty. The naming steps never fail: a
// field that does not parse is ignored.
//
// The blocking constructors download on a private event loop of their own,
// on the calling thread (see BlockingFile).
//
// Threads: the members are written only by the download that makes them
// and are read-only once the file has been handed out; the share count is
// safe across threads, so copies may go to other threads then.
// Intentionally copyable and movable.

namespace Quillmere::Browse {

class PostData;
class Url;

class File {
public:
    class Members {
    public:
        // Members of a live response: the header is copied and its text
        // kept; the body follows through append().
        Members(Url const& url, Header const& header);

        // Members read back from a complete stored response (header and
        // body); `secure` is carried by the header. Throws the header
        // parser's std::runtime_error when the text is no response.
        Members(Url const& url, char const* text, size_t size, bool secure);

        Members(Members const&) = delete;
        Members& operator=(Members const&) = delete;
        virtual ~Members() = default;

        // The naming steps: the last segment of the URL's path when no name
        // is known yet; the "filename" of a content disposition value; the
        // media type, the part's content type (and, when no name is known
        // yet, the "name") of a content type value. A value with a null
        // data() is ignored.
        void name(Url const& url);
        void disposition(std::string_view value);
        void type(std::string_view value);

        // Appends body bytes.
        void append(char const* data, size_t size) { _data.append(data, size); }

        // The whole response text, and the size of its header part.
        std::string const& data() const { return _data; }
        size_t headerSize() const { return _headerSize; }

        // The body: the bytes behind the header.
        char const* body() const { return _data.data() + _headerSize; }
        size_t size() const { return _data.size() - _headerSize; }

        std::string const& name() const { return _name; }
        std::string const& type() const { return _type; }
        std::string const& contentType() const { return _contentType; }
        Header const& header() const { return _header; }

    private:
        std::string _data;
        Header _header;
        size_t _headerSize;
        std::string _type;
        std::string _contentType;
        std::string _name;
    };

    // No members.
    File() = default;

    // Downloads the URL with GET (or POST with `data`), blocking the calling
    // thread, following up to 10 redirects. Throws DownloadError (a
    // std::runtime_error) with the failure's text and cause.
    explicit File(Url url);
    File(Url url, PostData data);

    File(File const&) = default;
    File& operator=(File const&) = default;
    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    virtual ~File() = default;

    // Whether the file holds members.
    bool empty() const { return !_members; }

    // The members (null when empty).
    std::shared_ptr<Members const> members() const { return _members; }

    // The body, its size, the name and the media type; an empty file has
    // an empty body, name and type. The media type is bare ("text/plain"),
    // fit for comparing and for picture checks.
    char const* body() const { return _members ? _members->body() : ""; }
    size_t size() const { return _members ? _members->size() : 0; }
    std::string const& name() const;
    std::string const& type() const;

    // The content type for a message part made of the body: the media type
    // and, when the server gave one, its "charset", so that a reader takes
    // the text in the encoding it was served in ("text/plain;
    // charset=iso-8859-1"). The server's parameters are outside input and
    // would be written into the part's header: only the charset is kept,
    // and only when it is a charset name (RFC 2978: 1 to 40 of the letters,
    // digits and "!#$%&'+-^_`{}~"); any other parameter, and a charset that
    // is no such name, is dropped. Empty exactly when type() is.
    std::string const& contentType() const;

    // The whole response text. REQUIRES: !empty().
    std::string const& data() const { return _members->data(); }

    // The response header. REQUIRES: !empty().
    Header const& header() const { return _members->header(); }

protected:
    std::shared_ptr<Members> _members;
};

} // namespace Quillmere::Browse
