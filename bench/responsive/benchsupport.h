#pragma once

// What the document engine's benchmarks share: the bytes of a picture that
// measuring reads, resources that answer every address with it at once, and
// an HTTP server on 127.0.0.1 that runs on a thread of its own for the
// life of the program.

#include "responsive/resource.h"
#include "responsive/resources.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Quillmere::Network {
class Buffer;
}

namespace BenchSupport {

// The header of a 560 by 200 PNG, which is all a measuring reads.
std::string const& picture();

// That header and `size` bytes more of `fill`: a picture of its own size.
std::string picture(char fill, size_t size);

// A PNG picture named `name` whose bytes are `bytes`, which the caller
// keeps alive as long as the resource.
class HeldPicture : public Quillmere::Responsive::Resource {
public:
    HeldPicture(std::string name, std::string const& bytes) : _name(std::move(name)), _bytes(bytes) {}
    char const* name() const override { return _name.c_str(); }
    char const* data() const override { return _bytes.data(); }
    char const* type() const override { return "image/png"; }
    size_t size() const override { return _bytes.size(); }

private:
    std::string _name;
    std::string const& _bytes;
};

// `count` blocks of a newsletter, as JSON array members: one block in four
// an image of five pictures at `base` (ending in a slash: base + "p0.png" to
// "p4.png") with a link, the others headings, text and buttons, personalised
// with {$first} and {$id}.
std::string newsletterBlocks(int count, std::string const& base);

// The members of a typical newsletter after its head: tracking, font and
// colours, 20 blocks of the common kinds with five pictures at `base`
// (which ends in a slash) and a link-rewriting rule, up to the closing
// brace. Its templates use $first, $id, $order and $vip.
std::string newsletter(std::string const& base);

// The picture under a name.
class Picture : public Quillmere::Responsive::Resource {
public:
    explicit Picture(std::string name) : _name(std::move(name)) {}
    char const* name() const override { return _name.c_str(); }
    char const* data() const override { return picture().data(); }
    char const* type() const override { return "image/png"; }
    size_t size() const override { return picture().size(); }

private:
    std::string _name;
};

// Every address is the picture, answered at once.
class LocalPictures : public Quillmere::Responsive::Resources {
public:
    void get(char const* url, Callback const& callback) override { callback(std::make_shared<Picture>(url)); }
};

// Answers every request on kept-alive connections with the whole response
// that `answer` gives for it (called with the buffer at the request's
// first byte, on the server's thread). Starts listening in the
// constructor; stops and joins its thread in the destructor. Not copyable.
class BackgroundServer {
public:
    using Answer = std::function<std::string const&(Quillmere::Network::Buffer const& request)>;

    explicit BackgroundServer(Answer answer);
    BackgroundServer(BackgroundServer const&) = delete;
    BackgroundServer& operator=(BackgroundServer const&) = delete;
    ~BackgroundServer();

    // The port on 127.0.0.1.
    uint16_t port() const { return _port; }

    // "http://127.0.0.1:<port>/" and `path`.
    std::string url(std::string const& path) const;

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
    uint16_t _port = 0;
};

} // namespace BenchSupport
