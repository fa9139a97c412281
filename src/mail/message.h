#pragma once

#include "html/document.h"
#include "html/node.h"
#include "magic/cookie.h"
#include "mail/arckey.h"
#include "mail/attachment.h"
#include "mail/base.h"
#include "mail/embedded.h"
#include "mail/extdkimkey.h"
#include "mime/auth/arcsealorder.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/capabilities.h"
#include "mime/contentid.h"
#include "mime/line.h"
#include "mime/object.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// An editable e-mail message: a plain-text and an HTML version, embedded
// items (inline images the HTML refers to as "cid:", one part for each
// Content-ID) and attachments, laid out as multipart/mixed around
// multipart/related around multipart/alternative, each level made only when
// something first needs it:
//
//   mixed        the related level (or the alternative level, or the one
//                content part), then the attachments;
//   related      its root first (the alternative level or the one content
//                part, RFC 2387), then the embedded items;
//   alternative  the text part first, the HTML part last.
//
// The outermost level that exists is the message object itself; a message
// with one content part and no level is that part. The calls may come in
// any order; each part lands where the layout says. Parts are told apart by
// what they were added as (attachment, embedded item, content), never by
// re-reading their headers.
//
// The text parts are sent as UTF-8 in quoted-printable, embedded items and
// attachments in base64; all bodies are held decoded and encoded when the
// object is written. The message keeps an HTML DOM of its HTML part, made
// on demand, through which image sources are pointed at embedded items
// (those whose file name they name) and through which callers may visit
// nodes, links and images or inline the HTML's own CSS; changes made there
// are written back into the HTML part when the object or the HTML text is
// fetched.
//
// Ownership and lifetime: the object tree belongs to the message (see
// Base). Attachment and embedded data are never copied, nor are the texts
// set with `copy` false: the bodies point into the caller's buffers, which
// must stay unchanged for as long as the message or its object is used,
// its encoding included. The pointers to levels and parts point into the
// live tree.
//
// An existing message (a parsed one, say) is edited through
// Message(object): process() then finds its levels and parts by their
// content types, after which every building operation works on it, and
// detach() and eject() remove attachments and embedded items, folding a
// level left with a single part into itself.
//
// Signing: the message signs itself with its keys when its object is
// fetched after a change (see object()), so that the signatures cover the
// message exactly as it is written.
//
// Threads: none of its own. text() and html() are const but update the
// message's caches, so even concurrent readers are serialised by the
// owner; object() and written() sign, and are not const. Neither copyable
// nor movable; users hold it by pointer.

namespace Quillmere::Filter {
class Memory;
}

namespace Quillmere::Mime {
class BodyHashes;
}

namespace Quillmere::Mail {

class Message : public Base {
public:
    // Where signing stands: nothing pending; changed since the object was
    // last fetched; the earlier signatures of the message's own keys are
    // gone and the new ones still to be made.
    enum State : int { Unchanged = 0, Modified = 1, Unsigned = 2 };

    // A new, empty message (see Base) and a libmagic cookie of its own,
    // which names the type of items added without one.
    Message();

    // Wraps an existing message object (see Base(object)), which must
    // outlive the message; nothing is located until process() runs.
    // REQUIRES: object is not null.
    explicit Message(Mime::Object* object);

    ~Message() override;

    // ---- Reading and editing an existing message ----

    // Locates the levels and parts of `object`, the message object, by
    // their Content-Type fields (read strictly; a field that is missing or
    // does not read counts as plain text): a multipart/mixed message's
    // attachments and its content, a multipart/related level's embedded
    // items and its content, a multipart/alternative level's text and HTML
    // versions (the last of each type wins), or the message itself as the
    // text or HTML part. A multipart/mixed below the top is not descended
    // into. Run once, before any edit: a second run lists the items again.
    // Never throws.
    void process(Mime::Object* object);

    // Removes from the mixed level every attachment for which `predicate`
    // holds (parts that do not read as attachments stay); the message is
    // then modified. When no attachment is left, a mixed level with a
    // single part is folded into itself (removeMultipart). Nothing happens
    // without a mixed level. Errors of the predicate pass, before anything
    // changed.
    void detach(std::function<bool(Attachment const&)> const& predicate);

