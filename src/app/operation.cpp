#include "app/operation.h"

#include "amqp/envelope.h"
#include "app/measurers.h"
#include "event/failure.h"
#include "event/loop.h"
#include "image/image.h"
#include "image/magick.h"
#include "json/escape.h"
#include "json/spaced.h"
#include "mime/object.h"
#include "rabbit/appcall.h"
#include "responsive/downloader.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/userinfo.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Quillmere::JSON::Value;

namespace {

// A log line names at most this many causes, each address shown with at
// most this many bytes: a document with a thousand broken pictures must not
// make a line of megabytes.
constexpr size_t shownCauses = 20;
constexpr size_t shownAddress = 512;

// What a request's log line says of it: `problem` and, in parentheses, the
// causes of its failed loads and the number of causes beyond those.
std::string note(std::string const& problem, std::vector<std::string> const& causes, size_t more)
{
    std::string line = problem;
    if (causes.empty()) return line;
    line += " (";
    size_t const shown = std::min(causes.size(), shownCauses);
    for (size_t index = 0; index < shown; ++index) {
        if (index > 0) line += "; ";
        line += causes[index];
    }
    more += causes.size() - shown;
    if (more > 0) line += "; " + std::to_string(more) + " more";
    line += ')';
    return line;
}

// What a request stopped for memory counted when it stopped, and the
// process beside it, for its log line.
std::string memoryFigures(Quillmere::Toolbox::Memory::Account const& account)
{
    Quillmere::Toolbox::Memory::Stop const stop = account.stop();
    return "counted " + std::to_string(stop.held) + " bytes, the process " + std::to_string(stop.process);
}

// What the budget of a request that has ended without its build says: the
// request is answered (or given back) elsewhere, so nobody sees it.
constexpr char const* endedElsewhere = "Request ended without its build";

} // namespace

// The loads of one request, shared by its tries and by whoever keeps them
// between tries (Fetched), and by each download under way, whose callback
// holds it: the downloads report to it (report: its causes, wanted()).
class Operation::Loads : public Quillmere::Responsive::Resources, public std::enable_shared_from_this<Loads> {
public:
    // Loads through `downloader` for a request that has ended without its
    // build once `abandoned` holds or the clock has passed `due` (null:
    // never), and whose downloads have until `due` to be answered.
    Loads(Quillmere::Responsive::Downloader* downloader, Measurers* measurers,
          std::shared_ptr<std::atomic<bool> const> abandoned,
          std::shared_ptr<Quillmere::Rabbit::App::Call::Due const> due)
        : _downloader(downloader), _measurers(measurers), _abandoned(std::move(abandoned)), _due(std::move(due))
    {
    }

    ~Loads() override { giveUp(); }

    // The scope of the try that loads now: what comes is delivered inside
    // it; null between tries (what comes is kept, and what the try that
    // went still waited for is forgotten: its build is gone).
    void attach(RequestScope* scope);

    // REQUIRES: a try is attached (its build asks inside its scope).
    void get(char const* url, Callback const& callback) override;
    void failed(std::string_view address, std::string_view cause) override;
    // What the header readers cannot measure goes to the measuring
    // processes, when there are any; the rest is measured here, at once.
    // REQUIRES: a try is attached.
    void measure(std::shared_ptr<Quillmere::Responsive::Resource const> const& resource,
                 MeasureCallback const& callback) override;
    // False once the request has ended without its build: a load that
    // still waits for its server is dropped then, not sent. Its deadline
    // counts as soon as the clock passes it: the broker thread sets the
    // flags of requests whose deadlines passed together one after another,
    // and the place a download of the first frees must not go to the next
    // meanwhile.
    bool wanted() const override;
    // Between tries: what has not gone out yet waits behind the downloads
    // of requests in progress, which it would otherwise keep waiting for
    // as long as this request waits for room; it keeps its turn among the
    // others deferred, so that the host never idles while they wait.
    bool deferred() const override { return _scope == nullptr; }
    // Until the request's deadline (Call::due), by the clock: a download
    // that could not be answered within it stays unsent, in its turn, so
    // that its place goes to one that can.
    double timeLeft() const override;

