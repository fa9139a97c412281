// Responses written later, from another event: the connection waits for
// them, takes what arrives meanwhile, and is never used after it is gone,
// whether the peer leaves or the server is destroyed first.

#include "peers.h"
#include "recorder.h"

#include "event/watchable.h"
#include "httpd/collector.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/header.h"
#include "httpd/prometheus.h"
#include "httpd/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace HttpdTest;
using Quillmere::Event::Monitor;
using Quillmere::Httpd::Collector;
using Quillmere::Httpd::Connection;
using Quillmere::Httpd::Features;
using Quillmere::Httpd::Header;
using Quillmere::Httpd::Prometheus;

namespace {

// Waits until `condition` holds (checked every 10 ms, 10 s at most).
bool eventually(std::function<bool()> const& condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Counts in the connection count of the server, read on its thread.
int64_t connections(Served& served)
{
    int64_t count = -1;
    served.call([&] { count = served.server->connections(); });
    return count;
}

// A receiver that notes what it is told.
class Receiver : public Collector {
public:
    explicit Receiver(Recorder* recorder) : _recorder(recorder) {}
    void onData(Connection*, char const* data, size_t size) override
    {
        _recorder->add("receiver data " + std::string(data, size));
    }
    Collector* onCompleted(Connection*) override
    {
        _recorder->add("receiver completed");
        delete this;
        return nullptr;
    }
    void onAborted(Connection*) override
    {
        _recorder->add("receiver aborted");
        delete this;
    }

private:
    Recorder* _recorder;
};

TEST(Pending, PeerLeavesBeforeTheWriterIsDone)
{
    Recorder recorder;
    std::shared_ptr<Prometheus> writer;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        writer = std::make_shared<Prometheus>(connection, Features(header), "t_");
        return nullptr;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    client.close();
    // The connection is counted out at once but stays for its response.
    ASSERT_TRUE(eventually([&] { return connections(served) == 0; }));
    // Writing to it and ending the response deletes it; the sanitizers see
    // every use after that, and the leak checker one that was never freed.
    served.call([&] {
        writer->counter("late", 1);
        writer.reset();
    });
    EXPECT_EQ(connections(served), 0);
}

TEST(Pending, ServerDestroyedBeforeTheWriterIsDone)
{
    Recorder recorder;
    std::shared_ptr<Prometheus> writer;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        writer = std::make_shared<Prometheus>(connection, Features(header), "t_");
        return nullptr;
    };
    auto served = std::make_unique<Served>(&recorder);
    Client client(served->port);
    client.send("GET /metrics HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    served->call([&] {
        served->server.reset();
        // The writer holds a monitor: the connection is gone, nothing is
        // written.
        writer->gauge("late", 2);
        writer.reset();
    });
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(client.rest().find("late"), std::string::npos);
}

TEST(Pending, ReceiverTakesUnexpectedBytesAndHearsTheLoss)
{
    Recorder recorder;
    std::optional<Monitor> monitor;
    recorder.fetch = [&](Connection* connection, Header const&) -> Collector* {
        monitor.emplace(connection);
        return new Receiver(&recorder);
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /wait HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    client.send("more");
    ASSERT_TRUE(eventually([&] { return !recorder.events("receiver data").empty(); }));
    client.close();
    ASSERT_TRUE(eventually([&] { return !recorder.events("receiver completed").empty(); }));
    // The receiver was told; the connection is gone with it.
    bool valid = true;
    served.call([&] { valid = monitor->valid(); });
    EXPECT_FALSE(valid);
    EXPECT_EQ(recorder.events("receiver"),
              (std::vector<std::string>{"receiver data more", "receiver completed"}));
    served.call([&] { monitor.reset(); });
}

TEST(Pending, BytesDuringAPendingResponseEndTheConnection)
{
    Recorder recorder;
    Connection* pending = nullptr;
    Receiver* receiver = nullptr;
    std::optional<Features> features;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        pending = connection;
        features.emplace(header);
        receiver = new Receiver(&recorder);
        return receiver;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /wait HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    client.send("GET /second HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("receiver data").empty(); }));
    served.call([&] {
        pending->response(*features, 200, "text/plain", "late", 4);
        // Forgotten by the connection when the response ended: ours again.
        delete receiver;
    });
    Response first = client.response();
    EXPECT_EQ(first.body, "late");
    Response second = client.response();
    EXPECT_EQ(second.statusLine, "HTTP/1.0 400 Bad Request");
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(recorder.events("fetch").size(), 1u);
    EXPECT_EQ(recorder.events("receiver"),
              std::vector<std::string>{"receiver data GET /second HTTP/1.1\r\n\r\n"});
}

TEST(Pending, ResponseLaterOnAKeptConnection)
{
    Recorder recorder;
    Connection* pending = nullptr;
    std::optional<Features> features;
    recorder.fetch = [&](Connection* connection, Header const& header) -> Collector* {
        if (header.resource().path() != "/later") {
            connection->response(Features(header), 200, "text/plain", "now", 3);
            return nullptr;
        }
        pending = connection;
        features.emplace(header);
        return nullptr;
    };
    Served served(&recorder);
    Client client(served.port);
    client.send("GET /later HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return !recorder.events("fetch").empty(); }));
    EXPECT_FALSE(client.readable(0.05));
    served.call([&] { pending->response(*features, 204); });
    EXPECT_EQ(client.response().status, 204);
    // Kept alive for the next request.
    client.send("GET /now HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.response().body, "now");
}

} // namespace