    // The same for the attachments whose file name is `name` (byte for
    // byte), and for all attachments.
    void detach(char const* name);
    void detach();

    // The same on the related level, for embedded items, folding it when
    // none is left.
    void eject(std::function<bool(Embedded const&)> const& predicate);

    // The same for the items whose identifier has the same "cid:" form as
    // `id`, and for all embedded items.
    void eject(Mime::ContentID const& id);
    void eject();

    // Folds `level` into itself when it has exactly one part: the level
    // takes the part's content fields (Content-ID, Content-Type,
    // Content-Disposition, Content-Transfer-Encoding; one the part lacks is
    // removed from the level), text, parts and stored encoding; pointers to
    // the part now point at the level; the message is modified; the message
    // object left without parts loses its preamble and epilogue. True then,
    // and for a level without parts (left as it is); false for two or more
    // parts, and when the part's fields cannot be set on the level (nothing
    // changes then). REQUIRES: level is not null.
    bool removeMultipart(Mime::Object* level);

    // ---- The versions ----

    // Sets the plain-text version (UTF-8). With `copy` the message keeps a
    // copy; without, the part points at the caller's bytes (see above).
    Message& text(char const* data, size_t size, bool copy);

    // The same with a text the message takes over.
    Message& text(std::string&& text);

    // The plain text, decoded; null without a text part. Valid until the
    // next change of the message.
    char const* text() const;

    // Sets the HTML version (UTF-8), as text(); image sources that name an
    // embedded item's file name are pointed at the item.
    Message& html(char const* data, size_t size, bool copy);
    Message& html(std::string&& html);

    // Sets the HTML version written from `dom` as dom.html(format) writes
    // it, straight into a buffer the message keeps (no text in between):
    // the same as html(dom.html(format)). The buffer is sized once from the
    // HTML this thread wrote last, so that writing one message after another
    // takes a block of the same size each time. Throws what the writing
    // throws (std::runtime_error when libxml2 cannot write); the message is
    // unchanged then.
    Message& html(Html::Dom::Document const& dom, bool format);

    // The HTML text with the DOM's changes, decoded; null without an HTML
    // part. Valid until the next change of the message. Throws
    // std::runtime_error when the DOM cannot be written out.
    char const* html() const;

    // ---- Items ----

    // Adds an attachment named `name` (a null name counts as empty) with
    // `size` bytes at `data` (not copied). A null `type` is detected with
    // libmagic ("application/pdf; charset=binary"), else
    // "application/octet-stream". Throws the content-type parser's error
    // for a `type` that does not parse; the part is not added then.
    Message& attach(char const* name, char const* data, size_t size, char const* type);

    // Adds an embedded item with the identifier `id`, an optional file name
    // and type (as attach()), data not copied. Returns whether an image
    // source of the current HTML named `name` and now points at the item.
    // Throws as attach().
    //
    // Each identifier is one part (a "cid:" reference names one part, RFC
    // 2392): when the message holds an embedded item with the same "cid:"
    // form already (see findEmbedded()), that item stays as it is, and no
    // part is added: `data`, `size` and `type` are not read (nor kept, nor
    // checked), and the message is not modified. `name` still names the
    // item: sources of the current HTML that name it point at it now
    // (returned as for a new item), and those of an HTML set later too,
    // until the item is ejected.
    bool embed(Mime::ContentID const& id, char const* name, char const* data, size_t size, char const* type);

    // The embedded part whose Content-ID has the same "cid:" form as `id`
    // (the first, in a parsed message that holds several), or null. A field
    // that does not read names nothing. Never throws.
    Mime::Object* findEmbedded(Mime::ContentID const& id) const;

    // The attachment and embedded parts in the order they were added.
    std::vector<Mime::Object*> const& attachments() const { return _attachments; }
    std::vector<Mime::Object*> const& embedded() const { return _embedded; }