    // Ends every download still under way, and every picture being
    // measured: each calls back at once, empty. The try attached may be
    // gone when this returns.
    void cancel()
    {
        giveUp();
        _downloader->cancel(this);
    }

    // Where the try attached has stopped for memory while it waits for
    // loads, they come to it empty at once, so that it ends and what it
    // built goes; the downloads go on, for its next try. The try attached
    // may be gone when this returns.
    void settle();

    // The causes kept, in the order the loads failed.
    std::vector<std::string> const& causes() const { return _causes; }
    // The causes not kept.
    size_t more() const { return _more; }

private:
    class Measure;

    // Takes `measure` out of those under way (null where it is not).
    std::unique_ptr<Measure> take(Measure* measure);
    // Ends the measures under way (their processes with them): each calls
    // back at once, given up, inside the try attached (none is attached:
    // nobody hears of them).
    void giveUp();

    // One address: who waits for it, or what came.
    struct Load {
        std::vector<Callback> waiting;
        std::shared_ptr<Quillmere::Responsive::Resource const> resource;
        bool done = false;
    };

    // What came for `load`, delivered to the try attached, if any.
    void arrived(Load& load, std::shared_ptr<Quillmere::Responsive::Resource const> const& resource);
    // Calls back everyone waiting for `load` with what came.
    void deliver(Load& load);

    Quillmere::Responsive::Downloader* _downloader;
    Measurers* _measurers;
    std::shared_ptr<std::atomic<bool> const> _abandoned;
    std::shared_ptr<Quillmere::Rabbit::App::Call::Due const> _due;
    // The pictures being measured for the try attached.
    std::vector<std::unique_ptr<Measure>> _measures;
    RequestScope* _scope = nullptr;
    // By canonical address.
    std::unordered_map<std::string, std::shared_ptr<Load>> _loads;
    // Every cause told, shown or not.
    std::unordered_set<std::string> _told;
    std::vector<std::string> _causes;
    size_t _more = 0;
};

// One picture measured in a measuring process for the try attached: its
// steps granted by the try's budget (a claim of each price, Image::Magick),
// and what they came to told to whoever asked, inside the try's scope.
class Operation::Loads::Measure : public Measurers::Picture {
public:
    Measure(Loads& loads, std::shared_ptr<Quillmere::Responsive::Resource const> resource, MeasureCallback callback)
        : _loads(loads), _resource(std::move(resource)), _callback(std::move(callback))
    {
    }

    std::string_view bytes() const override { return {_resource->data(), _resource->size()}; }

    Quillmere::Toolbox::Memory::Tag account() const override { return _account; }

    std::optional<uint64_t> grant(Measurers::Step, uint64_t price) override
    {
        if (_loads._scope == nullptr) return std::nullopt;
        RequestScope::Entered const entered(*_loads._scope);
        _account = Quillmere::Toolbox::Memory::current();
        try {
            Quillmere::Image::Magick::claim(price);
            Quillmere::Image::Magick::Grant const granted = Quillmere::Image::Magick::grant(price);
            _left = granted.left;
            return granted.bytes;
        } catch (Quillmere::Image::Magick::Refused const& refused) {
            _cause = refused.what();
        } catch (...) {
            // The budget has ended otherwise: nobody needs the picture.
            _cause.clear();
        }
        return std::nullopt;
    }

    void ended(Measurers::Result const& result) override
    {
        // Told once: it leaves the loads before whoever asked hears, and the
        // loads stay until it is done (whoever asked may end its request).
        std::shared_ptr<Loads> const loads = _loads.shared_from_this();
        std::unique_ptr<Measure> const self = _loads.take(this);
        if (_loads._scope == nullptr) return;
        RequestScope::Entered const entered(*_loads._scope);
        Measured measured;
        try {
            measured = conclude(result);
        } catch (...) {
            measured = Measured{0, 0, "not a picture"};
        }
        Quillmere::Event::guard("picture measured", [&] { _callback(measured); });
        // Stopped for memory by its claim: the try waits for none of its
        // loads (as where a download's arrival finds it stopped).
        if (_loads._scope != nullptr) _loads.settle();
    }

