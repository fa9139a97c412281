#include "responsive/dkimkey.h"

#include "dns/hostname.h"
#include "mime/auth/dkimkey.h"
#include "responsive/fieldtext.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <list>

namespace Quillmere::Responsive {

namespace {

// The text of a value: a string's own bytes, any other value's JSON text.
std::string textOf(JSON::Value const& value)
{
    if (value.isString()) return std::string(value.c_str(), value.size());
    char const* text = value.c_str();
    return text == nullptr ? std::string() : std::string(text);
}

// The signing key made from these texts. Reading and proving an RSA key
// costs tens of milliseconds (the library's consistency test checks its
// primes), and a sender's documents bring the same key with every request:
// the keys proven last on this thread are kept, found again by every text
// they were made from. Keys that fail are not kept. Throws what the key
// throws.
std::shared_ptr<Mime::DkimKey const> proven(std::string const& domain, std::string const& selector,
                                            std::string const& key, char const* algorithm)
{
    struct Entry {
        std::string texts;
        std::shared_ptr<Mime::DkimKey const> key;
    };
    static constexpr size_t capacity = 32;
    // Most recently used first.
    thread_local std::list<Entry> cache;

    std::string texts = domain;
    texts.append(1, '\0').append(selector).append(1, '\0').append(key).append(1, '\0');
    if (algorithm != nullptr) texts.append(1, '+').append(algorithm);
    for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
        if (entry->texts != texts) continue;
        cache.splice(cache.begin(), cache, entry);
        return cache.front().key;
    }
    auto made = std::make_shared<Mime::DkimKey const>(Dns::Hostname(domain.c_str(), false), selector.c_str(),
                                                      key.c_str(), algorithm, false);
    cache.push_front(Entry{std::move(texts), made});
    if (cache.size() > capacity) cache.pop_back();
    return made;
}

} // namespace

DkimKey::DkimKey(JSON::Value const& value)
{
    JSON::Value const domain = value.get("domain");
    JSON::Value const selector = value.get("selector");
    JSON::Value const key = value.get("key");
    if (!domain.isString() || !selector.isString() || !key.isString()) {
        refuse("Wrong DKIM key");
        return;
    }
    // A text with a NUL byte would be cut short where the key reads it.
    if (std::strlen(domain.c_str()) != domain.size() || std::strlen(selector.c_str()) != selector.size() ||
        std::strlen(key.c_str()) != key.size()) {
        refuse("Wrong DKIM key");
        return;
    }
    JSON::Value const algorithm = value.get("algorithm");
    try {
        _key = proven(textOf(domain), textOf(selector), textOf(key),
                      algorithm.isString() ? algorithm.c_str() : nullptr);
    } catch (...) {
        refuse("Wrong DKIM key");
        return;
    }

    JSON::Value const expire = value.get("expire");
    if (expire.isInteger()) {
        _expire = expire.numeric();
    } else if (expire.isDouble()) {
        // Only a whole number of seconds is a time; 1.5 is no expiry.
        double const seconds = static_cast<double>(expire);
        if (std::isfinite(seconds) && seconds == std::trunc(seconds) && std::fabs(seconds) < 9.0e18) {
            _expire = static_cast<int64_t>(seconds);
        } else {
            refuse("Wrong DKIM key: unreadable expiry " + Internal::quoted(textOf(expire)));
            return;
        }
    } else if (!expire.isNull()) {
        std::string const text = textOf(expire);
        auto const time = expiry(text);
        if (!time) {
            refuse("Wrong DKIM key: unreadable expiry " + Internal::quoted(text));
            return;
        }
        _expire = *time;
    }

    int64_t const priority = value.get("priority").numeric();
    _priority = static_cast<int>(priority < INT_MIN ? INT_MIN : priority > INT_MAX ? INT_MAX : priority);

    JSON::Value const headers = value.get("headers");
    if (headers.isArray()) {
        size_t const size = headers.size();
        _headers.reserve(size);
        for (size_t index = 0; index < size; ++index) {
            JSON::Value const name = headers.element(index);
            if (name.isNull()) continue;
            std::string text = textOf(name);
            if (!Internal::validFieldName(text)) {
                refuse("Wrong DKIM key: invalid header name " + Internal::quoted(text));
                return;
            }
            _headers.push_back(std::move(text));
        }
    }
}

DkimKey::~DkimKey() = default;

void DkimKey::refuse(std::string problem)
{
    _key.reset();
    _problem = std::move(problem);
}

std::vector<char const*> DkimKey::headers() const
{
    std::vector<char const*> result;
    result.reserve(_headers.size());
    for (std::string const& name : _headers) result.push_back(name.c_str());
    return result;
}

std::optional<int64_t> DkimKey::expiry(std::string const& text)
{
    static char const* const formats[] = {
        "%Y-%m-%d %H:%M:%S",
        "%a, %d %b %Y %H:%M:%S GMT",
        "%A, %d-%b-%y %H:%M:%S GMT",
        "%a %b %e %H:%M:%S %Y",
    };
    // strptime reads up to a NUL: a text with one in it is none of the forms.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    bool first = true;
    for (char const* format : formats) {
        struct tm broken {};
        char const* rest = strptime(text.c_str(), format, &broken);
        bool const fraction = first && rest != nullptr && rest[0] == '.' && rest[1] != '\0';
        first = false;
        if (rest == nullptr) continue;
        if (fraction) {
            // Digits only: a fraction of a second, which is dropped.
            ++rest;
            while (*rest >= '0' && *rest <= '9') ++rest;
        }
        if (*rest != '\0') continue;
        time_t const seconds = timegm(&broken);
        return static_cast<int64_t>(seconds);
    }
    return std::nullopt;
}

} // namespace Quillmere::Responsive