    // ---- Keys ----

    // Adds a signing key: keys sign in falling priority, a new key before
    // those of equal priority. A message not changed since its object was
    // fetched is marked to sign with the keys that have not signed yet.
    Message& add(ExtDkimKey const& key);

    // The signing keys, in signing order.
    std::vector<ExtDkimKey> const& dkimKeys() const { return _dkimKeys; }

    // Adds an ARC sealing key after the others: the message then carries an
    // ARC set of the key's (see object()). A message not changed since its
    // object was fetched is marked to seal with the keys that have not
    // sealed yet.
    Message& addArc(ArcKey const& key);

    // The ARC sealing keys, in sealing order.
    std::vector<ArcKey> const& arcKeys() const { return _arcKeys; }

    // ---- The object ----

    // Makes the message encodable under `caps` (see Mime::Object::fix):
    // true when it already was or was repaired, false for a signed message
    // that would need a change.
    bool fix(Mime::Capabilities const& caps);

    // Marks the message changed, after an edit of its header made through
    // object(), so that its signatures are made anew.
    Message& touch();

    // Where signing stands.
    int state() const { return _state; }

    // The finished message object: the DOM's changes written back into the
    // HTML part and, when the message changed since it was last fetched,
    // signed and sealed afresh:
    // 1. the DKIM-Signature fields of the message's own keys (same d= and
    //    s=) are removed, and so are the newest ARC sets as long as they
    //    carry the authserv-id of one of its ARC keys (Object::unresign);
    // 2. every DKIM key whose domain and selector have not signed yet
    //    signs, in key order, the last on top;
    // 3. every ARC key that has no ARC-Message-Signature in the chain yet
    //    (same d=, and exactly the same s=) seals the message, in key
    //    order, with the results of the topmost Authentication-Results
    //    field of its authserv-id (Object::resign), which the owner adds
    //    before; the chain's keys are looked up in DNS, blocking, when the
    //    chain already has sets.
    // Signing runs once per change, however often the object is fetched.
    // Throws std::runtime_error when the DOM cannot be written out (before
    // anything changes), and when a key could not sign or seal, with the
    // first such reason: the message must not go out as if signed or
    // sealed. The other DKIM keys have signed then (the ARC keys after a
    // failed seal have not: a later seal covers the earlier ones), and the
    // message stays due, so that the next fetch tries the missing keys
    // again.
    Mime::Object* object() override;

    // The same, except that the reason of every key that could not sign or
    // seal is appended to `problems` instead of being thrown, for a caller
    // that may send the message anyway. Still throws for the DOM.
    Mime::Object* object(std::vector<std::string>& problems);

    // The finished object (see object()) as the text that is sent, written
    // under Mime::Capabilities::standard(): the same bytes as writing
    // object() afterwards. The body (every base64 item included) is written
    // once, into blocks of the thread's pool (Filter::Memory), which count
    // what they take; when the message is due for DKIM signing, the body is
    // canonicalized and digested on the way, once for each body
    // canonicalization and algorithm of the keys, and the signatures take
    // those digests of the very bytes the text then carries. The text is
    // then one buffer of exactly its size: the header, and the body copied
    // in behind it. Throws as object(), and passes the errors of the
    // writing.
    std::string written();

    // The same, with the keys' reasons appended to `problems` as for
    // object(problems).
    std::string written(std::vector<std::string>& problems);

    // ---- Which signatures are the message's own ----

    // Whether the line is a DKIM-Signature field (its name, ASCII case
    // ignored) that reads as a signature made with one of the keys. Never
    // throws.
    bool containskey(Mime::Line const& line) const;

    // Whether one of the keys has the signature's domain (compared in ASCII
    // form, ASCII case ignored) and selector (ASCII case ignored). Never
    // throws: a d= that is no host name matches no key.
    bool containskey(Mime::DkimSignature const& signature) const;

    // Whether one of the signatures has the key's domain and selector, as
    // above. Never throws.
    bool containssignature(Mime::DkimSignatures const& signatures, ExtDkimKey const& key) const;

