// The DKIM-Signature field value: reading in the strict, lenient and ARC
// modes, the AUID, the setters a signer uses, writing with folding, and
// finding, collecting and ordering the fields of a header. Expected texts
// are written out by hand from RFC 6376 section 3.5.

#include "dns/hostname.h"
#include "mime/auth/dkimsignature.h"
#include "mime/auth/dkimsignatures.h"
#include "mime/capabilities.h"
#include "mime/empty.h"
#include "mime/header.h"
#include "mime/object.h"

#include "mime/helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using MimeTest::Range;

namespace {

std::string const complete = "v=1; a=rsa-sha256; d=a.b; s=sel; h=from; bh=AAAA; b=BBBB";

struct Mode {
    bool strict;
    bool arc;
};
Mode const strict{true, false};
Mode const lenient{false, false};
Mode const arc{true, true};

// The signature read from a heap copy of exactly the text's size, or the
// text of the error it throws.
struct Reading {
    std::string error;
    std::map<std::string, std::string> tags;
    std::vector<std::string> order;
    std::string auid;
};

Reading read(std::string const& text, Mode mode)
{
    Range const range(text);
    Reading reading;
    try {
        DkimSignature const signature(range.data(), range.size, mode.strict, mode.arc);
        reading.tags = signature.tags();
        reading.order = signature.order();
        reading.auid = signature.auid();
    } catch (std::exception const& error) {
        reading.error = error.what();
    }
    return reading;
}

TEST(DkimSignature, CompleteValuesAndTheirIdentity)
{
    for (std::string const& text : {complete, complete + ";", complete + "; ", " " + complete + " ;\r\n "}) {
        Reading const reading = read(text, strict);
        EXPECT_EQ(reading.error, "") << text;
        EXPECT_EQ(reading.auid, "@a.b") << text;
        EXPECT_EQ(reading.order, (std::vector<std::string>{"v", "a", "d", "s", "h", "bh", "b"})) << text;
        EXPECT_EQ(reading.tags.size(), 6u) << text;
    }
    EXPECT_EQ(read(complete + "; i=joe@a.b", strict).auid, "joe@a.b");
    // In ARC mode the identity comes from d=, since i= is the instance.
    EXPECT_EQ(read(complete + "; i=1", arc).auid, "@a.b");
    // A failure at the very end after tags were read does not count.
    EXPECT_EQ(read(complete + "; q", strict).error, "");

    Range const range(complete);
    DkimSignature const signature(range.data(), range.size, true, false);
    EXPECT_EQ(signature.version(), "1");
    EXPECT_EQ(signature.algorithm(), "rsa-sha256");
    EXPECT_EQ(signature.domain(), "a.b");
    EXPECT_EQ(signature.selector(), "sel");
    EXPECT_EQ(signature.hash(), "AAAA");
    EXPECT_EQ(signature.signature(), "BBBB");
    EXPECT_EQ(&signature.timestamp(), &empty_string());
    EXPECT_EQ(signature.headers().names(), std::vector<std::string>{"from"});
    EXPECT_TRUE(signature.complete());
    EXPECT_FALSE(signature.report());
}

TEST(DkimSignature, RequiredTags)
{
    for (char const* missing : {"v=1; ", "a=rsa-sha256; ", "d=a.b; ", "s=sel; ", "h=from; ", "bh=AAAA; "}) {
        std::string text = complete + ";";
        text.erase(text.find(missing), std::strlen(missing));
        for (std::string const& variant : {text, text.substr(0, text.size() - 1)}) {
            EXPECT_EQ(read(variant, strict).error, "header is incomplete") << variant;
            EXPECT_EQ(read(variant, lenient).error, "") << variant;
            EXPECT_EQ(read(variant, arc).error, "") << variant;
        }
    }
    // An empty b= at the end is left out in strict mode and kept empty in
    // lenient mode.
    std::string const emptyB = "v=1; a=rsa-sha256; d=a.b; s=sel; h=from; bh=AAAA; b=";
    EXPECT_EQ(read(emptyB, strict).error, "header is incomplete");
    EXPECT_EQ(read(emptyB, lenient).tags.at("b"), "");
}

TEST(DkimSignature, ReadingFaults)
{
    struct {
        std::string text;
        Mode mode;
        std::string error;
        std::vector<std::string> order;
    } const cases[] = {
        // A repeated tag is refused in every mode, h= and z= included.
        {"v=1; v=1", strict, "duplicate names", {}},
        {"v=1; v=1", lenient, "duplicate names", {}},
        {"v=1; v", lenient, "duplicate names", {}},
        {"v=1; s=sel; v=2", lenient, "duplicate names", {}},
        {complete + "; h=to", strict, "duplicate names", {}},
        {"h=from; h=to", lenient, "duplicate names", {}},
        {"z=a:b; z=c:d", arc, "duplicate names", {}},
        // A fault inside the text.
        {"x y=1; s=sel", strict, "dkim header is invalid", {}},
        {"x y=1; s=sel", lenient, "", {"s"}},
        {"v=1; a=bad!value; d=a.b; s=sel; h=from; bh=AAAA; b=BBBB", strict, "dkim header is invalid", {}},
        {"a=bad!value", lenient, "", {"a"}},
        {"b(c;d)=1; s=sel", lenient, "", {"s"}},
        {"b\"c;d\"=1; s=sel", lenient, "", {"s"}},
        {"b(c;d=1; s=sel", lenient, "", {}},
        {complete + "; i=joe", strict, "missing ;", {}},
        // A byte that no value takes ends a lenient reading.
        {"v=1\x7F; s=sel", lenient, "", {"v"}},
        {"v=1\x7F; " + complete.substr(5), strict, "missing ;", {}},
        // A fault that ends a text in which nothing was read yet keeps its
        // own error.
        {"", strict, "header is incomplete", {}},
        {"", lenient, "", {}},
        {"v", strict, "missing =", {}},
        {"v", lenient, "missing =", {}},
        {"v= ", strict, "version can not be empty", {}},
        {"v=", lenient, "", {"v"}},
        {"h=", lenient, "field name requires at least one character", {}},
        {"t=2147483648", arc, "", {"t"}},
    };
    for (auto const& c : cases) {
        Reading const reading = read(c.text, c.mode);
        EXPECT_EQ(reading.error, c.error) << c.text;
        if (c.error.empty()) {
            EXPECT_EQ(reading.order, c.order) << c.text;
        }
    }
    EXPECT_EQ(read("", lenient).auid, "@");
}

TEST(DkimSignature, UnknownTagsAreKeptAndWrittenBack)
{
    std::string const text = complete + "; foo=bar baz; n=a note; cv=pass";
    for (Mode mode : {strict, lenient}) {
        Range const range(text);
        DkimSignature const signature(range.data(), range.size, mode.strict, mode.arc);
        EXPECT_EQ(signature.tag("foo"), "bar baz");
        EXPECT_EQ(signature.tag("n"), "a note");
        EXPECT_EQ(signature.tag("cv"), "pass");
        EXPECT_TRUE(signature.complete());
        EXPECT_EQ(MimeTest::written(signature, Capabilities::utf8()), text);
    }
}

// Lenient values end where the grammar's white space does: a line break
// that is no fold ends the value, and blanks around a value are not part of
// it, as in the strict reading. What is written back is one field.
TEST(DkimSignature, LenientValuesHoldNoLineBreakAndNoOuterBlanks)
{
    struct {
        std::string text;
        std::map<std::string, std::string> tags;
        std::string writtenBack;
    } const cases[] = {
        {"v=1; c=a\r\nX-Injected: 1; d=x", {{"v", "1"}, {"c", "a"}}, "v=1; c=a"},
        {"v=1; c=a\nX-Injected: 1", {{"v", "1"}, {"c", "a"}}, "v=1; c=a"},
        {"v=1; c=a\rX-Injected: 1", {{"v", "1"}, {"c", "a"}}, "v=1; c=a"},
        {"d=example.org ; s=sel\t ;v=1", {{"d", "example.org"}, {"s", "sel"}, {"v", "1"}}, "d=example.org; s=sel; v=1"},
        {"d= example.org\r\n ; s=sel", {{"d", "example.org"}, {"s", "sel"}}, "d=example.org; s=sel"},
        // A fold inside a value stays: it is white space of the value.
        {"n=a\r\n\tnote ; v=1", {{"n", "a\r\n\tnote"}, {"v", "1"}}, "n=a\r\n\tnote; v=1"},
    };
    for (auto const& c : cases) {
        Range const range(c.text);
        DkimSignature const signature(range.data(), range.size, false, false);
        EXPECT_EQ(signature.tags(), c.tags) << c.text;
        EXPECT_EQ(MimeTest::written(signature, Capabilities::utf8()), c.writtenBack) << c.text;
    }

    // A value set by a signer with a line break that is no fold is folded
    // when written, so it cannot start a field of its own.
    DkimSignature set;
    set.selector("sel\r\nX-Injected: 1");
    set.domain("a.b\nX: 2");
    std::string const written = MimeTest::written(set, Capabilities::utf8());
    EXPECT_EQ(written, "s=sel\r\n X-Injected: 1; d=a.b\n X: 2");

    // Unsigning finds a leniently read signature whose values had blanks.
    std::string const message = "DKIM-Signature: v=1; a=rsa-sha256; d=example.org ; s=sel ; h=from; bh=AAAA; b=BBBB\r\n"
                                "From: a@example.org\r\n"
                                "\r\n"
                                "body\r\n";
    Object object(message.data(), message.size());
    object.unsign(Quillmere::Dns::Hostname("example.org", false), "sel");
    EXPECT_FALSE(object.header().contains("DKIM-Signature"));
}

TEST(DkimSignature, TimesAfter2038)
{
    Reading const reading = read(complete + "; t=4102444800; x=4102448400; l=5000000000", strict);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.tags.at("t"), "4102444800");
    EXPECT_EQ(reading.tags.at("x"), "4102448400");
    EXPECT_EQ(reading.tags.at("l"), "5000000000");
}

