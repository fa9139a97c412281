#include "mail/message.h"

#include "filter/memory.h"
#include "filter/string.h"
#include "mail/embedded.h"
#include "mail/nestedpart.h"
#include "mail/multiparttype.h"
#include "mime/contentdisposition.h"
#include "mime/contenttransferencoding.h"
#include "mime/contenttype.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace Quillmere::Mail {

namespace {

// The most the HTML writer reserves for what the thread's last HTML took.
constexpr size_t reservedHtml = size_t(8) << 20;

// libmagic's flags MAGIC_MIME_TYPE and MAGIC_MIME_ENCODING: answers read
// "application/pdf; charset=binary".
constexpr int MagicFlags = 1040;

// The note for readers without MIME support, and its line break: the empty
// line after it comes from the CR LF before the first delimiter.
constexpr char Preamble[] = "This is a multi-part MIME message\r\n";
constexpr char OctetStream[] = "application/octet-stream";

// The content fields of a text and an HTML part, as the header stores them
// when set from "quoted-printable" and "text/plain; charset=\"utf-8\"" (the
// field class writes the charset as a token). Constants: their lines are
// cut once and shared by every header, not parsed and written anew.
constexpr char QuotedPrintableField[] = "Content-Transfer-Encoding: quoted-printable\r\n";
constexpr char TextTypeField[] = "Content-Type: text/plain; charset=utf-8\r\n";
constexpr char HtmlTypeField[] = "Content-Type: text/html; charset=utf-8\r\n";

// Sets the content fields of a text part (`html` false) or an HTML part.
void setContentFields(Mime::Header& header, bool html)
{
    static Mime::Line const encoding(QuotedPrintableField, sizeof QuotedPrintableField - 1);
    static Mime::Line const text(TextTypeField, sizeof TextTypeField - 1);
    static Mime::Line const hypertext(HtmlTypeField, sizeof HtmlTypeField - 1);
    header.set(encoding).set(html ? hypertext : text);
}

// Whether [begin, end) is a media type: a token, "/", a token (RFC 2045).
bool mediaType(char const* begin, char const* end)
{
    auto token = [](char c) { return c > ' ' && c < 127 && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr; };
    char const* slash = std::find(begin, end, '/');
    if (slash == begin || slash == end || slash + 1 == end) return false;
    return std::all_of(begin, slash, token) && std::all_of(slash + 1, end, token);
}

// Whether `data` lies inside the bytes of `text`.
bool within(char const* data, std::string const& text)
{
    return !text.empty() && std::less_equal<char const*>()(text.data(), data) &&
           std::less<char const*>()(data, text.data() + text.size());
}

} // namespace

Message::Message() : _cookie(MagicFlags) {}

Message::Message(Mime::Object* object) : Base(object), _cookie(MagicFlags) {}

Message::~Message() = default;

// ---- Layout ----

void Message::assign(Mime::Object* part, char const* data, size_t size)
{
    part->body().assign(data, size, Mime::ContentTransferEncoding::Binary);
}

bool Message::isAttachment(Mime::Object const& part) const
{
    return std::find(_attachments.begin(), _attachments.end(), &part) != _attachments.end();
}

bool Message::isEmbedded(Mime::Object const& part) const
{
    return std::find(_embedded.begin(), _embedded.end(), &part) != _embedded.end();
}

void Message::repoint(Mime::Object const* from, Mime::Object* to)
{
    for (Mime::Object** pointer : {&_mixed, &_related, &_alternative, &_htmlPart, &_textPart}) {
        if (*pointer == from) *pointer = to;
    }
}

Mime::Object* Message::makeMultipart(char const* subtype)
{
    Mime::Object* result = _root;
    // A content part moves into the level even with an empty body, so that
    // it keeps its own fields and place.
    if (!_root->body().empty() || _root == _textPart || _root == _htmlPart) {
        auto part = std::make_shared<NestedPart>();
        part->moveHeaders(_root);
        part->body().swap(_root->body());
        _root->body().append(part);
        repoint(_root, part.get());
        result = part.get();
    }
    _root->header().set(MultipartType(subtype).contentType());
    _root->body().preamble(Preamble);
    _state = Modified;
    return result;
}

