/*
 * Holds the process-wide set of service addresses and replaces it as a whole. install() checks a
 * candidate, copies it to the heap and only then takes the lock to swap the shared pointer;
 * current() copies that pointer under the same lock. A caller holding an earlier pointer keeps its
 * value alive and unchanged, so it never sees old and new addresses mixed.
 */
#include "responsive/platforms/serviceaddresses.h"

#include "html/url.h"

#include <mutex>
#include <stdexcept>

namespace Quillmere::Responsive {

namespace {

std::mutex lock;

// Callers hold `lock`, because the reference is to the shared pointer itself and not to a copy.
// The defaults are built on the first call.
std::shared_ptr<ServiceAddresses const>& installed()
{
    static std::shared_ptr<ServiceAddresses const> value = std::make_shared<ServiceAddresses const>();
    return value;
}

// The empty test comes first because back() on an empty string is undefined.
bool endsInSlash(std::string const& text)
{
    return !text.empty() && text.back() == '/';
}

// The parsed address; throws the check's text for one that does not parse.
Html::Url parsed(char const* field, std::string const& address)
{
    try {
        return Html::Url(address);
    } catch (std::runtime_error const& error) {
        throw std::runtime_error(std::string("Service addresses: ") + field + " is no web address (" + error.what() +
                                 "): " + address);
    }
}

void fail(char const* field, char const* what, std::string const& address)
{
    throw std::runtime_error(std::string("Service addresses: ") + field + " " + what + ": " + address);
}

// The slash is required because names are appended directly: a prefix ending in "com" followed by
// "name" would read "comname".
void directory(char const* field, std::string const& address)
{
    parsed(field, address);
    if (!endsInSlash(address)) fail(field, "must end in \"/\"", address);
}

// The share() methods add their own query parameters to this page, so it must come without any.
void page(char const* field, std::string const& address)
{
    parsed(field, address);
    if (address.find_first_of("?#") != std::string::npos) fail(field, "must have no query or fragment", address);
}

} // namespace

ServiceAddresses::ServiceAddresses()
    : icons("https://icons.invalid/"),
      twitter{"https://twitter.com/intent/tweet", "https://twitter.com/"},
      facebook{"https://www.facebook.com/dialog/feed", "https://www.facebook.com/"},
      linkedin{"https://www.linkedin.com/shareArticle", "https://www.linkedin.com/in/"},
      googleplus{"https://plus.google.com/share", "https://plus.google.com/"},
      facebookApp("0"),
      facebookRedirect("https://www.facebook.com/"),
      thumbnails("https://thumbnails.invalid/")
{
}

void ServiceAddresses::check() const
{
    directory("icons", icons);
    for (auto const& [name, service] : {std::pair<char const*, Service const*>{"twitter", &twitter},
                                        {"facebook", &facebook},
                                        {"linkedin", &linkedin},
                                        {"googleplus", &googleplus}}) {
        page((std::string(name) + " share page").c_str(), service->share);
        directory((std::string(name) + " profile prefix").c_str(), service->profile);
    }
    // The empty test is needed as well: find_first_not_of() finds nothing in "" just as in "123".
    if (facebookApp.empty() || facebookApp.find_first_not_of("0123456789") != std::string::npos)
        fail("facebook application id", "must be decimal digits", facebookApp);
    parsed("facebook redirect", facebookRedirect);
    // Thumbnails are fetched by the service itself: never in clear.
    if (parsed("thumbnails", thumbnails).protocol != "https")
        fail("thumbnails", "must be an https address", thumbnails);
    // A suffix test is enough here, as the address was already parsed for the protocol test.
    if (!endsInSlash(thumbnails)) fail("thumbnails", "must end in \"/\"", thumbnails);
}

std::shared_ptr<ServiceAddresses const> ServiceAddresses::current()
{
    std::lock_guard<std::mutex> guard(lock);
    return installed();
}

void ServiceAddresses::install(ServiceAddresses const& addresses)
{
    // Checked before the lock is taken, so a throw leaves the value in force untouched and readers
    // do not wait for the parsing.
    addresses.check();
    auto value = std::make_shared<ServiceAddresses const>(addresses);
    std::lock_guard<std::mutex> guard(lock);
    installed() = std::move(value);
}

} // namespace Quillmere::Responsive
