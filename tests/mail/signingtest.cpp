// A composed message signs itself when its object is fetched after a
// change: once per change, replacing only its own keys' signatures, and
// never silently unsigned. The signatures are checked by dkimpy and by our
// own verifier.

#include "helpers.h"

#include "dns/hostname.h"
#include "mail/extdkimkey.h"
#include "mail/message.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/contentid.h"
#include "mime/dkimpy.h"
#include "mime/object.h"
#include "openssl/publickey.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Dns::Hostname;
using Quillmere::Mail::ExtDkimKey;
using Quillmere::Mime::Canonicalization;
using Quillmere::Mime::DkimKey;
using Quillmere::Mime::DkimSignatures;
using Quillmere::Mime::DkimStatus;
using Quillmere::Mime::Object;
using Quillmere::Mime::Status;
using MailTest::written;

namespace {

ExtDkimKey key(char const* selector, char const* domain = "example.org",
               Canonicalization const& canonicalization = Canonicalization(false, true),
               std::vector<char const*> const& headers = {})
{
    static std::string const pem = MailTest::fixture("openssl/rsa2048.pem");
    DkimKey const base(Hostname(domain, false), selector, pem.c_str(), nullptr, false);
    return ExtDkimKey(base, headers, 0, 0, false, canonicalization);
}

// A message as the service composes one: both versions, an embedded image,
// an attachment, address and subject fields.
struct Composed {
    Composed()
    {
        message.text(std::string("Gr\xC3\xBC\xC3\x9F" "e an alle,\r\nthe plain version.\r\n"));
        message.html(std::string("<html><body><p>Hello <b>all</b></p><img src=\"logo.png\"></body></html>"));
        message.embed(Quillmere::Mime::ContentID("<logo@example.org>", 18), "logo.png", png.data(), png.size(), "image/png");
        message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf");
        message._root->header().set("Subject", "Quarterly report \xE2\x80\x93 draft");
        message._root->header().set("From", "\"Sender\" <sender@example.org>");
        message._root->header().set("To", "a@example.net, b@example.net");
        message.touch();
    }
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x01');
    std::string pdf = "%PDF-1.4\n" + std::string(2000, 'x') + "\n%%EOF\n";
    MailTest::Message message;
};

// Read anew for each use: a key kept in a function-local static would be
// freed at exit after the OpenSSL binding it calls is gone.
std::string const& publicKeyText()
{
    static std::string const text = MailTest::fixture("openssl/rsa2048.pub.pem");
    return text;
}

// "result reason" of each signature of the message text, by our verifier.
std::string verified(std::string const& text)
{
    Object const object(text.data(), text.size());
    DkimSignatures const signatures(object);
    std::string outcome;
    for (auto const& signature : signatures) {
        DkimStatus status(*signature);
        Quillmere::OpenSSL::PublicKey const key(publicKeyText().c_str());
        status.initialize(object, *signature, key, false);
        outcome += std::string(outcome.empty() ? "" : ", ") + status.result() +
                   (status.reason() ? std::string(" ") + status.reason() : "");
    }
    return outcome;
}

std::vector<std::string> selectors(Object const& object)
{
    std::vector<std::string> result;
    for (auto const& signature : DkimSignatures(object)) result.push_back(signature->selector());
    return result;
}

// Changes the first `from` after the signature fields.
std::string edited(std::string text, std::string const& from, std::string const& to)
{
    size_t const at = text.find(from, text.find("\r\nMessage-ID:"));
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text with the t= and b= values of every DKIM-Signature field blanked:
// two signings in different seconds differ only there. Fields run up to
// the next line that does not start with a blank or a tab.
std::string stamped(std::string text)
{
    for (size_t at = text.find("DKIM-Signature: "); at != std::string::npos;
         at = text.find("\r\nDKIM-Signature: ", at + 1)) {
        size_t end = at;
        do end = text.find("\r\n", end + 2);
        while (end != std::string::npos && end + 2 < text.size() && (text[end + 2] == ' ' || text[end + 2] == '\t'));
        if (end == std::string::npos) break;
        size_t const b = text.find(";\r\n b=", at);
        if (b != std::string::npos && b < end) {
            text.replace(b, end - b, ";\r\n b=B");
            end = b + 7;
        }
        size_t const t = text.find("; t=", at);
        if (t != std::string::npos && t < end) {
            size_t const digits = text.find(';', t + 4);
            text.replace(t + 4, digits - (t + 4), "T");
        }
    }
    return text;
}

} // namespace

TEST(MessageSigning, SignaturesVerifyElsewhere)
{
    std::vector<Canonicalization> const modes = {{false, false}, {true, true}, {false, true}};
    std::vector<std::string> texts;
    for (auto const& mode : modes) {
        Composed composed;
        composed.message.add(key("sel", "example.org", mode));
        texts.push_back(written(*composed.message.object()));
    }
    // Changed after signing: the Subject, and a byte of the body.
    std::vector<std::string> inputs = texts;
    for (auto const& text : texts) {
        inputs.push_back(edited(text, "Subject: Quarterly", "Subject: quarterly"));
        inputs.push_back(edited(text, "the plain version", "the plain versioN"));
    }
    std::string const script = "records['sel._domainkey.example.org.'] = '" +
                               DkimTest::keyRecord("openssl/rsa2048.pub.pem") +
                               "'\n"
                               "def convert(data):\n"
                               "    return b'pass' if dkim.verify(data, dnsfunc=lookup) else b'fail'\n";
    std::vector<std::string> const answers = DkimTest::dkimpy(script, inputs);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(answers[i], "pass") << texts[i];
        EXPECT_EQ(verified(texts[i]), "pass") << texts[i];
        size_t const subject = texts.size() + 2 * i;
        EXPECT_EQ(answers[subject], "fail");
        EXPECT_EQ(verified(inputs[subject]), "fail Header hash does not match");
        EXPECT_EQ(answers[subject + 1], "fail");
        EXPECT_EQ(verified(inputs[subject + 1]), "fail Body hash does not match");
    }
}

