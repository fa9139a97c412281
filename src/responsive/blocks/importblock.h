#pragma once

#include "responsive/blocks/loadinggenerator.h"
#include "responsive/context.h"
#include "responsive/element.h"
#include "responsive/template.h"

#include <cstddef>
#include <memory>
#include <string>

// The element of type "import": blocks kept elsewhere. While the document
// is prepared, a JSON array of block objects (as in a document's list of
// blocks) is loaded through the conversion's resources and shown in the
// import block's place through a container (container.h). Template syntax
// in the imported blocks is rendered with the recipient's data, as in the
// document's own blocks: the author chose the address.
//
//   "url"      template of the address of the JSON ("source" without "url")
//
// Problems: "Import: Unable to retrieve json " and the address for a load
// that failed; "Import: Failed to parse the incoming json" for a text that
// is no JSON, or JSON that is empty (null, [], {}, ""). A value that is no
// array shows nothing.
//
// A loaded text keeps the bound of a request's body
// (JSON::Parsed::requestBound), measured before it is parsed: beyond it
// the problem is "Import: " and the parser's text that names the bound
// ("JSON text holds more than 1000000 values", "JSON text holds objects of
// too many members: more than 200000000 member comparisons"). Its values
// are charged to the budget of the request (toolbox/budget.h), before it
// is parsed too, so that all the imports of a request together keep the
// budget's bound; the budget's problem ("Request budget: loaded JSON holds
// more than N values") passes to the conversion like the block's own.
//
// Imported blocks may import in turn, but only so deep (maximumDepth); an
// import beyond that is the problem "Import: Too many nested imports " and
// the address, so an address that imports itself ends instead of loading
// for ever.
//
// An element, not a block: the imported blocks carry their own settings;
// the import block's visibility and conditions decide whether they are
// shown at all. Immutable; the settings are shared by all copies.
// Ownership and threads as element.h.

namespace Quillmere::Responsive {

class Container;
class Resource;

class ImportBlock : public Element {
public:
    // Imports inside imported blocks, the top-level import counting 1.
    static constexpr unsigned maximumDepth = 5;

    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The address of the JSON.
        Template const& url() const { return _url; }

    private:
        Template _url;
    };

    // The context of imported blocks: the import block's own (nested,
    // width and version alike), which also knows how deep the blocks are
    // imported.
    class Imported : public Context {
    public:
        // REQUIRES: parent is not null.
        Imported(std::shared_ptr<Context const> parent, unsigned depth) : _parent(std::move(parent)), _depth(depth) {}

        bool nested() const override { return _parent->nested(); }
        int32_t width() const override { return _parent->width(); }
        Version const& version() const override { return _parent->version(); }

        // 1 for blocks of a top-level import, 2 for those of an import
        // among them, and so on.
        unsigned depth() const { return _depth; }

        // The import context that `context` lies in (through columns), or
        // null at the document's own level.
        static Imported const* of(Context const& context);

    private:
        std::shared_ptr<Context const> _parent;
        unsigned _depth;
    };

    // Loads the JSON when made and shows its blocks once they arrived.
    class ImportGenerator : public LoadingGenerator {
    public:
        using LoadingGenerator::LoadingGenerator;
    };

    // REQUIRES: context is not null.
    ImportBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    ImportBlock(ImportBlock const& other, Karvolin::Data const* data) : Element(other, data), _import(other._import) {}

    // "import".
    char const* type() const override { return "import"; }

    // The generator, which starts loading the JSON. Throws the
    // "Personalization: " error of the address without output flag 8, the
    // nesting problem, and the load's problem when there are no resources.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // Hands the container of the imported blocks, itself expanded, to
    // `callback`; the block itself when its address depends on data it has
    // not got yet, or when the JSON cannot be loaded or read.
    void expand(Resources* resources,
                std::function<void(std::shared_ptr<Element const>&&)> const& callback) const override;

    // A copy with the data `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // Compiles the address template.
    bool compile(bool lenient) const override;

    // The container of the blocks of the JSON text (`data` and `size` its
    // bytes) read in `context`, personalised with the block's data. Throws
    // std::runtime_error "Import: Failed to parse the incoming json", the
    // bound's problem, and Toolbox::Budget::Exceeded.
    std::shared_ptr<Container const> blocks(char const* data, size_t size,
                                            std::shared_ptr<Context const> const& context) const;

    // The shared settings.
    ReadOnly const& readOnly() const { return *_import; }

private:
    // The context of the blocks this import brings, or null when it would
    // lie too deep.
    std::shared_ptr<Imported const> admit() const;

    std::shared_ptr<ReadOnly const> _import;
};

} // namespace Quillmere::Responsive