    // Gives the measure up: whoever asked hears of nothing measured.
    void giveUp()
    {
        if (_loads._measurers != nullptr) _loads._measurers->cancel(this);
        if (_loads._scope == nullptr) return;
        RequestScope::Entered const entered(*_loads._scope);
        Quillmere::Event::guard("picture given up", [&] { _callback(Measured{}); });
    }

private:
    // What a measure came to, for whoever asked. Inside the try's scope.
    Measured conclude(Measurers::Result const& result) const
    {
        using Outcome = Measurers::Result::Outcome;
        char const* const step = result.step == Measurers::Step::ping ? "ping" : "read";
        switch (result.outcome) {
        case Outcome::measured:
            return Measured{result.width, result.height, {}};
        case Outcome::notPicture:
            return Measured{0, 0, result.reason.empty() ? "not a picture" : "not a picture (" + result.reason + ")"};
        case Outcome::memory:
            try {
                Quillmere::Image::Magick::overran(step, result.price, result.given, _left);
            } catch (Quillmere::Image::Magick::Refused const& refused) {
                return Measured{0, 0, refused.what()};
            } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
                return Measured{};
            }
            return Measured{0, 0, "not a picture"};
        case Outcome::time:
            return Measured{0, 0,
                            std::string("refused for time: its ") + step + " took more than the " +
                                std::to_string(Measurers::seconds) +
                                " seconds of processor time a picture may take (or " +
                                std::to_string(static_cast<int>(Measurers::wallSeconds)) + " seconds in all)"};
        case Outcome::crashed:
            return Measured{0, 0, "not a picture (its decoder ended: " + result.reason + ")"};
        case Outcome::declined:
            return Measured{0, 0, _cause};
        }
        return Measured{0, 0, "not a picture"};
    }

    Loads& _loads;
    std::shared_ptr<Quillmere::Responsive::Resource const> _resource;
    MeasureCallback _callback;
    Quillmere::Toolbox::Memory::Tag _account{};
    // Whether the step's grant was the room its request had left.
    bool _left = false;
    // Why a step was not granted.
    std::string _cause;
};

void Operation::Loads::measure(std::shared_ptr<Quillmere::Responsive::Resource const> const& resource,
                               MeasureCallback const& callback)
{
    if (_measurers == nullptr || !resource) return Resources::measure(resource, callback);
    Quillmere::Image::Image const headers(resource->data(), resource->size(), resource->type(),
                                          Quillmere::Image::Image::HeadersOnly{});
    if (!headers.magickWanted()) {
        Measured measured{headers.width(), headers.height(), {}};
        if (measured.width == 0 || measured.height == 0) measured.cause = notPicture(resource->type());
        callback(measured);
        return;
    }
    _measures.push_back(std::make_unique<Measure>(*this, resource, callback));
    _measurers->measure(_measures.back().get());
}

std::unique_ptr<Operation::Loads::Measure> Operation::Loads::take(Measure* measure)
{
    auto const found = std::find_if(_measures.begin(), _measures.end(),
                                    [measure](auto const& held) { return held.get() == measure; });
    if (found == _measures.end()) return nullptr;
    std::unique_ptr<Measure> taken = std::move(*found);
    _measures.erase(found);
    return taken;
}

void Operation::Loads::giveUp()
{
    std::vector<std::unique_ptr<Measure>> measures;
    measures.swap(_measures);
    for (auto const& measure : measures) measure->giveUp();
}

Operation::Fetched& Operation::Fetched::operator=(Fetched&& other) noexcept
{
    if (this != &other) {
        if (_loads) _loads->cancel();
        _loads = std::move(other._loads);
    }
    return *this;
}

