#include "browse/download.h"

#include "browse/cachecontrol.h"
#include "browse/connection.h"
#include "browse/context.h"
#include "browse/downloader.h"
#include "browse/header.h"
#include "browse/httpdate.h"
#include "browse/task.h"
#include "browse/waiter.h"
#include "event/failure.h"
#include "event/loop.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Browse {

namespace {

// A year: how long a response with an entity tag is kept (it can always
// be revalidated).
constexpr int64_t taggedLifetime = 31536000;

// Failure texts that callers know (downloader.h).
constexpr char const* failed = "download failed";
constexpr char const* tooLarge = "response too large";
constexpr char const* httpsToHttp = "redirect from https to http refused";

bool secureScheme(Url const& url)
{
    std::string_view scheme = url.scheme();
    return scheme.size() == 5 && strncasecmp(scheme.data(), "https", 5) == 0;
}

// A number of seconds of a header ("age"), 0 when absent or unreadable.
int64_t seconds(std::string_view value)
{
    int64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        if (number >= CacheControl::maxSeconds) return CacheControl::maxSeconds;
    }
    return number;
}

// Whether a stored copy may be delivered without asking the server.
bool fresh(Header const& header, int64_t now)
{
    CacheControl control(header.get("cache-control"));
    if (control.noCache()) return false;
    int64_t lifetime = control.age();
    if (lifetime >= 0) {
        std::string_view date = header.get("date");
        int64_t stored = date.data() != nullptr ? HttpDate::read(date, now) : 0;
        int64_t age = (now > stored ? now - stored : 0) + seconds(header.get("age"));
        return lifetime > age;
    }
    std::string_view expires = header.get("expires");
    return expires.data() != nullptr && now < HttpDate::read(expires, now);
}

// How long a response may be kept: the lifetime in seconds (-1: it gives
// none), or false when it must not be kept.
bool lifetimeOf(Header const& header, int64_t now, int64_t& lifetime)
{
    CacheControl control(header.get("cache-control"));
    if (control.isPrivate() || control.noStore()) return false;
    if (header.get("etag").data() != nullptr) {
        lifetime = taggedLifetime;
        return true;
    }
    // Without a validator a copy that must always be revalidated is of no use.
    if (control.noCache()) return false;
    int64_t age = control.age();
    if (age == 0) return false;
    if (age > 0) {
        lifetime = age;
        return true;
    }
    std::string_view expires = header.get("expires");
    if (expires.data() == nullptr) {
        lifetime = -1;
        return true;
    }
    int64_t until = HttpDate::read(expires, now);
    if (now >= until) return false;
    lifetime = until - now;
    return true;
}

} // namespace

Download::Download(Context* context, Url url, Downloader* downloader, unsigned long redirects)
    : _context(context), _url(std::move(url)), _downloader(downloader), _redirects(redirects),
      _cache(context->cache()), _account(Toolbox::Memory::current())
{
}

Download::~Download()
{
    if (_listed) _context->unlist(this);
}

Operation* Download::start()
{
    // A download made while the client goes fails from the loop, unlisted.
    if (!_listed && !_context->closing()) {
        _context->enlist(this);
        _listed = true;
    }
    if (_cache == nullptr || !get() || _context->closing()) {
        connect();
        return this;
    }
    std::string key;
    try {
        key = Cache::key(_url);
    } catch (std::exception const&) {
        // No digest, no cache.
        connect();
        return this;
    }
    _fetch = _cache->fetch(key, this);
    return this;
}

void Download::connect()
{
    // A GET may go on a kept-alive connection, since it may be sent again
    // when the server closed that connection just then; a POST may not.
    _request = _context->connect(_url, this, get());
}

void Download::finish()
{
    delete this; // a download owns itself
}

void Download::tell(Downloader* downloader, int code, char const* message, char const* cause)
{
    Event::guard("downloader", [&] {
        downloader->_cause = cause != nullptr ? cause : "";
        downloader->onFailed(code, message != nullptr ? message : "");
    });
}