TEST(MessageSigning, WrittenIsTheTextOfTheSignedObject)
{
    // written() writes the body once for the signatures and for the text:
    // the text is exactly what writing the finished object gives, and both
    // signatures over it verify here and in dkimpy, for each body
    // canonicalization.
    std::vector<Canonicalization> const modes = {{false, false}, {true, true}, {false, true}};
    std::vector<std::string> texts;
    for (auto const& mode : modes) {
        Composed composed;
        composed.message.add(key("sel", "example.org", mode));
        composed.message.add(key("two", "example.org", mode));
        std::string const text = composed.message.written();
        EXPECT_EQ(composed.message.state(), Quillmere::Mail::Message::Unchanged);
        EXPECT_EQ(written(*composed.message.object()), text);
        EXPECT_EQ(composed.message.written(), text);
        EXPECT_EQ(verified(text), "pass, pass");
        texts.push_back(text);
    }
    std::string const record = DkimTest::keyRecord("openssl/rsa2048.pub.pem");
    std::vector<std::string> const answers =
        DkimTest::dkimpy("records['sel._domainkey.example.org.'] = '" + record + "'\n" +
                             "records['two._domainkey.example.org.'] = '" + record + "'\n" + R"(
def convert(data):
    checker = dkim.DKIM(data)
    return ' '.join(str(checker.verify(idx=index, dnsfunc=lookup)) for index in range(2)).encode()
)",
                         texts);
    ASSERT_EQ(answers.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(answers[i], "True True") << texts[i];

    // A key that cannot sign: thrown, or listed and the text written
    // unsigned, as object() does.
    Composed composed;
    composed.message._root->header().remove("from");
    composed.message.add(key("broken"));
    EXPECT_THROW(composed.message.written(), std::runtime_error);
    std::vector<std::string> problems;
    std::string const text = composed.message.written(problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Cannot create DKIM header without a from address"), std::string::npos);
    EXPECT_EQ(text, written(*composed.message._root));
    EXPECT_EQ(text.find("DKIM-Signature"), std::string::npos);
}

TEST(MessageSigning, WrittenTakesOneBufferOfItsSize)
{
    // written() writes the body once into blocks that count it and then
    // makes its text one buffer of exactly the size of the header and that
    // body: the buffer holds the whole text without growing (a string that
    // grows takes a buffer twice as large and copies into it what it held)
    // and is no larger than the text, whatever the parts are, signed or
    // not.
    std::string cyrillic; // every byte written as an escape, three bytes
    for (int i = 0; i < 3000; ++i) cyrillic += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
    std::string equals; // one long line, an escape in every few bytes
    for (int i = 0; i < 2000; ++i) equals += "<td width=\"1\" style=\"a:b\">x</td>";
    std::string const lines = "a blank ends this line \nbare LF\rbare CR\r\n\ttab \t\r\n" + std::string(300, 'x') +
                              " \n\n\nlast blank ";
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x01');
    std::string const parsed = "From: a@example.org\r\nTo: b@example.org\r\nSubject: parsed\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n"
                               "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n\r\nh=C3=A9llo\nbare\r\n"
                               "--b1\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b1--\r\nepilogue";
    struct Case {
        char const* label;
        size_t keys;
        std::function<void(Quillmere::Mail::Message&)> compose;
    };
    std::vector<Case> const cases = {
        {"text that quoted-printable triples", 0,
         [&](Quillmere::Mail::Message& message) {
             message.text(cyrillic.data(), 600, false);
             message.html("<html><body><p>" + cyrillic + "</p></body></html>");
         }},
        {"the same, signed", 2,
         [&](Quillmere::Mail::Message& message) {
             message.text(cyrillic.data(), 600, false);
             message.html("<html><body><p>" + cyrillic + "</p></body></html>");
         }},
        {"escapes in a long line, line ends and blanks", 1,
         [&](Quillmere::Mail::Message& message) {
             message.text(lines.data(), lines.size(), false);
             message.html("<table><tr>" + equals + "</tr></table>\n" + lines);
         }},
        {"items of every length", 1,
         [&](Quillmere::Mail::Message& message) {
             message.text(std::string("Hello"));
             message.html(std::string("<p>Hello <img src=\"a.png\"></p>"));
             for (size_t extra = 0; extra < 3; ++extra) {
                 std::string const id = "<" + std::to_string(extra) + "@example.org>";
                 message.embed(Quillmere::Mime::ContentID(id.data(), id.size()), extra == 0 ? "a.png" : nullptr,
                               png.data(), png.size() - extra, "image/png");
             }
             message.attach("empty.bin", png.data(), 0, "application/octet-stream");
             message.attach("one.bin", png.data(), 1, nullptr);
         }},
    };
    auto const check = [](Quillmere::Mail::Message& message, size_t) {
        std::string const text = message.written();
        EXPECT_EQ(text, written(*message.object()));
        EXPECT_EQ(text.capacity(), text.size());
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.label);
        MailTest::Message message;
        message._root->header().set("From", "\"Sender\" <sender@example.org>");
        message._root->header().set("Subject", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, "
                                               "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
        test.compose(message);
        for (size_t i = 0; i < test.keys; ++i) message.add(key(i == 0 ? "sel" : "two"));
        check(message, test.keys);
    }
    {
        SCOPED_TRACE("a parsed message, edited");
        Object object(parsed.data(), parsed.size());
        Quillmere::Mail::Message message(&object);
        message.process(&object);
        message.attach("added.png", png.data(), png.size(), "image/png");
        message.add(key("sel"));
        check(message, 1);
    }
}

TEST(MessageSigning, SignsOncePerChange)
{
    Composed composed;
    MailTest::Message& message = composed.message;
    message.add(key("sel"));
    // Another signer's signature stays through every re-signing.
    message._root->header().append("DKIM-Signature",
                                   "v=1; a=rsa-sha256; d=other.example; s=sel; h=from; bh=AAAA; b=AAAA");
    message.touch();
    std::string const first = written(*message.object());
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);
    EXPECT_EQ(written(*message.object()), first);
    EXPECT_EQ(selectors(*message.object()), (std::vector<std::string>{"sel", "sel"}));

    message._root->header().set("Subject", "Changed");
    message.touch();
    std::string const second = written(*message.object());
    EXPECT_NE(second, first);
    EXPECT_EQ(selectors(*message.object()), (std::vector<std::string>{"sel", "sel"}));
    EXPECT_EQ(verified(second), "pass, fail Body hash does not match");
}

