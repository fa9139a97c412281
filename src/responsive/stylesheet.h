#pragma once

#include "responsive/version.h"

#include <memory>
#include <string>

// The built-in stylesheets of the generated documents: one entry per range
// of document versions (17 and lower, 18, 19, 20 to 26, 27, 28 and higher),
// each with its whole text and, from the 20-to-26 entry on, a separate text
// of the media queries alone; every text exists readable and compact. Each
// entry also holds its compact style rules parsed once, which the HTML
// creation inlines into the elements' "style" attributes.
//
// The head of a document (headtag.h) embeds one of them: the whole text, or
// only the media queries where the entry has them and the rest is inlined
// into the elements.
//
// instance() is the process's table, over the texts compiled into the
// program (src/responsive/stylesheets), made on first use.
//
// Owns copies of its texts; the entries' copies share the parsed rules.
// Immutable after construction; safe to read, and to inline from, on
// several threads. Not copyable (one table per process).

namespace Quillmere::Html::Dom {
class Document;
class Element;
class Node;
} // namespace Quillmere::Html::Dom

namespace Quillmere::CSS {
template <typename Document, typename Node>
class Stylesheet;
}

namespace Quillmere::Responsive {

class Stylesheet {
public:
    // The stylesheet of one range of document versions.
    class Version {
    public:
        // One text in its two forms.
        class Helper {
        public:
            Helper(std::string readable, std::string compact)
                : _readable(std::move(readable)), _compact(std::move(compact))
            {
            }
            Helper(Helper const&) = default;
            Helper& operator=(Helper const&) = default;
            virtual ~Helper() = default;

            std::string const& readable() const { return _readable; }
            std::string const& compact() const { return _compact; }

            // Appends to `parent` a "style" element holding the readable or
            // the compact text, with "rel" "stylesheet" and "type"
            // "text/css".
            void embed(Html::Dom::Element& parent, bool readable) const;

        private:
            std::string _readable;
            std::string _compact;
        };

        // The parsed rules of an entry.
        using Parsed = CSS::Stylesheet<Html::Dom::Document, Html::Dom::Node>;

        // `mediaQueries` is empty (both texts) where the media queries are
        // part of the whole text; `rules` is the compact text of the style
        // rules without the separate media queries, parsed here (parsing
        // never fails; see css/stylesheet.h).
        Version(Helper whole, Helper mediaQueries, std::string const& rules = std::string());
        Version(Version const&) = default;
        Version& operator=(Version const&) = default;
        virtual ~Version() = default;

        // The media queries followed by the style rules.
        Helper const& whole() const { return _whole; }

        // The media queries alone.
        Helper const& mediaQueries() const { return _mediaQueries; }

        // Appends the style element a document head carries for the output
        // flags: the whole text when the entry has no separate media queries
        // or the flags hold 2 or 16, else the media queries alone; readable
        // with flag 1, compact without.
        void embed(Html::Dom::Element& head, unsigned flags) const;

        // The parsed style rules.
        Parsed const& parsed() const { return *_parsed; }

        // Writes the declarations of the parsed rules into the "style"
        // attribute of every element they select.
        // REQUIRES: no inline-style handle of the document is open (see
        // Html::Dom::Element::css).
        void inlinize(Html::Dom::Document& document) const;

    private:
        Helper _whole;
        Helper _mediaQueries;
        std::shared_ptr<Parsed const> _parsed;
    };

    // The process's table over the built-in texts: made on the first call
    // (safe against concurrent first calls), never changed, destroyed at
    // exit.
    static Stylesheet const& instance();

    // The six entries, from the oldest range to the current one.
    Stylesheet(Version v17, Version v18, Version v19, Version v26, Version v27, Version current);
    Stylesheet(Stylesheet const&) = delete;
    Stylesheet& operator=(Stylesheet const&) = delete;
    virtual ~Stylesheet() = default;

    // The entry of a document version: below 18 the first, 18 and 19 their
    // own, 20 to 26 the fourth, 27 its own, 28 and higher the current one.
    Version const& version(Responsive::Version const& document) const;

private:
    Version _entries[6];
};

} // namespace Quillmere::Responsive
