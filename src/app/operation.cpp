#include "app/operation.h"

#include "amqp/envelope.h"
#include "mime/object.h"
#include "rabbit/logline.h"
#include "responsive/downloader.h"
#include "responsive/outputflags.h"
#include "responsive/userinfo.h"

#include <algorithm>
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
    _downloader->get(url, callback, this);
}

void Operation::Loads::failed(std::string_view address, std::string_view cause)
{
    try {
        std::string shown = Quillmere::Responsive::withoutUserInfo(address);
        if (shown.size() > shownAddress) {
            shown.resize(shownAddress);
            shown += "...";
        }
        _causes.push_back(shown.append(": ").append(cause));
    } catch (...) {
        // Out of memory: the log line goes without this cause.
    }
}

void Operation::log(std::string const* id, std::string_view problem, std::vector<std::string> const& causes) noexcept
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
            if (causes.size() > shown) line += "; " + std::to_string(causes.size() - shown) + " more";
            line += ')';
        }
        // The id, the problem and the causes all carry bytes from outside.
        Quillmere::Rabbit::Internal::logLine("[", Quillmere::Rabbit::Internal::printable(line));
    } catch (...) {
        // Out of memory: the answer matters more than its line.
    }
}

Value Operation::slot(Value const& request) { return request.contains("mime") ? request["mime"] : request["body"]; }

void Operation::start(Quillmere::Responsive::Downloader* downloader, Value request,
                      Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id)
{
    std::unique_ptr<Operation> operation(new Operation(downloader, std::move(request), callback, id));
    // Answered while it was made: it is done, and goes here.
    if (operation->_done) return;
    operation->_released = true;
    operation.release(); // owned by itself until the build reports
}

Operation::Operation(Quillmere::Responsive::Downloader* downloader, Value request,
                     Quillmere::Rabbit::Rpc::Callback& callback, std::string const* id)
    : _loads(downloader), _callback(callback), _request(std::move(request)), _document(slot(_request)),
      _force(static_cast<bool>(_request["force"]))
{
    if (id != nullptr) _id.emplace(*id);
    Value const data = _request["data"];
    std::shared_ptr<Quillmere::Responsive::Document> personalised;
    if (!data.isNull()) personalised = _document.personalize(data);
    unsigned const flags = _force ? Quillmere::Responsive::OutputFlags::lenient : 0;
    // The build keeps what it needs of the document; the personalised copy
    // may go when this returns.
    _mime.emplace(&_loads, personalised ? *personalised : _document, flags,
                  [this](Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors) {
                      onReady(mime, errors);
                  });
}

Operation::~Operation() = default;

void Operation::log(std::string_view problem) const noexcept
{
    log(_id ? &*_id : nullptr, problem, _loads.causes());
}

void Operation::onReady(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    answer(mime, errors);
    _done = true;
    // The build may not touch the message after this call, so it may go.
    if (_released) delete this;
}

void Operation::answer(Quillmere::Responsive::MIME* mime, Quillmere::Responsive::Errors const& errors)
{
    std::string failure;
    // The request's one log line, once whatever fails after it.
    bool logged = false;
    try {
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
        std::string const text = _force ? mime->written(problems) : mime->written();
        _request.set("mime", Value(text.data(), text.size()));
        char const* json = _request.json();
        // Forced past problems: the message goes, the log says what it lacks.
        std::string const* forced = !errors.empty()     ? &errors.messages.front()
                                    : !problems.empty() ? &problems.front()
                                                        : nullptr;
        if (forced != nullptr) log(*forced);
        logged = forced != nullptr;
        _callback.success(AMQP::Envelope(json, std::strlen(json)));
        return;
    } catch (std::exception const& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error while writing the message";
    }
    if (!logged) log(failure);
    // The build's callback must not throw: what failed is the answer. Should
    // even that fail, the callback answers (empty) when its last copy goes.
    try {
        _callback.fail(500, failure.c_str());
    } catch (...) {
    }
}
