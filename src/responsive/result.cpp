#include "responsive/result.h"

#include "event/failure.h"
#include "html/document.h"
#include "mime/object.h"
#include "responsive/attachment.h"
#include "responsive/countedresources.h"
#include "responsive/documentimplementation.h"
#include "responsive/element.h"
#include "responsive/embeddeditem.h"
#include "responsive/errors.h"
#include "responsive/generators.h"
#include "responsive/htmlcreator.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quillmere::Responsive {

namespace {

// A request, answered once with the problems of the loading.
using Request = std::function<void(std::list<std::string> const&)>;

// Moves the texts of `found` to the end of `problems`.
void take(Errors& found, std::list<std::string>& problems)
{
    for (std::string& text : found.messages) problems.push_back(std::move(text));
    found.messages.clear();
}

} // namespace

struct Result::Members {
    Members(std::shared_ptr<DocumentImplementation> document, unsigned flags,
            std::shared_ptr<Karvolin::Data const> data)
        : document(std::move(document)), flags(flags), data(std::move(data))
    {
    }

    // Problems do not stop the output, and templates tolerate failures.
    bool force() const { return (flags & OutputFlags::lenient) != 0; }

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

    // The HTML for a request that has `found` so far: empty when there are
    // problems and no force. Problems of the writing are added to `found`;
    // a failure gives an empty document.
    Html::Dom::Document html(std::list<std::string>& found) const
    {
        if (!found.empty() && !force()) return HTMLCreator::emptyDocument();
        try {
            if (!document->responsive()) return HTMLCreator::rawPage(*document, force());
            Html::Dom::Document written = HTMLCreator::emptyDocument();
            bool const complete = HTMLCreator::write(written, *document, flags, blocks.items,
                                                     [&found](std::string const& text) { found.push_back(text); });
            // A block that failed without force: the output is dropped, as
            // for every other problem.
            if (complete) return written;
        } catch (std::runtime_error const& error) {
            found.emplace_back(error.what());
        }
        return HTMLCreator::emptyDocument();
    }

    // Fills `message` from the generators and the document, the HTML being
    // `html`; problems are added to `found`. The items' parts first, then
    // the blocks' (a part that fails is left out and the others still go
    // in), then the document's own filling, under its per-step rule (see
    // MIME::fill).
    void compose(MIME& message, Html::Dom::Document const& html, std::list<std::string>& found) const
    {
        auto const problem = [&found](std::string text) { found.push_back(std::move(text)); };
        items.parts(message, flags, problem);
        blocks.parts(message, flags, problem);
        Errors steps;
        message.fill(*document, flags, steps, &html);
        take(steps, found);
    }

    std::shared_ptr<DocumentImplementation> document;
    unsigned flags;
    Generators blocks;
    Generators items;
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
    // Nothing may leave the constructor once a load has started: the
    // counted resources would wait for a run() that never comes. Every
    // failure is a problem.
    std::list<std::string>& problems = counted->problems();
    auto const problem = [&problems](std::string text) { problems.push_back(std::move(text)); };
    try {
        for (std::string& problem : document->problems()) problems.push_back(std::move(problem));
        // A raw-HTML document has no blocks to lay out, as in the message
        // build.
        if (document->responsive()) {
            members->blocks.items.reserve(document->count());
            for (auto const& element : document->elements()) members->blocks.prepare(*element, counted, flags, problem);
        }
        if ((flags & OutputFlags::webVersion) == 0) {
            for (auto const& attachment : document->attachments().items) {
                members->items.prepare(*attachment, counted, flags, problem);
            }
        }
        for (auto const& item : document->embedded().items) members->items.prepare(*item, counted, flags, problem);
    } catch (...) {
        problems.push_back(Event::currentExceptionText());
    }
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
        std::list<std::string> found = problems;
        Html::Dom::Document html = members->html(found);
        // Outside every handler: a callback that throws is not answered a
        // second time.
        callback(std::move(html), found);
    });
}

void Result::mime(MimeCallback const& callback) const
{
    std::shared_ptr<Members> const members = _members;
    members->ask([members, callback](std::list<std::string> const& problems) {
        std::list<std::string> found = problems;
        Html::Dom::Document const html = members->html(found);
        auto message = std::make_shared<MIME>();
        if (found.empty() || members->force()) members->compose(*message, html, found);
        callback(message, found);
    });
}

void Result::mimeString(TextCallback const& callback) const
{
    mime([callback](std::shared_ptr<Mail::Message> const& message, std::list<std::string> const& problems) {
        std::string text;
        std::optional<std::list<std::string>> failed;
        try {
            // Signed on demand: a key that cannot sign throws its reason.
            text = MIME::mimeText(*message->object());
        } catch (std::runtime_error const& error) {
            failed.emplace(problems).emplace_back(error.what());
        }
        callback(std::move(text), failed ? *failed : problems);
    });
}

} // namespace Quillmere::Responsive
