#include "mime/auth/dkimsignature.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/auth/dkimcopiedheaderfields.h"
#include "mime/auth/dkimquotedcharacter.h"
#include "mime/auth/dkimtagname.h"
#include "mime/auth/dkimtagvalue.h"
#include "mime/comment.h"
#include "mime/empty.h"
#include "mime/header.h"
#include "mime/quotedstring.h"

#include "filter/result.h"
#include "filter/wordwrap.h"
#include "toolbox/ascii.h"

#include <algorithm>
#include <set>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

char const fieldName[] = "DKIM-Signature";

// Where reading goes on after a tag that failed at `from`: the next ";" (or
// the end), stepping over comments and quoted strings whole, so that a ";"
// inside them does not start a tag. One that is not closed runs to the end.
size_t skipTag(char const* text, size_t length, size_t from)
{
    size_t p = from;
    while (p < length && text[p] != ';') {
        size_t taken = 1;
        char const* failure = nullptr;
        if (text[p] == '(') {
            failure = Comment::read(text + p, length - p, taken);
        } else if (text[p] == '"') {
            failure = QuotedString::read(text + p, length - p, taken);
        }
        if (failure != nullptr) return length;
        p += taken;
    }
    return p;
}

// Appends the quoted-printable form of a q= value or of one z= entry (whose
// name and colon stay as they are).
void quote(std::string& out, std::string const& value, bool entry)
{
    size_t start = 0;
    if (entry) {
        size_t const colon = value.find(':');
        start = colon == std::string::npos ? value.size() : colon + 1;
        out.append(value, 0, start);
    }
    DkimQuotedCharacter::write(out, value.data() + start, value.size() - start, "|");
}

// Appends a held value with every line break in it made a fold: one that
// no blank or tab follows gets a blank after it, so that no value can end
// the field and start a line of its own. Folds stay as they were read.
size_t folded(Filter::Result* out, std::string const& value, bool stable)
{
    if (value.find_first_of("\r\n") == std::string::npos) return out->append(value.data(), value.size(), stable);
    std::string text;
    text.reserve(value.size() + 8);
    for (size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        text += c;
        if (c != '\r' && c != '\n') continue;
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') text += value[++i];
        if (i + 1 == value.size() || (value[i + 1] != ' ' && value[i + 1] != '\t')) text += ' ';
    }
    return out->append(text.data(), text.size(), false);
}

} // namespace

DkimSignature::DkimSignature(char const* text, size_t length, bool strict, bool arc)
{
    size_t p = 0;
    while (p < length) {
        p += DkimCharacters::spaces(text + p, length - p);
        size_t const nameAt = p;
        std::string name;
        p += DkimTagName(name, text + p, length - p).consumed();
        // A tag given twice could be read one way by this system and the
        // other way by a receiver: the whole field is refused.
        if (std::find(_order.begin(), _order.end(), name) != _order.end()) {
            throw std::runtime_error("duplicate names");
        }

        size_t failedAt = nameAt;
        auto const recover = [&]() {
            if (_order.empty() && failedAt == length) throw;
            if (strict && failedAt < length) throw std::runtime_error("dkim header is invalid");
            p = skipTag(text, length, failedAt);
        };
        try {
            p += DkimCharacters::spaces(text + p, length - p);
            failedAt = p;
            if (p == length || text[p] != '=') throw std::runtime_error("missing =");
            ++p;
            p += DkimCharacters::spaces(text + p, length - p);
            failedAt = p;
            if (name == "h") {
                DkimHeaderFields fields(text + p, length - p);
                p += fields.consumed();
                _headers = std::move(fields);
                _order.push_back(name);
            } else if (name == "z") {
                std::vector<std::string> entries;
                p += DkimCopiedHeaderFields(entries, text + p, length - p).consumed();
                _copied.insert(_copied.end(), entries.begin(), entries.end());
                _order.push_back(name);
            } else {
                std::string value;
                p += DkimTagValue(name, value, text + p, length - p, strict).consumed();
                _tags.emplace(name, std::move(value));
                _order.push_back(name);
                if (name == "q") _writtenQuery = !strict;
            }
            p += DkimCharacters::spaces(text + p, length - p);
        } catch (std::runtime_error const&) {
            recover();
        } catch (std::out_of_range const&) {
            recover();
        }

        if (p == length) break;
        if (text[p] == ';') {
            ++p;
            continue;
        }
        if (strict) throw std::runtime_error("missing ;");
        break;
    }

    auto const i = _tags.find("i");
    if (!arc && i != _tags.end()) {
        _auid = i->second;
    } else {
        _auid = "@" + domain();
    }
    if (strict && !arc && !DkimSignature::complete()) throw std::runtime_error("header is incomplete");
}