    // Whether an ARC set of `order` has an ARC-Message-Signature (read
    // strictly; one that does not read is passed over) with the key's domain
    // (as above) and exactly the key's selector (same bytes: unlike DKIM,
    // a selector in another letter case seals again). Never throws.
    bool containssignature(Mime::ArcSealOrder const& order, ArcKey const& key) const;

    // ---- The HTML DOM ----

    // Makes sure the DOM exists, parsed from the HTML part with the charset
    // its Content-Type names ("iso-8859-1" when that does not parse; the
    // parser's own choice without a charset), or with `charset`. False
    // without an HTML part or when it cannot be read (domProblem() says
    // why); never throws. HTML that the nesting scan refuses (Html::Nesting:
    // nested too deeply, too many elements reopened, markup the HTML5
    // parser cannot build) is not read.
    bool createDom();
    bool createDom(char const* charset);

    // Why the DOM could not be made at the last attempt (createDom(), a
    // visitor, setting the HTML with embedded items): "HTML: " and the
    // scan's problem ("HTML: nested too deeply: more than 1000 levels"), the
    // request budget's text when that is passed, the parser's error
    // otherwise; empty when it was made or not tried since the HTML was set.
    std::string const& domProblem() const { return _domProblem; }

    // The DOM, null until made (by createDom() or a visitor; setting the
    // HTML makes it only when an image source is to be pointed at an item).
    Html::Dom::Document* dom() const { return _dom.get(); }

    // Visits every node; `callback` answers whether to visit the node's
    // children. False when there is no DOM (nothing visited). Errors of the
    // callback pass through.
    bool nodes(std::function<bool(Html::Dom::Node&)> const& callback);

    // Calls `callback` for every "a" element (not for one inside another),
    // also inside conditional comments; a conditional comment is written
    // back only when the callback changed something in it. False when there
    // is no DOM.
    bool hyperlinks(std::function<void(Html::Dom::Node&)> const& callback);

    // Calls `callback` for every "img" element. False when there is no DOM.
    bool images(std::function<void(Html::Dom::Node&)> const& callback);

    // Inlines the CSS of the HTML's "style" elements into the elements'
    // "style" attributes (the style elements stay). False when there is no
    // DOM. Passes errors of the CSS code.
    bool inlinize();

    // Rebuilds the DOM from `size` bytes of HTML at `html` (read as UTF-8)
    // and points every image source that names an embedded item's file
    // name at the item (a later item's name wins), then those that name a
    // name given to an item by a repeated embed(). When no source can name
    // one (see domMayName), nothing is parsed now: the DOM is made from the
    // HTML part, still as UTF-8, when first needed. The HTML part changes
    // only when a source did. Does nothing without embedded items; never
    // throws.
    Message& reembed(char const* html, size_t size);

protected:
    // The levels and content parts, made when first needed.
    Mime::Object* locateMultipartMixed();
    Mime::Object* locateMultipartRelated();
    Mime::Object* locateMultipartAlternative();
    Mime::Object* locateHtml();
    Mime::Object* locateText();
    Mime::Object* createHtml(Mime::Object* parent);
    Mime::Object* createText(Mime::Object* parent);

    // Turns the message object into a level of `subtype`; its content, if
    // any, moves into a new part of the level. Returns that part, or the
    // object when it held nothing.
    Mime::Object* makeMultipart(char const* subtype);

    // The type for an item from libmagic's answer: the answer when it names
    // a media type (with its parameters) that may label a single part, else
    // "application/octet-stream", so that neither an error text of libmagic
    // nor a multipart type (whose body would be written as parts the item
    // has not) becomes a Content-Type. Null gives the generic type too.
    static std::string detectedType(char const* answer);

    // Points the body of a single part at `size` bytes at `data`, held
    // decoded.
    static void assign(Mime::Object* part, char const* data, size_t size);

    // The levels (null while they do not exist) and content parts (null
    // while absent); not owned, they live in the object tree.
    Mime::Object* _mixed = nullptr;
    Mime::Object* _related = nullptr;
    Mime::Object* _alternative = nullptr;
    Mime::Object* _htmlPart = nullptr;
    Mime::Object* _textPart = nullptr;

