#pragma once

#include "app/requestscope.h"
#include "event/handler.h"
#include "json/value.h"
#include "rabbit/rpccallback.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/resources.h"
#include "toolbox/budget.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
// What a request may cost (Toolbox::Limits, one row each in the table of
// toolbox/limits.h, whose defaults are the daemon's): every piece of its
// work charges one budget (toolbox/budget.h), which the request's scope
// (RequestScope, with the arena of its libxml2 trees) installs around
// everything the operation runs for it: its start, every callback of its
// loads and its deadline's timer. The deadline counts from the request's
// arrival (the callback's), and the timer also watches it while the build
// waits for loads.
// Passing any of them ends the request, forced or not: it is answered with
// code 500 and the budget's problem at once (loads still running are
// cancelled, or call back empty, and nothing more is composed). An answer
// larger than the budget's answer limit is not sent: the message counts
// while it is written, the message and the JSON text of the answer once
// they are whole, and the request is answered with code 500 and "Answer
// too large: <size> bytes, more than <limit>" instead. Either way the
// request is acknowledged.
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
// The broker connection lost (the callback's abandoned flag set): the build
// stops at its next look at its budget, nothing is answered, and the log
// line is "request <id>: not answered: the broker connection is gone",
// once.
//
// Lifetime: an operation owns itself. start() makes it; it answers exactly
// once and is deleted once it has answered and its build has reported,
// never inside its own constructor: a build that completes while it is
// being made (nothing to load) is answered there and the operation is
// deleted by start() once made. `ended` runs when it is deleted.
//
// Ownership: the downloader is not owned and must outlive the operation
// (the application's, whose client cancels every download before it goes).
// Threads: the loop of the downloader only. Not copyable.

namespace Quillmere::Responsive {
class Downloader;
}

class Operation : public Quillmere::Event::TimerHandler {
public:
    // Runs when an operation is deleted, with the operation.
    using Ended = std::function<void(Operation*)>;

    // Starts the build of `request` (the parsed body, whose document slot is
    // a JSON object; the operation takes it over and sets its "mime") with a
    // copy of `callback`, loading through `downloader`, within `limits`;
    // `id` is the request's correlation id for the log (null: it has none).
    // `ended` (may be empty) runs once the operation is gone. Returns the
    // operation while it waits for its build, null when it has ended
    // already. Throws std::runtime_error when the document cannot be read
    // or personalised, and the budget's problem when the request is past
    // its deadline or abandoned before it begins; nothing is left then, the
    // callback is not answered and `ended` does not run.
    static Operation* start(Quillmere::Responsive::Downloader* downloader, Quillmere::JSON::Value request,
                      Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id,
                      Quillmere::Toolbox::Limits const& limits, Ended ended = Ended());

    // Writes the log line of a request that met problems: `id` as above,
    // the first problem's text, the causes of its failed loads and the
    // number of causes beyond those. Never throws.
    static void log(std::string const* id, std::string_view problem, std::vector<std::string> const& causes,
                    size_t more = 0) noexcept;

    // The answer to `request` (a JSON object) with `message`: the request's
    // JSON text, in the JSON library's spaced form, with member "mime" (in
    // its place, or last when the request has none) holding the message.
    // The message is written straight into the text, never copied into a
    // value first.
    static std::string answerText(Quillmere::JSON::Value const& request, std::string_view message);

    // The document slot of a parsed request: its member "mime" when it has
    // one (for an array: an element that is the string "mime"; then the
    // member lookup gives null), whatever its value, else its member
    // "body"; null for anything but an object.
    static Quillmere::JSON::Value slot(Quillmere::JSON::Value const& request);

    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;
    ~Operation() override;

    // The build's completion: answers (unless the deadline has answered
    // already), then deletes the operation unless it is still being made.
    void onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);

    // The deadline's timer: answers with the deadline's problem.
    void onExpired() override;

    // The broker connection is gone: nothing is answered any more, and the
    // log says only that the request was not answered. Never throws.
    void abandon() noexcept;

private:
    // The resources of one request: each address is loaded once, however
    // many blocks and parts name it (they share the download, its redirects
    // and its failure), counted once against the request's budget; its
    // callbacks run inside the request's scope (empty once the budget is
    // exceeded, so that nothing more is done for a request that has been
    // answered), and the cause of each failed load is kept once, as
    // "<address>: <cause>" with the address without user information, for
    // the request's log line (the first twenty; the others are counted).
    class Loads : public Quillmere::Responsive::Resources {
    public:
        Loads(Quillmere::Responsive::Downloader* downloader, RequestScope* scope)
            : _downloader(downloader), _scope(scope)
        {
        }

        void get(char const* url, Callback const& callback) override;
        void failed(std::string_view address, std::string_view cause) override;

        // Ends every load still running: each calls back at once, empty.
        // The operation may be gone when this returns.
        void cancel();

        // The causes kept, in the order the loads failed.
        std::vector<std::string> const& causes() const { return _causes; }
        // The causes not kept.
        size_t more() const { return _more; }

    private:
        // One address: its download and who waits for it, or what came.
        struct Load {
            std::vector<Callback> waiting;
            std::shared_ptr<Quillmere::Responsive::Resource const> resource;
            bool done = false;
        };

        // Calls back everyone waiting for `load` with what came.
        void deliver(Load& load);

        Quillmere::Responsive::Downloader* _downloader;
        RequestScope* _scope;
        // By canonical address.
        std::unordered_map<std::string, std::shared_ptr<Load>> _loads;
        // Every cause told, shown or not.
        std::unordered_set<std::string> _told;
        std::vector<std::string> _causes;
        size_t _more = 0;
    };

    Operation(Quillmere::Responsive::Downloader* downloader, Quillmere::JSON::Value request,
              Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id,
              Quillmere::Toolbox::Limits const& limits, Ended ended);

    // Answers through the callback, and logs a request that met problems;
    // never throws.
    void answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);

    // Answers with code 500 and `problem`, logging it; never throws.
    void fail(std::string const& problem) noexcept;

    // The log line of this request, naming `problem`.
    void log(std::string_view problem) const noexcept;

    // Made first and gone last: everything the request does charges its
    // budget, and the libxml2 trees it makes lie in its arena and go with
    // it at once.
    RequestScope _scope;
    // Made next and gone after the build: the build loads through it.
    Loads _loads;
    std::optional<std::string> _id;
    Quillmere::Rabbit::Rpc::Callback _callback;
    Quillmere::JSON::Value _request;
    // Read in the constructor, inside the request's budget.
    std::optional<Quillmere::Responsive::Document> _document;
    bool _force;
    Ended _ended;
    // Watches the deadline while the build waits for loads.
    RequestScope::Timer _deadline;
    // The build: present once its constructor has returned.
    std::optional<Quillmere::Responsive::MIME> _mime;
    // The answer is given (or will never be).
    bool _answered = false;
    // The build has reported.
    bool _done = false;
    // start() has handed the operation over to itself.
    bool _released = false;
};
