// DKIM verification: messages signed by dkimpy (an independent signer)
// verify or fail for the right reason; key records, AUIDs and the DNS
// lookup of keys (from a scripted name server, never the machine's own).

#include "dkimpy.h"

#include "dns/context.h"
#include "dns/dkimrecord.h"
#include "dns/exception.h"
#include "dns/hostname.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "mime/auth/auid.h"
#include "mime/auth/dkimcanonicalization.h"
#include "mime/auth/dkimkey.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/auth/dkimstatus.h"
#include "mime/capabilities.h"
#include "mime/object.h"
#include "openssl/publickey.h"
#include "support/privileges.h"

#include "filter/string.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Quillmere::Mime::Auid;
using Quillmere::Mime::Canonicalization;
using Quillmere::Mime::Capabilities;
using Quillmere::Mime::DkimKey;
using Quillmere::Mime::DkimSignature;
using Quillmere::Mime::DkimSignatures;
using Quillmere::Mime::DkimStatus;
using Quillmere::Mime::Object;
using Quillmere::Mime::Status;

namespace {

// What dkimpy is to sign: the message and its signing parameters.
struct Request {
    std::string message;
    std::string canonicalization = "relaxed/simple";
    bool length = false;
    std::string algorithm = "rsa-sha256";
    std::string key = "openssl/rsa2048.pem";
    std::string headers = {};  // names joined by ":"; empty: dkimpy's choice
    std::string identity = {}; // i=; empty: none
    std::string selector = "sel";
};

// The messages signed by dkimpy, its field prepended.
std::vector<std::string> signedByDkimpy(std::vector<Request> const& requests)
{
    std::vector<std::string> inputs;
    for (auto const& r : requests) {
        inputs.push_back(r.canonicalization + "\n" + (r.length ? "1" : "0") + "\n" + r.algorithm + "\n" + r.key + "\n" +
                         r.headers + "\n" + r.identity + "\n" + r.selector + "\n" + r.message);
    }
    std::string const script =
        "def convert(data):\n"
        "    canon, length, algorithm, key, headers, identity, selector, message = data.split(b'\\n', 7)\n"
        "    h, b = canon.split(b'/')\n"
        "    names = headers.split(b':') if headers else None\n"
        "    field = dkim.sign(message, selector, b'example.org', fixture(key.decode()), identity=identity or None,\n"
        "                      canonicalize=(h, b), signature_algorithm=algorithm, include_headers=names,\n"
        "                      length=length == b'1')\n"
        "    return field + message\n";
    return DkimTest::dkimpy(script, inputs);
}

// A parsed message with its first signature.
struct Received {
    explicit Received(std::string message)
        : text(std::move(message)), object(text.data(), text.size()), signatures(object)
    {
    }
    DkimSignature const& signature() const { return signatures[0]; }
    std::string text;
    Object object;
    DkimSignatures signatures;
};

// A DNS answer holding TXT records of these texts, and the key records
// read from it.
struct Answer {
    explicit Answer(std::vector<std::string> const& texts)
    {
        Testing::Message message;
        message.questions.emplace_back("sel._domainkey.example.org", 16);
        for (auto const& text : texts) {
            std::vector<std::string> strings;
            for (size_t at = 0; at < text.size(); at += 255) strings.push_back(text.substr(at, 255));
            message.answers.push_back(Testing::record("sel._domainkey.example.org", 16, 60, Testing::txtData(strings)));
        }
        bytes = message.encode();
        response = std::make_unique<DNS::Response>(bytes.data(), bytes.size());
    }
    Quillmere::Dns::DkimRecords records() const { return Quillmere::Dns::DkimRecords(*response); }
    Testing::Bytes bytes;
    std::unique_ptr<DNS::Response> response;
};

std::string const& goodRecord()
{
    static std::string const record = DkimTest::keyRecord("openssl/rsa2048.pub.pem");
    return record;
}

// "result reason" of a check against one key record.
std::string outcome(Received const& message, std::string const& record)
{
    DkimStatus status(message.signature());
    auto const records = Answer({record}).records();
    status.initialize(message.object, message.signature(), records);
    return std::string(status.result()) + (status.reason() ? std::string(" ") + status.reason() : "");
}

// Replaces the first `from` after `after` with `to`.
std::string replaced(std::string text, std::string const& from, std::string const& to, size_t after = 0)
{
    size_t const at = text.find(from, after);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

char const Plain[] = "From: Someone <a@example.org>\r\n"
                     "To: b@example.net\r\n"
                     "Subject: A test  with   blanks\r\n"
                     "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\n"
                     "\r\n"
                     "Line with trailing blanks   \r\n"
                     "\r\n"
                     "Last line\r\n"
                     "\r\n\r\n";

// The closing delimiter is missing: a writer would add one.
char const Unclosed[] = "From: a@example.org\r\n"
                        "Subject: unclosed\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                        "\r\n"
                        "--b1\r\n"
                        "Content-Type: text/plain\r\n"
                        "\r\n"
                        "first\r\n"
                        "--b1\r\n"
                        "Content-Type: text/plain\r\n"
                        "\r\n"
                        "second, never closed\r\n";

std::string longFieldPart()
{
    return "From: a@example.org\r\n"
           "Subject: long\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b2\"\r\n"
           "\r\n"
           "--b2\r\n"
           "Content-Type: text/plain\r\n"
           "X-Long: " +
           std::string(1200, 'x') +
           "\r\n"
           "\r\n"
           "text\r\n"
           "--b2--\r\n";
}

} // namespace

// dkimpy's signatures pass, in every canonicalization, over bodies that a
// writer would not reproduce byte for byte, with l=, with repeated From
// fields, and with white space added inside the folded b= value.
TEST(DkimVerifier, AcceptsIndependentSignatures)
{
    std::string const twoFroms = "From: a@example.org\r\nFrom: b@example.org\r\nSubject: two\r\n\r\nbody\r\n";
    std::vector<Request> requests;
    for (char const* mode : {"simple/simple", "relaxed/relaxed", "relaxed/simple", "simple/relaxed"}) {
        requests.push_back({Plain, mode});
        requests.push_back({Unclosed, mode});
    }
    requests.push_back({longFieldPart(), "simple/simple"});
    requests.push_back({longFieldPart(), "relaxed/relaxed"});
    requests.push_back({Plain, "relaxed/relaxed", true});
    requests.push_back({twoFroms, "simple/simple", false, "rsa-sha256", "openssl/rsa2048.pem", "from:from"});
    requests.push_back({twoFroms, "relaxed/simple", false, "rsa-sha256", "openssl/rsa2048.pem", "from:from:from"});
    requests.push_back({Plain, "simple/simple", false, "rsa-sha256", "mail/rsa1024.pem"});
    std::vector<std::string> messages = signedByDkimpy(requests);
    // FWS anywhere in b= (simple canonicalization leaves out the b= value,
    // white space and all).
    std::string spaced = messages[0];
    size_t const b = spaced.find(" b=");
    ASSERT_NE(b, std::string::npos);
    spaced.insert(b + 10, " \t\r\n\t ");
    spaced.insert(b + 20, "  ");
    messages.push_back(spaced);

    Quillmere::OpenSSL::PublicKey const key2048(DkimTest::fixture("openssl/rsa2048.pub.pem").c_str());
    Quillmere::OpenSSL::PublicKey const key1024(DkimTest::fixture("mail/rsa1024.pub.pem").c_str());
    for (size_t i = 0; i < messages.size(); ++i) {
        Received const message(messages[i]);
        ASSERT_EQ(message.signatures.size(), 1u) << messages[i];
        bool const small = i + 2 == messages.size();
        DkimStatus status(message.signature());
        EXPECT_EQ(status.initialize(message.object, message.signature(), small ? key1024 : key2048, false), Status::pass)
            << (status.reason() ? status.reason() : "") << "\n" << messages[i];
        EXPECT_EQ(status.reason(), nullptr);
    }
}

// Changes after signing and signatures that must not pass, each for its
// reason.
TEST(DkimVerifier, RefusesForTheRightReason)
{
    std::string const emptyBody = "From: a@example.org\r\nSubject: empty\r\n\r\n";
    struct Case {
        Request request;
        std::function<std::string(std::string const&)> change;
        char const* outcome;
    };
    auto const same = [](std::string const& text) { return text; };
    auto const afterField = [](std::string const& text) { return text.find("\r\nFrom:"); };
    std::vector<Case> const cases = {
        {{Plain}, [&](std::string const& t) { return replaced(t, "Subject: A test", "Subject: A Test", afterField(t)); },
         "fail Header hash does not match"},
        {{Plain}, [&](std::string const& t) { return replaced(t, "Last line", "Last linE", afterField(t)); },
         "fail Body hash does not match"},
        // Relaxed canonicalization forgives white space, simple does not.
        {{Plain, "relaxed/relaxed"},
         [&](std::string const& t) { return replaced(t, "Subject: A test", "Subject:  A\ttest", afterField(t)); }, "pass"},
        {{Plain, "simple/simple"},
         [&](std::string const& t) { return replaced(t, "Subject: A test", "Subject:  A test", afterField(t)); },
         "fail Header hash does not match"},
        // l= covers what was signed: text added below passes, a body cut
        // short of it is an error; l=0 covers nothing at all.
        {{Plain, "relaxed/simple", true}, [](std::string const& t) { return t + "added below\r\n"; }, "pass"},
        {{Plain, "relaxed/simple", true}, [](std::string const& t) { return t.substr(0, t.find("Last line")); },
         "permerror Body length count exceeds the body"},
        {{emptyBody, "relaxed/relaxed", true}, [](std::string const& t) { return t + "anything\r\n"; }, "pass"},
        {{emptyBody, "relaxed/relaxed", false}, [](std::string const& t) { return t + "anything\r\n"; },
         "fail Body hash does not match"},
        // Algorithms and keys that no longer count (RFC 8301).
        {{Plain, "relaxed/simple", false, "rsa-sha1"}, same, "permerror Signature algorithm rsa-sha1 is not accepted"},
        {{Plain}, [](std::string const& t) { return replaced(t, "a=rsa-sha256", "a=rsa-sha512"); },
         "permerror Unsupported signature algorithm"},
        // The canonicalization is read before anything is hashed: a mode
        // it does not know is an error; c=relaxed means a simple body, so
        // the body of a relaxed/simple signature still matches.
        {{Plain}, [](std::string const& t) { return replaced(t, "c=relaxed/simple", "c=relax/simple"); },
         "permerror Unknown, caught exception"},
        {{Plain}, [](std::string const& t) { return replaced(t, "c=relaxed/simple", "c=relaxed"); },
         "fail Header hash does not match"},
        {{Plain, "relaxed/relaxed"}, [](std::string const& t) { return replaced(t, "c=relaxed/relaxed", "c=simple/relaxed"); },
         "fail Header hash does not match"},
        {{Plain, "relaxed/relaxed"}, [](std::string const& t) { return replaced(t, "c=relaxed/relaxed", "c=relaxed/simple"); },
         "fail Body hash does not match"},
    };
    std::vector<Request> requests;
    for (auto const& c : cases) requests.push_back(c.request);
    std::vector<std::string> const messages = signedByDkimpy(requests);
    for (size_t i = 0; i < cases.size(); ++i) {
        Received const message(cases[i].change(messages[i]));
        ASSERT_EQ(message.signatures.size(), 1u) << message.text;
        EXPECT_EQ(outcome(message, goodRecord()), cases[i].outcome) << message.text;
    }
}

// A signature of a key shorter than 1024 bits, one without From in h=, one
// whose field is no longer in the header.
TEST(DkimVerifier, RefusesShortKeysAndUnsignedFrom)
{
    std::vector<std::string> const messages =
        signedByDkimpy({{Plain, "relaxed/simple", false, "rsa-sha256", "mail/rsa512.pem"}, {Plain}});
    Received const shortKey(messages[0]);
    EXPECT_EQ(outcome(shortKey, DkimTest::keyRecord("mail/rsa512.pub.pem")), "permerror Public key shorter than 1024 bits");

    // h= without from (the field text edited, so its hash would fail too).
    std::string const text = messages[1];
    size_t const h = text.find(" h=");
    size_t const end = text.find(';', h);
    Received const noFrom(text.substr(0, h) + " h=subject:to" + text.substr(end));
    EXPECT_EQ(outcome(noFrom, goodRecord()), "permerror From field not signed");

    // The signature read from one message, checked against a copy whose
    // field is gone.
    Received const original(messages[1]);
    std::string const stripped = text.substr(text.find("\r\nFrom:") + 2);
    Object const without(stripped.data(), stripped.size());
    DkimStatus status(original.signature());
    auto const records = Answer({goodRecord()}).records();
    status.initialize(without, original.signature(), records);
    EXPECT_EQ(status.result(), Status::fail);
    EXPECT_STREQ(status.reason(), "Could not find original signature in mime");
}

// x= is the last second in which the signature counts.
TEST(DkimVerifier, ExpiredSignatures)
{
    DkimKey const key(Quillmere::Dns::Hostname("example.org", false), "sel",
                      DkimTest::fixture("openssl/rsa2048.pem").c_str(), nullptr, false);
    long const now = static_cast<long>(std::time(nullptr));
    struct Case {
        long expire;
        char const* outcome;
    } const cases[] = {{now + 3600, "pass"}, {now - 1, "permerror Signature expired"}};
    for (auto const& c : cases) {
        std::string text = Plain;
        Object object(text.data(), text.size());
        ASSERT_TRUE(object.sign(Capabilities::standard(), key, c.expire, false, Canonicalization(false, false)));
        std::string written;
        {
            Quillmere::Filter::String sink(&written);
            object.encode(Capabilities::standard(), static_cast<Quillmere::Filter::Result*>(&sink), true);
        }
        EXPECT_EQ(outcome(Received(written), goodRecord()), c.outcome);
    }
}

TEST(DkimVerifier, ChecksTheKeyRecord)
{
    std::string const body = DkimTest::pemBody("openssl/rsa2048.pub.pem");
    std::string folded;
    for (size_t i = 0; i < body.size(); ++i) folded += body.substr(i, 1) + (i % 60 == 59 ? "\r\n\t" : i % 13 == 0 ? " " : "");
    struct Case {
        std::string record;
        char const* outcome;
    } const cases[] = {
        {goodRecord(), "pass"},
        {"v=DKIM1; p=" + body, "pass"}, // k= absent means rsa
        {"k=ed25519; p=" + body, "permerror Only RSA keys are supported"},
        {"v=DKIM1; k=rsa; p=", "permerror DNS public key is empty"},
        {"v=DKIM1; s=email:*; p=" + body, "pass"},
        {"v=DKIM1; s = other ; p=" + body, "permerror DNS record does not support email"},
        {"v=DKIM1; s=*; p=" + body, "pass"},
        {"v=DKIM1; h=sha1; p=" + body, "permerror Algorithm key does not match signature"},
        {"v=DKIM1; h=sha1:sha256; p=" + body, "pass"},
        {"v=DKIM1; p=" + folded, "pass"},
        {"v=DKIM1; p=" + DkimTest::pemBody("mail/ec256.pub.pem"), "permerror Only RSA keys are supported"},
        {"v=DKIM1; p=AAAAAAAA", "permerror Unknown, caught exception"},
        // The key of another signer.
        {DkimTest::keyRecord("mail/rsa1024.pub.pem"), "fail Header hash does not match"},
    };
    Received const message(signedByDkimpy({{Plain}})[0]);
    for (auto const& c : cases) EXPECT_EQ(outcome(message, c.record), c.outcome) << c.record;
}

// Of several records the first that passes counts; when none does, the
// last one's reason.
TEST(DkimVerifier, TriesRecordsInOrder)
{
    Received const message(signedByDkimpy({{Plain}})[0]);
    std::string const empty = "v=DKIM1; k=rsa; p=";
    std::string const other = "k=ed25519; p=AAAA";
    struct Case {
        std::vector<std::string> records;
        char const* result;
        char const* reason;
    } const cases[] = {
        {{empty, goodRecord()}, Status::pass, nullptr},
        {{goodRecord(), empty}, Status::pass, nullptr},
        {{empty, other}, Status::permerror, "Only RSA keys are supported"},
        {{other, empty}, Status::permerror, "DNS public key is empty"},
    };
    for (auto const& c : cases) {
        DkimStatus status(message.signature());
        auto const records = Answer(c.records).records();
        EXPECT_EQ(status.initialize(message.object, message.signature(), records), c.result);
        EXPECT_EQ(status.result(), c.result);
        if (c.reason == nullptr) {
            EXPECT_EQ(status.reason(), nullptr);
        } else {
            EXPECT_STREQ(status.reason(), c.reason);
        }
        EXPECT_EQ(message.signature().valid(message.object, records), c.result == Status::pass);
    }

    // A record that names a tag twice is invalid as a whole (RFC 6376
    // section 3.2): it is not read at all, whichever value came first.
    EXPECT_THROW(Answer({goodRecord() + "; p=AAAA"}).records(), Quillmere::Dns::Exception);
    EXPECT_THROW(Answer({"v=DKIM1; n=a; n=b; " + goodRecord().substr(8)}).records(), Quillmere::Dns::Exception);
    EXPECT_EQ(Answer({goodRecord() + "; p=AAAA", goodRecord()}).records().size(), 1u);
}

TEST(DkimVerifier, AuidBelongsToTheSigningDomain)
{
    struct Case {
        char const* auid;
        bool strict;
        bool valid;
    } const cases[] = {
        {"@example.org", false, true},
        {"user@EXAMPLE.org", true, true},
        {"user@mail.example.org", false, true},
        {"user@mail.example.org", true, false},
        {"user@badexample.org", false, false},
        {"@", false, false},
        {"user", false, false},
        {"a@b@example.org", false, true},
        {"user@example.org.evil", false, false},
    };
    for (auto const& c : cases) EXPECT_EQ(Auid(c.auid, "example.org").valid(c.strict), c.valid) << c.auid << c.strict;

    // Through a signature: a subdomain i= passes unless the key says "s".
    Received const message(signedByDkimpy({{Plain, "relaxed/simple", false, "rsa-sha256", "openssl/rsa2048.pem", "",
                                             "@news.example.org"}})[0]);
    EXPECT_EQ(outcome(message, goodRecord()), "pass");
    EXPECT_EQ(outcome(message, DkimTest::keyRecord("openssl/rsa2048.pub.pem", "t=y:s; ")), "permerror Invalid AUID");
    EXPECT_EQ(outcome(message, DkimTest::keyRecord("openssl/rsa2048.pub.pem", "t=y; ")), "pass");
}

// The DNS form asks "<s>._domainkey.<d>" of a scripted server, in a private
// mount namespace with a resolv.conf of the test's own.
TEST(DkimVerifier, LooksKeysUpInDns)
{
    SKIP_UNLESS_ROOT(Glimmerant::Testing::port53());
    SKIP_UNLESS_ROOT(Glimmerant::Testing::namespaces());
    std::string const good = goodRecord();
    auto const key = [](Testing::Received const& q, std::string const& text) {
        return Testing::record(q.name, 16, 60, Testing::txtData({text.substr(0, 200), text.substr(200)}));
    };
    Testing::ScriptedServer server("127.31.1.1", [good, key](Testing::Received const& q) -> std::vector<Testing::Reply> {
        if (q.name == "sel._domainkey.example.org") return {{Testing::answer(q, {key(q, good)})}};
        // k= named twice: the record is invalid as a whole.
        if (q.name == "twice._domainkey.example.org") return {{Testing::answer(q, {key(q, good + "; k=rsa")})}};
        if (q.name == "broken._domainkey.example.org") return {{Testing::answer(q, {}, 2)}};
        if (q.name == "gone._domainkey.example.org") return {{Testing::answer(q, {}, 3)}};
        return {{Testing::answer(q, {})}};
    });
    std::vector<Request> requests;
    for (char const* selector : {"sel", "twice", "broken", "gone", "empty"}) {
        Request request{Plain};
        request.selector = selector;
        requests.push_back(request);
    }
    std::vector<std::string> const messages = signedByDkimpy(requests);
    auto const result = Testing::resolving({"127.31.1.1"}, [&messages] {
        Quillmere::Dns::Context context;
        std::ostringstream out;
        for (auto const& text : messages) {
            Received const message(text);
            DkimStatus status(message.signature());
            status.initialize(context, message.object, message.signature());
            out << message.signature().selector() << ": " << status.result() << " "
                << (status.reason() ? status.reason() : "-") << "\n";
        }
        // Without d= nothing is asked.
        DkimSignature unsent;
        unsent.selector("sel");
        DkimStatus status(unsent);
        Received const message(messages[0]);
        status.initialize(context, message.object, unsent);
        out << "no domain: " << status.result() << " " << status.reason() << "\n";
        return out.str();
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output, "sel: pass -\n"
                             "twice: permerror Permanent error fetching DNS\n"
                             "broken: temperror Temporary exception fetching DNS\n"
                             "gone: permerror Permanent error fetching DNS\n"
                             "empty: permerror Permanent error fetching DNS\n"
                             "no domain: permerror Domain or selector not set in signature\n");
    EXPECT_EQ(server.count(), 5u);
}
