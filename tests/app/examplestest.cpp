// The first minute of a newcomer: the daemon with examples/glimmerant.conf,
// the client glimmerant-request with examples/document.json and
// examples/data.json, the message's icons among those that scripts/run
// serves from examples/icons, the example's deny list keeping downloads
// away from this machine's own addresses, and what the client says when no
// reply comes or no broker answers; then the README's DKIM key, made by its
// commands, signing the example's mail as a receiver verifies it today.

#include "amqp/flags.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "daemon.h"
#include "filter/python.h"
#include "json/parsed.h"
#include "json/value.h"
#include "mime/dkimpy.h"
#include "servicefixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using AppTest::Daemon;
using AppTest::ServiceTest;

namespace {

std::string const examples = GLIMMERANT_EXAMPLES;

std::string contents(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The text between `open` and the end of the code block it stands in, from
// the README; empty when it is not there.
std::string readmeBlock(std::string const& open)
{
    std::string const readme = contents(examples + "/../README.md");
    size_t const begin = readme.find("```\n" + open);
    if (begin == std::string::npos) return "";
    size_t const end = readme.find("\n```", begin + 4);
    return end == std::string::npos ? "" : readme.substr(begin + 4, end - begin - 4);
}

// A folder of its own below the system's temporary folder, removed with
// what it holds when the object goes. Not copyable.
struct Folder {
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "glimmerant-newcomer-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    Folder(Folder const&) = delete;
    Folder& operator=(Folder const&) = delete;
    ~Folder()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }

    std::string path;
};

} // namespace

TEST_F(ServiceTest, TheExamplesMakeAMessageAndDenyThisMachine)
{
    // The file's options, with the queue and the port of this test.
    Daemon daemon({"--rabbitmq-input", input, "--www-port", "0"}, "", examples + "/glimmerant.conf");
    ASSERT_NE(daemon.port(), 0) << daemon.errors();

    std::vector<std::string> const request{GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue",
                                           input, "--data", examples + "/data.json", "--message"};
    std::vector<std::string> arguments = request;
    arguments.push_back(examples + "/document.json");
    AppTest::Ran const made = AppTest::run(arguments);
    ASSERT_EQ(made.status, 0) << made.errors << daemon.errors();
    std::string const layout = FilterTest::python(R"(
import email
from email import policy
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    html = m.get_body(('html',)).get_content()
    return '\n'.join([repr(m.defects), str(m['Subject']), str(m['To']), str(m['From']),
                      str('Welcome, Ann!' in html)]).encode()
)",
                                                  made.output);
    EXPECT_EQ(layout, "[]\nWelcome aboard, Ann\nAnn <ann@example.net>\nHarbour Shop <shop@example.org>\nTrue");

    // No broken picture: each is an icon that scripts/run serves from
    // examples/icons at the file's icons-address, and a whole PNG (every
    // chunk's checksum right, the pixel data as large as the header says).
    std::string const pictures = FilterTest::python("icons = '" + examples + "/icons/'\n" + R"(
import email, struct, zlib
from email import policy
from html.parser import HTMLParser
class Pictures(HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
    def handle_starttag(self, tag, attributes):
        if tag == 'img':
            self.found.append(dict(attributes).get('src'))
def whole(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return 'no PNG'
    at, pixels, kinds = 8, b'', []
    while at < len(data):
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if struct.unpack('>I', data[at + 8 + size:at + 12 + size])[0] != zlib.crc32(kind + body):
            return 'bad checksum'
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        if kind == b'IDAT':
            pixels += body
        kinds.append(kind)
        at += 12 + size
    if kinds[0] != b'IHDR' or kinds[-1] != b'IEND' or depth != 8:
        return 'unexpected chunks'
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    if len(zlib.decompress(pixels)) != height * (1 + width * channels):
        return 'bad pixel data'
    return '%dx%d' % (width, height)
def convert(data):
    m = email.message_from_bytes(data, policy=policy.default)
    parser = Pictures()
    parser.feed(m.get_body(('html',)).get_content())
    prefix = 'http://127.0.0.1:8081/'
    return '\n'.join(src + ' ' + (whole(icons + src[len(prefix):]) if src.startswith(prefix) else 'elsewhere')
                     for src in parser.found).encode()
)",
                                                    made.output);
    EXPECT_EQ(pictures, "http://127.0.0.1:8081/Rounded/twitter.png 64x64\n"
                        "http://127.0.0.1:8081/Rounded/facebook.png 64x64");

    // A picture on this machine is denied: the request fails, and the
    // client says how.
    assets.serve("/picture.png", "not read", "image/png");
    std::string const document = R"({"subject":"Local","content":{"blocks":[{"type":"image","src":")" +
                                 assets.url("/picture.png") + R"("}]}})";
    std::string const path = "/tmp/glimmerant-app-" + input + ".json";
    {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(document.c_str(), file);
        std::fclose(file);
    }
    arguments = request;
    arguments.push_back(path);
    AppTest::Ran const failed = AppTest::run(arguments);
    std::remove(path.c_str());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.errors, "Image: Invalid image " + assets.url("/picture.png") + "\nx-rpc-errorcode: 500\n");
    EXPECT_EQ(assets.requests(), 0u);
    // The daemon's log says why.
    std::string const picture = assets.url("/picture.png");
    EXPECT_NE(daemon.errors().find(": Image: Invalid image " + picture + " (" + picture + ": IP blacklisted)\n"),
              std::string::npos)
        << daemon.errors();

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(30), 0) << daemon.errors();
}

