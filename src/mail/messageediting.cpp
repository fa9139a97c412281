// Reading an existing message into the composer (process) and removing its
// attachments and embedded items (detach, eject, removeMultipart).

#include "mail/message.h"

#include "mime/contenttype.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quillmere::Mail {

namespace {

enum class Type { Mixed, Related, Alternative, Plain, Html, Other, Unreadable };

// The media type of a part by its Content-Type, read strictly (a multipart
// type needs its boundary); a missing field reads as empty and does not
// read.
Type typeOf(Mime::Object const& part)
{
    Mime::Value const& value = part.header().get("content-type");
    std::optional<Mime::ContentType> const type = Mime::ContentType::parse(value.data(), value.size(), true);
    if (!type) return Type::Unreadable;
    Mime::ContentType::Type const& media = type->type();
    if (media.equals("multipart/mixed")) return Type::Mixed;
    if (media.equals("multipart/related")) return Type::Related;
    if (media.equals("multipart/alternative")) return Type::Alternative;
    if (media.equals("text/plain")) return Type::Plain;
    if (media.equals("text/html")) return Type::Html;
    return Type::Other;
}

// The parts of `level` that read as `Kind` (an Attachment or Embedded) and
// that `predicate` picks. All are chosen before anything is removed, so
// that a predicate that throws leaves the message as it was.
template <typename Kind>
std::vector<Mime::Object const*> choose(Mime::Object const& level, std::function<bool(Kind const&)> const& predicate)
{
    std::vector<Mime::Object const*> chosen;
    for (auto const& part : level.body().parts()) {
        std::optional<Kind> item;
        try {
            item.emplace(part.get());
        } catch (...) {
            continue;
        }
        if (predicate(*item)) chosen.push_back(part.get());
    }
    return chosen;
}

// Removes the `chosen` parts from `level` and from `items`, the list that
// knows them: whether there were any.
bool removeChosen(Mime::Object& level, std::vector<Mime::Object*>& items,
                  std::vector<Mime::Object const*> const& chosen)
{
    if (chosen.empty()) return false;
    auto const among = [&chosen](Mime::Object const* part) {
        return std::find(chosen.begin(), chosen.end(), part) != chosen.end();
    };
    level.body().remove([&among](std::shared_ptr<Mime::Object> const& part) { return among(part.get()); });
    std::erase_if(items, among);
    return true;
}

} // namespace

// ---- Locating the parts ----

void Message::process(Mime::Object* object)
{
    switch (typeOf(*object)) {
    case Type::Mixed:
        processMultipartMixed(object);
        break;
    case Type::Alternative:
        processMultipartAlternative(object);
        break;
    case Type::Related:
        processMultipartRelated(object);
        break;
    case Type::Plain:
    case Type::Unreadable:
        _textPart = object;
        break;
    case Type::Html:
        _htmlPart = object;
        break;
    case Type::Other:
        break;
    }
}

void Message::processMultipartMixed(Mime::Object* level)
{
    _mixed = level;
    for (auto const& part : level->body().parts()) {
        if (checkAttachment(*part, true)) {
            _attachments.push_back(part.get());
        } else {
            processContent(part.get());
        }
    }
}

void Message::processContent(Mime::Object* part)
{
    switch (typeOf(*part)) {
    case Type::Alternative:
        processMultipartAlternative(part);
        break;
    case Type::Related:
        processMultipartRelated(part);
        break;
    case Type::Plain:
        _textPart = part;
        break;
    case Type::Html:
        _htmlPart = part;
        break;
    case Type::Unreadable:
        if (_textPart == nullptr) _textPart = part;
        break;
    case Type::Mixed:
    case Type::Other:
        break;
    }
}

void Message::processMultipartRelated(Mime::Object* level)
{
    _related = level;
    for (auto const& part : level->body().parts()) {
        if (checkEmbedded(*part, true)) {
            _embedded.push_back(part.get());
            continue;
        }
        switch (typeOf(*part)) {
        case Type::Alternative:
            processMultipartAlternative(part.get());
            break;
        case Type::Html:
            _htmlPart = part.get();
            break;
        case Type::Plain:
            _textPart = part.get();
            break;
        case Type::Unreadable:
            if (_textPart == nullptr) _textPart = part.get();
            break;
        default:
            break;
        }
    }
}

