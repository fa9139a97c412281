#include "browse/file.h"

#include "browse/url.h"
#include "mime/contentdisposition.h"
#include "mime/contenttype.h"

#include <optional>
#include <stdexcept>
#include <string_view>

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

// Whether a served charset is a charset name (RFC 2978 mime-charset), and
// so a plain token that cannot end the parameter or the field it is in.
bool charsetName(std::string const& value)
{
    constexpr size_t longest = 40;
    if (value.empty() || value.size() > longest) return false;
    for (char c : value) {
        bool const alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && std::string_view("!#$%&'+-^_`{}~").find(c) == std::string_view::npos) return false;
    }
    return true;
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
    std::optional<Mime::ContentType> const field = Mime::ContentType::parse(value.data(), value.size(), true);
    // A value that does not parse types nothing.
    if (!field) return;
    if (_name.empty()) _name = plain(field->params().get("name"));
    _type = field->type().text();
    // What a part carries of the served parameters: the charset, which
    // says how to read the bytes; the part sets its own "name".
    _contentType = _type;
    std::string const& charset = field->params().get("charset");
    if (charsetName(charset)) _contentType.append("; charset=").append(charset);
}

std::string const& File::name() const
{
    return _members ? _members->name() : nothing();
}

std::string const& File::type() const
{
    return _members ? _members->type() : nothing();
}

std::string const& File::contentType() const
{
    return _members ? _members->contentType() : nothing();
}

} // namespace Quillmere::Browse
