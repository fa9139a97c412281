// The fields of message authentication in the header: Authentication-
// Results, ARC-Authentication-Results, DKIM-Signature, ARC-Seal and
// ARC-Message-Signature set by name are stored in the form their classes
// write (or as plain text when they do not read), re-encoded lines go
// through the same classes, and Line::valid asks them.

#include "helpers.h"

#include "mime/header.h"
#include "mime/object.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quillmere::Mime;

namespace {

// Drives header fields through three paths, setting them by name, writing a parsed header anew and
// asking a single line whether it is valid, and compares the results byte for byte with literal
// text. Tables hold the inputs beside their expected output, and a trace names the failing row.
// This helper copies a line's bytes into a string, so that the comparisons cover folds and the
// closing CR LF too.
std::string text(Line const& line)
{
    return std::string(line.data(), line.size());
}

// Under 8-bit capabilities that ask for every line to be written anew.
Capabilities const reencode(true, true);

// The readable rows differ from their stored form in blanks, tabs or a comment, so a match shows
// that the value was parsed and written anew. Each refused row lacks one thing its class needs: a
// result, cv=, bh= or i=.
TEST(AuthenticationFields, SetByNameStoresTheClassesText)
{
    struct {
        char const* name;
        char const* value;
        // The whole field with its line end. The name keeps the caller's spelling: dkim-signature
        // in lower case still finds its class and is stored in lower case. A fold falls where the
        // next word would pass 78 characters: ARC-Message-Signature reaches 74 with h=from:to; and
        // bh=AAAA; with its blank would make 83.
        char const* stored;
    } const cases[] = {
        {"Authentication-Results", "example.org;\tspf=pass (ok) smtp.mailfrom=example.net",
         "Authentication-Results: example.org; spf=pass smtp.mailfrom=example.net\r\n"},
        {"ARC-Authentication-Results", " i=1 ; example.org;\tspf=pass (ok) smtp.mailfrom=example.net",
         // 79 characters on one line: folded before the property.
         "ARC-Authentication-Results: i=1;example.org; spf=pass\r\n smtp.mailfrom=example.net\r\n"},
        {"ARC-Seal", "i=1;a=rsa-sha256;t=1;cv=none;d=example.org;s=arc;b=BBBB",
         "ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=BBBB\r\n"},
        {"ARC-Message-Signature", "i=1;a=rsa-sha256;d=example.org;s=arc;h=from:to;bh=AAAA;b=BBBB",
         "ARC-Message-Signature: i=1; a=rsa-sha256; d=example.org; s=arc; h=from:to;\r\n bh=AAAA; b=BBBB\r\n"},
        {"dkim-signature", "v=1;a=rsa-sha256;d=example.org;s=sel;h=from;bh=AAAA;b=BBBB",
         "dkim-signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AAAA;\r\n b=BBBB\r\n"},
        // Values their classes refuse stay as they were given.
        {"Authentication-Results", "example.org", "Authentication-Results: example.org\r\n"},
        {"ARC-Seal", "i=1;a=rsa-sha256;t=1;d=example.org;s=arc;b=BBBB",
         "ARC-Seal: i=1;a=rsa-sha256;t=1;d=example.org;s=arc;b=BBBB\r\n"},
        {"DKIM-Signature", "v=1;a=rsa-sha256;d=example.org;s=sel;h=from;b=BBBB",
         "DKIM-Signature: v=1;a=rsa-sha256;d=example.org;s=sel;h=from;b=BBBB\r\n"},
        {"ARC-Authentication-Results", "example.org; none", "ARC-Authentication-Results: example.org; none\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        Header set;
        set.set(c.name, c.value);
        // Stops the test here on a wrong count, since set[0] is read next.
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(text(set[0]), c.stored);
        // append and prepend store the same text.
        Header added;
        // Goes in first so that it ends up in the middle: append puts the field after it at index
        // 2, prepend puts the other before it at index 0.
        added.append("X-First", "1");
        added.append(c.name, c.value);
        added.prepend(c.name, c.value);
        ASSERT_EQ(added.size(), 3u);
        EXPECT_EQ(text(added[0]), c.stored);
        EXPECT_EQ(text(added[2]), c.stored);
    }
}

TEST(AuthenticationFields, LongSignaturesFoldAtTheirBlanks)
{
    // The h= tag alone is 72 characters, 73 with the blank before it, so it just fits a line of
    // its own and must not be split at its colons.
    std::string const value = "v=1;a=rsa-sha256;c=relaxed/relaxed;d=example.org;s=selector2024;t=1700000000;"
                              "h=from:to:cc:subject:date:message-id:mime-version:content-type:reply-to;"
                              "bh=KWSe46TZKCcDbH4klJPo+tjk5LWJnVRlP5pvjXFZYLQ=;b=AAAABBBBCCCC";
    Header header;
    header.set("DKIM-Signature", value.c_str());
    ASSERT_EQ(header.size(), 1u);
    std::string const stored = text(header[0]);
    std::vector<std::string> const lines = MimeTest::lines(stored);
    // The text ends in CR LF, which leaves an empty last entry, so more than two entries means at
    // least one fold.
    ASSERT_GT(lines.size(), 2u);
    for (std::string const& line : lines) EXPECT_LE(line.size(), 78u) << line;
    // Unfolding also drops the last line end, hence no CR LF in the expected text.
    EXPECT_EQ(MimeTest::unfolded(stored),
              "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=selector2024; "
              "t=1700000000; h=from:to:cc:subject:date:message-id:mime-version:content-type:reply-to; "
              "bh=KWSe46TZKCcDbH4klJPo+tjk5LWJnVRlP5pvjXFZYLQ=; b=AAAABBBBCCCC");
}

TEST(AuthenticationFields, ReencodedThroughTheirClasses)
{
    // Line ends are mixed on purpose: the seal uses bare LF, and even as its own text it must come
    // out with CR LF, its fold kept in place. The empty line at the end closes the header.
    std::string const text = "Authentication-Results: example.org;\r\n\tspf=pass (ok)   smtp.mailfrom=example.net\r\n"
                             "ARC-Authentication-Results: i=2 ;  example.org;\r\n  dkim=pass\r\n"
                             "ARC-Seal: i=1; a=rsa-sha256;\n d=example.org; s=arc; b=BBBB\n"
                             "DKIM-Signature: v=1;  a=rsa-sha256; d=example.org; s=sel; h=from; bh=AAAA; b=BBBB\r\n"
                             "\r\n";
    Object::ExtHeader const header(text.c_str());
    // Folded fields count once and the closing empty line is not counted, though it is written.
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(MimeTest::written(header, reencode),
              "Authentication-Results: example.org; spf=pass smtp.mailfrom=example.net\r\n"
              "ARC-Authentication-Results: i=2;example.org; dkim=pass\r\n"
              // Without cv= and t= the seal does not read: its own text.
              "ARC-Seal: i=1; a=rsa-sha256;\r\n d=example.org; s=arc; b=BBBB\r\n"
              "DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AAAA;\r\n b=BBBB\r\n"
              "\r\n");
}

// Invalid rows are valid ones with a single piece taken out, such as cv=, h= or i=, so a failure
// points at one requirement. The X- name belongs to none of these classes, so its free text is
// accepted.
TEST(AuthenticationFields, LineValidAsksTheClass)
{
    struct {
        char const* field;
        bool valid;
    } const cases[] = {
        {"ARC-Seal: i=1; a=rsa-sha256; t=1; cv=none; d=example.org; s=arc; b=BBBB\r\n", true},
        {"ARC-Seal: i=1; a=rsa-sha256; t=1; d=example.org; s=arc; b=BBBB\r\n", false},
        {"ARC-Message-Signature: i=1; a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB\r\n", true},
        {"ARC-Message-Signature: i=1; a=rsa-sha256; d=example.org; s=arc; bh=AAAA; b=BBBB\r\n", false},
        {"ARC-Authentication-Results: i=1; example.org; none\r\n", true},
        {"ARC-Authentication-Results: example.org; none\r\n", false},
        {"Authentication-Results: example.org; dkim=pass header.d=example.org\r\n", true},
        {"Authentication-Results: example.org; dkim\r\n", false},
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=AAAA; b=BBBB\r\n", true},
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; b=BBBB\r\n", false},
        {"X-Authentication-Results: anything\r\n", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(Line(c.field).valid(), c.valid);
    }
}

} // namespace
