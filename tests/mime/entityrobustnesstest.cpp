// Hostile message texts: messages derived from real ones by truncating,
// flipping bits, splicing and inserting the grammar's own pieces (delimiter
// lines, content fields, line ends), each read from a heap block of exactly
// its size (a read past the end is caught by the address sanitizer). A
// message is read without failing unless it nests too deep; every view it
// keeps lies inside the text; written under either capability set it
// either fails with a std::runtime_error or reads back as the same tree,
// which, written again, reads back to the same tree and contents.

#include "helpers.h"

#include "mime/contenttype.h"
#include "mime/object.h"

#include "filter/string.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quillmere::Mime;
using Glimmerant::Testing::Mutator;
using MimeTest::Range;

namespace {

std::vector<std::string> const messages = {
    "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\npre\r\n"
    "--b\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\nContent-Type: text/plain\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\nq=3Dx =\r\nsoft\r\n--b2\r\nContent-Type: text/html\r\n\r\n"
    "<p>x</p>\r\n--b2--\r\n\r\n--b \t\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "iVBORw0KGgo=\r\n--b--\r\nepilogue\r\n",
    std::string("Content-Type: multipart/related; boundary=r\n\n--r\nContent-Transfer-Encoding: 8bit\n\ncaf\xC3\xA9\n"
                "--r\nContent-Transfer-Encoding: binary\n\n\x00\xFF\n--r--\n",
                136),
    "Subject: single\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8gd29ybGQ=\r\n",
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n\r\nx --b\r\n--b\r\n\r\nlast",
};

std::vector<std::string> const pieces = {
    "--b", "--b--", "--b2", "--r", "\r\n", "\n", "\r", " ", "\t", "\r\n\r\n", "--", "-", "=", "=\r\n", ":",
    "Content-Type: multipart/mixed; boundary=b\r\n", "Content-Type: multipart/digest; boundary=\"r\"\r\n",
    "Content-Transfer-Encoding: base64\r\n", "Content-Transfer-Encoding: quoted-printable\r\n",
    "Content-Transfer-Encoding: binary\r\n", "Content-ID: <\xC3\xA9@x>\r\n", "\xFF", std::string("\0", 1),
};

Capabilities const reencode(true, true);

// Depth, media type and, for a multipart, the number of parts, of every
// entity in depth-first order.
void shape(Object const& object, int depth, std::string& out)
{
    out += std::to_string(depth) + ":";
    Value const& value = object.header().get("content-type");
    try {
        out += ContentType(value.data(), value.size(), false).type().text();
    } catch (std::runtime_error const&) {
        out += "?";
    }
    if (object.header().multipart()) {
        out += "[" + std::to_string(object.body().parts().size()) + "]";
        for (auto const& part : object.body().parts()) shape(*part, depth + 1, out);
    }
    out += ";";
}

// The decoded contents of the leaves, in order.
std::vector<std::string> payloads(Object const& object)
{
    std::vector<std::string> all;
    if (object.header().multipart()) {
        for (auto const& part : object.body().parts()) {
            for (std::string& payload : payloads(*part)) all.push_back(std::move(payload));
        }
        return all;
    }
    std::string payload;
    {
        Quillmere::Filter::String sink(&payload);
        object.body().decode(&sink);
    }
    all.push_back(std::move(payload));
    return all;
}

// Every view of the tree lies inside [begin, end) (or is empty), except
// the texts a header makes itself.
void inside(Object const& object, char const* begin, char const* end)
{
    auto within = [&](char const* data, size_t size) {
        if (size == 0) return;
        ASSERT_GE(data, begin);
        ASSERT_LE(data + size, end);
    };
    for (size_t i = 0; i < object.header().size(); ++i) within(object.header()[i].data(), object.header()[i].size());
    Body const& body = object.body();
    within(body.data(), body.size());
    within(body.preamble().data(), body.preamble().size());
    within(body.preamble().boundary().data(), body.preamble().boundary().size());
    within(body.epilogue().data(), body.epilogue().size());
    within(object.boundary().data(), object.boundary().size());
    for (auto const& part : body.parts()) inside(*part, begin, end);
}

void exercise(std::string const& text)
{
    SCOPED_TRACE(::testing::PrintToString(text));
    Range const range(text);
    std::unique_ptr<Object> object;
    try {
        object = std::make_unique<Object>(range.data(), range.size);
    } catch (std::runtime_error const& error) {
        ASSERT_STREQ(error.what(), "multipart nesting too deep");
        return;
    }
    inside(*object, range.data(), range.data() + range.size);
    std::string before;
    shape(*object, 0, before);
    (void)object->encodable(Capabilities::standard());
    (void)object->body().eightbit();

    for (Capabilities const* caps : {&Capabilities::standard(), &Capabilities::utf8(), &reencode}) {
        std::string written;
        try {
            written = MimeTest::written(*object, *caps);
        } catch (std::runtime_error const&) {
            continue;
        }
        Range const again(written);
        Object const back(again.data(), again.size);
        std::string after;
        shape(back, 0, after);
        ASSERT_EQ(after, before) << ::testing::PrintToString(written);
        // Written again, it reads back to the same tree with the same
        // contents. (Not always to the same bytes: header text that is not
        // valid UTF-8 settles in encoded words over more than one round.)
        std::string const second = MimeTest::written(back, *caps);
        Range const third(second);
        Object const settled(third.data(), third.size);
        std::string resettled;
        shape(settled, 0, resettled);
        ASSERT_EQ(resettled, before);
        ASSERT_EQ(payloads(settled), payloads(back)) << ::testing::PrintToString(second);
    }

    // Repaired for a 7-bit channel, the tree keeps its shape.
    object->repair(Capabilities::standard());
    std::string repaired;
    shape(*object, 0, repaired);
    ASSERT_EQ(repaired, before);
}

void run(uint32_t seed, size_t count)
{
    Mutator mutator(messages, seed, {.tokens = pieces});
    for (size_t i = 0; i < count; ++i) {
        exercise(mutator.next());
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(EntityRobustness, MutatedMessages1) { run(1, 1500); }
TEST(EntityRobustness, MutatedMessages2) { run(2, 1500); }

TEST(EntityRobustness, ManyPartsAndLookalikeLines)
{
    // Long inputs are walked once: many parts, and many lines that begin
    // like a delimiter without being one.
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 20000; ++i) many += "--b\r\nX: " + std::to_string(i) + "\r\n\r\n--bx\r\n --b\r\n";
    many += "--b--\r\n";
    Range const range(many);
    Object const object(range.data(), range.size);
    EXPECT_EQ(object.body().parts().size(), 20000u);
    EXPECT_EQ(MimeTest::written(object, Capabilities::standard()), many);
}

} // namespace
