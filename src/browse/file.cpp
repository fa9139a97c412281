#include "browse/file.h"

#include "browse/url.h"
#include "mime/contentdisposition.h"
#include "mime/contenttype.h"

#include <stdexcept>

namespace Quillmere::Browse {

namespace {

std::string const& nothing()
{
    static std::string const empty;
    return empty;
}

// A name from a server or an address, fit to be a file name: no directory
// part, no control characters, never "." or "..".
std::string plain(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    std::string_view last = name.substr(slash == std::string_view::npos ? 0 : slash + 1);
    std::string result;
    result.reserve(last.size());
    for (char c : last) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) result += c;
    }
    if (result == "." || result == "..") result.clear();
    return result;
}

} // namespace

File::Members::Members(Url const& url, Header const& header)
    : _data(header.data(), header.size() + 2), _header(header), _headerSize(header.size() + 2)
{
    disposition(_header.get("content-disposition"));
    type(_header.get("content-type"));
    if (_name.empty()) name(url);
}

File::Members::Members(Url const& url, char const* text, size_t size, bool secure)
    : _data(text, size), _header(_data.data(), _data.size(), secure, true), _headerSize(_header.size() + 2)
{
    disposition(_header.get("content-disposition"));
    type(_header.get("content-type"));
    if (_name.empty()) name(url);
}

void File::Members::name(Url const& url)
{
    // The path is the address as written, dot segments and all: its last
    // segment is as untrusted as a name the server gives.
    if (url.hasPath()) _name = plain(url.path());
}

void File::Members::disposition(std::string_view value)
{
    if (value.data() == nullptr) return;
    try {
        Mime::ContentDisposition field(value.data(), value.size());
        _name = plain(field.params().get("filename"));
    } catch (std::runtime_error const&) {
        // A value that does not parse names nothing.
    }
}

void File::Members::type(std::string_view value)
{
    if (value.data() == nullptr) return;
    try {
        Mime::ContentType field(value.data(), value.size(), true);
        if (_name.empty()) _name = plain(field.params().get("name"));
        _type = field.type().text();
    } catch (std::runtime_error const&) {
        // A value that does not parse types nothing.
    }
}

std::string const& File::name() const
{
    return _members ? _members->name() : nothing();
}

std::string const& File::type() const
{
    return _members ? _members->type() : nothing();
}

} // namespace Quillmere::Browse
