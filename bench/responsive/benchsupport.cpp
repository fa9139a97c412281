#include "benchsupport.h"

#include "dnslib/ip.h"
#include "event/handler.h"
#include "event/loop.h"
#include "event/watcher.h"
#include "network/buffer.h"
#include "network/netaddress.h"
#include "network/tcpsocket.h"

#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace BenchSupport {

namespace {

using Quillmere::Network::Buffer;
using Quillmere::Network::TcpSocket;

class Server : public Quillmere::Network::TcpHandler {
public:
    Server(Quillmere::Event::Loop* loop, BackgroundServer::Answer answer)
        : _answer(std::move(answer)), _listener(loop, this)
    {
        _listener.listen(DNS::Ip("127.0.0.1"), 0, false);
        port = Quillmere::Network::SocketAddress(&_listener).port();
    }

    void onConnect(TcpSocket* listening) override
    {
        _peers.push_back(std::make_unique<TcpSocket>(listening->loop(), listening, this));
        _peers.back()->setNodelay(true);
    }

    void onData(TcpSocket* socket, Buffer* buffer) override
    {
        for (size_t end; (end = buffer->find("\r\n\r\n", 0, 4)) != Buffer::npos;) {
            std::string const& answer = _answer(*buffer);
            buffer->shrink(end + 4);
            socket->write(answer.data(), answer.size(), true);
        }
    }

    void onLost(TcpSocket* socket) override { socket->close(); }

    uint16_t port = 0;

private:
    BackgroundServer::Answer _answer;
    TcpSocket _listener;
    std::vector<std::unique_ptr<TcpSocket>> _peers;
};

struct Tick : Quillmere::Event::TimerHandler {};

} // namespace

std::string picture(char fill, size_t size)
{
    return picture() + std::string(size, fill);
}

std::string newsletterBlocks(int count, std::string const& base)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        switch (i % 4) {
        case 0:
            text += R"({"type":"image","src":")" + base + "p" + std::to_string(i / 4 % 5) +
                    R"(.png","alt":"Article","link":{"url":"http://shop.example/a?u={$id}"}})";
            break;
        case 1:
            text += R"({"type":"heading","content":"Article )" + std::to_string(i) + R"( for {$first}","level":2})";
            break;
        case 2:
            text += R"({"type":"text","content":"<p>What it is and why it matters to you, {$first}: )"
                    R"(a longer description of the article, with <b>a word</b> in bold.</p>"})";
            break;
        default:
            text += R"({"type":"button","label":"Read more","link":{"url":"http://shop.example/b)" +
                    std::to_string(i) + R"("},"color":"#2ba6cb"})";
        }
    }
    return text;
}

std::string const& picture()
{
    static std::string const bytes = [] {
        std::string text = "\x89PNG\r\n\x1a\n";
        text += std::string("\0\0\0\x0d", 4) + "IHDR";
        for (uint32_t value : {560u, 200u}) {
            for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((value >> shift) & 0xff);
        }
        return text + std::string("\x08\x02\0\0\0", 5);
    }();
    return bytes;
}

std::string newsletter(std::string const& base)
{
    return R"("tracking":{"pixel":"http://t.example/p.gif?u={$id}"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[
    {"type":"image","src":")" + base + R"(banner.png","alt":"Banner","link":{"url":"http://shop.example/"}},
    {"type":"heading","content":"Hello {$first}","level":1},
    {"type":"text","content":"Thank you for your order {$order}. Here is what is new this week."},
    {"type":"spacer","height":10},
    {"type":"image","src":")" + base + R"(a.png","width":"280px","link":{"url":"http://shop.example/a?u={$id}"}},
    {"type":"text","content":"The first article, with a longer description of what it is and why it matters to you."},
    {"type":"button","label":"See the first","link":{"url":"http://shop.example/a"},"color":"#2ba6cb"},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"columns","columns":[
      {"blocks":[{"type":"image","src":")" + base + R"(b.png"},{"type":"text","content":"Second article"}]},
      {"blocks":[{"type":"image","src":")" + base + R"(c.png"},{"type":"text","content":"Third article"}]}]},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"heading","content":"More for you","level":2},
    {"type":"html",
     "content":"<p>Offers <b>this week</b> only, <a href=\"http://shop.example/offers\">see all</a>.</p>"},
    {"type":"image","src":")" + base + R"(d.png","width":"560px"},
    {"type":"text","content":"{if $vip}As a member you save ten percent.{else}Become a member and save.{/if}"},
    {"type":"button","label":"Shop now","link":{"url":"http://shop.example/"}},
    {"type":"spacer","height":20},
    {"type":"link","label":"Read online","link":{"url":"http://shop.example/web?u={$id}"}},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"text","content":"Shop Example, Harbour Street 1, 1234 Town"},
    {"type":"link","label":"Unsubscribe","link":{"url":"http://shop.example/u?u={$id}"}}]},
  "rewrite":{"links":[{"domain":{"contains":"shop.example"},"params":{"utm_source":"mail","uid":"{$id}"}}]}})";
}

BackgroundServer::BackgroundServer(Answer answer)
{
    std::promise<uint16_t> ready;
    auto port = ready.get_future();
    _thread = std::thread([this, &ready, answer = std::move(answer)] {
        Quillmere::Event::ThreadLoop loop;
        Server server(&loop, answer);
        Tick tick;
        // Wakes the loop now and then, so that it sees the stop.
        Quillmere::Event::TimerWatcher timer(&tick, 0.05, 0.05);
        timer.start(loop.loop());
        ready.set_value(server.port);
        while (!_stop) ev_run(loop.loop(), EVRUN_ONCE);
    });
    _port = port.get();
}

BackgroundServer::~BackgroundServer()
{
    _stop = true;
    _thread.join();
}

std::string BackgroundServer::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(_port) + "/" + path;
}

} // namespace BenchSupport