void Message::processMultipartAlternative(Mime::Object* level)
{
    _alternative = level;
    for (auto const& part : level->body().parts()) {
        switch (typeOf(*part)) {
        case Type::Related:
            processMultipartRelated(part.get());
            break;
        case Type::Plain:
            _textPart = part.get();
            break;
        case Type::Html:
            _htmlPart = part.get();
            break;
        case Type::Unreadable:
            if (_textPart == nullptr) _textPart = part.get();
            break;
        default:
            break;
        }
    }
}

// ---- Removing items ----

void Message::detach(std::function<bool(Attachment const&)> const& predicate)
{
    if (_mixed == nullptr) return;
    if (removeChosen(*_mixed, _attachments, choose(*_mixed, predicate))) _state = Modified;
    if (_attachments.empty() && removeMultipart(_mixed)) _mixed = nullptr;
}

void Message::detach(char const* name)
{
    if (name == nullptr) return;
    detach([name](Attachment const& attachment) { return attachment.filename() == name; });
}

void Message::detach()
{
    detach([](Attachment const&) { return true; });
}

void Message::eject(std::function<bool(Embedded const&)> const& predicate)
{
    if (_related == nullptr) return;
    std::vector<std::string> gone;
    std::function<bool(Embedded const&)> const picked = [&predicate, &gone](Embedded const& item) {
        if (!predicate(item)) return false;
        gone.push_back(item.id().cid());
        return true;
    };
    if (removeChosen(*_related, _embedded, choose(*_related, picked))) {
        // The names given to an item go with it: an item embedded later
        // under the same identifier brings its own.
        std::erase_if(_aliases, [&gone](std::pair<std::string, std::string> const& alias) {
            return std::find(gone.begin(), gone.end(), alias.second) != gone.end();
        });
        _state = Modified;
    }
    if (_embedded.empty() && removeMultipart(_related)) _related = nullptr;
}

void Message::eject(Mime::ContentID const& id)
{
    std::string const& cid = id.cid();
    eject([&cid](Embedded const& item) { return item.id().cid() == cid; });
}

void Message::eject()
{
    eject([](Embedded const&) { return true; });
}

bool Message::removeMultipart(Mime::Object* level)
{
    Mime::Object::ExtBody& body = level->body();
    if (body.parts().size() >= 2) return false;
    if (body.parts().empty()) return true;
    std::shared_ptr<Mime::Object> const child = body.parts().front();

    // The level's content fields become the child's, made on a copy first
    // so that a value the header refuses changes nothing. A field the child
    // lacks goes too: a multipart type left above single content would
    // have it written as parts it has not.
    static constexpr std::pair<char const*, char const*> fields[] = {
        {"content-id", "Content-ID"},
        {"content-type", "Content-Type"},
        {"content-disposition", "Content-Disposition"},
        {"content-transfer-encoding", "Content-Transfer-Encoding"},
    };
    Mime::Header header = level->header();
    try {
        for (auto const& [lower, name] : fields) {
            Mime::Value const& value = child->header().get(lower);
            if (value.empty()) {
                header.remove(lower);
            } else {
                header.set(name, std::string(value.data(), value.size()).c_str());
            }
        }
    } catch (...) {
        return false;
    }

    body.remove([&child](std::shared_ptr<Mime::Object> const& part) { return part == child; });
    static_cast<Mime::Header&>(level->header()) = std::move(header);
    body.swap(child->body());
    _state = Modified;
    repoint(child.get(), level);
    std::replace(_attachments.begin(), _attachments.end(), child.get(), level);
    std::replace(_embedded.begin(), _embedded.end(), child.get(), level);
    if (level == _root && body.parts().empty()) {
        body.preamble(nullptr);
        body.epilogue(nullptr);
    }
    return true;
}

} // namespace Quillmere::Mail