// A signature filled as the signer fills it.
DkimSignature signerOrder()
{
    DkimSignature signature;
    signature.version("1");
    signature.algorithm("rsa-sha256");
    signature.querymethods("dns/txt");
    signature.timestamp("1700000000");
    signature.canonicalization("relaxed/simple");
    signature.selector("sel");
    signature.hash("frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=");
    signature.domain("example.org");
    signature.headers("from:to:subject", 15, false);
    return signature;
}

TEST(DkimSignature, SettersKeepTheOrderOfFirstSetting)
{
    DkimSignature signature = signerOrder();
    signature.report(true);
    signature.expiration("1700086400");
    EXPECT_EQ(MimeTest::written(signature, Capabilities::utf8()),
              "v=1; a=rsa-sha256; q=dns/txt; t=1700000000; c=relaxed/simple; s=sel; "
              "bh=frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=; d=example.org; h=from:to:subject; r=y; "
              "x=1700086400");
    EXPECT_TRUE(signature.report());
    EXPECT_EQ(signature.auid(), "");

    // Setting again replaces the value in its place.
    signature.selector("other");
    signature.report(false);
    signature.report(false);
    EXPECT_FALSE(signature.report());
    EXPECT_EQ(signature.order(),
              (std::vector<std::string>{"v", "a", "q", "t", "c", "s", "bh", "d", "h", "x"}));
    EXPECT_EQ(signature.selector(), "other");
    EXPECT_EQ(DkimSignature().str(true), "");
}

