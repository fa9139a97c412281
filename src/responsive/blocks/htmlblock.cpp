/*
 * Shows HTML given in the document or loaded from an address, and lets its pictures and links be
 * rewritten. The content is rendered for the block's data, parsed on first need and kept as a
 * tree; modifications work on a clone and return a new block. prepare() hands the generator this
 * tree or, without content, one parsed from the loaded resource, and requests the pictures when
 * embedding. Their answers collect in the generator, so loading must be over before generate()
 * points the tree at the embedded pictures and copies it into the cell.
 */
#include "responsive/blocks/htmlblock.h"

#include "html/element.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/domimage.h"
#include "responsive/image.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/mime.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "responsive/nonempty.h"
#include "responsive/outputflags.h"
#include "responsive/rawhtml.h"
#include "responsive/resource.h"
#include "responsive/resources.h"
#include "responsive/userinfo.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

// An "img" element: its picture is loaded when it has a "src".
bool loadable(HyperText::NodeWrapper& node)
{
    if (!node.valid()) return false;
    char const* const name = node.name();
    return name != nullptr && std::strcmp(name, "img") == 0;
}

// The document's modifier first, then the block's own rules, on each link.
class Chain : public LinkModifier {
public:
    // Keeps references only, so both modifiers must outlive the chain.
    Chain(LinkModifier& first, LinkSettings const& second) : _first(first), _second(second) {}
    void replaceLink(Link& link) override
    {
        _first.replaceLink(link);
        // The block's rules see the address as the document's left it.
        _second.replaceLink(link);
    }

private:
    LinkModifier& _first;
    LinkSettings const& _second;
};

JSON::Value contentOf(JSON::Value const& json)
{
    // Presence decides, not the value: a "content" member hides "source" whatever it holds.
    return json.contains("content") ? json.get("content") : json.get("source");
}

} // namespace

HtmlBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _rules(version, json.get("rewrite").get("links")),
      _font(version, json.get("font")),
      _url(version, json.get("url")),
      _hasContent(json.contains("content") || json.contains("source"))
{
}

void HtmlBlock::HtmlGenerator::unparsed() const
{
    HtmlBlock const& block = *_block;
    // Why the parse refused the text, when the scan or the budget did.
    std::string const& refused = _refused.empty() ? block._refused : _refused;
    if (!refused.empty()) throw std::runtime_error(refused);
    bool const lenient = (flags() & OutputFlags::lenient) != 0;
    std::string const text = block.content().process(block.data(), lenient);
    throw std::runtime_error("HTML: Unable to parse HTML content: " + text);
}

void HtmlBlock::HtmlGenerator::generate(Html::Dom::Element& cell) const
{
    HtmlBlock const& block = *_block;
    // Checked before anything is written to the cell.
    if (!_document) unparsed();
    block.html().font().css(cell);
    if (block.context().version() < 15) {
        cell.css("padding-left", "10px");
        cell.css("padding-right", "10px");
    }
    point();
    // copyTo() takes a node with all it contains, so the traversal does not go into its children.
    _document->traverse([&cell](HyperText::NodeWrapper& node) {
        node.copyTo(cell);
        return false;
    });
}

void HtmlBlock::HtmlGenerator::point() const
{
    if (_pointed || _images.empty()) return;
    _pointed = true;
    // The pictures by their position among the "img" elements with a "src".
    std::vector<Fetched const*> arrived;
    for (Fetched const& image : _images) {
        if (image.index >= arrived.size()) arrived.resize(image.index + 1, nullptr);
        arrived[image.index] = &image;
    }
    size_t index = 0;
    _document->traverse([&](HyperText::NodeWrapper& node) {
        if (!loadable(node)) return true;
        // The counting must match fetchImages() exactly: an "img" without "src" takes no number in
        // either, or later pictures would get each other's Content-ID.
        if (node.attribute("src") == nullptr) return false;
        if (index < arrived.size() && arrived[index] != nullptr) node.attribute("src", arrived[index]->id.cid());
        ++index;
        return false;
    });
}

