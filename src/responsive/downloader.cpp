#include "responsive/downloader.h"

#include "browse/context.h"
#include "browse/downloader.h"
#include "browse/file.h"
#include "browse/operation.h"
#include "browse/url.h"
#include "event/failure.h"
#include "magic/mimetype.h"
#include "responsive/file.h"
#include "toolbox/memory.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillmere::Responsive {

namespace {

// libmagic's answer with the MIME type and the encoding; MimeType cuts the
// encoding off again.
constexpr int mimeFlags = 1040;

} // namespace

// One download in progress: made by get(), told the outcome by the download
// client, and gone after it has called back. Counted on the downloader from
// the moment the client holds it.
class Downloader::Request : public Browse::Downloader {
public:
    Request(Responsive::Downloader* owner, Resources::Callback const& callback, Resources* report, std::string url)
        : _owner(owner), _callback(callback), _report(report), _url(std::move(url)),
          _account(Toolbox::Memory::current())
    {
    }

    Request(Request const&) = delete;
    Request& operator=(Request const&) = delete;

    // Counts the request as outstanding; from now on it calls back when it
    // goes.
    void arm()
    {
        ++_owner->_outstanding;
        _owner->_requests.insert(this);
        _armed = true;
    }

    // The download could not start: uncounted, gone without calling back.
    void disarm()
    {
        if (!_armed) return;
        --_owner->_outstanding;
        _owner->_requests.erase(this);
        _armed = false;
    }

    // The client's handle of the download, to abort it.
    void operation(Browse::Operation* operation) { _operation = operation; }

    // Aborts the download in the client; the request is deleted next.
    void abort()
    {
        Browse::Operation* operation = std::exchange(_operation, nullptr);
        if (operation != nullptr) operation->abort();
    }

    Resources* report() const { return _report; }

    // The download is of use while whoever it reports to wants it.
    bool wanted() const override { return _report == nullptr || _report->wanted(); }
    // It may wait behind others while whoever it reports to defers it.
    bool deferred() const override { return _report != nullptr && _report->deferred(); }
    // It is waited for as long as whoever it reports to waits.
    double timeLeft() const override
    {
        return _report != nullptr ? _report->timeLeft() : Browse::Downloader::timeLeft();
    }

    void onDownloaded(Browse::File const& file) override
    {
        // What it makes of the file is the account's whose load it is.
        Toolbox::Memory::Scope const counted(_account);
        std::string detected;
        if (file.type().empty()) detected = detect(file);
        try {
            _result = std::make_shared<File>(file, std::move(detected));
        } catch (...) {
            // Out of memory: the load counts as failed.
        }
        delete this; // the request owns itself; the client is done with it
    }

    void onFailed(int, char const* message) override
    {
        // Told before the callback, which may end whoever asked. The cause,
        // not the text: the text is the client's word for its callers, the
        // cause says what happened.
        failed(!cause().empty() ? std::string_view(cause()) : std::string_view(message != nullptr ? message : ""));
        delete this; // the request owns itself; the client is done with it
    }

    // Tells the report why the load came to nothing; never throws.
    void failed(std::string_view cause) const noexcept
    {
        if (_report == nullptr) return;
        Event::guard("resource failure", [&] { _report->failed(_url, cause); });
    }

    // Uncounts the request, then calls back with the file or nothing.
    ~Request() override
    {
        if (!_armed) return;
        --_owner->_outstanding;
        _owner->_requests.erase(this);
        // A destructor must not throw, and the client's loop must not see
        // the exception: what the callback throws goes to the failure hook.
        Event::guard("resource callback", [this] { _callback(_result); });
    }

private:
    // The type of a file the server sent without one; empty when the
    // detection fails.
    std::string detect(Browse::File const& file) const
    {
        try {
            if (!file.name().empty())
                return Magic::MimeType(_owner->_cookie, file.name().c_str(), file.body(), file.size()).type();
            return Magic::MimeType(_owner->_cookie, file.body(), file.size()).type();
        } catch (...) {
            return std::string();
        }
    }

    Responsive::Downloader* _owner;
    Browse::Operation* _operation = nullptr;
    std::shared_ptr<Resource const> _result;
    Resources::Callback _callback;
    Resources* _report;
    std::string _url;
    bool _armed = false;
    // The account current where the load was asked for.
    Toolbox::Memory::Tag _account;
};

Downloader::Downloader(Browse::Context* context) : _cookie(mimeFlags), _context(context) {}

Downloader::~Downloader() = default;

void Downloader::get(char const* url, Callback const& callback)
{
    get(url, callback, nullptr);
}

void Downloader::get(char const* url, Callback const& callback, Resources* report)
{
    char const* const text = url != nullptr ? url : "";
    std::unique_ptr<Request> request;
    std::string cause;
    try {
        Browse::Url address(text, std::strlen(text));
        if (_context == nullptr) throw std::runtime_error("no download client");
        // The address is kept only for a report that will name it.
        request = std::make_unique<Request>(this, callback, report, report != nullptr ? text : std::string());
        // Counted before the client has it, so the count is right whenever
        // the request reports.
        request->arm();
        Request* const started = request.get();
        Browse::Operation* operation = _context->download(std::move(address), started, redirects);
        request.release(); // owned by itself from now on
        // Failures are reported from the loop, never inside the call; should
        // anything have ended the request already, there is nothing to keep.
        if (_requests.find(started) != _requests.end()) started->operation(operation);
        return;
    } catch (...) {
        // Nothing was started: the caller hears of a failed load at once.
        if (request) request->disarm();
        cause = Event::currentExceptionText();
    }
    request.reset();
    if (report != nullptr) {
        Event::guard("resource failure", [&] { report->failed(text, cause); });
    }
    callback(nullptr);
}

void Downloader::cancel(Resources* report)
{
    if (report == nullptr) return;
    std::vector<Request*> ending;
    for (Request* request : _requests) {
        if (request->report() == report) ending.push_back(request);
    }
    for (Request* request : ending) {
        // A callback before may have ended it (or more).
        if (_requests.find(request) == _requests.end()) continue;
        request->abort();
        delete request; // calls back with no file
    }
}

} // namespace Quillmere::Responsive