TEST(DkimSignature, OversigningAddsOneMentionAfterEachNamesLast)
{
    struct {
        std::string text;
        std::vector<std::string> names;
    } const cases[] = {
        {"from:to:cc", {"from", "from", "to", "to", "cc", "cc"}},
        {"from:from:to", {"from", "from", "from", "to", "to"}},
        {"From:from", {"From", "from", "from"}},
        // A name that recurs with others between its instances gets its
        // extra mention after the last one only.
        {"to:subject:to:from", {"to", "subject", "subject", "to", "to", "from", "from"}},
        {"a:b:A:b:c", {"a", "b", "A", "A", "b", "b", "c", "c"}},
    };
    for (auto const& c : cases) {
        DkimSignature signature;
        signature.headers(c.text.data(), c.text.size(), true);
        EXPECT_EQ(signature.headers().names(), c.names) << c.text;
    }
    DkimSignature signature = signerOrder();
    EXPECT_THROW(signature.headers(":x", 2, false), std::runtime_error);
    EXPECT_EQ(signature.headers().names(), (std::vector<std::string>{"from", "to", "subject"}));
    EXPECT_EQ(signature.order().back(), "h");
}

TEST(DkimSignature, CopiedFieldsAndMethodsAreQuotedWhenWritten)
{
    // Every byte that the reader would not take back as itself is quoted.
    std::string const text = "v=1; z=From:a=20b=7Cc|Subject:x=3Dy=3Bz=C3=A9; q=dns/a=20b";
    Range const range(text);
    DkimSignature const signature(range.data(), range.size, true, true);
    EXPECT_EQ(signature.copied(), (std::vector<std::string>{"From:a b|c", "Subject:x=y;z\xC3\xA9"}));
    EXPECT_EQ(signature.querymethods(), "dns/a b");
    std::string const written = MimeTest::written(signature, Capabilities::utf8());
    EXPECT_EQ(written, text);
    Range const again(written);
    DkimSignature const reread(again.data(), again.size, true, true);
    EXPECT_EQ(reread.copied(), signature.copied());
    EXPECT_TRUE(reread.sameTags(signature));
}

