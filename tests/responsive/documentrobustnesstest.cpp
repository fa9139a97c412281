// Hostile document settings and recipient data: documents made from valid
// ones by truncating, flipping bits, splicing and swapping values are read,
// personalised back into JSON, and their envelope and extra header fields
// written. Reading never fails, and nothing written for the header ever
// carries a line break or replaces a field of the message. Expiry texts of
// DKIM keys are mutated too: a time read from one reads the same again
// when written in the first form.

#include "json/parsed.h"
#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/dkimkey.h"
#include "responsive/dkimkeys.h"
#include "responsive/documentsettings.h"
#include "responsive/elements.h"
#include "responsive/template.h"
#include "responsive/variables.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::Responsive::DkimKey;
using Quillmere::Responsive::DocumentSettings;
using Quillmere::Responsive::Elements;
using Quillmere::Responsive::Template;
using Quillmere::Responsive::Variables;
using Quillmere::Responsive::Version;

namespace {

// Starting points for the mutator. Each is valid JSON that already holds odd shapes: a version as
// number, text, negative and null, a bare 7 among the recipients, a header field named "Subject"
// and one with a blank in its name. The literals are raw, so \r\n is a JSON escape here and
// becomes a real line break only once the text is parsed.
std::vector<std::string> const documents = {
    R"({"version":28,"subject":"Hi {$first}","text":"Dear {$first}","from":{"name":"{$first}","address":"{$mail}"},
        "to":["a@example.org",{"name":"Bob, Jr.","address":"b@example.org"},7],"cc":"Cc <c@example.org>",
        "bcc":{"address":"{$mail}"},"replyTo":"r@example.org","name":"spring",
        "headers":{"X-Id":"{$id}","X-Null":null,"List-Unsubscribe":"<mailto:u@example.org>"},
        "content":{"blocks":[{"type":"text","text":"{$first}"},{"type":"spacer"}]}})",
    R"({"version":"19","subject":{"a":1},"textVersion":"x","reply-to":{"name":"Jörg","address":"j@example.org"},
        "template-name":5,"headers":{"Subject":"x","X Bad":"y","X-Break":"a\r\nb"},"content":"<p>{$first}</p>",
        "dkim":[{"domain":"example.org","selector":"s","key":"MIIB","expire":"2024-05-01 12:00:00.5"},"x"]})",
    R"({"version":-1,"rows":[{"type":"columns"},{"type":"image","src":"http://example.org/a.png"}],
        "to":{"name":"{if}","address":"{$missing}"},"dkim":{"domain":"example.org","expire":1.5,"priority":"9"},
        "headers":{"X-A":5,"X-B":true,"X-C":[1,2],"X-D":{"e":"f"}}})",
    R"({"version":null,"from":"{$mail}\r\nBcc: eve@example.net","to":[null,{},"",{"name":"N"}],
        "cc":[{"address":"{$first}@{$first}"}],"text-version":"{foreach $list as $x}{$x}{/foreach}"})",
};

// Each entry is a complete JSON token, quotes included, so one can stand in for another and the
// text can still parse. The groups are plain values, strings and member names. 4294967297 is 2^32
// + 1, which would turn into 1 if cut to 32 bits.
Mutator::Classes const classes = {
    {"28", "22", "-1", "0", "null", "true", "\"19\"", "1.5", "{}", "[]", "\"\"", "4294967297"},
    {"\"{$first}\"", "\"{$mail}\"", "\"{if}\"", "\"{$id / 0}\"", "\"a@example.org\"", "\"A <a@example.org>\"",
     "\"not valid\"", "\"jörg@example.org\"", "\"\\r\\nBcc: x@y.z\"", "\"\\u0000\"", "\"a@b, c@d\""},
    {"\"from\"", "\"to\"", "\"cc\"", "\"bcc\"", "\"replyTo\"", "\"reply-to\"", "\"headers\"", "\"subject\"",
     "\"content\"", "\"Subject\"", "\"From\"", "\"X-Id\""},
};

// Fragments rather than whole values: several open an object, a list or a variable without closing
// it.
std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "\"name\":", "\"address\":", "\"headers\":{",
                                         "\"to\":[", "\"dkim\":{", "\"expire\":", "{$", "\\r\\n"};

// Assigns the variables that the documents above use, except $missing, which stays unassigned so
// that an address with an unknown variable is covered too.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("first", Karvolin::VariantValue("Ann"));
    data.assign("mail", Karvolin::VariantValue("ann@example.org"));
    data.assign("id", Karvolin::VariantValue(7L));
    data.assign("list", Karvolin::VariantValue({Karvolin::VariantValue("a"), Karvolin::VariantValue("b")}));
    return data;
}

