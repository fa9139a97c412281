#pragma once

#include <memory>
#include <string>
#include <utility>

// PostData is the body of a POST download (Context::download): its content
// type and its bytes. The bytes are shared, so a body handed to several
// downloads, or kept for a redirect that repeats the POST (307 and 308), is
// not copied.
//
// A plain value: intentionally copyable and movable. Not thread-safe.

namespace Quillmere::Browse {

class PostData {
public:
    PostData() = default;
    PostData(std::string type, std::shared_ptr<std::string const> body) : _type(std::move(type)), _body(std::move(body))
    {
    }
    PostData(std::string type, std::string body)
        : _type(std::move(type)), _body(std::make_shared<std::string const>(std::move(body)))
    {
    }
    virtual ~PostData() = default;

    // The value of the "content-type" request header.
    std::string const& type() const { return _type; }

    // The body; empty when none was given.
    std::string const& body() const
    {
        static std::string const none;
        return _body ? *_body : none;
    }

private:
    std::string _type;
    std::shared_ptr<std::string const> _body;
};

} // namespace Quillmere::Browse