TEST(DkimSignature, LenientMethodsAreWrittenAsRead)
{
    // Read leniently, q= holds its text as written (quoted-printable and
    // all), so it is written as it stands: quoted again, "=0a" would read
    // back as "=3D0a" and the methods would change.
    struct {
        std::string text;
        bool arc;
        std::string methods;
    } const cases[] = {
        {"i=0; q=r'=0a-shmerem+OW1m", true, "r'=0a-shmerem+OW1m"},
        {"v=1; q=dns/t=78t; d=example.org", false, "dns/t=78t"},
        {"v=1; q=dns/txt:x=3D", false, "dns/txt:x=3D"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Range const range(c.text);
        DkimSignature const signature(range.data(), range.size, false, c.arc);
        EXPECT_EQ(signature.querymethods(), c.methods);
        std::string const written = MimeTest::written(signature, Capabilities::utf8());
        EXPECT_EQ(written, c.text);
        Range const again(written);
        DkimSignature const reread(again.data(), again.size, false, c.arc);
        EXPECT_TRUE(reread.sameTags(signature));
    }

    // Methods a signer sets are its own text again, quoted when written.
    std::string const text = "v=1; q=dns/t=78t";
    Range const range(text);
    DkimSignature signature(range.data(), range.size, false, false);
    signature.querymethods("dns/a b");
    EXPECT_EQ(MimeTest::written(signature, Capabilities::utf8()), "v=1; q=dns/a=20b");
}

TEST(DkimSignature, FoldsAndIsFoundAgainInAHeader)
{
    DkimSignature signature = signerOrder();
    std::string names = "from";
    for (char const* name : {"sender", "reply-to", "subject", "date", "message-id", "to", "cc", "mime-version",
                             "content-type", "content-transfer-encoding", "list-unsubscribe"}) {
        names += std::string(":") + name;
    }
    signature.headers(names.data(), names.size(), true);
    signature.report(true);

    // The folded value: no line longer than 78, folds only at blanks, and
    // the unfolded text reads back as the same signature.
    std::string const folded = MimeTest::folded(signature, Capabilities::standard(), "DKIM-Signature: ");
    std::vector<std::string> const lines = MimeTest::lines(folded);
    EXPECT_GT(lines.size(), 2u);
    for (std::string const& line : lines) EXPECT_LE(line.size(), 78u) << line;
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], ' ') << lines[i];
    std::string const value = MimeTest::unfolded(folded).substr(16);
    Range const range(value);
    DkimSignature const reread(range.data(), range.size, false, false);
    EXPECT_TRUE(reread.sameTags(signature));
    EXPECT_EQ(reread.headers().names(), signature.headers().names());

    // Stored in a header, the field is found again by its tags.
    Header header;
    header.append("From", "joe@example.org");
    header.append("DKIM-Signature", "v=1; a=rsa-sha1; d=example.org; s=old; h=from; bh=AAAA; b=BBBB");
    header.append("DKIM-Signature", "this does not read");
    signature.hash("AAAA");
    DkimSignature complete = signature;
    complete.algorithm("rsa-sha256");
    // b= is set by the signer after the rest; a parsed copy has it.
    std::string const full = MimeTest::written(complete, Capabilities::utf8()) + "; b=BBBB";
    Range const fullRange(full);
    DkimSignature const parsed(fullRange.data(), fullRange.size, true, false);
    header.append("DKIM-Signature", parsed);
    Value const& found = parsed.original(header);
    ASSERT_NE(&found, &empty_value());
    EXPECT_EQ(&found, &header[3].value());
    EXPECT_NE(std::string(found.data(), found.size()).find("\r\n "), std::string::npos);

    Header other;
    other.append("DKIM-Signature", "v=1; a=rsa-sha1; d=example.org; s=old; h=from; bh=AAAA; b=BBBB");
    EXPECT_EQ(&parsed.original(other), &empty_value());
}