TEST(MessageSigning, WhichKeysSign)
{
    struct Case {
        std::vector<ExtDkimKey> keys;
        std::vector<std::string> signatures;
    };
    // Keys sign in list order, each on top (a key added later stands
    // before those of equal priority, so it signs first and ends lower);
    // two keys of one domain and selector both sign and the second
    // replaces the first's field.
    Case const cases[] = {
        {{key("one"), key("two")}, {"one", "two"}},
        {{key("same"), key("same", "example.org", Canonicalization(true, true))}, {"same"}},
    };
    for (auto const& c : cases) {
        Composed composed;
        for (auto const& k : c.keys) composed.message.add(k);
        Object const& object = *composed.message.object();
        EXPECT_EQ(selectors(object), c.signatures);
    }
    Composed composed;
    composed.message.add(key("same"));
    composed.message.add(key("same", "example.org", Canonicalization(true, true)));
    // Added at the front with equal priority: the simple/simple key signs
    // first, the relaxed one last and remains.
    EXPECT_EQ(DkimSignatures(*composed.message.object())[0].canonicalization(), "relaxed/simple");

    // A key whose domain differs only in case, or is the ASCII form of an
    // international d=, and whose selector differs only in case, has
    // signed already.
    for (auto const& [first, second] : std::vector<std::pair<ExtDkimKey, ExtDkimKey>>{
             {key("sel", "example.org"), key("SEL", "EXAMPLE.ORG")},
             {key("sel", "b\xC3\xBC" "cher.example"), key("sel", "xn--bcher-kva.example")}}) {
        Composed message;
        message.message.add(first);
        message.message.object();
        message.message.add(second);
        EXPECT_EQ(message.message.state(), Quillmere::Mail::Message::Unsigned);
        EXPECT_EQ(selectors(*message.message.object()).size(), 1u);
    }
}