Mime::Object* Message::locateMultipartMixed()
{
    if (_mixed != nullptr) return _mixed;
    makeMultipart("mixed");
    _mixed = _root;
    return _mixed;
}

Mime::Object* Message::locateMultipartRelated()
{
    if (_related != nullptr) return _related;
    if (_mixed != nullptr) {
        auto level = std::make_shared<NestedPart>(
            _mixed, "related", [this](Mime::Object const& part) { return !isAttachment(part); });
        // The content comes before the attachments.
        _mixed->body().prepend(level);
        _related = level.get();
    } else {
        makeMultipart("related");
        _related = _root;
    }
    _state = Modified;
    return _related;
}

Mime::Object* Message::locateMultipartAlternative()
{
    if (_alternative != nullptr) return _alternative;
    if (_related != nullptr) {
        auto level = std::make_shared<NestedPart>(
            _related, "alternative", [this](Mime::Object const& part) { return !isEmbedded(part); });
        _related->body().prepend(level);
        _alternative = level.get();
    } else if (_mixed != nullptr) {
        auto level = std::make_shared<NestedPart>(
            _mixed, "alternative", [this](Mime::Object const& part) { return !isAttachment(part); });
        _mixed->body().prepend(level);
        _alternative = level.get();
    } else {
        makeMultipart("alternative");
        _alternative = _root;
    }
    _state = Modified;
    return _alternative;
}

Mime::Object* Message::locateText()
{
    if (_textPart != nullptr) return _textPart;
    if (_htmlPart != nullptr) return createText(locateMultipartAlternative());
    for (Mime::Object* level : {_alternative, _related, _mixed}) {
        if (level != nullptr) return createText(level);
    }
    setContentFields(_root->header(), false);
    _textPart = _root;
    _state = Modified;
    return _textPart;
}

Mime::Object* Message::locateHtml()
{
    if (_htmlPart != nullptr) return _htmlPart;
    if (_textPart != nullptr) return createHtml(locateMultipartAlternative());
    for (Mime::Object* level : {_alternative, _related, _mixed}) {
        if (level != nullptr) return createHtml(level);
    }
    setContentFields(_root->header(), true);
    _htmlPart = _root;
    _state = Modified;
    return _htmlPart;
}

Mime::Object* Message::createText(Mime::Object* parent)
{
    auto part = std::make_shared<Mime::Object>();
    setContentFields(part->header(), false);
    parent->body().prepend(part);
    _textPart = part.get();
    _state = Modified;
    return _textPart;
}

Mime::Object* Message::createHtml(Mime::Object* parent)
{
    auto part = std::make_shared<Mime::Object>();
    setContentFields(part->header(), true);
    // Last of the alternatives, as the richest; elsewhere the HTML is the
    // content, which comes before the embedded items (the root of a
    // related level, RFC 2387) and the attachments.
    if (parent == _alternative) {
        parent->body().append(part);
    } else {
        parent->body().prepend(part);
    }
    _htmlPart = part.get();
    _state = Modified;
    return _htmlPart;
}

// ---- The versions ----

Message& Message::text(char const* data, size_t size, bool copy)
{
    Mime::Object* part = locateText();
    // The message's own copy cannot be borrowed: it is replaced below.
    if (copy || within(data, _plainText)) {
        std::string text(data, size);
        _plainText.swap(text);
        assign(part, _plainText.data(), _plainText.size());
    } else {
        assign(part, data, size);
        _plainText.clear();
    }
    _state = Modified;
    return *this;
}

Message& Message::text(std::string&& text)
{
    Mime::Object* part = locateText();
    _plainText = std::move(text);
    assign(part, _plainText.data(), _plainText.size());
    _state = Modified;
    return *this;
}

char const* Message::text() const
{
    if (_textPart == nullptr) return nullptr;
    if (_plainText.empty()) {
        Filter::String sink(_plainText);
        _textPart->body().decode(&sink);
    }
    return _plainText.c_str();
}