void Download::report(int code, char const* message, char const* cause)
{
    Downloader* downloader = _downloader;
    _downloader = nullptr;
    if (downloader == nullptr) return;
    tell(downloader, code, message, cause);
}

void Download::end(char const* message, char const* cause)
{
    Downloader* downloader = _downloader;
    _downloader = nullptr;
    _request = nullptr;
    std::string text = message != nullptr ? message : "";
    std::string why = cause != nullptr ? cause : text;
    finish();
    if (downloader == nullptr) return;
    tell(downloader, 0, text.c_str(), why.c_str());
}

void Download::deliver()
{
    Downloader* downloader = _downloader;
    _downloader = nullptr;
    Data file = _file;
    finish();
    if (downloader == nullptr) return;
    Event::guard("downloader", [&] { downloader->onDownloaded(file); });
}

void Download::cancel(char const* message)
{
    Downloader* downloader = _downloader;
    _downloader = nullptr;
    std::string text = message;
    abort();
    if (downloader == nullptr) return;
    tell(downloader, 0, text.c_str(), text.c_str());
}

void Download::abort()
{
    _downloader = nullptr;
    if (Operation* fetch = std::exchange(_fetch, nullptr)) fetch->abort();
    if (Operation* request = std::exchange(_request, nullptr)) {
        // The request goes without a word to this download.
        if (auto* task = dynamic_cast<Task*>(request)) task->detach();
        request->abort();
    }
    finish();
}

bool Download::wanted() const
{
    return _downloader != nullptr && _downloader->wanted();
}

bool Download::deferred() const { return _downloader != nullptr && _downloader->deferred(); }

double Download::timeLeft() const
{
    return _downloader != nullptr ? _downloader->timeLeft() : std::numeric_limits<double>::infinity();
}

void Download::onFound(std::string const&, char const* data, unsigned long size)
{
    _fetch = nullptr;
    Event::guard("download cache", [&] { found(data, size); },
                 [this](char const* text) { end(text, text); });
}

void Download::onNotFound(std::string const&)
{
    _fetch = nullptr;
    Event::guard("download cache", [this] { connect(); }, [this](char const* text) { end(text, text); });
}

void Download::found(char const* data, size_t size)
{
    std::shared_ptr<File::Members> members;
    try {
        members = std::make_shared<File::Members>(_url, data, size, secureScheme(_url));
    } catch (std::runtime_error const&) {
        // A copy that cannot be read is no copy.
        return connect();
    }
    _file.members(std::move(members));
    auto now = static_cast<int64_t>(std::floor(_context->loop()->now()));
    if (fresh(_file.header(), now)) return deliver();
    connect();
}

void Download::onAvailable(Connection* connection)
{
    std::string_view target = _url.target();
    connection->request("GET", target.data(), target.size());
    connection->header("connection", 10, "keep-alive", 10);
    if (!_file.empty()) {
        std::string_view etag = _file.header().get("etag");
        if (etag.data() != nullptr) connection->header("if-none-match", 13, etag.data(), etag.size());
    }
    connection->emptyline();
}

bool Download::redirect(Header const& header)
{
    size_t code = header.code();
    if (code < 300 || code > 399) return false;
    // The answer to a revalidation is no redirect.
    if (code == 304 && !_file.empty()) return false;
    std::string_view location = header.get("location");
    if (location.data() == nullptr) return false;
    if (_redirects == 0) {
        report(static_cast<int>(code), failed, "too many redirects");
        return true;
    }

    std::string text(location);
    Url next = [&] {
        try {
            return Url(text);
        } catch (std::exception const&) {
            // A reference relative to the current URL; its error is the
            // header's.
            return Url(_url, text.c_str());
        }
    }();
    if (secureScheme(_url) && !secureScheme(next)) {
        report(static_cast<int>(code), httpsToHttp, httpsToHttp);
        return true;
    }
    // The old response runs to its end without this download.
    if (Operation* request = std::exchange(_request, nullptr)) {
        if (auto* task = dynamic_cast<Task*>(request)) task->detach();
    }
    _url = std::move(next);
    --_redirects;
    _file = Data();
    _offer = false;
    redirected(code);
    try {
        start();
    } catch (...) {
        // Nobody else will report it: the old request no longer knows this
        // download.
        std::string text = Event::currentExceptionText();
        end(text.c_str(), text.c_str());
    }
    return true;
}

