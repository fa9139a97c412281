// glimmerant-request: sends one document to the daemon as an RPC request and
// prints the reply.
//
//   glimmerant-request [--address URL] [--queue NAME] [--data FILE] [--force]
//                      [--raw] [--message] [--timeout SECONDS] FILE
//   glimmerant-request [--address URL] [--queue NAME] --declare [--quorum]
//   glimmerant-request [--address URL] [--queue NAME] --ensure [--quorum]
//
// FILE holds a responsive document (JSON); it is sent as the member "mime"
// of the request, with the personalisation data of --data as "data" and
// "force": true with --force. With --raw, FILE is sent as the whole request
// body, unchanged. The request carries a reply-to (a queue of this program,
// removed when it ends) and a correlation id; the reply is printed on
// standard output: the reply's JSON, or with --message only the MIME message
// it carries. A failed call prints its text and "x-rpc-errorcode: <code>" on
// standard error.
//
// --declare declares the queue (durable, so that it outlives a restart of
// the broker; one that exists already is left as it is) and ends: the
// daemon consumes a named queue but never creates it. The queue is a
// classic one, or with --quorum a quorum queue (x-queue-type quorum); the
// broker refuses to declare a queue that exists as another kind.
// --ensure leaves a queue that is there as it is, whatever its kind and
// arguments (it only asks for it: a passive declaration), and declares one
// as --declare does only when that fails: scripts/run uses it, so that an
// input queue made as a quorum queue, or with a length limit, is consumed
// as it is.
//
// The broker address comes from --address, else the environment variable
// GLIMMERANT_RABBITMQ_ADDRESS (as the daemon reads it), else
// amqp://guest:guest@127.0.0.1:5672/. The queue defaults to "glimmerant".
//
// Exit status: 0 for a successful reply; 1 for a failed call, its text on
// standard error: the daemon's failure, the broker refusing what was asked,
// no broker at the address or a connection that fails ("channel error:
// Connection refused"), a file that cannot be read or holds no JSON
// object; 2 when no reply came within the time-out (30 seconds by
// default), and for arguments it does not take (with its usage).

#include "amqp/address.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/libevhandler.h"
#include "amqp/message.h"
#include "amqp/openssl.h"
#include "amqp/table.h"
#include "amqp/tcpchannel.h"
#include "amqp/tcpconnection.h"
#include "json/parsed.h"
#include "json/value.h"
#include "openssl/openssl.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ev.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

struct Settings {
    std::string address = "amqp://guest:guest@127.0.0.1:5672/";
    std::string queue = "glimmerant";
    std::string file;
    std::string data;
    bool force = false;
    bool raw = false;
    bool message = false;
    bool declare = false;
    bool ensure = false;
    bool quorum = false;
    double timeout = 30;
};

void usage()
{
    std::cerr << "Usage: glimmerant-request [--address URL] [--queue NAME] [--data FILE] [--force] [--raw]\n"
                 "                          [--message] [--timeout SECONDS] FILE\n"
                 "       glimmerant-request [--address URL] [--queue NAME] --declare [--quorum]\n"
                 "       glimmerant-request [--address URL] [--queue NAME] --ensure [--quorum]\n";
}