Message& Message::html(char const* data, size_t size, bool copy)
{
    Mime::Object* part = locateHtml();
    if (copy || within(data, _htmlText)) {
        std::string html(data, size);
        _htmlText.swap(html);
        assign(part, _htmlText.data(), _htmlText.size());
    } else {
        assign(part, data, size);
        _htmlText.clear();
    }
    _domCurrent = true;
    _state = Modified;
    _dom.reset();
    _domUtf8 = false;
    _unnamed.clear();
    return reembed(part->body().data(), part->body().size());
}

Message& Message::html(std::string&& html)
{
    Mime::Object* part = locateHtml();
    _htmlText = std::move(html);
    assign(part, _htmlText.data(), _htmlText.size());
    _domCurrent = true;
    _state = Modified;
    _dom.reset();
    _domUtf8 = false;
    _unnamed.clear();
    return reembed(_htmlText.data(), _htmlText.size());
}

Message& Message::html(Html::Dom::Document const& dom, bool format)
{
    // What the last HTML of this thread took, with room for a recipient's
    // longer texts: the same newsletter for one recipient after another is
    // written into one block of the same size each time.
    // (Up to a few MB: a far larger one is no newsletter sent again.)
    thread_local size_t lastSize = 0;
    auto written = std::make_unique<Filter::Memory>();
    written->reserve(std::min(lastSize + lastSize / 16, reservedHtml));
    dom.write(format, written.get());
    lastSize = written->size();
    // One piece as reserved; more (the first HTML of a thread, a larger
    // one) are merged once.
    char const* data = written->data();
    html(data != nullptr ? data : "", written->size(), false);
    _htmlWritten = std::move(written);
    return *this;
}

char const* Message::html() const
{
    if (_htmlPart == nullptr) return nullptr;
    writeBack();
    if (_htmlText.empty()) {
        Filter::String sink(_htmlText);
        _htmlPart->body().decode(&sink);
    }
    return _htmlText.c_str();
}

// ---- Items ----

std::string Message::detectedType(char const* answer)
{
    if (answer == nullptr) return OctetStream;
    char const* end = std::strchr(answer, ';');
    if (end == nullptr) end = answer + std::strlen(answer);
    char const* begin = answer;
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (!mediaType(begin, end)) return OctetStream;
    std::optional<Mime::ContentType> const type = Mime::ContentType::parse(answer, std::strlen(answer), false);
    if (!type || type->type().main("multipart")) return OctetStream;
    return answer;
}

std::shared_ptr<Mime::Object> Message::item(char const* name, char const* data, size_t size, char const* type,
                                            bool attachment, Mime::ContentID const* id)
{
    std::string text = type != nullptr ? std::string(type) : detectedType(_cookie.buffer(data, size));
    Mime::ContentType contentType(text.data(), text.size(), false);
    // A multipart part is written as its parts, which an item has not: its
    // bytes would be lost.
    if (contentType.type().main("multipart")) throw std::runtime_error("an item cannot be of a multipart type");

    auto part = std::make_shared<Mime::Object>();
    Mime::Header& header = part->header();
    if (id != nullptr) header.set(*id);
    char const* disposition = attachment ? "attachment" : "inline";
    Mime::ContentDisposition contentDisposition(disposition, std::strlen(disposition));
    if (attachment) {
        contentType.params().set("name", name != nullptr ? name : "");
        contentDisposition.params().set("filename", name != nullptr ? name : "");
    } else if (name != nullptr) {
        contentDisposition.params().set("filename", name);
    }
    header.set(contentType);
    header.set(contentDisposition);
    header.set(Mime::ContentTransferEncoding(Mime::ContentTransferEncoding::Base64));
    assign(part.get(), data, size);
    return part;
}

Message& Message::attach(char const* name, char const* data, size_t size, char const* type)
{
    Mime::Object* mixed = locateMultipartMixed();
    std::shared_ptr<Mime::Object> part = item(name, data, size, type, true, nullptr);
    mixed->body().append(part);
    _attachments.push_back(part.get());
    _state = Modified;
    return *this;
}