void Download::onHeader(Connection* connection, Header const& header)
{
    if (_downloader == nullptr) return;
    Toolbox::Memory::Scope const counted(_account);
    if (redirect(header)) return;
    _code = header.code();
    auto code = static_cast<int>(_code);
    if (_code >= 200 && _code <= 299) {
        if (header.contentLength() > _context->maxBody()) {
            Event::Monitor alive(this);
            report(code, tooLarge, tooLarge);
            // The body is not worth reading.
            if (alive.valid()) connection->close();
            return;
        }
        std::string why;
        try {
            _file.members(std::make_shared<File::Members>(_url, header));
            _offer = true;
            return;
        } catch (std::exception const& error) {
            why = std::string(failed) + ": " + error.what();
        }
        return report(code, failed, why.c_str());
    }
    if (_code == 304 && !_file.empty() && _file.header().get("etag").data() != nullptr) {
        // The stored copy is still good; the rest of the response is empty.
        _offer = true;
        Downloader* downloader = _downloader;
        _downloader = nullptr;
        Data file = _file;
        Event::guard("downloader", [&] { downloader->onDownloaded(file); });
        return;
    }
    std::string const status = "HTTP status " + std::to_string(_code);
    report(code, failed, status.c_str());
}

void Download::onReceived(Connection* connection, char const* data, unsigned long size)
{
    File::Members* members = _file.writable();
    if (_downloader == nullptr || members == nullptr) return;
    Toolbox::Memory::Scope const counted(_account);
    if (members->size() + size > _context->maxBody()) {
        Event::Monitor alive(this);
        report(static_cast<int>(_code), tooLarge, tooLarge);
        if (alive.valid()) connection->close();
        return;
    }
    members->append(data, size);
}

void Download::onCompleted(Connection* connection)
{
    _request = nullptr;
    if (_offer && _cache != nullptr && get()) {
        Event::guard("download cache", [&] { offer(connection); });
    }
    deliver();
}

void Download::offer(Connection* connection)
{
    if (connection->https() && !connection->secure(true)) return;
    auto now = static_cast<int64_t>(std::floor(_context->loop()->now()));
    int64_t lifetime = -1;
    if (!lifetimeOf(_file.header(), now, lifetime)) return;
    std::string key = Cache::key(_url);
    std::unique_ptr<Waiter> waiter;
    Header const& header = _file.header();
    if (header.get("date").data() == nullptr) {
        // The age of a copy counts from its date: a response without one
        // gets the time it was received (RFC 7231 section 7.1.1.2).
        std::string const& data = _file.data();
        size_t end = _file.writable()->headerSize() - 2;
        std::string text;
        text.reserve(data.size() + 40);
        text.append(data, 0, end).append("Date: ").append(HttpDate::format(now)).append("\r\n");
        text.append(data, end, std::string::npos);
        waiter = std::make_unique<Waiter>(_file, std::move(text));
    } else {
        waiter = std::make_unique<Waiter>(_file);
    }
    std::string const& data = waiter->data();
    Waiter* storer = waiter.release(); // it owns itself until the cache is done
    _cache->store(key, data.data(), data.size(), lifetime, storer);
}

void Download::onFailed(char const* message)
{
    end(message, message);
}

void Download::onFailedBecause(char const* message, char const* cause)
{
    end(message, cause);
}

void Download::onExpired(Connection* connection)
{
    std::string const cause = connection->timedOut();
    end("timeout", cause.c_str());
}

void Download::onError(Connection*, char const* message)
{
    end(message, message);
}

void Download::onErrorBecause(Connection*, char const* message, char const* cause)
{
    end(message, cause);
}

void Download::onLost(Connection*)
{
    end("connection lost", "connection lost");
}

void Download::onClosed(Connection*)
{
    end("connection closed", "connection closed");
}

} // namespace Quillmere::Browse
