/*
 * Builds the state behind a document and derives changed copies from it. Reading JSON fills the
 * settings, elements, attachments, embedded items, tracking and link rules; the copying
 * constructors share settings and data by pointer and rebuild what differs. Personalising binds
 * the parts to the data, compiles their templates and applies the link rules, in that order.
 * Documents that are not responsive() take a separate path, in which the content is rendered into
 * raw HTML that modifiers then rewrite. Expansion may finish later and ends in another copy,
 * holding the loaded elements.
 */
#include "responsive/documentimplementation.h"

#include "karvolin/data.h"
#include "responsive/attachment.h"
#include "responsive/element.h"
#include "responsive/embeddeditem.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/rawhtml.h"
#include "responsive/tracking.h"
#include "responsive/trackingimage.h"
#include "xml/library.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

// The element list of a document: "content" when the document has a member
// of that name, of whatever type, else "rows".
JSON::Value body(JSON::Value const& json)
{
    return json.contains("content") ? json.get("content") : json.get("rows");
}

} // namespace

// Members initialise in the order the class declares them, and the elements, attachments and
// others read _settings here, so its declaration has to come before theirs.
DocumentImplementation::DocumentImplementation(JSON::Value const& json)
    : _settings(std::make_shared<ReadOnly const>(json)),
      _elements(_settings, body(json)),
      _attachments(_settings->version(), json.get("attachments")),
      _embedded(_settings->version(), json.get("embedded")),
      _tracking(std::make_shared<Tracking const>(json.get("tracking"))),
      // Rules given as anything but an array give no rules: walking an
      // object's members or a string's characters would make rules out of
      // nothing.
      _rules(_settings->version(), json.get("rewrite").get("links"))
{
    if (!XML::available()) throw std::runtime_error("Missing libxml2");
}

DocumentImplementation::DocumentImplementation(DocumentImplementation const& source, Karvolin::Data const& data)
    : _settings(source._settings),
      _rawHtml(source._rawHtml),
      _data(std::make_shared<Karvolin::Data const>(data)),
      _tracking(source._tracking)
{
    personalize(source);
}

DocumentImplementation::DocumentImplementation(DocumentImplementation const& source, Karvolin::Data&& data)
    : _settings(source._settings),
      _rawHtml(source._rawHtml),
      _data(std::make_shared<Karvolin::Data const>(std::move(data))),
      _tracking(source._tracking)
{
    personalize(source);
}

DocumentImplementation::DocumentImplementation(DocumentImplementation const& source, Modifier& modifier)
    : _settings(source._settings),
      _rawHtml(source._rawHtml),
      _data(source._data),
      _elements(source._elements, modifier),
      _attachments(source._attachments),
      _embedded(source._embedded),
      _tracking(source._tracking),
      _rules(source._rules)
{
    if (responsive()) {
        if (modifier.isImageModifier() && !_tracking->json().get("pixel").isNull()) {
            // The pixel is edited on a copy, so the shared settings stay as
            // they are unless the modifier wrote to it.
            JSON::Value copy = _tracking->json().clone(true);
            TrackingImage pixel(copy);
            Image image(&pixel);
            // The reference cast throws std::bad_cast when isImageModifier() answers true for an
            // object that is no ImageModifier, so the two have to agree.
            dynamic_cast<ImageModifier&>(modifier).replaceImage(image);
            if (pixel.modified()) _tracking = std::make_shared<Tracking const>(copy);
        }
        // Without data, compiling waits until the copy is personalised. With data, a template the
        // modifier broke is raised here instead of at rendering.
        if (_data) compile();
        return;
    }
    prepareRawHtml(modifier);
}

DocumentImplementation::DocumentImplementation(DocumentImplementation const& source, Elements&& elements)
    : _settings(source._settings),
      _rawHtml(source._rawHtml),
      _data(source._data),
      _elements(std::move(elements)),
      _attachments(source._attachments),
      _embedded(source._embedded),
      _tracking(source._tracking),
      _rules(source._rules)
{
}

