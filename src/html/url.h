#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// An absolute http or https address taken apart, with its query variables
// decoded, and written back as text: as a link (str(), its variables as
// edited) or as the resource a load asks for (resource(), its query as
// written).
//
// The pieces are plain fields that callers read and set. Parsing ends the
// user part at the last "@" before the path or query (so the host is the one
// a browser visits), reads a host in brackets (an IPv6 address) with its
// colons, the port only after the closing bracket (a host whose bracket
// never closes has no port and keeps all its text), lower-cases the protocol
// and the host, writes each blank of the path and the query as "%20", keeps
// the query as written and decodes its variables ("+" is a blank, "%" and
// two hex digits the byte); str() encodes the variables again and writes
// every other piece as it is stored.
//
// Thread safety: a value; different objects may be used on different threads.
// Intentionally copyable and movable.

namespace Quillmere::Html {

class Url {
public:
    // One query variable, decoded.
    struct Var {
        std::string name;
        std::string value;
    };

    // The query variables of one address, in the order of adding; a name may
    // occur more than once.
    class Vars {
    public:
        Vars() = default;
        Vars(Vars const& other);
        Vars(Vars&& other) noexcept = default;
        Vars& operator=(Vars const& other);
        Vars& operator=(Vars&& other) noexcept = default;
        virtual ~Vars() = default;

        // Adds one piece of a query string, "name=value" (the value may hold
        // further "="), both URL-decoded. False, with nothing added, when the
        // piece has no "=".
        bool add(char const* text);
        bool add(std::string_view text);

        // Adds one variable; name and value are URL-decoded. True unless
        // adding failed (nothing is added then).
        template <typename Name, typename Value>
        bool add(Name const& name, Value const& value)
        {
            return append(view(name), view(value));
        }

        // Removes every variable called `name`.
        void remove(std::string const& name);

        // The variables in order.
        std::list<Var> const& list() const { return _list; }
        std::list<Var>::const_iterator begin() const { return _list.begin(); }
        std::list<Var>::const_iterator end() const { return _list.end(); }
        size_t size() const { return _list.size(); }
        bool empty() const { return _list.empty(); }

        // The number of variables called `name`.
        size_t count(std::string const& name) const { return _index.count(name); }

        // The value of the first variable called `name`, null when none.
        std::string const* first(std::string const& name) const;

    private:
        static std::string_view view(char const* text) { return text ? std::string_view(text) : std::string_view(); }
        static std::string_view view(std::string_view text) { return text; }
        static std::string_view view(std::string const& text) { return text; }

        // Decodes name and value and appends them; false on any exception.
        bool append(std::string_view name, std::string_view value) noexcept;

        std::list<Var> _list;
        std::multimap<std::string, std::list<Var>::iterator> _index;
    };

    // Parses `size` bytes of `text` (up to a NUL byte among them). Throws
    // std::runtime_error, tested in this order: "Empty url supplied", "No
    // protocol is set", "Unknown protocol" (neither http nor https),
    // "Invalid protocol separator" (no "//" after the ":"), "Invalid port"
    // (a port number outside 1 to 65535). A port that is no number at all
    // counts as absent. Query pieces without "=" are no variables (the
    // query keeps them).
    Url(char const* text, size_t size);

    // The same over a string.
    explicit Url(std::string_view text) : Url(text.data(), text.size()) {}

    virtual ~Url() = default;

    // The address as text: protocol, "://", the user (and ":" and the
    // password when there is one) and "@" when there is a user or a
    // password, the host, ":" and the port when it is not 0, then, when
    // there is a path, a variable or a fragment: "/" and the path, "?" and
    // the URL-encoded variables joined by "&", "#" and the fragment.
    std::string str() const;

    // The address a load asks for: protocol, user part, host and port as
    // str() writes them, then, when there is a path or a query, "/" and the
    // path, "?" and the query as written; never the fragment, which is not
    // sent. The variables are not read: what a link adds to them is no part
    // of the resource.
    std::string resource() const;

    std::string protocol;  // "http" or "https"
    std::string user;      // as written, empty when absent
    std::string password;  // as written, empty when absent
    std::string host;      // lower-cased, without the port (IPv6 in brackets)
    uint16_t port = 0;     // 0 when absent
    std::string path;      // without its leading "/", blanks written "%20"
    Vars vars;             // decoded
    std::optional<std::string> query;  // after the "?" as written, blanks "%20"; none without "?"
    std::string fragment;  // after the first "#", as written

private:
    // Protocol, user part, host and port, as both forms write them.
    std::string origin() const;
};

} // namespace Quillmere::Html