// Without a daemon on the queue no reply comes: the client says so with the
// time-out as it was given, in its shortest form, and exits with 2.
TEST_F(ServiceTest, TheClientSaysHowLongItWaitedForAReply)
{
    struct {
        char const* timeout;
        char const* said;
    } const cases[] = {{"0.5", "0.5"}, {"1", "1"}, {"0.250", "0.25"}};
    for (auto const& c : cases) {
        AppTest::Ran const ran = AppTest::run({GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue",
                                               input, "--timeout", c.timeout, examples + "/document.json"});
        EXPECT_EQ(ran.status, 2) << c.timeout;
        EXPECT_EQ(ran.errors, std::string("no reply within ") + c.said + " seconds\n");
        EXPECT_EQ(ran.output, "");
    }
}

// Where no broker answers, the call fails: the client says why (the
// connection's error, through the channel it opened first) and exits with
// 1, a failed call, not with 2, which says that no reply came in time. A
// port of 127.0.0.1 that the test holds without listening refuses the
// connection; a request, --declare and --ensure all meet it so.
TEST(ClientTest, NoBrokerAtTheAddressIsAFailedCall)
{
    struct Port {
        Port() : socket(::socket(AF_INET, SOCK_STREAM, 0)) {}
        ~Port()
        {
            if (socket >= 0) close(socket);
        }
        int socket;
    } const held;
    ASSERT_GE(held.socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held.socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(held.socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string const nowhere = "amqp://guest:guest@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    std::vector<std::string> const calls[] = {{examples + "/document.json"}, {"--declare"}, {"--ensure", "--quorum"}};
    for (std::vector<std::string> const& call : calls) {
        std::vector<std::string> arguments{GLIMMERANT_REQUEST, "--address", nowhere, "--queue", "glimmerant-nowhere",
                                           "--timeout", "20"};
        arguments.insert(arguments.end(), call.begin(), call.end());
        AppTest::Ran const ran = AppTest::run(arguments);
        EXPECT_EQ(ran.status, 1) << call.front() << ": " << ran.errors;
        EXPECT_EQ(ran.errors, "channel error: Connection refused\n") << call.front();
        EXPECT_EQ(ran.output, "") << call.front();
    }
}

// --declare makes the queue the daemon consumes, a classic one or with
// --quorum a quorum queue. A queue that exists as the other kind stays as it
// is: the broker refuses the declaration, and the client says so with the
// broker's text and exits with 1 (a failed call), not 2 (no reply).
TEST_F(ServiceTest, TheClientDeclaresEitherKindOfQueueAndSaysWhyTheBrokerRefuses)
{
    std::string const existing = RabbitTest::uniqueName("app-declared");
    std::string const made = RabbitTest::uniqueName("app-declared");
    // Neither expires (the client declares none that does, and the broker
    // compares the expiry too): both go at the end, however the test ends.
    struct Removal {
        std::function<void()> run;
        ~Removal() { run(); }
    } const removal{[&] {
        // On a channel of its own: a refusal closes the one it came on.
        AMQP::TcpChannel channel(connection.get());
        int removed = 0;
        for (std::string const& queue : {existing, made}) {
            channel.removeQueue(queue, 0)
                .onSuccess([&](uint32_t) { ++removed; })
                .onError([&](char const*) { ++removed; });
        }
        runUntil([&] { return removed == 2; });
    }};
    auto const declare = [](std::string const& queue, bool quorum) {
        std::vector<std::string> arguments{GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue",
                                           queue, "--declare"};
        if (quorum) arguments.push_back("--quorum");
        return AppTest::run(arguments);
    };
    AMQP::Table quorum;
    quorum["x-queue-type"] = "quorum";

    // A quorum queue of the test's client.
    bool declared = false;
    client.channel.declareQueue(existing, AMQP::durable, quorum)
        .onSuccess([&](std::string const&, uint32_t, uint32_t) { declared = true; });
    ASSERT_TRUE(runUntil([&] { return declared; })) << "the broker on 127.0.0.1:5672";
    AppTest::Ran const refused = declare(existing, false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("PRECONDITION_FAILED - inequivalent arg 'x-queue-type' for queue '" + existing + "'"),
              std::string::npos)
        << refused.errors;
    EXPECT_EQ(refused.output, "");
    AppTest::Ran const same = declare(existing, true);
    EXPECT_EQ(same.status, 0) << same.errors;
    EXPECT_EQ(same.output, "queue " + existing + " is there, 0 message(s) waiting\n");

    // One the client makes with --quorum: the broker takes the test's
    // declaration of a quorum queue as the same.
    AppTest::Ran const making = declare(made, true);
    EXPECT_EQ(making.status, 0) << making.errors;
    EXPECT_EQ(making.output, "queue " + made + " is there, 0 message(s) waiting\n");
    // On a channel of its own, which a refusal would close.
    AMQP::TcpChannel checking(connection.get());
    std::string error;
    declared = false;
    checking.declareQueue(made, AMQP::durable, quorum)
        .onSuccess([&](std::string const&, uint32_t, uint32_t) { declared = true; })
        .onError([&](char const* message) { error = message; });
    EXPECT_TRUE(runUntil([&] { return declared || !error.empty(); }) && declared) << error;
}

// A newcomer signs the example's mail as the README says: its commands make
// a key and its public record, its "dkim" object (as printed, with that
// key) goes into examples/document.json, and the client sends that through
// the daemon of examples/glimmerant.conf. dkimpy, given the record as a
// receiver finds it in DNS, verifies the signature now: the README's
// example must stay valid for whoever copies it, whenever they do.
TEST_F(ServiceTest, TheReadmesDkimKeySignsTheExampleAsAReceiverVerifies)
{
    using Quillmere::JSON::Parsed;
    using Quillmere::JSON::Value;
    std::string const object = readmeBlock("\"dkim\": {");
    ASSERT_FALSE(object.empty()) << "the README's DKIM example is missing";
    std::string const commands = readmeBlock("openssl genrsa");
    ASSERT_FALSE(commands.empty()) << "the README's commands for a key are missing";

    // The three commands, each run as printed in a folder of the test's.
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<std::string> outputs;
    size_t at = 0;
    while (at < commands.size()) {
        size_t end = commands.find('\n', at);
        if (end == std::string::npos) end = commands.size();
        AppTest::Ran const ran = Testing::runProgram({"/bin/sh", "-c", commands.substr(at, end - at)}, "", folder.path);
        ASSERT_EQ(ran.status, 0) << commands.substr(at, end - at) << ": " << ran.errors;
        outputs.push_back(ran.output);
        at = end + 1;
    }
    ASSERT_EQ(outputs.size(), 3u) << commands;
    std::string const key = outputs[1].substr(0, outputs[1].find_last_not_of('\n') + 1);
    std::string const publicKey = outputs[2];

    // The README's object with the new key in place of its shortened one,
    // as the first member of the example document.
    size_t const keyAt = object.find("\"key\": \"");
    size_t const keyEnd = object.find("\",\n", keyAt);
    ASSERT_NE(keyEnd, std::string::npos) << object;
    std::string const dkim = object.substr(0, keyAt) + "\"key\": " + key + object.substr(keyEnd + 1);
    Value const read = Parsed("{" + dkim + "}");
    std::string const domain = read["dkim"]["domain"].c_str();
    std::string const selector = read["dkim"]["selector"].c_str();
    std::string document = contents(examples + "/document.json");
    ASSERT_EQ(document.rfind("{\n", 0), 0u);
    document.insert(2, "    " + dkim + ",\n");
    std::string const path = folder.path + "/document.json";
    std::ofstream(path, std::ios::binary) << document;

    Daemon daemon({"--rabbitmq-input", input, "--www-port", "0"}, "", examples + "/glimmerant.conf");
    ASSERT_NE(daemon.port(), 0) << daemon.errors();
    AppTest::Ran const made = AppTest::run({GLIMMERANT_REQUEST, "--address", RabbitTest::brokerAddress(), "--queue",
                                           input, "--data", examples + "/data.json", "--message", path});
    ASSERT_EQ(made.status, 0) << made.errors << daemon.errors();

    std::string const record = "v=DKIM1; k=rsa; p=" + publicKey;
    auto const verified = DkimTest::dkimpy("records[" + AppTest::quoted(selector + "._domainkey." + domain + ".") +
                                               "] = " + AppTest::quoted(record) + R"(
def convert(data):
    signature = dkim.DKIM(data)
    valid = signature.verify(dnsfunc=lookup)
    def text(value):
        return value.decode() if isinstance(value, bytes) else '-'
    fields = signature.signature_fields
    return ' '.join([str(valid), text(fields.get(b'd')), text(fields.get(b's')), text(fields.get(b'x'))]).encode()
)",
                                           {made.output});
    // Verified, by the README's key, and without an end.
    EXPECT_EQ(verified, (std::vector<std::string>{"True " + domain + " " + selector + " -"}));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(30), 0) << daemon.errors();
}