// A number of seconds in its shortest decimal form that reads back as the
// same number ("1", "0.5", "30"), never with an exponent.
std::string seconds(double value)
{
    // The longest such form of a double (the smallest subnormal) has 326
    // characters.
    char text[400];
    auto const [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string readFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The request body: the file itself, or the file as "mime" with "data" and
// "force".
std::string body(Settings const& settings)
{
    std::string const text = readFile(settings.file);
    if (settings.raw) return text;
    Quillmere::JSON::Value const document = Quillmere::JSON::Parsed(text.data(), text.size(), Quillmere::JSON::Parsed::strict);
    if (!document.isObject()) throw std::runtime_error(settings.file + " holds no JSON object");
    Quillmere::JSON::Value request = Quillmere::JSON::Value::newObject();
    request.set("mime", document);
    if (!settings.data.empty()) {
        std::string const data = readFile(settings.data);
        request.set("data", Quillmere::JSON::Parsed(data.data(), data.size(), Quillmere::JSON::Parsed::strict));
    }
    if (settings.force) request.set("force", Quillmere::JSON::Value(true));
    return request.json();
}

// One request and its reply on a connection of its own.
class Caller : public AMQP::LibEvHandler {
public:
    Caller(struct ev_loop* loop, Settings const& settings, std::string body)
        : AMQP::LibEvHandler(loop), _loop(loop), _settings(settings), _body(std::move(body)),
          _correlation("glimmerant-request-" + std::to_string(getpid()))
    {
        AMQP::Address const address(settings.address);
        // The AMQP library finds libssl only through the handle it is given.
        if (address.secure()) AMQP::openssl(Quillmere::OpenSSL::handle());
        _connection = std::make_unique<AMQP::TcpConnection>(this, address);
        _channel = std::make_unique<AMQP::TcpChannel>(_connection.get());
        // The broker closes the channel when it refuses what was asked (a
        // queue that exists with other arguments, a name this login may not
        // use): a failed call. A failing connection (no broker there, say)
        // fails its channels first, with its text, and is a failed call
        // too; its own error then follows (onError()).
        _channel->onError([this](char const* message) { finish(1, std::string("channel error: ") + message); });
        if (settings.ensure) {
            // Asked for on a channel of its own, which the broker closes when
            // the queue is not there (or this login may not see it): the
            // declaration that follows then makes it, or says why it cannot.
            _asking = std::make_unique<AMQP::TcpChannel>(_connection.get());
            _asking->onError([this](char const*) {
                if (!_finished && !_connection->closing() && !_connection->closed()) declare();
            });
            _asking->declareQueue(settings.queue, AMQP::passive, AMQP::Table())
                .onSuccess([this](std::string const& name, uint32_t messages, uint32_t) { there(name, messages); });
        } else if (settings.declare) {
            declare();
        } else {
            _channel->declareQueue("", AMQP::exclusive | AMQP::autodelete, AMQP::Table())
                .onSuccess([this](std::string const& name, uint32_t, uint32_t) { send(name); });
        }
        ev_timer_init(&_timer, &Caller::expired, settings.timeout, 0.0);
        _timer.data = this;
        ev_timer_start(loop, &_timer);
    }

    ~Caller() override { ev_timer_stop(_loop, &_timer); }

    void onError(AMQP::TcpConnection*, char const* message) override
    {
        // The call failed (said once, by whichever error came first).
        finish(1, std::string("RabbitMQ connection error: ") + message);
    }

    int status() const { return _status; }

private:
    // Declares the queue (durable, of the kind asked for).
    void declare()
    {
        AMQP::Table arguments;
        if (_settings.quorum) arguments["x-queue-type"] = "quorum";
        _channel->declareQueue(_settings.queue, AMQP::durable, arguments)
            .onSuccess([this](std::string const& name, uint32_t messages, uint32_t) { there(name, messages); });
    }

    // The queue stands: says so and ends.
    void there(std::string const& name, uint32_t messages)
    {
        std::cout << "queue " << name << " is there, " << messages << " message(s) waiting" << std::endl;
        finish(0, "");
    }

    void send(std::string const& replies)
    {
        _channel->consume(replies, "", AMQP::noack, AMQP::Table())
            .onReceived([this](AMQP::Message const& message, uint64_t, bool) { received(message); })
            .onSuccess([this, replies](std::string const&) {
                AMQP::Envelope envelope(_body.data(), _body.size());
                envelope.setReplyTo(replies);
                envelope.setCorrelationID(_correlation);
                envelope.setContentType("application/json");
                if (!_channel->publish("", _settings.queue, envelope)) finish(2, "the request could not be sent");
            });
    }

    void received(AMQP::Message const& message)
    {
        if (!message.hasCorrelationID() || message.correlationID() != _correlation) return;
        std::string const text(message.body() != nullptr ? message.body() : "", message.bodySize());
        std::optional<int32_t> code;
        if (message.hasHeaders() && message.headers().contains("x-rpc-errorcode")) {
            code = static_cast<int32_t>(message.headers().get("x-rpc-errorcode"));
        }
        if (code) {
            std::cerr << text << "\nx-rpc-errorcode: " << *code << std::endl;
            finish(1, "");
            return;
        }
        std::cout << (_settings.message ? mime(text) : text) << std::endl;
        finish(0, "");
    }

    // The message text of a reply, or the reply itself when it carries none.
    static std::string mime(std::string const& reply)
    {
        try {
            Quillmere::JSON::Value const value = Quillmere::JSON::Parsed(reply);
            Quillmere::JSON::Value const text = value["mime"];
            if (text.isString()) return std::string(text.c_str(), text.size());
        } catch (std::exception const&) {
        }
        return reply;
    }

    void finish(int status, std::string const& message)
    {
        if (_finished) return;
        _finished = true;
        _status = status;
        if (!message.empty()) std::cerr << message << std::endl;
        ev_timer_stop(_loop, &_timer);
        _connection->close();
    }

    static void expired(struct ev_loop*, ev_timer* timer, int)
    {
        auto* caller = static_cast<Caller*>(timer->data);
        caller->finish(2, "no reply within " + seconds(caller->_settings.timeout) + " seconds");
    }

    struct ev_loop* _loop;
    Settings const& _settings;
    std::string _body;
    std::string _correlation;
    std::unique_ptr<AMQP::TcpConnection> _connection;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    // The channel that asks whether the queue is there (--ensure).
    std::unique_ptr<AMQP::TcpChannel> _asking;
    ev_timer _timer;
    bool _finished = false;
    int _status = 2;
};

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (char const* address = std::getenv("GLIMMERANT_RABBITMQ_ADDRESS"); address != nullptr && *address != '\0') {
        settings.address = address;
    }
    for (int index = 1; index < argc; ++index) {
        std::string const argument = argv[index];
        bool const hasValue = index + 1 < argc;
        if (argument == "--address" && hasValue) settings.address = argv[++index];
        else if (argument == "--queue" && hasValue) settings.queue = argv[++index];
        else if (argument == "--data" && hasValue) settings.data = argv[++index];
        else if (argument == "--timeout" && hasValue) settings.timeout = std::strtod(argv[++index], nullptr);
        else if (argument == "--force") settings.force = true;
        else if (argument == "--raw") settings.raw = true;
        else if (argument == "--message") settings.message = true;
        else if (argument == "--declare") settings.declare = true;
        else if (argument == "--ensure") settings.ensure = true;
        else if (argument == "--quorum") settings.quorum = true;
        else if (argument.rfind("--", 0) != 0 && settings.file.empty()) settings.file = argument;
        else {
            usage();
            return 2;
        }
    }
    bool const queueOnly = settings.declare || settings.ensure;
    if (settings.file.empty() == !queueOnly || (settings.declare && settings.ensure) ||
        (settings.quorum && !queueOnly) || !(settings.timeout > 0)) {
        usage();
        return 2;
    }
    // libssl writes with write(): a closed peer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::string request = queueOnly ? std::string() : body(settings);
        struct ev_loop* loop = ev_default_loop(0);
        Caller caller(loop, settings, std::move(request));
        ev_run(loop, 0);
        return caller.status();
    } catch (std::exception const& error) {
        // No call could be made (a file, an address): a failed call.
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
