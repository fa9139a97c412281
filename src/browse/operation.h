#pragma once

// Operation is the handle of a started request of the download client: a
// connection, a connect request that waits for a free place, a failure that
// is still to be reported, a download. Its one use is abort(): the request
// ends at once, its handler hears onAborted() (a download's receiver hears
// nothing), and the object is gone.
//
// Ownership: the object behind the handle owns itself; the caller keeps the
// pointer only until the request reports its end (or until it aborts it).
//
// Thread safety: the loop's thread of the client only.

namespace Quillmere::Browse {

class Operation {
public:
    Operation() = default;
    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;
    virtual ~Operation() = default;

    // Ends the request and destroys the object behind the handle.
    virtual void abort() = 0;
};

} // namespace Quillmere::Browse