Mime::Object* Message::findEmbedded(Mime::ContentID const& id) const
{
    std::string_view const wanted(id.id());
    for (Mime::Object* part : _embedded) {
        Mime::Value const& value = part->header().get("content-id");
        std::string_view const text(value.data(), value.size());
        if (text == wanted) return part;
        // Our own parts carry the bare identifier, which differs; a field of
        // a parsed message may have blanks, a fold or a comment around it.
        if (!text.empty() && text.front() == '<' && text.find('>') == text.size() - 1) continue;
        try {
            if (Mime::ContentID(value.data(), value.size()) == id) return part;
        } catch (std::exception const&) {
            // A field that does not read names no item.
        }
    }
    return nullptr;
}

bool Message::embed(Mime::ContentID const& id, char const* name, char const* data, size_t size, char const* type)
{
    if (Mime::Object const* held = findEmbedded(id)) {
        // The part that came first stays: a second part under the same
        // identifier would leave every "cid:" reference to it ambiguous, and
        // would send and sign the same bytes again. The name still names
        // the item for an HTML set later, unless it is the item's own.
        std::string const alias = name != nullptr ? name : "";
        std::string const& cid = id.cid();
        bool known = std::find(_aliases.begin(), _aliases.end(), std::make_pair(alias, cid)) != _aliases.end();
        if (!known) {
            try {
                known = Embedded(held).filename() == alias;
            } catch (std::exception const&) {
                // An item whose fields do not read has no name of its own.
            }
        }
        if (!known) _aliases.emplace_back(alias, cid);
        return name != nullptr && point(cid, name);
    }

    Mime::Object* related = locateMultipartRelated();
    std::shared_ptr<Mime::Object> part = item(name, data, size, type, false, &id);
    related->body().append(part);
    _embedded.push_back(part.get());
    _state = Modified;

    // Only a named item can be what an image source names.
    return name != nullptr && point(id.cid(), name);
}

bool Message::point(std::string const& cid, char const* name)
{
    if (_htmlPart == nullptr) return false;
    try {
        if (!_dom) {
            // No parse for a name that no source of the text can be; a
            // picture shown in many places is embedded as often.
            if (_unnamed.count(name) != 0) return false;
            Filter::Memory html;
            _htmlPart->body().decode(&html);
            char const* data = html.data();
            if (!domMayName(data != nullptr ? data : "", html.size(), {name})) {
                _unnamed.insert(name);
                return false;
            }
        }
        if (!createDom()) return false;
        bool pointed = false;
        _dom->traverse([&](Html::Dom::Node& node) {
            if (node.node()->type != XML_ELEMENT_NODE) return true;
            Html::Dom::Attribute source = node.attribute("src");
            if (source.value() != nullptr && std::strcmp(source.value(), name) == 0) {
                source = cid.c_str();
                pointed = true;
            }
            return true;
        });
        if (pointed) _domCurrent = false;
        return pointed;
    } catch (...) {
        // The item stays; the HTML just does not refer to it.
        return false;
    }
}

// ---- Keys and the object ----

Message& Message::add(ExtDkimKey const& key)
{
    auto position = std::find_if(_dkimKeys.begin(), _dkimKeys.end(),
                                 [&key](ExtDkimKey const& other) { return other.priority() <= key.priority(); });
    _dkimKeys.insert(position, key);
    if (_state == Unchanged) _state = Unsigned;
    return *this;
}

Message& Message::addArc(ArcKey const& key)
{
    _arcKeys.push_back(key);
    if (_state == Unchanged) _state = Unsigned;
    return *this;
}

bool Message::fix(Mime::Capabilities const& caps)
{
    if (_root->encodable(caps)) return true;
    _state = Modified;
    return _root->fix(caps);
}

Message& Message::touch()
{
    _state = Modified;
    return *this;
}

void Message::writeBack() const
{
    if (_domCurrent || _htmlPart == nullptr || !_dom) return;
    std::string html = _dom->html(false);
    _htmlText.swap(html);
    assign(_htmlPart, _htmlText.data(), _htmlText.size());
    _unnamed.clear();
    _domCurrent = true;
    // The HTML part changed, whoever changed the DOM: a signature made
    // before no longer fits the body.
    if (_state == Unchanged) _state = Modified;
}

} // namespace Quillmere::Mail