Operation::Fetched::~Fetched()
{
    if (_loads) _loads->cancel();
}

bool Operation::Loads::wanted() const
{
    if (_abandoned && _abandoned->load(std::memory_order_relaxed)) return false;
    if (!_due) return true;
    auto const due = _due->load(std::memory_order_relaxed);
    return due == std::chrono::steady_clock::time_point::max() || std::chrono::steady_clock::now() < due;
}

double Operation::Loads::timeLeft() const
{
    if (!_due) return Resources::timeLeft();
    auto const due = _due->load(std::memory_order_relaxed);
    if (due == std::chrono::steady_clock::time_point::max()) return Resources::timeLeft();
    return std::chrono::duration<double>(due - std::chrono::steady_clock::now()).count();
}

void Operation::Loads::attach(RequestScope* scope)
{
    _scope = scope;
    if (scope != nullptr) return;
    for (auto& [address, load] : _loads) load->waiting.clear();
    giveUp();
}

void Operation::Loads::get(char const* url, Callback const& callback)
{
    std::string const address(url != nullptr ? url : "");
    auto found = _loads.find(address);
    if (found != _loads.end()) {
        Load& load = *found->second;
        // Under way: one more waits for it. Come already: here it is.
        if (!load.done) load.waiting.push_back(callback);
        else callback(_scope->budget().exceeded() ? nullptr : load.resource);
        return;
    }
    try {
        _scope->budget().spend(Quillmere::Toolbox::Limit::loads, 1);
    } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
        // Refused before anything is asked of a server.
        callback(nullptr);
        return;
    }
    auto load = std::make_shared<Load>();
    load->waiting.push_back(callback);
    _loads.emplace(address, load);
    // Comes back from the downloader's loop, to the try then in progress.
    _downloader->get(
        url,
        [self = shared_from_this(), load](std::shared_ptr<Quillmere::Responsive::Resource const> const& resource) {
            self->arrived(*load, resource);
        },
        this);
}

void Operation::Loads::arrived(Load& load, std::shared_ptr<Quillmere::Responsive::Resource const> const& resource)
{
    load.done = true;
    load.resource = resource;
    // Between tries it is kept for the next.
    if (_scope == nullptr) return;
    // The build goes on inside the request's scope.
    RequestScope::Entered const entered(*_scope);
    deliver(load);
    settle();
}

void Operation::Loads::deliver(Load& load)
{
    // A waiter's callback may ask for this address again: it then finds the
    // load done and is answered at once, not added to the list in hand.
    std::vector<Callback> waiting;
    waiting.swap(load.waiting);
    for (Callback const& callback : waiting) {
        // A request that is over its budget has been answered: what
        // arrives for it is not worked on any more.
        callback(_scope != nullptr && _scope->budget().exceeded() ? nullptr : load.resource);
    }
}

void Operation::Loads::settle()
{
    if (_scope == nullptr) return;
    Quillmere::Toolbox::Budget& budget = _scope->budget();
    // A look at the budget: its account may have stopped since its last.
    try {
        budget.check();
    } catch (Quillmere::Toolbox::Budget::Exceeded const&) {
    }
    if (!budget.memoryStopped()) return;
    // The build reports once the last of them has called back, and may go
    // with the try: nothing of it is touched after.
    auto const self = shared_from_this();
    std::vector<Callback> waiting;
    for (auto& [address, load] : _loads) {
        if (load->done) continue;
        for (Callback& callback : load->waiting) waiting.push_back(std::move(callback));
        load->waiting.clear();
    }
    // Its pictures being measured go too: their processes end now.
    giveUp();
    for (Callback const& callback : waiting) callback(nullptr);
}

