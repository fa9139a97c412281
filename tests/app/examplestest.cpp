// The first minute of a newcomer: the daemon with examples/glimmerant.conf,
// the client glimmerant-request with examples/document.json and
// examples/data.json, and the example's deny list keeping downloads away
// from this machine's own addresses.

#include "daemon.h"
#include "filter/python.h"
#include "servicefixture.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using AppTest::Daemon;
using AppTest::ServiceTest;

namespace {

std::string const examples = GLIMMERANT_EXAMPLES;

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