    // The attachment and embedded parts, in order; not owned.
    std::vector<Mime::Object*> _attachments;
    std::vector<Mime::Object*> _embedded;

    // The names that repeated embed() calls gave an item other than its
    // file name, each with the item's "cid:" reference, in the order given;
    // the entries of an item go when it is ejected.
    std::vector<std::pair<std::string, std::string>> _aliases;

    // The message's own copies of the HTML and the text; empty when the
    // part points at the caller's buffer, or at _htmlWritten.
    mutable std::string _htmlText;
    mutable std::string _plainText;

    // The HTML as html(dom, format) wrote it, in one piece, while the HTML
    // part points at it; null otherwise.
    std::unique_ptr<Filter::Memory> _htmlWritten;

    // The DOM of the HTML part; null until needed.
    std::unique_ptr<Html::Dom::Document> _dom;

    // See domProblem().
    std::string _domProblem;

    // False while the DOM holds changes the HTML part does not.
    mutable bool _domCurrent = true;

    // True when the DOM, once made, reads the HTML part as UTF-8 whatever
    // its Content-Type says: the text was set with embedded items present
    // (see reembed()).
    bool _domUtf8 = false;

    // Names that no source of the HTML part's text can be (domMayName),
    // found while there was no DOM; emptied whenever that text changes.
    mutable std::set<std::string> _unnamed;

    // The signing keys in signing order, and the ARC sealing keys.
    std::vector<ExtDkimKey> _dkimKeys;
    std::vector<ArcKey> _arcKeys;

    // See State.
    mutable int _state = Unchanged;

    // Names the types of items added without one.
    Magic::Cookie _cookie;

private:
    // The ARC step of object(): seals with every ARC key that has not
    // sealed yet, stopping at the first that fails (its reason goes to
    // `problems`). True when every key has sealed.
    bool seal(std::vector<std::string>& problems);

    // object(problems), the DKIM keys taking the body hashes of `hashes`
    // (the body as written under Capabilities::standard()) when it is not
    // null.
    Mime::Object* finish(std::vector<std::string>& problems, Mime::BodyHashes* hashes);

    // written(): the body written once (and hashed on the way for the keys
    // that sign it), then finish(), then the text; with `strict` the first
    // problem is thrown before the text is made.
    std::string write(std::vector<std::string>& problems, bool strict);

    // The steps of process() for the levels and for the content below
    // them.
    void processMultipartMixed(Mime::Object* level);
    void processMultipartRelated(Mime::Object* level);
    void processMultipartAlternative(Mime::Object* level);
    void processContent(Mime::Object* part);

    // Whether `part` was added as an attachment or an embedded item.
    bool isAttachment(Mime::Object const& part) const;
    bool isEmbedded(Mime::Object const& part) const;

    // Each pointer at `from` now points at `to`.
    void repoint(Mime::Object const* from, Mime::Object* to);

    // A new part for an item: the type parsed (detected when null), the
    // disposition, base64, the data.
    std::shared_ptr<Mime::Object> item(char const* name, char const* data, size_t size, char const* type,
                                       bool attachment, Mime::ContentID const* id);

    // Points the image sources of the current HTML that are `name` at
    // `cid`: whether one was. False without an HTML part or a DOM; never
    // throws.
    bool point(std::string const& cid, char const* name);

    // Writes the DOM back into the HTML part when it changed.
    void writeBack() const;

    // The charset createDom() reads the HTML part in.
    std::string domCharset() const;

    // Whether the DOM of `size` bytes of HTML at `html` (the HTML part's
    // text, decoded), read in domCharset(), may hold an attribute whose
    // value is one of `names` (see Html::Dom::Document::mayHoldValue);
    // false only when it surely cannot, so that no parse is needed to find
    // out.
    bool domMayName(char const* html, size_t size, std::vector<char const*> const& names) const;
};

} // namespace Quillmere::Mail