void Operation::Loads::failed(std::string_view address, std::string_view cause)
{
    try {
        std::string shown = Quillmere::Responsive::withoutUserInfo(address);
        if (shown.size() > shownAddress) {
            shown.resize(shownAddress);
            shown += "...";
        }
        shown.append(": ").append(cause);
        // Blocks that share a picture each measure what came: the same
        // cause of the same address is told once.
        if (!_told.insert(shown).second) return;
        if (_causes.size() >= shownCauses) {
            ++_more;
            return;
        }
        _causes.push_back(std::move(shown));
    } catch (...) {
        // Out of memory: the log line goes without this cause.
    }
}

Value Operation::slot(Value const& request) { return request.contains("mime") ? request["mime"] : request["body"]; }

uint64_t Operation::echoSize(Value const& request, uint64_t stop)
{
    // "{", each member as " name: value" or ", name: value" (the message's
    // member measured apart), and " }"; a "mime" the request lacks comes
    // last.
    uint64_t size = 1 + 2;
    bool mime = false;
    bool first = true;
    request.members([&](char const* name, Value const& value) {
        if (size > stop) return;
        size += (first ? 1 : 2) + Quillmere::JSON::quotedSize(name) + 2;
        first = false;
        if (std::strcmp(name, "mime") == 0) {
            mime = true;
            return;
        }
        size += Quillmere::JSON::spacedSize(value, stop - std::min(stop, size));
    });
    if (!mime) size += (first ? 1 : 2) + Quillmere::JSON::quotedSize("mime") + 2;
    return size;
}

std::string Operation::answerText(Value const& request, std::string_view message)
{
    return answerText(request, message, echoSize(request) + Quillmere::JSON::quotedSize(message));
}

std::string Operation::answerText(Value const& request, std::string_view message, uint64_t size)
{
    // The spaced form of the JSON library, member for member, written by
    // this program into a text reserved to the answer's measured size (or
    // what it is likely to take: a message of mail text escapes little),
    // with the message written straight into it instead of into a string
    // value of the request first: "mime" where the request has it, else
    // last.
    std::string out;
    out.reserve(size);
    out += '{';
    bool first = true;
    bool written = false;
    auto const member = [&](char const* name) {
        out += first ? " " : ", ";
        first = false;
        Quillmere::JSON::appendQuoted(out, name);
        out += ": ";
    };
    request.members([&](char const* name, Value const& value) {
        member(name);
        if (std::strcmp(name, "mime") == 0) {
            Quillmere::JSON::appendQuoted(out, message);
            written = true;
        } else {
            Quillmere::JSON::appendSpaced(out, value);
        }
    });
    if (!written) {
        member("mime");
        Quillmere::JSON::appendQuoted(out, message);
    }
    out += " }";
    return out;
}

Operation* Operation::start(Quillmere::Responsive::Downloader* downloader, Value request,
                            Quillmere::Rabbit::Rpc::Callback& callback, Quillmere::Toolbox::Limits const& limits,
                            Ended ended, Account account, Stopped stopped, Fetched* fetched, Measurers* measurers)
{
    // The request's loads: those of its tries before, else new ones, held
    // by the caller's Fetched until the operation is made (should it not
    // be, they go on for the request's next try).
    Fetched own;
    Fetched& loads = fetched != nullptr ? *fetched : own;
    if (!loads) {
        Quillmere::Rabbit::App::Call const* call = Quillmere::Rabbit::App::Call::of(callback);
        loads = Fetched(std::make_shared<Loads>(downloader, measurers, call != nullptr ? call->abandoned() : nullptr,
                                                call != nullptr ? call->due() : nullptr));
    }
    std::unique_ptr<Operation> operation(new Operation(loads.loads(), std::move(request), callback, limits,
                                                       std::move(ended), std::move(account), std::move(stopped)));
    loads.release();
    // Built and answered while it was made: it goes here.
    if (operation->_state == State::reported) return nullptr;
    operation->_state = State::building;
    return operation.release(); // owned by itself until the build reports
}

