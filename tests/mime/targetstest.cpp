// Recipient lists with groups: entries and members read in strict and
// lenient mode, written back, folded and read again, searched, and which
// capabilities can carry them. Group forms as Python's email.headerregistry
// reads them.

#include "helpers.h"

#include "mime/address.h"
#include "mime/target.h"
#include "mime/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::errorOf;
using MimeTest::Range;
using MimeTest::written;

namespace {

// An entry as "name: member, member;" for a group, else the member alone.
std::string describe(Target const& target)
{
    std::string text;
    if (target.group().present()) text = target.name().value() + ":";
    for (size_t i = 0; i < target.mailboxes().size(); ++i) {
        if (i > 0 || target.group().present()) text += " ";
        text += target.mailboxes()[i]->address().utf8();
    }
    return text + (target.group().present() ? ";" : "");
}

std::vector<std::string> describe(Targets const& targets)
{
    std::vector<std::string> entries;
    for (auto const& target : targets.targets()) entries.push_back(describe(*target));
    return entries;
}

TEST(Targets, EntriesAndGroups)
{
    struct {
        std::string text;
        bool strict;
        std::vector<std::string> entries;
        // The written form is normalised: comments and empty items are gone, a missing final
        // semicolon is added, and an empty group gets a blank between colon and semicolon.
        std::string written;
    } const cases[] = {
        {"a@example.org, b@example.org", true, {"a@example.org", "b@example.org"}, "a@example.org, b@example.org"},
        {"Friends: a@example.org, B <b@example.org>;", true, {"Friends: a@example.org b@example.org;"},
         "Friends: a@example.org, B <b@example.org>;"},
        {"Undisclosed recipients:;", true, {"Undisclosed recipients:;"}, "Undisclosed recipients: ;"},
        // A group at the end may lack its semicolon.
        {"Friends: a@example.org", true, {"Friends: a@example.org;"}, "Friends: a@example.org;"},
        {"Friends: a@example.org, B <b@example.org>;, c@example.org", true,
         {"Friends: a@example.org b@example.org;", "c@example.org"},
         "Friends: a@example.org, B <b@example.org>;, c@example.org"},
        // White space and comments after ";" and ">" (RFC 5322 allows both).
        {"Friends: A <a@example.org> (x) ; (y) , c@example.org", true, {"Friends: a@example.org;", "c@example.org"},
         "Friends: A <a@example.org>;, c@example.org"},
        // A member that cannot be read is dropped, even in a strict list.
        {"Friends: a@example.org, Bob, \"b,;\" <b@example.org>;", true, {"Friends: a@example.org b@example.org;"},
         "Friends: a@example.org, \"b,;\" <b@example.org>;"},
        // A lenient list drops a bad entry up to the next comma.
        {"Bob, a@example.org, \"x,\" y z, b@example.org", false, {"a@example.org", "b@example.org"},
         "a@example.org, b@example.org"},
        {"a@example.org b@example.org", false, {}, ""},
        {"=?utf-8?q?Fr=C3=BCnde?=: a@example.org;", true, {"Fr\xC3\xBCnde: a@example.org;"},
         "=?utf-8?q?Fr=C3=BCnde?=: a@example.org;"},
        {"", true, {}, ""},
        {" , ,", true, {}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range range(c.text);
        Targets targets(range.data(), range.size, c.strict);
        EXPECT_EQ(describe(targets), c.entries);
        // The whole range counts as taken even when entries were dropped or none was found: " , ,"
        // gives no entry and still takes 4 bytes.
        EXPECT_EQ(targets.consumed(), range.size);
        EXPECT_EQ(written(targets, Capabilities::standard()), c.written);
    }
}

TEST(Targets, StrictErrors)
{
    struct {
        std::string text;
        std::string error;
    } const cases[] = {
        {"Friends: a@example.org; x", "characters left behind target"},
        {"a@example.org b@example.org", "characters left behind target"},
        {"Bob, a@example.org", "missing @"},
        // A colon after an empty name starts no group.
        {": a@example.org", "invalid local part"},
        {"\"Ann <a@example.org>", "unfinished quoted string"},
    };
    for (auto const& c : cases) {
        Range range(c.text);
        EXPECT_EQ(errorOf([&] { Targets(range.data(), range.size, true); }), c.error) << c.text;
    }
}

// Builds a Target without a list around it. The difference shows for bad members: a strict Target
// throws for Bob in a group, whereas a strict Targets drops him and keeps the group.
TEST(Target, StrictEntry)
{
    auto target = [](std::string const& text, bool strict) { return Target(text.data(), text.size(), strict); };
    EXPECT_EQ(describe(target("Friends:;", true)), "Friends:;");
    EXPECT_EQ(describe(target("B <b@example.org>", true)), "b@example.org");
    // B is the name of the mailbox, not of the entry: Target::name() is empty for an entry that is
    // no group.
    EXPECT_EQ(target("B <b@example.org>", true).name().value(), "");
    // Members of a strict entry are strict too.
    EXPECT_EQ(errorOf([&] { target("Friends: a@example.org, Bob;", true); }), "missing @");
    EXPECT_EQ(describe(target("Friends: a@example.org, Bob;", false)), "Friends: a@example.org;");
    EXPECT_EQ(errorOf([&] { target("Friends: a@example.org x;", true); }), "characters left behind target");
    // A member cut short by a NUL byte leaves the group without its end.
    EXPECT_EQ(errorOf([&] { target(std::string("Friends: a@example.org\0;", 24), false); }),
              "semicolon expected after group");
    EXPECT_EQ(errorOf([&] { target("Friends: a@example.org;x", true); }), "Did not manage to process everything");
    // The group ends after 23 bytes: 9 for "Friends: ", 13 for the address and 1 for the
    // semicolon. Lenient mode stops there and leaves the x to the caller; strict mode refuses the
    // same text.
    EXPECT_EQ(target("Friends: a@example.org;x", false).consumed(), 23u);
}

TEST(Targets, ContainsIgnoresCase)
{
    // The literal is split after \xBC because a hex escape runs on over following hex digits, and
    // the c of "cher" is one.
    std::string const text = "Friends: Ann <Ann@Example.org>, x@b\xC3\xBC" "cher.example;, b@example.org";
    Targets const targets(text.data(), text.size(), true);
    auto address = [](std::string const& value) { return Address(value.data(), value.size(), true); };
    EXPECT_TRUE(targets.contains(address("ann@EXAMPLE.ORG")));
    EXPECT_TRUE(targets.contains(address("B@example.ORG")));
    // The domain matches in its ASCII form too: xn--bcher-kva is the Punycode form of the label
    // that the list spells in UTF-8.
    EXPECT_TRUE(targets.contains(address("X@xn--bcher-kva.example")));
    EXPECT_FALSE(targets.contains(address("c@example.org")));
    EXPECT_TRUE(targets.targets()[0]->contains(address("ann@example.org")));
    EXPECT_FALSE(targets.targets()[1]->contains(address("ann@example.org")));
}

// Names and domains outside ASCII have an ASCII form (encoded words, xn-- labels), a local part
// has none. One such local part, in a group or alone, makes the whole list unfit for the standard
// capabilities.
TEST(Targets, EncodableWhenEveryLocalPartIs)
{
    struct {
        std::string text;
        bool standard;
    } const cases[] = {
        {"Fr\xC3\xBCnde: a@example.org;, J\xC3\xB6rg <joerg@b\xC3\xBC" "cher.example>", true},
        {"Friends: j\xC3\xB6rg@example.org;", false},
        {"a@example.org, j\xC3\xB6rg@example.org", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Targets const targets(c.text.data(), c.text.size(), true);
        EXPECT_EQ(targets.encodable(Capabilities::standard()), c.standard);
        EXPECT_TRUE(targets.encodable(Capabilities::utf8()));
        if (!c.standard) {
            // Refused before anything is written.
            std::string out;
            {
                // The inner block ends the filters before out is read, so bytes that one of them
                // might pass on only at its end would be seen as well.
                Quillmere::Filter::String sink(&out);
                Quillmere::Filter::LineTracker tracker(&sink);
                auto* output = static_cast<Quillmere::Filter::LineLength*>(&tracker);
                EXPECT_THROW(targets.encode(Capabilities::standard(), output, true), std::runtime_error);
            }
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Targets, FoldedAndReadBack)
{
    std::string text = "Team Gr\xC3\xBCn: ";
    for (int i = 0; i < 8; ++i) {
        if (i > 0) text += ", ";
        // The comma inside the name needs the quotes: written bare, it would split the member in
        // two on reading.
        text += "\"Member " + std::to_string(i) + ", J\xC3\xB6rg\" <member" + std::to_string(i) + "@example.org>";
    }
    text += ";, Ann Example <ann@b\xC3\xBC" "cher.example>, Undisclosed:;";
    Targets const targets(text.data(), text.size(), true);
    ASSERT_EQ(targets.targets().size(), 3u);
    for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8()}) {
        for (auto* form : {&MimeTest::folded, &MimeTest::wrapped}) {
            std::string const field = form(targets, *caps, "Cc: ");
            SCOPED_TRACE(field);
            for (std::string const& line : MimeTest::lines(field)) EXPECT_LE(MimeTest::characters(line), 78u);
            // Drops the four bytes of "Cc: ", because Targets reads a field's value without its
            // name.
            std::string const value = MimeTest::unfolded(field).substr(4);
            Targets const back(value.data(), value.size(), true);
            EXPECT_EQ(describe(back), describe(targets));
            ASSERT_EQ(back.targets().size(), 3u);
            EXPECT_EQ(back.targets()[0]->name().value(), "Team Gr\xC3\xBCn");
            // The comparison through describe() does not cover display names, so the last of the
            // eight members is looked at here; its comma and its UTF-8 letter have to survive
            // encoding and folding.
            EXPECT_EQ(back.targets()[0]->mailboxes()[7]->name().value(), "Member 7, J\xC3\xB6rg");
        }
    }
}

TEST(Targets, QuotedStringsKeepTheirBlanksWhenFolded)
{
    // Runs of blanks inside quotes are part of the address or the name: a
    // fold may not take them, and they may not become one blank.
    std::string const filler = "Somebody With A Rather Long Name <filler@example.org>, ";
    // The filler is 55 bytes, so after "Reply-To: " the entry under test starts at offset 65. "a
    // b"@example.org has 18 bytes and would reach 83, past a 78-character line, which puts a fold
    // near the quoted blanks.
    struct {
        std::string list;
        std::string local;
        std::string name;
    } const cases[] = {
        {filler + "\"a  b\"@example.org", "a  b", ""},
        {filler + "Ann <\"x   y\"@example.org>", "x   y", "Ann"},
        {filler + "\"Doe,  Jane\" <jane@example.org>", "jane", "Doe,  Jane"},
        {filler + filler + "\"  Q.  Public  \" <\" q \"@example.org>", " q ", "  Q.  Public  "},
    };
    for (auto const& c : cases) {
        Targets const targets(c.list.data(), c.list.size(), true);
        for (auto* form : {&MimeTest::folded, &MimeTest::wrapped}) {
            std::string const field = form(targets, Capabilities::standard(), "Reply-To: ");
            SCOPED_TRACE(field);
            std::string const value = MimeTest::unfolded(field).substr(10);
            Targets const back(value.data(), value.size(), true);
            // Has to stop the test on a mismatch, because back() on an empty vector is undefined.
            ASSERT_EQ(back.targets().size(), targets.targets().size());
            Mailbox const& last = *back.targets().back()->mailboxes().front();
            EXPECT_EQ(last.address().local().value(), c.local);
            EXPECT_EQ(last.name().value(), c.name);
        }
    }
}

} // namespace
