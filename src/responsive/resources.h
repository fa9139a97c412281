#pragma once

#include "responsive/dimension.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

// The interface through which the blocks of a conversion load what they
// need from outside. A caller asks for an address and gets the loaded item
// later, through its callback, on the conversion's event loop (or at once,
// before the request returns, for instance when the address is refused). A
// failed load is an empty pointer, never an exception.
//
// The callbacks a block hands over may throw std::runtime_error to report a
// problem of that block ("HTML: Unable to retrieve content " and the
// address); the implementations that drive a conversion collect those texts.
//
// Why a load came to nothing is told apart from that problem: failed()
// hears the address and the cause (the download client's cause of the
// failure, such as "connection refused" or "IP blacklisted", "not a
// picture" for bytes that arrived but could not be measured, or why a
// picture was refused for memory, "refused for memory: ..."), so that
// whoever answers for a conversion can log the cause while the problem text
// stays the block's.
//
// Ownership: the caller keeps the resources alive until every callback it
// asked for has run. One conversion uses one Resources object, on one
// thread. Not copyable.

namespace Quillmere::Responsive {

class Image;
class Resource;

class Resources {
public:
    // Called exactly once per request, with the item or an empty pointer.
    using Callback = std::function<void(std::shared_ptr<Resource const> const&)>;

    // Called exactly once per measuring request, with the picture's size (0
    // by 0 when it could not be loaded or measured).
    using DimensionCallback = std::function<void(Dimension const&)>;

    // A picture's size in pixels, 0 by 0 where it could not be measured,
    // with the cause a log names ("not a picture", "refused for memory:
    // ..."); 0 by 0 without a cause where its measure was given up, the
    // work that asked for it having ended without it (a try stopped for
    // memory, a request ended elsewhere).
    struct Measured {
        std::size_t width = 0;
        std::size_t height = 0;
        std::string cause;
    };

    // Called exactly once per measure.
    using MeasureCallback = std::function<void(Measured const&)>;

    Resources() = default;
    Resources(Resources const&) = delete;
    Resources& operator=(Resources const&) = delete;
    virtual ~Resources() = default;

    // Loads an address as a document's author wrote it: in its canonical URL
    // form (protocol and host in lower case, blanks in the path and query as
    // "%20", the query otherwise as written, no fragment) when it parses as
    // an http or https address, otherwise as given. A null name counts as
    // the empty text.
    virtual void raw(char const* name, Callback const& callback);

    // Loads an address that is in canonical form already.
    virtual void get(char const* url, Callback const& callback) = 0;

    // Loads the picture behind an image: its attribute "src", read during
    // the call, through raw(). The image handle need not outlive the call.
    virtual void image(Image const& image, Callback const& callback);

    // Measures the picture behind an image: loads it through image() and
    // answers its width and height in pixels, 0 by 0 when the load failed or
    // the bytes could not be measured: through measure(), after which
    // failed() hears the cause for the address). What `callback` throws passes to whoever delivers
    // the load, as from any other load callback.
    virtual void dimension(Image const& image, DimensionCallback const& callback);

    // Measures the picture `resource` holds (its bytes and type, see
    // Quillmere::Image::Image) and answers through `callback`, at once or
    // later on the conversion's loop. What `callback` throws passes to
    // whoever delivers the measure, as from a load callback. Default:
    // measured at once, in the calling thread; the daemon measures what
    // its own header readers cannot in processes of its own, off its loop.
    virtual void measure(std::shared_ptr<Resource const> const& resource, MeasureCallback const& callback);

    // Hears why the load of `address` came to nothing: a failed download
    // before its callback runs, bytes that are no picture while they are
    // measured. The texts are only read during the call. Default: nothing
    // (wrappers pass it on to the resources they load through).
    virtual void failed(std::string_view address, std::string_view cause);

    // Whether the loads asked for are still of use: false once whoever
    // asked has ended without them (its request answered elsewhere). A
    // loader asks while a load waits for its server, and drops a load that
    // no longer is, which then calls back empty, before its request reaches
    // the server. Default: true.
    virtual bool wanted() const { return true; }

    // Whether the loads asked for may wait behind others' on their way to
    // a server: whoever asked needs them later (a request waiting to be
    // built again). A loader then sends them only once nothing else waits
    // for the same host, keeping their turn among themselves. Default:
    // false.
    virtual bool deferred() const { return false; }

    // How long, in seconds, whoever asked still waits for the loads (its
    // request's time left). A loader asks while a load waits for its
    // server, and sends it only while this lasts at least as long as the
    // server has shown it takes to answer; the load keeps its turn
    // meanwhile. Default: infinity (no deadline).
    virtual double timeLeft() const { return std::numeric_limits<double>::infinity(); }

    // The address raw() loads for a name: its canonical URL form when it
    // parses as an http or https address, otherwise the name as given.
    static std::string canonical(char const* name);

    // The cause a log names for bytes of `type` that measure as no picture:
    // "not a picture", and the type where it is the cause (bytes served as
    // anything but "image/...", which are never measured).
    static std::string notPicture(char const* type);

    // Called by the party that started a series of loads once it has started
    // them all. Default: nothing (implementations that count loads or drive
    // a loop of their own act here).
    virtual void run();
};

} // namespace Quillmere::Responsive
