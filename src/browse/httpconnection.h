#pragma once

#include "browse/connection.h"
#include "browse/operation.h"

// HttpConnection is a download connection as the client counts it against
// its limit: a Connection that is also the request's Operation, so the
// caller can abort it, and that tells its parent when it goes, so that a
// waiting request can take its place.
//
// Ownership and lifetime: it owns itself, like every Connection; the parent
// is not owned and must stay until the connection is gone or has been
// detached (parent(nullptr)). Thread safety: the loop's thread only.

namespace Quillmere::Browse {

class HttpConnection : public Connection, public Operation {
public:
    // What counts the connection: told once, from the destructor, while the
    // connection still exists (it may start a waiting connection then).
    class Parent {
    public:
        virtual void remove(HttpConnection* connection) = 0;

    protected:
        ~Parent() = default;
    };

    // As Connection; no parent yet.
    using Connection::Connection;

    // Removes the connection from its parent first.
    ~HttpConnection() override;

    // The parent that counts the connection, or null (detached).
    Parent* parent() const { return _parent; }
    void parent(Parent* parent) { _parent = parent; }

    // Tells the handler onAborted() and destroys the connection.
    void abort() override;

private:
    Parent* _parent = nullptr;
};

} // namespace Quillmere::Browse
