#pragma once

#include "app/requestscope.h"
#include "json/value.h"
#include "rabbit/rpccallback.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/resources.h"
#include "toolbox/budget.h"
#include "toolbox/memory.h"

#include <cstddef>
#include <cstdint>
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
// toolbox/limits.h, whose defaults are the daemon's: template steps, text
// and code compiled, loads, loaded JSON values, the elements, nodes and
// parser work of its HTML, the answer's size; its seconds are the
// callback's owner's to watch): every piece of its work charges one budget
// (toolbox/budget.h), which the request's scope (RequestScope, with the
// arena of its libxml2 trees) installs around everything the operation runs
// for it: its start and every callback it hands out. Passing a limit ends
// the request, forced or not: it is answered with code 500 and the
// budget's problem (loads still running call back empty, and nothing more
// is composed). An answer larger than the budget's answer limit is not
// sent: the message counts while it is written, the message and the JSON
// text of the answer once they are whole, and the request is answered with
// code 500 and "Answer too large: <size> bytes, more than <limit>" instead.
// Either way the request is acknowledged.
//
// The log: the answer of a request that met problems (a failure, or forced
// past problems) carries the note (Rpc::Callback) that the request's line
// is made of, "request <correlation id>: " and the first problem's text
// and, when loads failed, the cause of each in parentheses ("<address>:
// <cause>", joined by "; ", the addresses without user information), for
// example
//   request 42: Image: Invalid image http://a.example/x.png
//   (http://a.example/x.png: connection refused)
// (one line, written where the request ends). The causes are those of this
// request's own loads: its build loads through resources of its own that
// pass every load on to the application's downloader.
//
// Memory: a request's memory counts to its account (toolbox/memory.h),
// current around all its work (RequestScope); the budget ends its build at
// its next look once the account has stopped (its count passed what it was
// admitted with while the process was at its limit). A build so stopped
// waits for none of its loads: what still waits for one gets nothing at
// once, so that the try ends and what it built goes, while the downloads
// under way go on; those still waiting for their server wait behind the
// downloads of requests in progress until its next try (they would keep
// those waiting while this one waits for room: Resources::deferred), but
// keep their turn among the others deferred. Its owner's `stopped`
// then hears of it instead of an answer, with what the request's loads
// fetched and still fetch (Fetched), and builds
// it again or answers it (see Admission::Main::stopped). Without an owner
// to tell, it is answered with the budget's text, `Request budget: more
// than N bytes of memory`, and its log line says what it counted when it
// stopped ("counted N bytes, the process M").
//
// Loads: each address is loaded once for a request, however many blocks
// and parts of however many of its tries name it (they share the download,
// its redirects and its failure), counted once against the budget of the
// try that asked first; what came is delivered inside the scope of the try
// in progress (empty once its budget is exceeded), and kept while the
// request waits between tries. The cause of each failed load is kept once,
// as "<address>: <cause>" with the address without user information, for
// the request's log line (the first twenty; the others are counted).
//
// A request that ends without its build (the callback's abandoned flag:
// its deadline answered, or its answer can go nowhere) is neither begun
// nor, once begun, answered: the build stops at its next look at its
// budget, the loads it waits for end at once when the callback says so
// (whenAbandoned), and whatever it made is dropped; its line was written
// where it ended. Loads that still wait for their server are dropped from
// the moment it ended, before that word comes, and from the moment its
// deadline passed (Call::due), before even the flag turns: their requests
// never reach a server. Nor does the request of a load while the time its
// request has left is shorter than its server has shown it takes to
// answer (Resources::timeLeft): it waits in its turn, and others go by.
//
// Lifetime: an operation owns itself. start() makes it; its build reports
// once, and then it answers (when it still may) and is deleted, never
// inside its own constructor: a build that completes while it is being
// made (nothing to load) is answered there and the operation is deleted by
// start() once made. `ended` runs when it is deleted.
//
// Ownership: the downloader is not owned and must outlive the operation
// (the application's, whose client cancels every download before it goes).
// Threads: the process's main loop (Event::MainLoop), where the downloader
// and the callback live; debug builds check it. Not copyable.

namespace Quillmere::Responsive {
class Downloader;
}

class Measurers;

class Operation {
public:
    // The loads of one request, across its tries (operation.cpp).
    class Loads;

    // What a request's tries have loaded, handed from a try stopped for
    // memory to the next: what came is kept (counted to the request's
    // account), and the downloads under way go on meanwhile (those not
    // sent yet behind those of requests in progress). Ends
    // every download still under way when it goes without having been
    // handed on (the request has ended). Movable, not copyable.
    class Fetched {
    public:
        Fetched() = default;
        explicit Fetched(std::shared_ptr<Loads> loads) : _loads(std::move(loads)) {}
        Fetched(Fetched&& other) noexcept = default;
        Fetched& operator=(Fetched&& other) noexcept;
        Fetched(Fetched const&) = delete;
        Fetched& operator=(Fetched const&) = delete;
        ~Fetched();

        explicit operator bool() const { return _loads != nullptr; }
        std::shared_ptr<Loads> const& loads() const { return _loads; }
        // Hands the loads on to whoever shares them now, ending nothing.
        void release() { _loads.reset(); }

    private:
        std::shared_ptr<Loads> _loads;
    };