std::string const message = "DKIM-Signature: v=1; a=rsa-sha256; d=a.b; s=one; h=from; bh=AA; b=BB\r\n"
                            "From: joe@a.b\r\n"
                            "DKIM-Signature: v=1; a=rsa-sha256; d=a.b; s=two; bh=AA; b=BB\r\n"
                            "X: 1\r\n"
                            "dkim-signature: v=1; a=rsa-sha256; d=a.b; s=three;\r\n"
                            " h=from; bh=AA; b=BB\r\n"
                            "X: 2\r\n"
                            "DKIM-Signature: v=1; a=rsa-sha256; d=a.b; s=four; h=from; bh=AA; b=BB\r\n"
                            "\r\n"
                            "body\r\n";

TEST(DkimSignatures, EveryFieldThatReadsInHeaderOrder)
{
    Object const object(message.data(), message.size());
    DkimSignatures const signatures(object);
    ASSERT_EQ(signatures.size(), 3u);
    EXPECT_EQ(signatures[0].selector(), "one");
    EXPECT_EQ(signatures[1].selector(), "three");
    EXPECT_EQ(signatures[2].selector(), "four");
    EXPECT_TRUE(DkimSignatures(Object()).empty());
}

TEST(DkimSignatures, SortingMovesOnlyTheFieldsThatRead)
{
    Object object(message.data(), message.size());
    Header& header = object.header();
    // Descending selectors: "three", "one", "four"; the field without h=
    // does not read and keeps its place.
    header.sort([](DkimSignature const& a, DkimSignature const& b) { return a.selector() > b.selector(); });
    std::vector<std::string> selectors;
    for (size_t i = 0; i < header.size(); ++i) {
        std::string const value(header[i].value().data(), header[i].value().size());
        size_t const at = value.find("s=");
        selectors.push_back(at == std::string::npos ? "-" : value.substr(at + 2, value.find(';', at) - at - 2));
    }
    EXPECT_EQ(selectors, (std::vector<std::string>{"three", "-", "two", "-", "one", "-", "four"}));
}

} // namespace
