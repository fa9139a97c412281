#pragma once

#include "json/value.h"
#include "rabbit/rpccallback.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/resources.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The log: a request that met problems (answered with a failure, or forced
// past problems) gets one line on standard error, "request <correlation
// id>: " (or "request: " without one), the first problem's text and, when
// loads failed, the cause of each in parentheses ("<address>: <cause>",
// joined by "; ", the addresses without user information), for example
//   request 42: Image: Invalid image http://a.example/x.png
//   (http://a.example/x.png: connection refused)
// (one line). The causes are those of this request's own loads: its build
// loads through resources of its own that pass every load on to the
// application's downloader. Bytes outside printable ASCII show as "?".
//
// Lifetime: an operation owns itself. start() makes it; it answers exactly
// once and is deleted after answering, never inside its own constructor: a
// build that completes while it is being made (nothing to load) is answered
// there and the operation is deleted by start() once made.
//
// Ownership: the downloader is not owned and must outlive the operation
// (the application's, whose client cancels every download before it goes).
// Threads: the loop of the downloader only. Not copyable.

namespace Quillmere::Responsive {
class Downloader;
}

class Operation {
public:
    // Starts the build of `request` (the parsed body, whose document slot is
    // a JSON object; the operation takes it over and sets its "mime") with a
    // copy of `callback`, loading through `downloader`; `id` is the
    // request's correlation id for the log (null: it has none). Throws
    // std::runtime_error when the document cannot be read or personalised;
    // nothing is left then and the callback is not answered.
    static void start(Quillmere::Responsive::Downloader* downloader, Quillmere::JSON::Value request,
                      Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id);

    // Writes the log line of a request that met problems: `id` as above,
    // the first problem's text and the causes of its failed loads.
    // Never throws.
    static void log(std::string const* id, std::string_view problem,
                    std::vector<std::string> const& causes) noexcept;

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
    // The resources of one request: every load goes to the downloader, and
    // the cause of each failed load is kept, as "<address>: <cause>" with
    // the address without user information, for the request's log line.
    class Loads : public Quillmere::Responsive::Resources {
    public:
        explicit Loads(Quillmere::Responsive::Downloader* downloader) : _downloader(downloader) {}

        void get(char const* url, Callback const& callback) override;
        void failed(std::string_view address, std::string_view cause) override;

        // The causes, in the order the loads failed.
        std::vector<std::string> const& causes() const { return _causes; }

    private:
        Quillmere::Responsive::Downloader* _downloader;
        std::vector<std::string> _causes;
    };

    Operation(Quillmere::Responsive::Downloader* downloader, Quillmere::JSON::Value request,
              Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id);

    // Answers through the callback, and logs a request that met problems;
    // never throws.
    void answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);

    // The log line of this request, naming `problem`.
    void log(std::string_view problem) const noexcept;

    // Made first and gone last: the build loads through it.
    Loads _loads;
    std::optional<std::string> _id;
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