    // Runs when an operation is deleted, with the operation.
    using Ended = std::function<void(Operation*)>;
    // Told once its try stopped for memory, instead of an answer: the
    // request's callback, its parsed body (to build it again from), the
    // log line's note of a request answered with the budget's text, and
    // what its loads fetched. Its owner builds it again or answers it.
    using Stopped = std::function<void(Quillmere::Rabbit::Rpc::Callback const& callback,
                                       Quillmere::JSON::Value const& request, std::string const& note,
                                       Fetched fetched)>;
    // The account a request's memory counts to (shared with its owner).
    using Account = std::shared_ptr<Quillmere::Toolbox::Memory::Account>;

    // Starts the build of `request` (the parsed body, whose document slot is
    // a JSON object; the operation takes it over and sets its "mime") with a
    // copy of `callback`, loading through `downloader`, within `limits`.
    // `ended` (may be empty) runs once the operation is gone. Its memory
    // counts to `account` (null: to whichever account is current where its
    // work runs); a try stopped for memory is handed to `stopped` (may be
    // empty: answered with the budget's text, see above). It loads through
    // what `fetched` holds where it holds anything (what an earlier try of
    // the request loaded), else through loads of its own, which `fetched`
    // (when given) holds while the operation is made. Returns the operation
    // while it waits for its build, null when it has ended already. Throws
    // std::runtime_error when the document cannot be read or personalised,
    // and the budget's problem when the request has ended without it (its
    // deadline answered elsewhere) or was stopped for memory before it
    // begins; nothing is left then but what `fetched` holds (the loads go
    // on), the callback is not answered and `ended` does not run. On
    // success `fetched` holds nothing any more.
    // Pictures that only MagickWand measures are measured by `measurers`
    // (null: in this process, on the loop).
    static Operation* start(Quillmere::Responsive::Downloader* downloader, Quillmere::JSON::Value request,
                            Quillmere::Rabbit::Rpc::Callback& callback, Quillmere::Toolbox::Limits const& limits,
                            Ended ended = Ended(), Account account = nullptr, Stopped stopped = nullptr,
                            Fetched* fetched = nullptr, Measurers* measurers = nullptr);

    // The log line's note of a request stopped for memory: `problem` with
    // the figures `account` had when it stopped.
    static std::string memoryNote(std::string const& problem, Quillmere::Toolbox::Memory::Account const& account);

    // The answer to `request` (a JSON object) with `message`: the request's
    // JSON text, in the JSON library's spaced form, with member "mime" (in
    // its place, or last when the request has none) holding the message.
    // The message is written straight into the text, never copied into a
    // value first, and the text is measured first and made at its size.
    static std::string answerText(Quillmere::JSON::Value const& request, std::string_view message);
    // The size of answerText() for `request` without the message's own
    // text (its quotes counted); once it passes `stop`, the measuring ends
    // and what was measured by then is returned.
    static uint64_t echoSize(Quillmere::JSON::Value const& request, uint64_t stop = UINT64_MAX);

    // The document slot of a parsed request: its member "mime" when it has
    // one (for an array: an element that is the string "mime"; then the
    // member lookup gives null), whatever its value, else its member
    // "body"; null for anything but an object.
    static Quillmere::JSON::Value slot(Quillmere::JSON::Value const& request);

    Operation(Operation const&) = delete;
    Operation& operator=(Operation const&) = delete;
    ~Operation();

private:
    // What a build comes to: the answer's code (0 for success) and body, and
    // what the log says of the request (empty for nothing).
    struct Outcome {
        int code = 0;
        std::string body;
        std::string note;
    };

    // Where an operation is: being made by start() (its build may report
    // meanwhile), reported while it was made (start() deletes it), or
    // waiting for its build on its own (deleted once the build reports).
    enum class State { making, reported, building };

    Operation(std::shared_ptr<Loads> loads, Quillmere::JSON::Value request, Quillmere::Rabbit::Rpc::Callback& callback,
              Quillmere::Toolbox::Limits const& limits, Ended ended, Account account, Stopped stopped);

    // Reads and personalises the document and starts its build (the
    // constructor's work).
    void build();
    // The build's completion: the request's answer, unless it has ended
    // without it; then the operation goes, unless it is still being made.
    void onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors);
    // What the build comes to. Never throws.
    Outcome conclude(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors) noexcept;
    // A failure with `problem`, noted with the causes of the failed loads.
    Outcome failure(std::string const& problem) const;
    // answerText() into a text reserved to `size` bytes (its measured size,
    // or what it is likely to take).
    static std::string answerText(Quillmere::JSON::Value const& request, std::string_view message, uint64_t size);
    // The request has ended without its build: the loads it waits for end
    // at once, and with them the build (it reports, and the operation goes).
    void abandon();

    // Made first and gone last: what the request holds counts to it until
    // everything of the operation has gone.
    Account _account;
    // Made next: everything the request does charges its budget, and the
    // libxml2 trees it makes lie in its arena and go with it at once.
    RequestScope _scope;
    // Made next and gone after the build: the build loads through it (the
    // request's loads, which may go on for its next try).
    std::shared_ptr<Loads> _loads;
    Quillmere::Rabbit::Rpc::Callback _callback;
    Quillmere::JSON::Value _request;
    // Read in the constructor, inside the request's budget.
    std::optional<Quillmere::Responsive::Document> _document;
    bool _force;
    // The answer's size without the message's text (echoSize()).
    uint64_t _echo = 0;
    Ended _ended;
    // The build: present once its constructor has returned.
    std::optional<Quillmere::Responsive::MIME> _mime;
    State _state = State::making;
    Stopped _stopped;
    // Whether the loads went on to the owner with a try stopped for memory.
    bool _handedOn = false;
};
