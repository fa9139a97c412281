/*
 * Turns a block that only names an address into the blocks found there. Both prepare() and
 * expand() render the address, get a nesting context from admit() and start an ImportGenerator,
 * whose reader calls blocks() once the text has arrived. They differ in how they treat trouble:
 * prepare() throws, while expand() hands the block itself to its callback, so the surrounding
 * expansion can go on. The block never changes; personalize() makes a copy instead.
 */
#include "responsive/blocks/importblock.h"

#include "json/parsed.h"
#include "json/tokenizer.h"
#include "responsive/blocks/column.h"
#include "responsive/blocks/container.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/userinfo.h"
#include "toolbox/budget.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

char const* const unreadable = "Import: Failed to parse the incoming json";

} // namespace

// The presence of "url" decides, not its content: "source" is consulted only when contains() finds
// no "url".
ImportBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _url(version, json.contains("url") ? json.get("url") : json.get("source"))
{
}

ImportBlock::Imported const* ImportBlock::Imported::of(Context const& context)
{
    // Only a column leads further up, to its parent; any other kind of context ends the walk with
    // null. The nearest import context is enough, because its depth already counts the imports
    // around it.
    for (Context const* at = &context; at != nullptr;) {
        if (auto const* imported = dynamic_cast<Imported const*>(at)) return imported;
        auto const* column = dynamic_cast<Column::ReadOnly const*>(at);
        at = column != nullptr ? column->parent().get() : nullptr;
    }
    return nullptr;
}

ImportBlock::ImportBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Element(context, json), _import(std::make_shared<ReadOnly const>(context->version(), json))
{
}

std::shared_ptr<ImportBlock::Imported const> ImportBlock::admit() const
{
    Imported const* outer = Imported::of(context());
    // At the document's own level outer is null and depth is 1. An import among blocks of depth 4
    // gets 5 and is admitted; one among blocks of depth 5 gets 6, which exceeds maximumDepth, and
    // null is returned.
    unsigned const depth = outer != nullptr ? outer->depth() + 1 : 1;
    if (depth > maximumDepth) return nullptr;
    return std::make_shared<Imported const>(settings().context(), depth);
}

std::shared_ptr<Container const> ImportBlock::blocks(char const* data, size_t size,
                                                     std::shared_ptr<Context const> const& context) const
{
    if (data == nullptr) throw std::runtime_error(unreadable);
    // Loaded JSON keeps the bounds of a request's body, each text on its
    // own and all that a request loads together (its budget); both are
    // measured before a byte is parsed.
    JSON::Parsed::Bound const bound = JSON::Parsed::requestBound;
    JSON::Tokenizer::Cost const cost = JSON::Tokenizer::cost(data, size, bound);
    // A text beyond the bound is not charged to the budget. It still goes to the parser, whose
    // error then names the bound that was passed.
    bool const within = cost.values <= bound.values && cost.comparisons <= bound.comparisons;
    // Charged outside the try below, so the budget's exception keeps its own text instead of being
    // replaced by the unreadable one.
    if (within) Toolbox::Budget::charge(Toolbox::Limit::values, cost.values);
    JSON::Value parsed;
    try {
        parsed = JSON::Parsed(data, size, JSON::Parsed::strict, bound).value();
    } catch (std::runtime_error const& error) {
        // Beyond the bound the parser's text names it.
        if (!within) throw std::runtime_error(std::string("Import: ") + error.what());
        throw std::runtime_error(unreadable);
    }
    if (parsed.size() == 0) throw std::runtime_error(unreadable);

    // The parsed value is wrapped as {"type": "container", "blocks": ...}, so Container reads the
    // imported blocks as it would read its own. The cast below relies on Container::personalize()
    // returning a Container.
    JSON::Value container = JSON::Value::newObject();
    container.set("type", JSON::Value("container"));
    container.set("blocks", parsed);
    auto const made = std::make_shared<Container const>(context, container);
    return std::static_pointer_cast<Container const>(made->personalize(this->data()));
}

std::shared_ptr<Generator const> ImportBlock::prepare(Resources* resources, unsigned flags) const
{
    // Rendered before the depth is checked, because both problem texts below quote the address.
    // Without the lenient flag a failing template throws here, before anything is loaded.
    std::string const address = _import->url().process(data(), (flags & OutputFlags::lenient) != 0);
    std::shared_ptr<Context const> const imported = admit();
    if (!imported) throw std::runtime_error("Import: Too many nested imports " + withoutUserInfo(address));
    // The reader keeps self and the imported context alive until the resources answer, which may
    // be after the caller has dropped this block.
    auto self = std::static_pointer_cast<ImportBlock const>(shared_from_this());
    auto generator = std::make_shared<ImportGenerator>(flags, self, false);
    generator->load(resources, address, "Import: Unable to retrieve json " + withoutUserInfo(address),
                    [self, imported](Resource const& resource) {
                        return self->blocks(resource.data(), resource.size(), imported);
                    });
    return generator;
}

void ImportBlock::expand(Resources* resources,
                         std::function<void(std::shared_ptr<Element const>&&)> const& callback) const
{
    auto self = std::static_pointer_cast<ImportBlock const>(shared_from_this());
    Template const& url = _import->url();
    // An address that depends on data the block has not got yet is loaded
    // once the block is personalised; so is one that cannot be rendered.
    bool const known = data() != nullptr || (url.compile(true) && !url.personalized());
    std::string address;
    try {
        if (known) address = url.process(data(), false);
    } catch (std::runtime_error const&) {
        address.clear();
    }
    std::shared_ptr<Context const> const imported = admit();
    // An empty address stands both for one not known yet and for one that failed to render. Too
    // deep an import is no error here either: the block stays, and prepare() reports the nesting
    // if it is called later.
    if (resources == nullptr || address.empty() || !imported) {
        callback(self);
        return;
    }
    auto generator = std::make_shared<ImportGenerator>(0, self, true);
    // Installed before load(), since the answer uses whatever callbacks it finds then. The
    // callback is captured by copy because the reference may be gone when the answer comes;
    // resources is a plain pointer and must outlive the load.
    generator->expect(
        [resources, callback](std::shared_ptr<Container const> const& container) {
            // Imports among the loaded blocks are expanded in turn through the same resources,
            // each checked by admit() against the depth of the context it was read in.
            container->expand(resources, callback);
        },
        // JSON that cannot be loaded or read keeps the block in its place,
        // so the expansion around it still completes.
        [self, callback] { callback(self); });
    generator->load(resources, address, "Import: Unable to retrieve json " + withoutUserInfo(address),
                    [self, imported](Resource const& resource) {
                        return self->blocks(resource.data(), resource.size(), imported);
                    });
}

std::shared_ptr<Element const> ImportBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<ImportBlock>(*this, data);
}

bool ImportBlock::compile(bool lenient) const
{
    // Covers the address template alone; nothing is loaded to compile the imported blocks.
    return _import->url().compile(lenient);
}

} // namespace Quillmere::Responsive
