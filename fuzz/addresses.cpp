// Addresses, mailboxes, mailbox lists and recipient lists with groups, read
// strictly and leniently from any bytes: a parser fails only with
// std::runtime_error and takes no more than its text. Whatever a list
// accepts is written under both capability sets, plain, folded behind a
// field name and into a word wrap, and read back strictly: the same entries
// with the same mailboxes, addresses and (where well-formed UTF-8) names,
// blanks aside. A list that cannot be written under a set says so
// through encodable() and then refuses to write anything.

#include "fuzz.h"
#include "headerforms.h"

#include "mime/address.h"
#include "mime/capabilities.h"
#include "mime/mailbox.h"
#include "mime/mailboxes.h"
#include "mime/target.h"
#include "mime/targets.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillmere::Mime;

namespace {

using Fuzz::Range;

constexpr std::string_view prefix = "To: ";

std::string written(Encodable const& object, Capabilities const& caps, Form form)
{
    return writtenIn(object, caps, form, prefix);
}

// A name as it reads back: control characters taken as blanks, runs of
// blanks as one, none at the ends.
std::string normalized(std::string const& name)
{
    std::string result;
    bool blank = true;
    for (char c : name) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            blank = true;
            continue;
        }
        if (blank && !result.empty()) result += ' ';
        result += c;
        blank = false;
    }
    return result;
}

using Members = std::vector<std::shared_ptr<Mailbox const>>;

void sameMembers(Members const& mine, Members const& theirs)
{
    FUZZ_CHECK(theirs.size() == mine.size());
    for (size_t i = 0; i < mine.size(); ++i) {
        FUZZ_CHECK(theirs[i]->address() == mine[i]->address());
        std::string const& name = mine[i]->name().value();
        if (Fuzz::validUtf8(name)) FUZZ_CHECK(normalized(theirs[i]->name().value()) == normalized(name));
    }
}

// Writes a recipient list in every form under both sets and reads it back.
void readsBack(Targets const& targets)
{
    for (Capabilities const* caps : {&Capabilities::utf8(), &Capabilities::standard()}) {
        for (Form form : {Form::plain, Form::folded, Form::wrapped}) {
            if (!targets.encodable(*caps)) {
                std::string text;
                try {
                    Quillmere::Filter::String sink(&text);
                    targets.encode(*caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
                    FUZZ_CHECK(!"a list that is not encodable was written");
                } catch (std::runtime_error const&) {
                    FUZZ_CHECK(text.empty());
                }
                break;
            }
            std::string const value = written(targets, *caps, form);
            Range const range(value);
            Targets const back(range.data(), range.size, true);
            FUZZ_CHECK(back.targets().size() == targets.targets().size());
            for (size_t i = 0; i < targets.targets().size(); ++i) {
                Target const& mine = *targets.targets()[i];
                Target const& theirs = *back.targets()[i];
                FUZZ_CHECK(theirs.group().present() == mine.group().present());
                if (Fuzz::validUtf8(mine.name().value())) {
                    FUZZ_CHECK(normalized(theirs.name().value()) == normalized(mine.name().value()));
                }
                sameMembers(targets.targets()[i]->mailboxes(), back.targets()[i]->mailboxes());
            }
        }
    }
}

// The same for a mailbox list.
void readsBack(Mailboxes const& mailboxes)
{
    for (Capabilities const* caps : {&Capabilities::utf8(), &Capabilities::standard()}) {
        if (!mailboxes.encodable(*caps)) continue;
        for (Form form : {Form::plain, Form::folded}) {
            std::string const value = written(mailboxes, *caps, form);
            Range const range(value);
            Mailboxes const back(range.data(), range.size, true);
            sameMembers(mailboxes.mailboxes(), back.mailboxes());
        }
    }
}

template <typename Parse>
void tolerate(Parse&& parse)
{
    try {
        parse();
    } catch (std::runtime_error const&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    // Lists are read and written a dozen times: long texts add nothing.
    if (size > 4096) return 0;
    char const* const text = reinterpret_cast<char const*>(data);
    for (bool strict : {true, false}) {
        tolerate([&] {
            Targets const targets(text, size, strict);
            FUZZ_CHECK(targets.consumed() <= size);
            readsBack(targets);
        });
        tolerate([&] {
            Mailboxes const mailboxes(text, size, strict);
            FUZZ_CHECK(mailboxes.consumed() <= size);
            readsBack(mailboxes);
        });
        tolerate([&] { FUZZ_CHECK(Target(text, size, strict).consumed() <= size); });
        tolerate([&] { FUZZ_CHECK(Mailbox(text, size, strict).consumed() <= size); });
        tolerate([&] {
            Address const address(text, size, strict);
            FUZZ_CHECK(address.consumed() <= size);
            // Each form of the address reads back as the same address.
            for (Capabilities const* caps : {&Capabilities::utf8(), &Capabilities::standard()}) {
                if (!address.encodable(*caps)) continue;
                std::string const form = written(address, *caps, Form::plain);
                Range const range(form);
                FUZZ_CHECK(Address(range.data(), range.size, true) == address);
            }
        });
    }
    return 0;
}
