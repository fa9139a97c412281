// DocumentImplementation's conversions: the document as JSON, and its HTML
// text, composed message and MIME text through a Result, each loading
// through the caller's resources or, blocking, through a private loop.

#include "responsive/documentimplementation.h"

#include "html/document.h"
#include "mail/message.h"
#include "mime/object.h"
#include "responsive/defaultresources.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/rawhtml.h"
#include "responsive/result.h"
#include "responsive/tracking.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

// Starts a conversion with the resources of a blocking conversion, then runs
// their private loop until no download is outstanding. The resources go
// before this returns: going, they cancel what the loop could not finish,
// which ends a conversion that had not ended yet.
void drive(Restrictions const& restrictions, std::function<void(Resources*)> const& start)
{
    DefaultResources resources(restrictions);
    start(&resources);
    resources.run();
}

// The value a blocking conversion hands out, once its problems are checked.
template <typename Value>
Value checked(std::optional<Value>&& value, std::list<std::string> const& problems, unsigned flags)
{
    // A conversion that never called back has nothing to hand out; an empty
    // result would pass for a document without content.
    if (!value) throw std::runtime_error("Conversion did not complete");
    if (!problems.empty() && (flags & OutputFlags::lenient) == 0) throw std::runtime_error(problems.front());
    return std::move(*value);
}

} // namespace

JSON::Value DocumentImplementation::json() const
{
    JSON::Value result = _settings->json(_data.get()).clone(true);
    JSON::Value const& tracking = _tracking->json();
    if (!tracking.isNull() && tracking.size() != 0) result.set("tracking", tracking.clone(true));
    if (responsive()) {
        // A lookup shares the member: setting on it edits the result.
        JSON::Value content = result.get("content");
        content.set("blocks", _elements.json().clone(true));
    } else if (_rawHtml) {
        std::string const html = _rawHtml->html();
        if (!html.empty()) result.set("content", JSON::Value(html));
    }
    return result;
}

void DocumentImplementation::html(Resources* resources, TextCallback const& callback, unsigned flags)
{
    Result(shared_from_this(), resources, flags, _data)
        .html([callback, flags](Html::Dom::Document&& html, std::list<std::string> const& problems) {
            std::string text;
            std::optional<std::list<std::string>> failed;
            try {
                text = html.html((flags & OutputFlags::readable) != 0);
            } catch (std::runtime_error const& error) {
                failed.emplace(problems).emplace_back(error.what());
            }
            callback(std::move(text), failed ? *failed : problems);
        });
}

void DocumentImplementation::mime(Resources* resources, MessageCallback const& callback, unsigned flags)
{
    Result(shared_from_this(), resources, flags & ~OutputFlags::webVersion, _data).mime(callback);
}

void DocumentImplementation::mimeString(Resources* resources, TextCallback const& callback, unsigned flags)
{
    Result(shared_from_this(), resources, flags & ~OutputFlags::webVersion, _data).mimeString(callback);
}

std::string DocumentImplementation::html(Restrictions const& restrictions, unsigned flags)
{
    std::optional<std::string> text;
    std::list<std::string> problems;
    drive(restrictions, [&](Resources* resources) {
        html(
            resources,
            [&](std::string&& result, std::list<std::string> const& found) {
                text = std::move(result);
                problems = found;
            },
            flags);
    });
    return checked(std::move(text), problems, flags);
}

std::shared_ptr<Mail::Message> DocumentImplementation::mime(Restrictions const& restrictions, unsigned flags)
{
    std::optional<std::shared_ptr<Mail::Message>> message;
    std::list<std::string> problems;
    drive(restrictions, [&](Resources* resources) {
        mime(
            resources,
            [&](std::shared_ptr<Mail::Message> const& result, std::list<std::string> const& found) {
                message = result;
                problems = found;
            },
            flags);
    });
    return checked(std::move(message), problems, flags);
}

std::string DocumentImplementation::mimeString(Restrictions const& restrictions, unsigned flags)
{
    // A key that cannot sign is never forced away: the text would go out
    // unsigned while the document asks for a signature.
    return mime(restrictions, flags)->written();
}

std::shared_ptr<DocumentImplementation> DocumentImplementation::expand(Restrictions const& restrictions)
{
    std::optional<std::shared_ptr<DocumentImplementation>> expanded;
    drive(restrictions, [&](Resources* resources) {
        expand(resources, [&](std::shared_ptr<DocumentImplementation>&& result) { expanded = std::move(result); });
    });
    return checked(std::move(expanded), {}, 0);
}

} // namespace Quillmere::Responsive
