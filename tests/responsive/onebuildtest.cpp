// The two ways to a message, the service's build (MIME with resources) and
// the document's conversion (Document::mime, or a Result for web output),
// give the same message for the same document: the same parts in the same
// order, with the same types, Content-IDs, dispositions and bytes, the same
// header fields in the same order, and the same problems. Python's email
// package reads both texts.

#include "filter/python.h"
#include "json/value.h"
#include "mail/message.h"
#include "mime/contentid.h"
#include "mime/dkimpy.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "responsive/result.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::json;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

std::string const picture = "http://x.test/pic.png";
std::string const missing = "http://x.test/missing.png";

// The Content-ID the document engine gives the picture at `address`.
Quillmere::Mime::ContentID pictureId(std::string const& address)
{
    return Quillmere::Mime::ContentID::of(address);
}

// A document with text, a picture, a picture that fails to load and an
// HTML block showing the picture; two attachments (one loaded, one in the
// document); three embedded items, of which one is loaded, one is in the
// document, and one claims the Content-ID of the blocks' picture; extra
// header fields, the envelope and a signing key.
Document sample()
{
    Value key = json(R"({"domain":"example.org","selector":"s1","priority":1})");
    key.set("key", Value(DkimTest::fixture("mail/rsa1024.pem")));
    std::string const text =
        R"({"subject":"Hello {$name}","text":"Hi {$name}",)"
        R"("from":{"name":"Sender","address":"sender@example.org"},"to":["{$email}"],"cc":["cc@example.org"],)"
        R"("headers":{"X-Campaign":"for {$name}"},)"
        R"("dkim":[)" +
        std::string(key.json()) + "],"
        R"("attachments":[{"url":"http://x.test/a.txt","name":"a.txt"},{"data":"QQ==","name":"b.txt"}],)"
        R"("embedded":[{"url":"http://x.test/item.png","id":"<item@x.test>","name":"item.png"},)"
        R"({"data":"Qg==","id":"<raw@x.test>","name":"raw.txt","type":"text/plain"},)"
        R"({"url":"http://x.test/intruder.png","id":")" +
        pictureId(picture).id() + R"(","name":"intruder.png"}],)"
        R"("content":{"blocks":[{"type":"text","content":"<p>Dear {$name}</p>"},)"
        R"({"type":"image","src":")" +
        picture + R"("},{"type":"image","src":")" + missing +
        R"("},)"
        R"({"type":"html","content":"<p><img src=\")" +
        picture + R"(\"></p>"}]}})";
    Document const document(json(text));
    return *document.personalize(json(R"({"name":"Ann","email":"ann@example.net"})"));
}

// Serves everything the sample loads but the missing picture.
void serve(TestResources& resources)
{
    resources.serve(picture, ResponsiveTest::png(40, 30) + std::string(300, 'p'), "image/png");
    resources.serve("http://x.test/item.png", ResponsiveTest::png(8, 8) + std::string(200, 'i'), "image/png");
    resources.serve("http://x.test/intruder.png", ResponsiveTest::png(9, 9) + std::string(100, 'x'), "image/png");
    resources.serve("http://x.test/a.txt", "attached", "text/plain");
}

// A finished message: its text as it is sent (empty when there was no
// answer) and problems.
struct Outcome {
    std::string text;
    std::vector<std::string> problems;
    bool answered = false;
};

// The service's path: the asynchronous build into a message of the caller.
Outcome service(unsigned flags, bool deferred)
{
    TestResources resources;
    serve(resources);
    resources.deferred = deferred;
    Outcome outcome;
    MIME message(&resources, sample(), flags, [&outcome](MIME*, Errors const& problems) {
        outcome.problems = problems.messages;
        outcome.answered = true;
    });
    if (deferred) resources.answer();
    if (outcome.answered) outcome.text = message.written();
    return outcome;
}

// The library's path: Document::mime, or a Result where the flags ask for
// web output (which Document::mime leaves out).
Outcome library(unsigned flags, bool deferred)
{
    TestResources resources;
    serve(resources);
    resources.deferred = deferred;
    Outcome outcome;
    std::shared_ptr<Quillmere::Mail::Message> message;
    auto const callback = [&](std::shared_ptr<Quillmere::Mail::Message> const& made,
                              std::list<std::string> const& problems) {
        message = made;
        outcome.problems.assign(problems.begin(), problems.end());
        outcome.answered = true;
    };
    Document const document = sample();
    if ((flags & OutputFlags::webVersion) != 0) {
        Quillmere::Responsive::Result(document.implementation(), &resources, flags,
                                      document.implementation()->data())
            .mime(callback);
    } else {
        document.mime(&resources, callback, flags);
    }
    if (deferred) resources.answer();
    if (message) outcome.text = message->written();
    return outcome;
}

// Describes a message text as Python reads it: the header field names of
// every part (without those that differ from message to message), each
// part's content type, Content-ID, disposition and file name, and the bytes
// of every leaf.
char const* const describe = R"(
import email
import hashlib
from email import policy

RANDOM = {'message-id', 'date'}

def convert(data):
    if not data:
        return b'(no message)'
    message = email.message_from_bytes(data, policy=policy.default)
    out = [repr(message.defects)]
    for part in message.walk():
        names = [name for name in part.keys() if name.lower() not in RANDOM]
        out.append('%s | %s | cid=%s | %s | %s' % (part.get_content_type(), ','.join(names),
                   part['Content-ID'], part.get_content_disposition(), part.get_filename()))
        if not part.is_multipart():
            payload = part.get_payload(decode=True) or b''
            out.append('  %d %s' % (len(payload), hashlib.sha256(payload).hexdigest()))
    return '\n'.join(out).encode()
)";

} // namespace

TEST(OneBuild, TheServiceAndTheLibraryComposeTheSameMessage)
{
    struct Case {
        unsigned flags;
        bool deferred;
    };
    std::vector<Case> cases;
    for (unsigned flags : {0u, OutputFlags::lenient, OutputFlags::embed, OutputFlags::embed | OutputFlags::lenient,
                           OutputFlags::webVersion | OutputFlags::lenient}) {
        for (bool deferred : {false, true}) cases.push_back({flags, deferred});
    }
    std::vector<std::string> texts;
    std::vector<std::string> labels;
    for (Case const& test : cases) {
        std::string const label = "flags " + std::to_string(test.flags) + (test.deferred ? ", deferred" : "");
        Outcome const daemon = service(test.flags, test.deferred);
        Outcome const document = library(test.flags, test.deferred);
        ASSERT_TRUE(daemon.answered) << label;
        ASSERT_TRUE(document.answered) << label;
        // The missing picture is a problem of both, whatever the flags.
        EXPECT_FALSE(daemon.problems.empty()) << label;
        EXPECT_EQ(daemon.problems, document.problems) << label;
        texts.push_back(daemon.text);
        texts.push_back(document.text);
        labels.push_back(label);
    }
    std::vector<std::string> const described = FilterTest::python(describe, texts);
    ASSERT_EQ(described.size(), texts.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(described[2 * i], described[2 * i + 1]) << labels[i];
        bool const forced = (cases[i].flags & OutputFlags::lenient) != 0;
        // Forced, the message is complete but for the missing picture;
        // otherwise the build fails and the message holds nothing.
        EXPECT_EQ(described[2 * i].find("Subject") != std::string::npos, forced) << labels[i] << "\n"
                                                                                  << described[2 * i];
    }
}