Operation::Operation(std::shared_ptr<Loads> loads, Value request, Quillmere::Rabbit::Rpc::Callback& callback,
                     Quillmere::Toolbox::Limits const& limits, Ended ended, Account account, Stopped stopped)
    : _account(std::move(account)),
      _scope(limits, Quillmere::Event::MainLoop::instance(), _account.get()),
      _loads(std::move(loads)),
      _callback(callback),
      _request(std::move(request)),
      _force(static_cast<bool>(_request["force"])),
      _ended(std::move(ended)),
      _stopped(std::move(stopped))
{
    _loads->attach(&_scope);
    try {
        build();
    } catch (...) {
        // The loads it started go on for the request's next try, if any:
        // nothing of this try hears of them any more.
        _loads->attach(nullptr);
        throw;
    }
}

void Operation::build()
{
    // A request that has ended without its build meanwhile (its deadline
    // answered where the broker connection is served, or the connection
    // gone) is not begun: start() throws the budget's problem. Once begun,
    // the build stops at its next look at the budget.
    Quillmere::Toolbox::Budget& budget = _scope.budget();
    Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(_callback);
    if (call != nullptr) budget.abandonWhen(call->abandoned(), endedElsewhere);
    budget.check();
    // The answer echoes the request: one whose echo alone is larger than
    // the answer may be is refused now, measured, before anything is built
    // (the budget throws its problem, with the size measured by then).
    uint64_t const answerLimit = _scope.budget().limits().answer;
    _echo = echoSize(_request, answerLimit != 0 ? answerLimit : UINT64_MAX);
    budget.spend(Quillmere::Toolbox::Limit::answer, _echo);
    RequestScope::Entered const entered(_scope);
    Value const data = _request["data"];
    std::shared_ptr<Quillmere::Responsive::Document> personalised;
    // Read inside the budget: what reading compiles is the request's.
    _document.emplace(slot(_request));
    if (!data.isNull()) personalised = _document->personalize(data);
    unsigned const flags = _force ? Quillmere::Responsive::OutputFlags::lenient : 0;
    // The build keeps what it needs of the document; the personalised copy
    // may go when this returns. It reports from inside its own work or a
    // load's callback, inside the scope already; its callback is wrapped
    // all the same, as every callback the request hands out is.
    _mime.emplace(_loads.get(), personalised ? *personalised : *_document, flags,
                  _scope.wrap([this](Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors) {
                      onReady(mime, errors);
                  }));
    // Stopped for memory while it made its loads: it waits for none of
    // them (it may report now).
    if (_state == State::making) _loads->settle();
    // Nothing after this throws, and the word comes from the loop, never
    // from inside this constructor: the destructor takes it back.
    if (call != nullptr) call->whenAbandoned(_scope.wrap([this] { abandon(); }));
}

Operation::~Operation()
{
    if (Quillmere::Rabbit::App::Call* call = Quillmere::Rabbit::App::Call::of(_callback)) call->whenAbandoned(nullptr);
    _loads->attach(nullptr);
    // Its downloads end with it, unless they went on with the request.
    if (!_handedOn) _loads->cancel();
    if (!_ended) return;
    try {
        _ended(this);
    } catch (...) {
        // The owner's bookkeeping must not stop the operation from going.
    }
}

void Operation::onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    EVENT_ON_LOOP_THREAD(Quillmere::Event::MainLoop::instance());
    // Ended without its build: whatever it made goes nowhere.
    if (!_scope.budget().abandoned()) {
        Outcome outcome = conclude(mime, errors);
        if (_scope.budget().memoryStopped() && _stopped) {
            // Its owner builds it again or answers it, with what its loads
            // fetched and still fetch.
            _handedOn = true;
            try {
                _stopped(_callback, _request, outcome.note, Fetched(_loads));
            } catch (...) {
                // The owner's bookkeeping: the request ends at its deadline.
            }
        } else {
            // Should even handing the answer over fail (no memory for its
            // copy), the request ends at its deadline or with the
            // connection.
            try {
                if (outcome.code == 0) {
                    _callback.success(std::move(outcome.body), outcome.note);
                } else {
                    _callback.fail(outcome.code, AMQP::Envelope(outcome.body.data(), outcome.body.size()),
                                   outcome.note);
                }
            } catch (...) {
            }
        }
    }
    // The build may not touch the message after this call, so it may go.
    if (_state == State::making) {
        _state = State::reported;
        return;
    }
    delete this;
}

