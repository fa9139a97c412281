// The Prometheus writer: the exact lines it writes, the response head, and
// a whole page read back by Prometheus's own parser (python3-prometheus-
// client) after curl fetched it.

#include "peers.h"
#include "recorder.h"

#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/prometheus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace HttpdTest;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Prometheus;

namespace {

// Serves one page written by `write` and gives the raw response.
std::string page(std::function<void(Prometheus&)> const& write)
{
    // Declared before the server, so that the handler outlives it.
    Recorder recorder;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        // The writer is a local of the handler, so the whole page is written and the writer
        // destroyed before the handler returns. The prefix given here is put before each metric
        // name: "consumed" appears as "glimmerant_consumed".
        Prometheus writer(connection, Features(header), "glimmerant_");
        write(writer);
        return nullptr;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /metrics HTTP/1.1\r\n\r\n");
    // rest() returns on a time-out as well as at the end of the stream, so closed() is asked
    // afterwards to tell a real close from a server that merely went silent.
    std::string text = client.rest();
    EXPECT_TRUE(client.closed());
    return text;
}

std::string body(std::string const& response)
{
    // Skips the four bytes of the blank line. A response without a complete head gives an empty
    // string, which fails any case that expects lines.
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

TEST(Prometheus, HeadOnlyWhenNothingIsWritten)
{
    std::string response = page([](Prometheus&) {});
    // No content length: the body ends with the connection.
    EXPECT_EQ(response, "HTTP/1.1 200 OK\r\ncache-control: no-cache\r\ncontent-type: text/plain\r\n\r\n");
}

TEST(Prometheus, Lines)
{
    struct Case {
        char const* name;
        std::function<void(Prometheus&)> write;
        char const* body;
    };
    // The label text is written as it stands, braces included, between the metric name and the
    // value.
    Prometheus::Params const inbound("{queue=\"in\"}");
    Prometheus::Params const outbound("{queue=\"out\"}");
    // The cases fix when the TYPE line appears: without labels every call writes it again, with
    // labels only the first call for a name does, so that all samples of a metric follow one
    // heading. The gauge 18446744073709551615 is the largest unsigned 64-bit value and must not
    // turn negative or be rounded. In the last case the help text holds a real backslash and a
    // real newline; they come out as two backslashes and as backslash plus n, which keeps the
    // comment on one line.
    Case const cases[] = {
        {"counter with help", [](Prometheus& p) { p.counter("consumed", 3, "The number of messages consumed"); },
         "# HELP glimmerant_consumed The number of messages consumed\n"
         "# TYPE glimmerant_consumed counter\n"
         "glimmerant_consumed 3\n"},
        {"unlabelled TYPE every call",
         [](Prometheus& p) { p.gauge("active", 1).gauge("active", 18446744073709551615ul); },
         "# TYPE glimmerant_active gauge\nglimmerant_active 1\n"
         "# TYPE glimmerant_active gauge\nglimmerant_active 18446744073709551615\n"},
        {"labelled TYPE once",
         [&](Prometheus& p) { p.gauge("queue", inbound, 5, "Waiting").gauge("queue", outbound, 0, "Waiting"); },
         "# HELP glimmerant_queue Waiting\n# TYPE glimmerant_queue gauge\n"
         "glimmerant_queue{queue=\"in\"} 5\nglimmerant_queue{queue=\"out\"} 0\n"},
        {"labelled counter without help", [&](Prometheus& p) { p.counter("sent", inbound, 7); },
         "# TYPE glimmerant_sent counter\nglimmerant_sent{queue=\"in\"} 7\n"},
        {"plain pieces", [](Prometheus& p) { p.help("x", "line\\one\ntwo").type("x", "untyped").value("x", "1.5"); },
         "# HELP glimmerant_x line\\\\one\\ntwo\n# TYPE glimmerant_x untyped\nglimmerant_x 1.5\n"},
    };
    // Every case gets a server, a connection and a writer of its own, so names remembered in one
    // case cannot suppress a TYPE line in the next.
    for (Case const& test : cases) EXPECT_EQ(body(page(test.write)), test.body) << test.name;
}

TEST(Prometheus, OnceRemembersNames)
{
    // The page itself is ignored. The checks run inside the handler on the loop thread, and page()
    // returns only after the connection has ended, so they are over by then.
    page([](Prometheus& p) {
        EXPECT_TRUE(p.once("a"));
        EXPECT_FALSE(p.once("a"));
        EXPECT_TRUE(p.once("b"));
    });
}

TEST(Prometheus, PageParsedByPrometheusOwnParser)
{
    Recorder recorder;
    recorder.fetch = [](Connection* connection, Header const& header) -> Collector* {
        Prometheus writer(connection, Features(header), "glimmerant_");
        // The two "ready" samples differ only in their label and must be read back as one family;
        // the other metrics have a single sample without labels.
        writer.counter("consumed", 12, "The number of messages consumed from RabbitMQ")
            .counter("rejected", 0, "The number of messages rejected to RabbitMQ")
            .counter("acked", 11, "The number of messages acked to RabbitMQ")
            .gauge("active", 1, "The number of operations in progress")
            .gauge("queue", 4)
            .gauge("ready", Prometheus::Params("{queue=\"a\"}"), 2, "Ready per queue")
            .gauge("ready", Prometheus::Params("{queue=\"b\"}"), 3, "Ready per queue");
        return nullptr;
    };
    Served served(&recorder);
    int status = -1;
    // Without an option to include the head, curl prints the body alone, which is what the parser
    // expects. The time limit makes curl exit with an error, caught below, if the server does not
    // finish the page.
    std::string fetched = run({"/usr/bin/curl", "-sS", "--max-time", "10",
                               "http://127.0.0.1:" + std::to_string(served.port) + "/metrics"},
                              "", status);
    ASSERT_EQ(status, 0) << "curl failed";
    // One line per sample: family, type, sample name, labels, value.
    std::string const script = "import sys\n"
                               "from prometheus_client.parser import text_string_to_metric_families\n"
                               "for family in text_string_to_metric_families(sys.stdin.read()):\n"
                               "    for sample in family.samples:\n"
                               "        labels = ','.join(k + '=' + v for k, v in sorted(sample.labels.items()))\n"
                               "        print(family.name, family.type, sample.name, labels, sample.value)\n";
    // The page goes in on standard input. A parser exception ends Python with a non-zero status,
    // so a malformed page fails at the check of `status`, which prints the page. The values come
    // back as floating point, hence 12.0 for 12, and an empty label list leaves two spaces between
    // name and value.
    std::string parsed = run({"/usr/bin/python3", "-c", script}, fetched, status);
    ASSERT_EQ(status, 0) << "the page does not parse:\n" << fetched;
    // Counters are families without the _total suffix that the parser
    // adds to their sample names.
    EXPECT_EQ(parsed, "glimmerant_consumed counter glimmerant_consumed_total  12.0\n"
                      "glimmerant_rejected counter glimmerant_rejected_total  0.0\n"
                      "glimmerant_acked counter glimmerant_acked_total  11.0\n"
                      "glimmerant_active gauge glimmerant_active  1.0\n"
                      "glimmerant_queue gauge glimmerant_queue  4.0\n"
                      "glimmerant_ready gauge glimmerant_ready queue=a 2.0\n"
                      "glimmerant_ready gauge glimmerant_ready queue=b 3.0\n");
}

} // namespace
