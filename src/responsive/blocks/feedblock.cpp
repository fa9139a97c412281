#include "responsive/blocks/feedblock.h"

#include "html/entity.h"
#include "html/nesting.h"
#include "responsive/blocks/container.h"
#include "responsive/outputflags.h"
#include "responsive/resource.h"
#include "responsive/safehtml.h"
#include "responsive/userinfo.h"
#include "rss/cost.h"
#include "rss/document.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

namespace {

std::vector<std::string> namesOf(JSON::Value const& blocks)
{
    if (blocks.isNull() || blocks.size() == 0) return {"heading", "image", "html"};
    std::vector<std::string> names;
    if (!blocks.isArray()) return names;
    for (size_t index = 0; index < blocks.size(); ++index) {
        JSON::Value const name = blocks.element(index);
        if (name.isString()) names.emplace_back(name.c_str(), name.size());
    }
    return names;
}

// A generated block starts from its own copy of the settings of its kind.
JSON::Value settingsOf(JSON::Value const& settings)
{
    return settings.isObject() ? settings.clone(true) : JSON::Value::newObject();
}

// The text without the blanks and line breaks feeds put around addresses.
std::string trimmed(std::string const& text)
{
    size_t const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The template source that renders as `text` itself: "{" is the only
// character that opens template syntax, and "{ldelim}" writes it.
std::string literally(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '{') result += "{ldelim}";
        else result += c;
    }
    return result;
}

// A text of the feed as a member of a generated block.
JSON::Value member(std::string const& text, bool literal)
{
    return JSON::Value(literal ? literally(text) : text);
}

// The problem `what` of the feed at `address`.
[[noreturn]] void refuse(std::string const& what, std::string const& address)
{
    throw std::runtime_error("Feed: " + what + (address.empty() ? "" : " in " + withoutUserInfo(address)));
}

} // namespace

FeedBlock::ReadOnly::ReadOnly(Version const& version, JSON::Value const& json)
    : _url(version, json.contains("url") ? json.get("url") : json.get("source")),
      _blocks(namesOf(json.get("blocks"))),
      _separator(json.get("separator")),
      _heading(json.get("heading")),
      _image(json.get("image")),
      _html(json.get("html"))
{
}

FeedBlock::FeedBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Element(context, json), _feed(std::make_shared<ReadOnly const>(context->version(), json))
{
}