DocumentImplementation::~DocumentImplementation() = default;

void DocumentImplementation::personalize(DocumentImplementation const& source)
{
    Karvolin::Data const* data = _data.get();
    _elements = Elements(source._elements, data);
    _attachments = Attachments(source._attachments, data);
    _embedded = Embedded(source._embedded, data);
    _rules = LinkSettings(source._rules, data);
    // Compiling comes before the rules are applied, so a rule that does not compile throws from
    // here; prepareRawHtml() would swallow the error.
    compile();
    if (!responsive()) {
        // Called even without rules, because this is also where the content is first rendered with
        // the data.
        prepareRawHtml(_rules);
    } else if (!_rules.empty()) {
        _elements = Elements(_elements, _rules);
    }
}

void DocumentImplementation::prepareRawHtml(Modifier& modifier) noexcept
{
    // A raw-HTML document that cannot be prepared keeps what it holds: the
    // HTML creation renders and parses the content again and reports there.
    try {
        // A text already held may carry earlier rewrites, so a further modifier builds on it
        // rather than on freshly rendered content.
        if (!_rawHtml) {
            std::string const text = _settings->content().process(_data.get(), true);
            _rawHtml = std::make_shared<RawHtml const>(version(), text);
        }
        // The held RawHtml may be shared with the source document, so a change comes as a new
        // object; an empty pointer leaves the held one in place.
        std::shared_ptr<RawHtml const> modified = _rawHtml->modify(modifier);
        if (modified) _rawHtml = std::move(modified);
    } catch (...) {
    }
}

void DocumentImplementation::traverse(std::function<void(Element const&)> const& visit) const
{
    for (auto const& element : _elements) visit(*element);
}

void DocumentImplementation::traverse(std::function<void(Attachment const&)> const& visit) const
{
    for (auto const& attachment : _attachments.items) visit(*attachment);
}

void DocumentImplementation::traverse(std::function<void(EmbeddedItem const&)> const& visit) const
{
    for (auto const& item : _embedded.items) visit(*item);
}

int DocumentImplementation::images() const
{
    unsigned total = 0;
    for (auto const& element : _elements) total += element->images();
    return static_cast<int>(total);
}

// The raw content is not compiled here: prepareRawHtml() renders it with failures tolerated.
void DocumentImplementation::compile() const
{
    ReadOnly const& settings = *_settings;
    settings.subject().compile(false);
    settings.text().compile(false);
    auto const address = [](Address const& address) {
        address.name().compile(false);
        address.address().compile(false);
    };
    address(settings.from());
    for (Addresses const* list : {&settings.to(), &settings.cc(), &settings.bcc()}) {
        for (Address const& each : *list) address(each);
    }
    address(settings.replyTo());
    for (auto const& element : _elements) element->compile(false);
    _attachments.compile(false);
    _embedded.compile(false);
    _rules.compile(false);
}

std::vector<std::string> DocumentImplementation::problems() const
{
    std::vector<std::string> problems = _rules.problems();
    // Prefixed before the elements add theirs, so only the rules' problems get it here: a rule
    // problem "bad" becomes "Document: bad", while element texts stay as the elements wrote them.
    for (std::string& problem : problems) problem = "Document: " + problem;
    for (auto const& element : _elements) element->problems(problems);
    return problems;
}

void DocumentImplementation::expand(Resources* resources, ExpandCallback const& callback)
{
    // The callback holds self, so the source lives until the loads end even if the last handle
    // goes meanwhile; the new copy is made from it only then.
    std::shared_ptr<DocumentImplementation> self = shared_from_this();
    _elements.expand(resources, [self, callback](Elements&& expanded) {
        callback(std::make_shared<DocumentImplementation>(*self, std::move(expanded)));
    });
}

} // namespace Quillmere::Responsive