bool breaks(std::string const& text)
{
    // The length 3 is needed: built from the literal alone, the string would end at the NUL, and
    // only CR and LF would be searched for.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Without `render` only the reading steps run; with it the JSON, header fields and mailboxes are
// written as well. An even version reads the elements within the document, an odd one within a
// column of 200.
void exercise(Value const& document, Karvolin::Data const& data, bool render)
{
    DocumentSettings const settings(document);
    (void)settings.responsive();
    (void)Elements(settings.version().value() % 2 ? ResponsiveTest::column(200) : ResponsiveTest::document(), document);
    // The document as data, as a request might send it.
    Variables const variables(document);
    (void)Template(Version(28), std::string("{$subject}{$to[0].name}")).process(&variables, true);
    if (!render) return;

    // The second pass has no recipient at all. The cast gives both list entries one type, without
    // which the loop would not compile.
    for (Karvolin::Data const* recipient : {&data, static_cast<Karvolin::Data const*>(nullptr)}) {
        (void)settings.json(recipient).json();
        std::vector<std::string> problems;
        // How a bad field is handled is left open, whether dropped or altered; only what comes out
        // is checked.
        for (auto const& field : settings.headerFields(recipient, problems)) {
            EXPECT_FALSE(breaks(field.name) || breaks(field.value)) << field.name << ": " << field.value;
            EXPECT_FALSE(DocumentSettings::reserved(field.name)) << field.name;
        }
        for (bool tolerate : {false, true}) {
            // An empty mailbox passes: the check concerns line breaks, not whether an address was
            // found.
            std::string const texts[] = {
                settings.from().mailbox(recipient, tolerate, problems),
                settings.replyTo().mailbox(recipient, tolerate, problems),
                settings.to().mailbox(recipient, tolerate, problems),
                settings.cc().mailbox(recipient, tolerate, problems),
                settings.bcc().mailbox(recipient, tolerate, problems),
            };
            for (std::string const& text : texts) EXPECT_FALSE(breaks(text)) << text;
        }
        for (std::string const& problem : problems) EXPECT_FALSE(problem.empty());
    }
    // Exactly one of the two must hold: a usable key or a stated problem. Both together, or
    // neither, fail.
    for (DkimKey const& key : settings.keys()) EXPECT_EQ(key.key() == nullptr, !key.problem().empty());
}

void run(uint32_t seed, size_t count)
{
    Karvolin::Data const data = recipient();
    Mutator mutator(documents, seed, {.tokens = tokens, .classes = classes});
    // Counts parsed texts, not attempts, so that the 1st, 3rd, 5th and so on are rendered however
    // many fail to parse between them.
    size_t parsed = 0;
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        // Declared outside the try block so that `exercise` runs outside it too. Only a parse
        // error may be skipped; an exception thrown while reading or writing must fail the test.
        Value document;
        try {
            document = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(text);
        // Compiling templates is the costly part: every other document only
        // (about one mutated text in five still parses).
        exercise(document, data, parsed++ % 2 == 0);
        // Stops at the first failing document, whose text the trace above has added to the
        // message.
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(DocumentRobustness, MutatedSettings1) { run(1, 3000); }
TEST(DocumentRobustness, MutatedSettings2) { run(2, 3000); }

TEST(DocumentRobustness, MutatedExpiryTexts)
{
    std::vector<std::string> const dates = {
        "2024-05-01 12:00:00",           "2024-05-01 12:00:00.25",           "Wed, 01 May 2024 12:00:00 GMT",
        "Wednesday, 01-May-24 12:00:00 GMT", "Wed May  1 12:00:00 2024", "1999-12-31 23:59:59",
    };
    Mutator mutator(dates, 7, {.tokens = {" ", ".", ":", "-", ",", "GMT", "May", "99", "2024", "\t", "%"}});
    for (int i = 0; i < 20000; ++i) {
        std::string const text = mutator.next();
        auto const seconds = DkimKey::expiry(text);
        // Refusing a mutated text is a valid outcome; only accepted ones are checked further.
        if (!seconds) continue;
        // Whatever was read names a time that reads back the same.
        time_t const time = static_cast<time_t>(*seconds);
        struct tm broken {};
        // gmtime_r gives null when the year does not fit its field, so an accepted expiry must
        // also stay within that range.
        ASSERT_NE(gmtime_r(&time, &broken), nullptr) << text;
        char written[64];
        ASSERT_GT(strftime(written, sizeof written, "%Y-%m-%d %H:%M:%S", &broken), 0u) << text;
        // The written form has no fraction, so equality also requires that ".25" was dropped on
        // the first read: "2024-05-01 12:00:00.25" must give 1714564800, the same as "2024-05-01
        // 12:00:00".
        EXPECT_EQ(DkimKey::expiry(written), seconds) << text << " -> " << written;
    }
}