std::shared_ptr<Container const> FeedBlock::items(char const* data, size_t size, bool literal,
                                                  std::string const& address) const
{
    // Everything a feed may cost is measured before the work it bounds:
    // its markup before it is parsed, its items and their descriptions
    // before any is cleaned.
    std::string const excess = RSS::Cost::excess(data, size);
    if (!excess.empty()) refuse(excess, address);
    RSS::Document const feed(data, size);
    if (feed.items.size() > maximumItems) refuse("more than " + std::to_string(maximumItems) + " items", address);
    std::vector<std::string> descriptions;
    std::vector<Html::Nesting::Verdict> verdicts;
    descriptions.reserve(feed.items.size());
    verdicts.reserve(feed.items.size());
    for (RSS::Item const& item : feed.items) {
        std::string description = Html::Dom::Entity::decode(item.description);
        if (description.size() > maximumDescription) {
            refuse("a description of more than " + std::to_string(maximumDescription) + " bytes", address);
        }
        // Scanned once: the cleaning takes the verdict.
        Html::Nesting::Verdict verdict = Html::Nesting::judge(description);
        if (!verdict.passed()) refuse("a description " + verdict.problem(), address);
        descriptions.push_back(std::move(description));
        verdicts.push_back(std::move(verdict));
    }
    Version const& version = context().version();

    JSON::Value blocks;
    JSON::Value separator;
    for (size_t index = 0; index < feed.items.size(); ++index) {
        RSS::Item const& item = feed.items[index];
        // A link that would run a script is no link.
        std::string link = trimmed(Html::Dom::Entity::decode(item.link));
        if (SafeHtml::scripted(link.c_str())) link.clear();

        JSON::Value heading = settingsOf(_feed->heading());
        if (!heading.contains("size")) heading.set("size", JSON::Value(int32_t(3)));
        heading.set("type", JSON::Value("heading"));
        heading.set("content", member(Html::Dom::Entity::decode(item.title), literal));
        heading.set("link", member(link, literal));

        JSON::Value image;
        std::string const src = trimmed(item.image.url);
        if (!item.image.type.empty() && !src.empty() && !SafeHtml::scripted(src.c_str())) {
            image = settingsOf(_feed->image());
            image.set("type", JSON::Value("image"));
            image.set("src", member(src, literal));
            image.set("link", member(link, literal));
        }

        JSON::Value html;
        if (!item.description.empty()) {
            html = settingsOf(_feed->html());
            html.set("type", JSON::Value("html"));
            std::string const content = SafeHtml::clean(version, descriptions[index], verdicts[index]);
            html.set("content", member(content, literal));
        }

        for (std::string const& name : _feed->blocks()) {
            if (name == "heading") blocks.append(heading);
            else if (name == "image") blocks.append(image);
            else if (name == "html") blocks.append(html);
            // An unknown name, or a kind the item has none of, is a JSON
            // null: an element that writes nothing.
            else blocks.append(JSON::Value());
        }

        if (index + 1 < feed.items.size()) {
            if (separator.isNull()) {
                separator = settingsOf(_feed->separator());
                separator.set("type", JSON::Value("separator"));
            }
            blocks.append(separator);
        }
    }

    JSON::Value container = JSON::Value::newObject();
    container.set("type", JSON::Value("container"));
    container.set("blocks", blocks);
    auto const made = std::make_shared<Container const>(settings().context(), container);
    return std::static_pointer_cast<Container const>(made->personalize(this->data()));
}

std::shared_ptr<Generator const> FeedBlock::prepare(Resources* resources, unsigned flags) const
{
    std::string const address = _feed->url().process(data(), (flags & OutputFlags::lenient) != 0);
    auto self = std::static_pointer_cast<FeedBlock const>(shared_from_this());
    auto generator = std::make_shared<FeedGenerator>(flags, self, false);
    // Blocks rendered with data must not run the feed's texts as templates.
    bool const literal = data() != nullptr;
    generator->load(resources, address, "Feed: Unable to retrieve feed " + withoutUserInfo(address),
                    [self, literal, address](Resource const& resource) {
                        return self->items(resource.data(), resource.size(), literal, address);
                    });
    return generator;
}

void FeedBlock::expand(Resources* resources,
                       std::function<void(std::shared_ptr<Element const>&&)> const& callback) const
{
    auto self = std::static_pointer_cast<FeedBlock const>(shared_from_this());
    Template const& url = _feed->url();
    // An address that depends on data the block has not got yet is loaded
    // once the block is personalised; so is one that cannot be rendered.
    bool const known = data() != nullptr || (url.compile(true) && !url.personalized());
    std::string address;
    try {
        if (known) address = url.process(data(), false);
    } catch (std::runtime_error const&) {
        address.clear();
    }
    if (resources == nullptr || address.empty()) {
        callback(self);
        return;
    }
    auto generator = std::make_shared<FeedGenerator>(0, self, true);
    generator->expect(
        [resources, callback](std::shared_ptr<Container const> const& container) {
            container->expand(resources, callback);
        },
        // A feed that cannot be loaded keeps its place, so the expansion
        // around it still completes.
        [self, callback] { callback(self); });
    // The expanded blocks are personalised later: the feed's texts must
    // stay text then.
    generator->load(resources, address, "Feed: Unable to retrieve feed " + withoutUserInfo(address),
                    [self, address](Resource const& resource) {
                        return self->items(resource.data(), resource.size(), true, address);
                    });
}

std::shared_ptr<Element const> FeedBlock::personalize(Karvolin::Data const* data) const
{
    return std::make_shared<FeedBlock>(*this, data);
}

bool FeedBlock::compile(bool lenient) const
{
    return _feed->url().compile(lenient);
}

} // namespace Quillmere::Responsive
