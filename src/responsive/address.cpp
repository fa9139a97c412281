/*
 * Renders the name and address templates of one envelope address and turns them into header text
 * or a JSON object. The constructor splits the JSON value into the two templates; the mailbox
 * overloads render both and pass the texts to write(), which parses and encodes them through
 * Mime::Mailbox. One overload collects failures as problem texts and the other throws them, while
 * json() skips the mail grammar altogether.
 */
#include "responsive/address.h"

#include "filter/memory.h"
#include "json/value.h"
#include "mime/capabilities.h"
#include "mime/mailbox.h"
#include "responsive/fieldtext.h"
#include "responsive/nonempty.h"

#include <stdexcept>

namespace Quillmere::Responsive {

namespace {

JSON::Value nameOf(JSON::Value const& value)
{
    return value.isObject() ? value.get("name") : JSON::Value();
}

// A string is passed on whole, and nameOf gives null for it, so the empty name later makes write()
// parse the text as a mailbox.
JSON::Value addressOf(JSON::Value const& value)
{
    if (value.isString()) return value;
    return value.isObject() ? value.get("address") : JSON::Value();
}

// The mailbox in header form. Throws what the grammar and the writer throw.
std::string write(std::string const& name, std::string const& address)
{
    // Without a name the text may be a whole mailbox, "Name <address>".
    Mime::Mailbox const mailbox = name.empty()
                                      ? Mime::Mailbox(address.data(), address.size(), true)
                                      : Mime::Mailbox(name.data(), name.size(), address.data(), address.size());
    Filter::Memory sink;
    mailbox.encode(Mime::Capabilities::standard(), &sink, true);
    std::string result = sink.str();
    // The writer folds nothing here, but this text becomes a field value.
    if (!Internal::validFieldValue(result)) throw std::runtime_error("line break in the written address");
    return result;
}

} // namespace

Address::Address(Version const& version, JSON::Value const& value, std::string field)
    : _name(version, nameOf(value)), _address(version, addressOf(value)), _field(std::move(field))
{
}

Address::~Address() = default;

std::string Address::mailbox(Karvolin::Data const* data, bool tolerate, std::vector<std::string>& problems) const
{
    std::string const what = _field.empty() ? "Address: Unable to write the address" :
                                              "Address: Unable to write the " + _field + " address";
    std::string name, address;
    // Both texts render in one try, so a failing name leaves the address unrendered and the call
    // reports a single problem.
    try {
        name = _name.process(data, tolerate);
        address = _address.process(data, tolerate);
    } catch (std::exception const& error) {
        problems.push_back(what + ": " + error.what());
        return std::string();
    }
    // Only two empty texts end quietly here; a name with an empty address goes on to write() and
    // its checks.
    if (name.empty() && address.empty()) return std::string();
    try {
        return write(name, address);
    } catch (std::exception const& error) {
        // Shows the rendered texts rather than the template sources, so the problem names the
        // value that was refused for this recipient.
        std::string const shown = name.empty() ? address : name + " <" + address + ">";
        problems.push_back(what + " " + Internal::quoted(shown) + ": " + error.what());
        return std::string();
    }
}

std::string Address::mailbox(Karvolin::Data const* data, bool tolerate) const
{
    std::vector<std::string> problems;
    std::string result = mailbox(data, tolerate, problems);
    // The collecting overload appends at most one problem per call, so front() loses nothing.
    if (!problems.empty()) throw std::runtime_error(problems.front());
    return result;
}

JSON::Value Address::json(Karvolin::Data const* data, bool tolerate) const
{
    NonEmpty result(JSON::Value::newObject());
    result.set("name", _name.process(data, tolerate));
    result.set("address", _address.process(data, tolerate));
    return result;
}

} // namespace Quillmere::Responsive
