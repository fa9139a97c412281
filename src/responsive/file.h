#pragma once

#include "browse/file.h"
#include "responsive/resource.h"

#include <string>

// A downloaded item as the document engine sees it: a Resource over the
// download client's file. The bytes are not copied: the resource shares the
// downloaded response and points into its body.
//
// The type is the one the server sent; when it sent none, the type the
// downloader detected from the bytes (given to the constructor). The
// content type for a part adds what the download client kept of the
// server's parameters (its charset, see Browse::File::contentType()).
//
// Immutable; safe to read from several threads. Not copyable (shared as
// std::shared_ptr<Resource const>).

namespace Quillmere::Responsive {

class File : public Resource {
public:
    // Shares the file's response. `detected` is used when the server sent
    // no type.
    File(Browse::File file, std::string detected) : _file(std::move(file)), _detected(std::move(detected)) {}
    ~File() override = default;

    // The name the server or the address gave (may be empty).
    char const* name() const override { return _file.name().c_str(); }

    // The body of the response.
    char const* data() const override { return _file.body(); }

    // The server's type, else the detected one (empty when neither).
    char const* type() const override
    {
        return _file.type().empty() ? _detected.c_str() : _file.type().c_str();
    }

    // The server's content type for a part, else the detected type.
    char const* contentType() const override
    {
        return _file.contentType().empty() ? _detected.c_str() : _file.contentType().c_str();
    }

    // The length of the body.
    size_t size() const override { return _file.size(); }

    // The download client's file.
    Browse::File const& file() const { return _file; }

private:
    Browse::File _file;
    std::string _detected;
};

} // namespace Quillmere::Responsive
