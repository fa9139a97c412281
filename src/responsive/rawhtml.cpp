/*
 * Parses HTML into a document wrapper with a parser picked by version, and rewrites images and
 * links on clones of it. Failures inside the static parse functions become an empty pointer, which
 * the constructor taking text turns into an exception. A modification clones the document, runs a
 * static step over the clone, and wraps the clone in a new object only when that step reports a
 * write.
 */
#include "responsive/rawhtml.h"

#include "html/document.h"
#include "html/nesting.h"
#include "responsive/domdocumentwrapper.h"
#include "responsive/domimage.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/linkmodifier.h"
#include "responsive/myhtmldocumentwrapper.h"
#include "responsive/myhtmlfragmentwrapper.h"
#include "responsive/nodewrapper.h"
#include "responsive/wrappedlinkmodifier.h"
#include "toolbox/budget.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

// The member order in the class matters: wrap() reads _version while _document is being
// initialised, so _version has to be declared first.
RawHtml::RawHtml(Version const& version, std::string const& html) : _version(version), _document(wrap(html))
{
    if (!_document) throw std::runtime_error("invalid html");
}

RawHtml::RawHtml(Version const& version, std::shared_ptr<HyperText::DocumentWrapper> document)
    : _version(version), _document(std::move(document))
{
}

std::shared_ptr<HyperText::DocumentWrapper> RawHtml::wrap(std::string const& text) const
{
    return wrap(_version, text);
}

std::shared_ptr<HyperText::DocumentWrapper> RawHtml::wrap(Version const& version, std::string const& text,
                                                          std::string* refused)
{
    // Stays outside the try block because tree() catches its own failures and fills `refused`
    // itself.
    if (version < Version::firstGumbo) return tree(text, refused);
    try {
        // The editor scans the text before it builds a tree: building one is
        // what costs.
        if (version == Version::firstGumbo) return std::make_shared<HyperText::MyHtmlFragmentWrapper>(text);
        return std::make_shared<HyperText::MyHtmlDocumentWrapper>(text);
    } catch (...) {
        // Whatever the editor reports, the text simply does not parse.
        if (refused != nullptr) *refused = refusal(std::current_exception());
        return nullptr;
    }
}

std::shared_ptr<HyperText::DocumentWrapper> RawHtml::tree(std::string const& text, std::string* refused)
{
    try {
        // Judged on the trees libxml2 builds of it: no other parser reads it.
        Html::Dom::Document document(text.data(), text.size(), "utf-8", false);
        if (document.doc() == nullptr) return nullptr;
        return std::make_shared<HyperText::DomDocumentWrapper>(std::move(document));
    } catch (...) {
        if (refused != nullptr) *refused = refusal(std::current_exception());
        return nullptr;
    }
}

std::string RawHtml::refusal(std::exception_ptr failure)
{
    try {
        // Rethrowing a null exception_ptr is undefined, so a null one skips to the empty text at
        // the end.
        if (failure) std::rethrow_exception(failure);
    } catch (Html::Nesting::Refused const& refused) {
        return std::string("HTML: ") + refused.what();
    } catch (Toolbox::Budget::Exceeded const& exceeded) {
        return exceeded.what();
    } catch (...) {
    }
    return {};
}

std::shared_ptr<RawHtml> RawHtml::modify(Modifier& modifier) const
{
    std::shared_ptr<RawHtml> result;
    // The reference casts throw std::bad_cast when a modifier claims a kind that its class does
    // not derive from.
    if (modifier.isImageModifier()) result = modifyImage(dynamic_cast<ImageModifier&>(modifier));
    if (modifier.isLinkModifier()) {
        RawHtml const& current = result ? *result : *this;
        // A modifier of both kinds that writes an image but no link gets an empty `linked`, and
        // the image half's result is returned below.
        if (auto linked = current.modifyLink(dynamic_cast<LinkModifier&>(modifier))) return linked;
    }
    return result;
}

std::shared_ptr<RawHtml> RawHtml::modifyImage(ImageModifier& modifier) const
{
    // Cloned before knowing whether anything changes, because the step writes straight into the
    // document it walks.
    std::shared_ptr<HyperText::DocumentWrapper> copy = _document->clone();
    if (!images(*copy, modifier)) return nullptr;
    return std::make_shared<RawHtml>(_version, std::move(copy));
}

std::shared_ptr<RawHtml> RawHtml::modifyLink(LinkModifier& modifier) const
{
    std::shared_ptr<HyperText::DocumentWrapper> copy = _document->clone();
    Version const version = _version;
    if (links(*copy, modifier, [version](std::string const& text) { return wrap(version, text); }) == 0)
        return nullptr;
    return std::make_shared<RawHtml>(_version, std::move(copy));
}

bool RawHtml::images(HyperText::DocumentWrapper& document, ImageModifier& modifier)
{
    bool changed = false;
    document.traverse([&](HyperText::NodeWrapper& node) {
        char const* const name = node.name();
        // Returning true lets the walk go on into the children; the name may be null, so it is
        // tested before strcmp.
        if (name == nullptr || std::strcmp(name, "img") != 0) return true;
        DomImage impl(&node);
        Image image(&impl);
        if (image) modifier.replaceImage(image);
        // Accumulated over the whole walk: one written image is enough, and later untouched ones
        // do not reset it.
        if (impl.modified()) changed = true;
        return false;
    });
    return changed;
}

unsigned RawHtml::links(HyperText::DocumentWrapper& document, LinkModifier& modifier, Wrap const& wrap)
{
    WrappedLinkModifier wrapped(modifier);
    // Both walks use the same `wrapped`, so the number returned covers ordinary links and those
    // inside comments together.
    document.traverse([&wrapped](HyperText::NodeWrapper& node) { return wrapped(node); });
    document.traverse([&](HyperText::NodeWrapper& node) { return wrapped.comment(node, wrap); });
    return wrapped.changed();
}

} // namespace Quillmere::Responsive
