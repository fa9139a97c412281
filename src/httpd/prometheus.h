#pragma once

#include "event/watchable.h"
#include "httpd/features.h"

#include <set>
#include <string>

// Prometheus writes one response in the Prometheus text exposition format
// onto a connection: the response head when it is made, one line per call
// (every metric name behind a prefix fixed for the writer), and the end of
// the response, by closing the connection, when it is destroyed. The head
// has no content length: the body ends with the connection.
//
// Ownership: the writer does not own the connection; it keeps a monitor on
// it, so a connection that went away meanwhile (its server destroyed) is
// simply not written to. The prefix is not copied and must outlive the
// writer. A writer may be kept (in a shared pointer) until an asynchronous
// value has arrived; the connection waits for it.
//
// Thread safety: the loop thread of the connection only. Not copyable.

namespace Quillmere::Httpd {

class Connection;

class Prometheus {
public:
    // The label part of a sample line, written unchanged between the
    // metric's name and the blank before its value ("{queue=\"in\"}").
    // Intentionally copyable.
    class Params {
    public:
        explicit Params(std::string text) : _text(std::move(text)) {}
        virtual ~Params() = default;
        std::string const& text() const { return _text; }

    private:
        std::string _text;
    };

    // Writes the head: status 200, the fixed header lines,
    // "cache-control: no-cache" and "content-type: text/plain".
    Prometheus(Connection* connection, Features const& features, char const* prefix);
    Prometheus(Prometheus const&) = delete;
    Prometheus& operator=(Prometheus const&) = delete;

    // Ends the response: closes the connection.
    virtual ~Prometheus();

    // "# HELP <prefix><name> <text>"; line ends and backslashes of the text
    // are escaped as the format requires.
    Prometheus& help(char const* name, char const* text);

    // "# TYPE <prefix><name> <type>"
    Prometheus& type(char const* name, char const* type);

    // "<prefix><name> <value>"
    Prometheus& value(char const* name, char const* value);

    // "<prefix><name><params> <value>"
    Prometheus& value(char const* name, Params const& params, char const* value);

    // TYPE (after HELP, when given) and the value, every call.
    Prometheus& counter(char const* name, unsigned long value);
    Prometheus& counter(char const* name, unsigned long value, char const* help);
    Prometheus& gauge(char const* name, unsigned long value);
    Prometheus& gauge(char const* name, unsigned long value, char const* help);

    // Labelled: HELP (when given) and TYPE only the first time the name is
    // used with this writer, then the value.
    Prometheus& counter(char const* name, Params const& params, unsigned long value);
    Prometheus& counter(char const* name, Params const& params, unsigned long value, char const* help);
    Prometheus& gauge(char const* name, Params const& params, unsigned long value);
    Prometheus& gauge(char const* name, Params const& params, unsigned long value, char const* help);

    // Notes the name as announced; true when it was not before.
    bool once(char const* name);

private:
    // Writes the pieces of one line, if the connection is still there.
    void line(std::initializer_list<std::string_view> pieces);

    // An unlabelled sample of a kind, with or without help.
    Prometheus& sample(char const* kind, char const* name, unsigned long value, char const* help);
    Prometheus& sample(char const* kind, char const* name, Params const& params, unsigned long value,
                       char const* help);

    Connection* _connection;
    Event::Monitor _monitor;
    Features _features;
    char const* _prefix;
    std::set<std::string> _announced;
};

} // namespace Quillmere::Httpd
