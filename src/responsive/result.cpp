#include "responsive/result.h"

#include "event/failure.h"
#include "html/document.h"
#include "mime/object.h"
#include "responsive/composition.h"
#include "responsive/countedresources.h"
#include "responsive/errors.h"
#include "responsive/mime.h"

#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmere::Responsive {

namespace {

// A request, answered once with the problems of the loading.
using Request = std::function<void(std::list<std::string> const&)>;

// The problems of a request, as the composition collects them.
Errors errors(std::list<std::string> const& problems)
{
    Errors found;
    found.messages.assign(problems.begin(), problems.end());
    return found;
}

// The problems of a request, as the caller receives them.
std::list<std::string> listed(Errors&& found)
{
    return {std::make_move_iterator(found.messages.begin()), std::make_move_iterator(found.messages.end())};
}

} // namespace

struct Result::Members {
    Members(std::shared_ptr<DocumentImplementation> document, unsigned flags,
            std::shared_ptr<Karvolin::Data const> data)
        : composition(std::move(document), flags), data(std::move(data))
    {
    }

    // Answers `request` at once when the loads are done, else when they
    // are.
    void ask(Request const& request)
    {
        if (ready) request(problems);
        else waiting.push_back(request);
    }

    // The end of the loading: the problems are fixed and the waiting
    // requests answered in order.
    void complete(std::list<std::string>&& found)
    {
        ready = true;
        problems = std::move(found);
        std::vector<Request> const requests = std::move(waiting);
        waiting.clear();
        // One caller's callback that throws must not keep the others from
        // their answers.
        for (Request const& request : requests) Event::guard("conversion callback", [&] { request(problems); });
    }

    Composition composition;
    std::vector<Request> waiting;
    std::list<std::string> problems;
    bool ready = false;
    std::shared_ptr<Karvolin::Data const> data;
};

Result::Result(std::shared_ptr<DocumentImplementation> const& document, Resources* resources, unsigned flags,
               std::shared_ptr<Karvolin::Data const> const& data)
    : _members(std::make_shared<Members>(document, flags, data))
{
    std::shared_ptr<Members> const members = _members;
    auto* counted = new CountedResources(
        resources, [members](std::list<std::string>&& problems) { members->complete(std::move(problems)); });
    std::list<std::string>& problems = counted->problems();
    members->composition.prepare(counted, [&problems](std::string text) { problems.push_back(std::move(text)); });
    counted->run();
}

Result::~Result() = default;

bool Result::ready() const
{
    return _members->ready;
}

void Result::html(HtmlCallback const& callback) const
{
    std::shared_ptr<Members> const members = _members;
    members->ask([members, callback](std::list<std::string> const& problems) {
        Errors found = errors(problems);
        Html::Dom::Document html = members->composition.html(found);
        // Outside every handler: a callback that throws is not answered a
        // second time.
        callback(std::move(html), listed(std::move(found)));
    });
}

void Result::mime(MimeCallback const& callback) const
{
    std::shared_ptr<Members> const members = _members;
    members->ask([members, callback](std::list<std::string> const& problems) {
        Errors found = errors(problems);
        auto message = std::make_shared<MIME>();
        members->composition.compose(*message, found);
        callback(message, listed(std::move(found)));
    });
}

void Result::mimeString(TextCallback const& callback) const
{
    mime([callback](std::shared_ptr<Mail::Message> const& message, std::list<std::string> const& problems) {
        std::string text;
        std::optional<std::list<std::string>> failed;
        try {
            // Signed on demand: a key that cannot sign throws its reason.
            text = message->written();
        } catch (std::runtime_error const& error) {
            failed.emplace(problems).emplace_back(error.what());
        }
        callback(std::move(text), failed ? *failed : problems);
    });
}

} // namespace Quillmere::Responsive