void HtmlBlock::HtmlGenerator::prepare(MIME& mime) const
{
    for (Fetched const& image : _images) {
        // Caught for each picture on its own, so one that fails does not keep the others out.
        try {
            Resource const& resource = *image.resource;
            mime.embedShared(image.id, resource.name(), resource.data(), resource.size(), resource.type(),
                             image.resource);
        } catch (...) {
            // Nothing can be reported here; the picture stays out of the
            // message, and the HTML points at its Content-ID.
        }
    }
}

void HtmlBlock::HtmlGenerator::fetchImages(Resources* resources)
{
    // Without embedding the tree is left alone here, and a text that could not be parsed is
    // reported by generate() instead.
    if ((flags() & OutputFlags::embed) == 0) return;
    if (!_document) unparsed();
    if (resources == nullptr) return;

    // Held by each callback, so the generator lives until the last answer. This needs a generator
    // owned by a shared_ptr.
    std::shared_ptr<HtmlGenerator> const self = shared_from_this();
    size_t index = 0;
    _document->traverse([&](HyperText::NodeWrapper& node) {
        if (!loadable(node)) return true;
        DomImage impl(&node);
        Image image(&impl);
        char const* const address = image.attribute("src");
        if (address == nullptr) return false;
        std::string src(address);
        // The same address always gives the same Content-ID.
        Mime::ContentID id = Mime::ContentID::of(src);
        // Numbered when requested, not when it arrives: _images fills in the order of the answers,
        // and point() finds the element by this number.
        size_t const position = index++;
        resources->image(image, [self, position, id = std::move(id), src = std::move(src)](
                                    std::shared_ptr<Resource const> const& resource) {
            if (!resource) throw std::runtime_error("HTML: Unable to retrieve image " + withoutUserInfo(src));
            self->_images.push_back(Fetched{position, id, resource});
        });
        return false;
    });
}

HtmlBlock::HtmlBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Block(context, json),
      _html(std::make_shared<ReadOnly const>(context->version(), json)),
      _content(context->version(), contentOf(json))
{
}

HtmlBlock::HtmlBlock(HtmlBlock const& other, Karvolin::Data const* data,
                     std::shared_ptr<HyperText::DocumentWrapper> document)
    : Block(other, data), _html(other._html), _document(std::move(document)), _content(other._content)
{
}

std::shared_ptr<HyperText::DocumentWrapper> HtmlBlock::wrap(std::string const& text) const
{
    return wrap(text, nullptr);
}

std::shared_ptr<HyperText::DocumentWrapper> HtmlBlock::wrap(std::string const& text, std::string* refused) const
{
    // Older documents keep the older parser, which reports its refusal through the same pointer.
    if (context().version() < Version::firstGumbo) return RawHtml::tree(text, refused);
    try {
        // The editor scans the text before it builds a tree: building one is
        // what costs.
        return std::make_shared<HyperText::MyHtmlFragmentWrapper>(text);
    } catch (...) {
        // A failed parse becomes a null tree, with the reason passed on when the caller asked for
        // it; the reason is empty for failures that are no refusal.
        if (refused != nullptr) *refused = RawHtml::refusal(std::current_exception());
        return nullptr;
    }
}

std::shared_ptr<HyperText::DocumentWrapper> HtmlBlock::document() const
{
    // Parsed once and then shared by all methods. A parse that fails leaves null, so the next call
    // tries again.
    if (!_document) _document = wrap(_content.process(data(), true), &_refused);
    return _document;
}

JSON::Value HtmlBlock::json() const
{
    NonEmpty result(Element::json().clone(true));
    // Once an address is set the content is neither parsed nor written.
    if (result.set("url", _html->url().process(data(), true))) return result;
    if (auto const parsed = document()) result.set("content", parsed->html());
    return result;
}

std::shared_ptr<Element const> HtmlBlock::modifyImage(ImageModifier& modifier) const
{
    std::shared_ptr<HyperText::DocumentWrapper> const parsed = document();
    if (!parsed) return nullptr;
    // The modifier writes into the tree, so it gets a clone; this block's own tree may already be
    // shared with generators.
    std::shared_ptr<HyperText::DocumentWrapper> copy = parsed->clone();
    if (!RawHtml::images(*copy, modifier)) return nullptr;
    return std::make_shared<HtmlBlock>(*this, data(), std::move(copy));
}

