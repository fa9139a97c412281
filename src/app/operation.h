#pragma once

#include "json/value.h"
#include "rabbit/rpccallback.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"

#include <optional>

// One RPC request being built into a MIME message: it reads the document of
// the request, personalises it with the request's "data", builds the message
// through the resources it is given, and answers through the request's
// callback when the build reports back:
//   - no problems, or problems and a true "force": success, with the
//     request object whose member "mime" now holds the message text;
//   - problems without "force": code 500 and the first problem's text;
//   - a key that cannot sign when the message is fetched: code 500 and its
//     reason, unless "force" is true (the message then goes out with the
//     signatures that could be made).
// "force" follows the JSON truth rule (any string is true, a number when it
// is not 0 after truncation toward zero). It is read before the build
// starts: a forced build runs lenient (build flags 8), so its answer is the
// whole message even when problems were collected.
//
// Lifetime: an operation owns itself. start() makes it; it answers exactly
// once and is deleted after answering, never inside its own constructor: a
// build that completes while it is being made (nothing to load) is answered
// there and the operation is deleted by start() once made.
//
// Ownership: the resources are not owned and must outlive the operation
// (the application's downloader, whose client cancels every download before
// it goes). Threads: the loop of the resources only. Not copyable.

namespace Quillmere::Responsive {
class Resources;
}

class Operation {
public:
    // Starts the build of `request` (the parsed body, whose document slot is
    // a JSON object; the operation takes it over and sets its "mime") with a
    // copy of `callback`. Throws std::runtime_error when the document cannot
    // be read or personalised; nothing is left then and the callback is not
    // answered.
    static void start(Quillmere::Responsive::Resources* resources, Quillmere::JSON::Value request,
                      Quillmere::Rabbit::Rpc::Callback& callback);

    // The document slot of a parsed request: its member "mime" when it has
    // one (for an array: an element that is the string "mime"; then the
    // member lookup gives null), whatever its value, else its member
    // "body"; null for anything but an object.
    static Quillmere::JSON::Value slot(Quillmere::JSON::Value const& request);

    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;
    virtual ~Operation();

    // The build's completion: answers, then deletes the operation unless it
    // is still being made.
    void onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);

private:
    Operation(Quillmere::Responsive::Resources* resources, Quillmere::JSON::Value request,
              Quillmere::Rabbit::Rpc::Callback& callback);

    // Answers through the callback; never throws.
    void answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);

    Quillmere::Rabbit::Rpc::Callback _callback;
    Quillmere::JSON::Value _request;
    Quillmere::Responsive::Document _document;
    bool _force;
    // The build: present once its constructor has returned.
    std::optional<Quillmere::Responsive::MIME> _mime;
    // The build has reported (the answer is given).
    bool _done = false;
    // start() has handed the operation over to itself.
    bool _released = false;
};
