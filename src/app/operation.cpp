#include "app/operation.h"

#include "amqp/envelope.h"
#include "event/loop.h"
#include "json/escape.h"
#include "mime/object.h"
#include "rabbit/logline.h"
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

} // namespace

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
    // Comes back from the downloader's loop: the build goes on inside the
    // request's scope.
    _downloader->get(url,
                     _scope->wrap([this, load](std::shared_ptr<Quillmere::Responsive::Resource const> const& resource) {
                         load->done = true;
                         load->resource = resource;
                         deliver(*load);
                     }),
                     this);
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
        callback(_scope->budget().exceeded() ? nullptr : load.resource);
    }
}

void Operation::Loads::cancel() { _downloader->cancel(this); }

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

void Operation::log(std::string const* id, std::string_view problem, std::vector<std::string> const& causes,
                    size_t more) noexcept
{
    try {
        std::string line = id != nullptr ? "request " + *id + ": " : std::string("request: ");
        line.append(problem);
        if (!causes.empty()) {
            line += " (";
            size_t const shown = std::min(causes.size(), shownCauses);
            for (size_t index = 0; index < shown; ++index) {
                if (index > 0) line += "; ";
                line += causes[index];
            }
            more += causes.size() - shown;
            if (more > 0) line += "; " + std::to_string(more) + " more";
            line += ')';
        }
        // The id, the problem and the causes all carry bytes from outside.
        Quillmere::Rabbit::Internal::logLine("[", Quillmere::Rabbit::Internal::printable(line));
    } catch (...) {
        // Out of memory: the answer matters more than its line.
    }
}

Value Operation::slot(Value const& request) { return request.contains("mime") ? request["mime"] : request["body"]; }