std::string const& DkimSignature::tag(char const* name) const
{
    auto const found = _tags.find(name);
    return found == _tags.end() ? empty_string() : found->second;
}

void DkimSignature::order(char const* name)
{
    if (std::find(_order.begin(), _order.end(), name) == _order.end()) _order.emplace_back(name);
}

void DkimSignature::set(char const* name, std::string value)
{
    if (std::strcmp(name, "q") == 0) _writtenQuery = false;
    _tags[name] = std::move(value);
    order(name);
}

void DkimSignature::version(char const* value)
{
    set("v", value == nullptr ? "" : value);
}

void DkimSignature::canonicalization(char const* value)
{
    set("c", value == nullptr ? "" : value);
}

void DkimSignature::querymethods(char const* value)
{
    set("q", value == nullptr ? "" : value);
}

void DkimSignature::domain(char const* value)
{
    set("d", value == nullptr ? "" : value);
}

void DkimSignature::report(bool value)
{
    if (value) {
        set("r", "y");
        return;
    }
    _tags.erase("r");
    _order.erase(std::remove(_order.begin(), _order.end(), "r"), _order.end());
}

void DkimSignature::headers(char const* text, size_t length, bool oversign)
{
    DkimHeaderFields read(text, length);
    if (oversign) {
        // A verifier takes the instances of a name from the bottom of the
        // header in the order h= names them, so the extra mention, which
        // stands for a field added later, must follow every mention of a
        // real instance: it goes right after the name's last one.
        std::vector<std::string> const& names = read.names();
        std::vector<bool> last(names.size(), false);
        std::set<std::string> seen;
        for (size_t i = names.size(); i-- > 0;) {
            last[i] = seen.insert(Toolbox::Ascii::lowered(names[i])).second;
        }
        DkimHeaderFields doubled;
        for (size_t i = 0; i < names.size(); ++i) {
            doubled.add(names[i]);
            if (last[i]) doubled.add(names[i]);
        }
        read = std::move(doubled);
    }
    _headers = std::move(read);
    order("h");
}

bool DkimSignature::complete() const
{
    for (char const* name : {"v", "a", "b", "bh", "d", "s"}) {
        if (_tags.count(name) == 0) return false;
    }
    return !_headers.empty();
}

Key DkimSignature::key() const
{
    return Key(fieldName, sizeof fieldName - 1);
}

Value const& DkimSignature::original(Header const& header) const
{
    Key const name = key();
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        if (!(line.key() == name)) continue;
        try {
            DkimSignature const candidate(line.value().data(), line.value().size(), true, false);
            if (sameTags(candidate)) return line.value();
        } catch (std::runtime_error const&) {
            // A field that does not read is not this signature's.
        } catch (std::out_of_range const&) {
        }
    }
    return empty_value();
}

size_t DkimSignature::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    size_t total = 0;
    bool first = true;
    for (std::string const& name : _order) {
        if (!first) total += out->append("; ", 2, true);
        first = false;
        total += out->append(name.data(), name.size(), stable);
        total += out->append("=", 1, true);
        if (name == "h") {
            total += _headers.encode(caps, out, stable);
        } else if (name == "z") {
            std::string text;
            for (std::string const& entry : _copied) {
                if (&entry != &_copied.front()) text += '|';
                quote(text, entry, true);
            }
            total += out->append(text.data(), text.size(), false);
        } else if (name == "q" && !_writtenQuery) {
            std::string text;
            quote(text, querymethods(), false);
            total += out->append(text.data(), text.size(), false);
        } else {
            total += folded(out, tag(name.c_str()), stable);
        }
    }
    return total;
}

size_t DkimSignature::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t const total = encode(caps, static_cast<Filter::Result*>(&wrap), stable);
    return total + wrap.flush();
}

size_t DkimSignature::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    return encode(caps, static_cast<Filter::Result*>(out), stable);
}

} // namespace Quillmere::Mime