std::shared_ptr<Element const> HtmlBlock::modifyLink(LinkModifier& modifier) const
{
    std::shared_ptr<HyperText::DocumentWrapper> const parsed = document();
    if (!parsed) return nullptr;
    std::shared_ptr<HyperText::DocumentWrapper> copy = parsed->clone();
    // Lets the link rewriting parse further pieces of HTML with the parser this document version
    // uses.
    auto const wrapper = [this](std::string const& text) { return wrap(text); };
    Chain chain(modifier, _html->rules());
    // Without rules of its own the block passes the modifier straight through.
    LinkModifier& links = _html->rules().empty() ? modifier : chain;
    if (RawHtml::links(*copy, links, wrapper) == 0) return nullptr;
    return std::make_shared<HtmlBlock>(*this, data(), std::move(copy));
}

std::shared_ptr<Generator const> HtmlBlock::prepare(Resources* resources, unsigned flags) const
{
    bool const lenient = (flags & OutputFlags::lenient) != 0;
    std::shared_ptr<HyperText::DocumentWrapper> parsed = document();
    // Loading the pictures writes their addresses: into a copy, never into
    // the HTML this block (and every later conversion) shares. The copy is
    // parsed from the HTML as edited, which is scanned again when an edit
    // may have changed what it builds.
    if ((flags & OutputFlags::embed) != 0 && _html->hasContent() && parsed) {
        try {
            parsed = parsed->clone();
        } catch (...) {
            std::string refused = RawHtml::refusal(std::current_exception());
            if (refused.empty()) throw;
            throw std::runtime_error(refused);
        }
    }
    auto generator = std::make_shared<HtmlGenerator>(flags, this, std::move(parsed));
    // Rendered even when there is content, so an address that fails to render throws in either
    // case.
    std::string const address = _html->url().process(data(), lenient);

    if (_html->hasContent()) {
        generator->fetchImages(resources);
        return generator;
    }
    // Neither content nor an address: there is nothing to load.
    if (address.empty()) return generator;

    std::string const failure = "HTML: Unable to retrieve content " + withoutUserInfo(address);
    if (resources == nullptr) throw std::runtime_error(failure);
    // The callback holds the generator, so a late answer always has it.
    resources->raw(address.c_str(), [generator, failure, resources](std::shared_ptr<Resource const> const& resource) {
        if (!resource) throw std::runtime_error(failure);
        // The text ends at the first NUL byte, and never past the data.
        char const* const bytes = resource->data();
        std::string const text = bytes != nullptr ? std::string(bytes, strnlen(bytes, resource->size())) : std::string();
        // The loaded text is parsed as it arrived, without going through the template engine.
        // Pictures can be requested only now that there is a tree.
        generator->_document = generator->_block->wrap(text, &generator->_refused);
        generator->fetchImages(resources);
    });
    return generator;
}

std::shared_ptr<Element const> HtmlBlock::personalize(Karvolin::Data const* data) const
{
    // No tree is passed on: the old one was rendered for other data, so the copy parses its
    // content anew when first needed.
    return std::make_shared<HtmlBlock>(*this, data, nullptr);
}

unsigned HtmlBlock::images() const
{
    std::shared_ptr<HyperText::DocumentWrapper> const parsed = document();
    if (!parsed) return 0;
    unsigned count = 0;
    parsed->traverse([&count](HyperText::NodeWrapper& node) {
        char const* const name = node.name();
        if (name != nullptr && std::strcmp(name, "img") == 0) ++count;
        // Goes on into every node, so nested pictures count too. Unlike fetchImages(), this also
        // counts an "img" without "src".
        return true;
    });
    return count;
}

bool HtmlBlock::compile(bool lenient) const
{
    // The address is compiled only when the content compiled.
    return _content.compile(lenient) && _html->url().compile(lenient);
}

void HtmlBlock::problems(std::vector<std::string>& out) const
{
    for (std::string const& problem : _html->rules().problems()) out.push_back("HTML: " + problem);
}

} // namespace Quillmere::Responsive
