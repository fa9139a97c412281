/*
 * Writes a metrics page in the Prometheus text format as the response on a connection. The
 * constructor sends the head, each call then adds lines through line, and the destructor flushes
 * and closes, so the object's lifetime spans the response. counter and gauge go through sample,
 * which puts the help and type lines before the value. The connection may vanish meanwhile, so
 * line and the destructor ask the monitor before they touch it.
 */
#include "httpd/prometheus.h"

#include "httpd/connection.h"

#include <cstdio>

namespace Quillmere::Httpd {

namespace {

// An unsigned 64-bit value has at most 20 digits, so with its NUL it fits the 24 bytes and length
// is never a truncated count.
std::string number(unsigned long value)
{
    char text[24];
    int length = std::snprintf(text, sizeof(text), "%lu", value);
    return std::string(text, static_cast<size_t>(length));
}

// The format's escapes of a help text: a backslash and a line end.
std::string escaped(char const* text)
{
    std::string result;
    for (char const* at = text; *at != '\0'; ++at) {
        if (*at == '\\') result += "\\\\";
        else if (*at == '\n') result += "\\n";
        else result += *at;
    }
    return result;
}

} // namespace

Prometheus::Prometheus(Connection* connection, Features const& features, char const* prefix)
    : _connection(connection), _monitor(connection), _features(features), _prefix(prefix)
{
    // The status must go out before the header lines, and the blank line that ends them before any
    // sample. sizeof counts the literal's NUL, hence the - 1.
    _connection->result(_features, 200);
    static constexpr char lines[] = "cache-control: no-cache\r\ncontent-type: text/plain\r\n\r\n";
    _connection->buffer(lines, sizeof(lines) - 1);
    _connection->flush();
}

Prometheus::~Prometheus()
{
    // A connection deletes itself when it ends, so without this check the pointer could dangle
    // here.
    if (!_monitor.valid()) return;
    _connection->flush();
    _connection->close();
}

void Prometheus::line(std::initializer_list<std::string_view> pieces)
{
    // Lines are gathered in the connection's output buffer and leave in few
    // writes; the bytes are the same as piece by piece.
    if (!_monitor.valid()) return;
    for (std::string_view piece : pieces) _connection->buffer(piece.data(), piece.size());
}

Prometheus& Prometheus::help(char const* name, char const* text)
{
    // The pieces are only views; the string that escaped returns lives until this call ends, which
    // is long enough because line passes the bytes on before returning.
    line({"# HELP ", _prefix, name, " ", escaped(text), "\n"});
    return *this;
}

Prometheus& Prometheus::type(char const* name, char const* type)
{
    line({"# TYPE ", _prefix, name, " ", type, "\n"});
    return *this;
}

Prometheus& Prometheus::value(char const* name, char const* value)
{
    line({_prefix, name, " ", value, "\n"});
    return *this;
}

Prometheus& Prometheus::value(char const* name, Params const& params, char const* value)
{
    line({_prefix, name, params.text(), " ", value, "\n"});
    return *this;
}

Prometheus& Prometheus::sample(char const* kind, char const* name, unsigned long value, char const* help)
{
    // this-> is needed because the parameter help hides the method of that name.
    if (help != nullptr) this->help(name, help);
    type(name, kind);
    return this->value(name, number(value).c_str());
}

Prometheus& Prometheus::sample(char const* kind, char const* name, Params const& params, unsigned long value,
                               char const* help)
{
    // Samples of one name that differ in their params share one announcement: two calls for
    // "requests" write its type line once and then two value lines. The help text of a later call
    // is therefore ignored.
    if (once(name)) {
        if (help != nullptr) this->help(name, help);
        type(name, kind);
    }
    return this->value(name, params, number(value).c_str());
}

Prometheus& Prometheus::counter(char const* name, unsigned long value)
{
    return sample("counter", name, value, nullptr);
}

Prometheus& Prometheus::counter(char const* name, unsigned long value, char const* help)
{
    return sample("counter", name, value, help);
}

Prometheus& Prometheus::gauge(char const* name, unsigned long value)
{
    return sample("gauge", name, value, nullptr);
}

Prometheus& Prometheus::gauge(char const* name, unsigned long value, char const* help)
{
    return sample("gauge", name, value, help);
}

Prometheus& Prometheus::counter(char const* name, Params const& params, unsigned long value)
{
    return sample("counter", name, params, value, nullptr);
}

Prometheus& Prometheus::counter(char const* name, Params const& params, unsigned long value, char const* help)
{
    return sample("counter", name, params, value, help);
}

Prometheus& Prometheus::gauge(char const* name, Params const& params, unsigned long value)
{
    return sample("gauge", name, params, value, nullptr);
}

Prometheus& Prometheus::gauge(char const* name, Params const& params, unsigned long value, char const* help)
{
    return sample("gauge", name, params, value, help);
}

bool Prometheus::once(char const* name)
{
    // emplace reports true in second only when the name was not there yet, so asking also marks
    // the name as announced.
    return _announced.emplace(name).second;
}

} // namespace Quillmere::Httpd