// A message that cannot be signed is never handed out as if it were: the
// fetch fails with the reason, stays due for signing, and signs once the
// cause is gone.
TEST(MessageSigning, FailureIsReported)
{
    Composed composed;
    MailTest::Message& message = composed.message;
    message._root->header().remove("from");
    message.add(key("broken"));
    try {
        message.object();
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot create DKIM header without a from address"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unsigned);

    // A caller that sends anyway gets the object and the problems.
    std::vector<std::string> problems;
    Object* object = message.object(problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(object->header().all("dkim-signature").size(), 0u);

    message._root->header().set("From", "sender@example.org");
    message.touch();
    problems.clear();
    EXPECT_EQ(selectors(*message.object(problems)), (std::vector<std::string>{"broken"}));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);
}

TEST(MessageSigning, OwnSignatureTests)
{
    Composed composed;
    MailTest::Message& message = composed.message;
    message.add(key("Sel", "Example.ORG"));
    struct Case {
        char const* field;
        bool own;
    } const cases[] = {
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AA; b=AA\r\n", true},
        {"dkim-signature: v=1; a=rsa-sha256; d=EXAMPLE.org; s=SEL; h=from; bh=AA; b=AA\r\n", true},
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=other; h=from; bh=AA; b=AA\r\n", false},
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=AA; b=AA\r\n", false},
        {"DKIM-Signature: d=example.org; s=sel\r\n", false}, // incomplete: does not read
        {"DKIM-Signature: garbage\r\n", false},
        {"X-DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AA; b=AA\r\n", false},
    };
    for (auto const& c : cases) {
        Quillmere::Mime::Line const line(c.field);
        EXPECT_EQ(message.containskey(line), c.own) << c.field;
    }
}

// Keys that sign together hash the body once per body canonicalization
// and make the very signatures each makes alone: the message signed with
// two keys (written() and object() alike) equals the same object signed key
// by key in the same order, but for t= and b=, whose values both verify
// (RSA PKCS#1 v1.5 is deterministic, so equal signed texts sign alike).
// The text has double and trailing blanks, so that its relaxed and simple
// body hashes differ.
TEST(MessageSigning, KeysSigningTogetherSignAsEachAlone)
{
    Canonicalization const relaxedSimple(false, true);
    struct Case {
        char const* label;
        Canonicalization first;
        Canonicalization second;
    } const cases[] = {
        {"one canonicalization", relaxedSimple, relaxedSimple},
        {"header canonicalizations differ", Canonicalization(true, true), relaxedSimple},
        {"body canonicalizations differ", relaxedSimple, Canonicalization(false, false)},
    };
    std::vector<std::string> inputs;
    for (auto const& c : cases) {
        for (bool const once : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (once ? ", written()" : ", object()"));
            Composed composed;
            MailTest::Message& message = composed.message;
            message.text(std::string("Two  blanks,  and  one  at  the  end \r\n\r\n"));
            message.object();
            Object reference(*message._root);
            message.add(key("one", "example.org", c.first));
            message.add(key("two", "example.org", c.second));
            std::string const text = once ? message.written() : written(*message.object());
            for (ExtDkimKey const& k : message.dkimKeys()) {
                ASSERT_TRUE(reference.sign(Quillmere::Mime::Capabilities::standard(), k, k.headers(), k.expire(),
                                           k.oversign(), k.canonicalization()));
            }
            std::string const alone = written(reference);
            EXPECT_EQ(stamped(text), stamped(alone));
            EXPECT_NE(stamped(text), text);
            Object const parsed(text.data(), text.size());
            DkimSignatures const signatures(parsed);
            ASSERT_EQ(signatures.size(), 2u);
            if (c.first.simpleBody == c.second.simpleBody) {
                EXPECT_EQ(signatures[0].hash(), signatures[1].hash());
            } else {
                EXPECT_NE(signatures[0].hash(), signatures[1].hash());
            }
            EXPECT_EQ(verified(text), "pass, pass");
            EXPECT_EQ(verified(alone), "pass, pass");
            inputs.push_back(text);
            inputs.push_back(alone);
        }
    }
    std::string const record = DkimTest::keyRecord("openssl/rsa2048.pub.pem");
    std::vector<std::string> const answers =
        DkimTest::dkimpy("records['one._domainkey.example.org.'] = '" + record + "'\n" +
                             "records['two._domainkey.example.org.'] = '" + record + "'\n" + R"(
def convert(data):
    checker = dkim.DKIM(data)
    return ' '.join(str(checker.verify(idx=index, dnsfunc=lookup)) for index in range(2)).encode()
)",
                         inputs);
    ASSERT_EQ(answers.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(answers[i], "True True") << inputs[i];
}