std::string Operation::answerText(Value const& request, std::string_view message)
{
    // The spaced form of the JSON library, member for member, with the
    // message written straight into the text instead of into a string value
    // of the request first: "mime" where the request has it, else last.
    std::string out;
    size_t const room = message.size() + message.size() / 8 + 64;
    out.reserve(room);
    out += '{';
    bool first = true;
    bool written = false;
    auto const member = [&](char const* name) {
        out += first ? " " : ", ";
        first = false;
        out += Value(name).json();
        out += ": ";
    };
    request.members([&](char const* name, Value const& value) {
        member(name);
        if (std::strcmp(name, "mime") == 0) {
            Quillmere::JSON::appendQuoted(out, message);
            written = true;
        } else {
            out += value.json();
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
                            Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id,
                            Quillmere::Toolbox::Limits const& limits, Ended ended)
{
    std::unique_ptr<Operation> operation(
        new Operation(downloader, std::move(request), callback, id, limits, std::move(ended)));
    // Answered and built while it was made: it is done, and goes here.
    if (operation->_done) return nullptr;
    // The deadline of a build that waits for loads is watched by a timer as
    // well: a load that takes long runs nothing that could look at it.
    if (limits.seconds != 0) {
        double const left = std::chrono::duration<double>(operation->_scope.budget().deadline() -
                                                          std::chrono::steady_clock::now())
                                .count();
        operation->_deadline.start(Quillmere::Event::MainLoop::instance()->loop(), std::max(0.0, left));
    }
    operation->_released = true;
    return operation.release(); // owned by itself until the build reports
}

Operation::Operation(Quillmere::Responsive::Downloader* downloader, Value request,
                     Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id,
                     Quillmere::Toolbox::Limits const& limits, Ended ended)
    : _scope(limits, callback.arrival()),
      _loads(downloader, &_scope),
      _callback(callback),
      _request(std::move(request)),
      _force(static_cast<bool>(_request["force"])),
      _ended(std::move(ended)),
      _deadline(_scope, this)
{
    if (id != nullptr) _id.emplace(*id);
    // The deadline counts from the request's arrival, and the connection
    // may be gone meanwhile: a request past either is not begun (start()
    // throws the budget's problem).
    Quillmere::Toolbox::Budget& budget = _scope.budget();
    budget.abandonWhen(_callback.abandoned(), Quillmere::Rabbit::Rpc::NOTANSWERED);
    budget.check();
    // Watched where the broker connection is served, from before the
    // document is read: should the build (or another request's) keep this
    // loop busy past the deadline, the answer still comes on time; the
    // build then stops at its next look at the budget, and what it answers
    // is dropped.
    if (limits.seconds != 0) {
        using Quillmere::Toolbox::Limit;
        _callback.deadline(budget.deadline(), Quillmere::Toolbox::limitProblem(Limit::seconds, limits.seconds));
    }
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
    _mime.emplace(&_loads, personalised ? *personalised : *_document, flags,
                  _scope.wrap([this](Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors) {
                      onReady(mime, errors);
                  }));
}

Operation::~Operation()
{
    if (!_ended) return;
    try {
        _ended(this);
    } catch (...) {
        // The owner's bookkeeping must not stop the operation from going.
    }
}

void Operation::log(std::string_view problem) const noexcept
{
    log(_id ? &*_id : nullptr, problem, _loads.causes(), _loads.more());
}

void Operation::onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    _deadline.stop();
    if (!_answered) answer(mime, errors);
    _done = true;
    // The build may not touch the message after this call, so it may go.
    if (_released) delete this;
}

void Operation::onExpired()
{
    if (_answered) return;
    _scope.budget().expire();
    fail(_scope.budget().problem());
    // The loads it still waits for are of no use now: they end at once, and
    // with the last of them the build reports and the operation goes.
    _loads.cancel();
}

void Operation::abandon() noexcept
{
    _deadline.stop();
    if (_answered) return;
    _answered = true;
    log(Quillmere::Rabbit::Rpc::NOTANSWERED);
}

void Operation::fail(std::string const& problem) noexcept
{
    _answered = true;
    // Nowhere to answer: the log says only that.
    if (_scope.budget().abandoned()) return log(Quillmere::Rabbit::Rpc::NOTANSWERED);
    log(problem);
    // Should even this fail, the callback answers (empty) when its last
    // copy goes.
    try {
        _callback.fail(500, AMQP::Envelope(problem.data(), problem.size()));
    } catch (...) {
    }
}

void Operation::answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    _answered = true;
    Quillmere::Toolbox::Budget& budget = _scope.budget();
    // The connection went while the build ran: whatever it made goes
    // nowhere.
    if (budget.abandoned()) return log(Quillmere::Rabbit::Rpc::NOTANSWERED);
    std::string failure;
    // The request's one log line, once whatever fails after it.
    bool logged = false;
    try {
        // Past its budget a request fails, forced or not: what it made is
        // incomplete, and the budget's problem says why. A build that ended
        // past its deadline without looking has been answered with it (the
        // budget throws its problem).
        budget.check();
        if (!errors.empty() && !_force) {
            std::string const& first = errors.messages.front();
            log(first);
            logged = true;
            _callback.fail(500, AMQP::Envelope(first.data(), first.size()));
            return;
        }
        // Without force a key that cannot sign fails the request: the
        // message must not go out as if it were signed.
        std::vector<std::string> problems;
        std::string text = _force ? mime->written(problems) : mime->written();
        // The answer holds at least the message: one too large for the
        // broker is refused here, before it is copied into the answer (the
        // budget throws its problem).
        budget.spend(Quillmere::Toolbox::Limit::answer, text.size());
        std::string json = answerText(_request, text);
        std::string().swap(text);
        budget.spend(Quillmere::Toolbox::Limit::answer, json.size());
        // Forced past problems: the message goes, the log says what it lacks.
        std::string const* forced = !errors.empty()     ? &errors.messages.front()
                                    : !problems.empty() ? &problems.front()
                                                        : nullptr;
        // Gone while the message was written (its last look came before).
        if (budget.abandoned()) return log(Quillmere::Rabbit::Rpc::NOTANSWERED);
        if (forced != nullptr) log(*forced);
        logged = forced != nullptr;
        _callback.success(std::move(json));
        return;
    } catch (std::exception const& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error while writing the message";
    }
    // A budget passed while the message was written fails the request with
    // the budget's problem.
    if (budget.exceeded()) failure = budget.problem();
    if (budget.abandoned()) {
        if (!logged) log(Quillmere::Rabbit::Rpc::NOTANSWERED);
        return;
    }
    if (!logged) log(failure);
    // The build's callback must not throw: what failed is the answer. Should
    // even that fail, the callback answers (empty) when its last copy goes.
    try {
        _callback.fail(500, failure.c_str());
    } catch (...) {
    }
}