Operation::Outcome Operation::conclude(Quillmere::Responsive::MIME* mime,
                                       Quillmere::Responsive::Errors const& errors) noexcept
{
    Quillmere::Toolbox::Budget& budget = _scope.budget();
    std::string problem;
    try {
        // Past its budget a request fails, forced or not: what it made is
        // incomplete, and the budget's problem says why.
        budget.check();
        if (!errors.empty() && !_force) return failure(errors.messages.front());
        // Without force a key that cannot sign fails the request: the
        // message must not go out as if it were signed.
        std::vector<std::string> problems;
        std::string text = _force ? mime->written(problems) : mime->written();
        // Bounded before it is written: an answer too large for the broker
        // is refused before any of it is made (the budget throws its
        // problem). No byte of the message takes more than six in the
        // answer: where even that fits, the message is not measured first.
        uint64_t const answerLimit = budget.limits().answer;
        bool const fits = answerLimit == 0 || _echo + 6 * uint64_t(text.size()) + 2 <= answerLimit;
        uint64_t const size = fits ? 0 : _echo + Quillmere::JSON::quotedSize(text);
        if (!fits) budget.spend(Quillmere::Toolbox::Limit::answer, size);
        uint64_t const reserved = fits ? _echo + text.size() + text.size() / 8 + 64 : size;
        // The answer is the largest block a request makes: a look at its
        // memory with it counted in, before it is made.
        budget.make(reserved);
        std::string json = answerText(_request, text, reserved);
        if (fits) budget.spend(Quillmere::Toolbox::Limit::answer, json.size());
        std::string().swap(text);
        // Forced past problems: the message goes, the log says what it lacks.
        std::string const* forced = !errors.empty()     ? &errors.messages.front()
                                    : !problems.empty() ? &problems.front()
                                                        : nullptr;
        Outcome outcome;
        outcome.body = std::move(json);
        if (forced != nullptr) outcome.note = note(*forced, _loads->causes(), _loads->more());
        return outcome;
    } catch (std::exception const& error) {
        problem = error.what();
    } catch (...) {
        problem = "unknown error while writing the message";
    }
    // A budget passed while the message was written fails the request with
    // the budget's problem: looked at once more, since the failure may be
    // the memory limit's refusal of a large block (the budget's look tells
    // it from any other exhaustion of memory).
    try {
        budget.check();
    } catch (...) {
    }
    if (budget.exceeded()) problem = budget.problem();
    try {
        return failure(problem);
    } catch (...) {
        // Out of memory even for the causes: the problem alone.
        Outcome outcome;
        outcome.code = 500;
        outcome.body = problem;
        return outcome;
    }
}

Operation::Outcome Operation::failure(std::string const& problem) const
{
    Outcome outcome;
    outcome.code = 500;
    outcome.body = problem;
    if (_account && _scope.budget().memoryStopped()) {
        std::vector<std::string> causes{memoryFigures(*_account)};
        causes.insert(causes.end(), _loads->causes().begin(), _loads->causes().end());
        outcome.note = note(problem, causes, _loads->more());
    } else {
        outcome.note = note(problem, _loads->causes(), _loads->more());
    }
    return outcome;
}

std::string Operation::memoryNote(std::string const& problem, Quillmere::Toolbox::Memory::Account const& account)
{
    return note(problem, {memoryFigures(account)}, 0);
}

void Operation::abandon()
{
    EVENT_ON_LOOP_THREAD(Quillmere::Event::MainLoop::instance());
    // The loads it still waits for are of no use now: they end at once, and
    // with the last of them the build reports and the operation goes.
    _loads->cancel();
}
