// Message headers of every kind a client can send, through the real broker:
// the daemon answers each request once, whatever its headers hold, and
// keeps running. The requests come from our own client and from pika, an
// independent client; pika also reads back the headers our client writes.

#include "servicefixture.h"

#include "amqp/array.h"
#include "amqp/booleanset.h"
#include "amqp/decimalfield.h"
#include "amqp/envelope.h"
#include "amqp/numericfield.h"
#include "amqp/stringfield.h"
#include "amqp/table.h"
#include "amqp/voidfield.h"
#include "rabbit/apprpcserver.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using AppTest::htmlBlock;
using AppTest::isMessage;
using AppTest::ServiceTest;
using Quillmere::Rabbit::App::FIRSTDELIVERYHEADER;

namespace {

// Runs Debian's python3 (the one that sees python3-pika) with `script` and
// `arguments`; its output, or a test failure with what it said.
std::string pika(std::string const& script, std::vector<std::string> const& arguments)
{
    std::vector<std::string> command{"/usr/bin/python3", "-c", "import pika\n" + script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Testing::RunOptions options;
    options.limit = 60;
    Testing::Run const ran = Testing::runProgram(command, options);
    EXPECT_EQ(ran.status, 0) << "python3 with pika (python3-pika, scripts/setup): " << ran.errors;
    return ran.output;
}

AMQP::Table nested()
{
    AMQP::Table table;
    table.set("bytes", AMQP::ByteArray("x"));
    table.set("int", AMQP::Int32Field(1));
    return table;
}

AMQP::Array list()
{
    AMQP::Array array;
    array.push_back(AMQP::ByteArray("y"));
    array.push_back(AMQP::ShortIntField(7));
    array.push_back(AMQP::LongString("z"));
    return array;
}

// One header of each kind, by the name the request carries it under.
std::vector<std::pair<std::string, AMQP::Table>> headerCases()
{
    auto one = [](std::string const& key, AMQP::Field const& field) {
        AMQP::Table table;
        table.set(key, field);
        return table;
    };
    AMQP::Table inArray;
    inArray.set("list", list());
    AMQP::Table inTable;
    inTable.set("outer", AMQP::Table().set("inner", nested()));
    std::vector<std::pair<std::string, AMQP::Table>> cases = {
        {"bytes", one("bytes", AMQP::ByteArray(std::string("\0\xFFraw", 5)))},
        {"empty-bytes", one("empty", AMQP::ByteArray())},
        {"bytes-in-table", inTable},
        {"bytes-in-array", inArray},
        {"short-int", one("short", AMQP::ShortIntField(-5))},
        {"long", one("long", AMQP::LongLongField(-5000000000LL))},
        {"float", one("float", AMQP::FloatField(1.5f))},
        {"double", one("double", AMQP::DoubleField(2.5))},
        {"decimal", one("decimal", AMQP::DecimalField(2, 12345))},
        {"timestamp", one("time", AMQP::TimestampField(1700000000))},
        {"bool", one("bool", AMQP::BooleanSet(true))},
        {"void", one("void", AMQP::VoidField())},
        {"table", one("table", nested())},
        {"first-delivery-bytes", one(FIRSTDELIVERYHEADER, AMQP::ByteArray("1700000000000"))},
    };
    AMQP::Table all;
    for (auto const& [id, headers] : cases) {
        for (auto const& key : headers.keys()) all.set(key, headers.get(key));
    }
    cases.emplace_back("all", all);
    return cases;
}

} // namespace

TEST_F(ServiceTest, RequestsWithHeadersOfEveryKindAreAnsweredOnce)
{
    std::string const body = htmlBlock("<p>Headers</p>");
    std::vector<std::string> ids;
    for (auto const& [id, headers] : headerCases()) {
        AMQP::Envelope envelope(body.data(), body.size());
        envelope.setCorrelationID(id);
        envelope.setReplyTo(replyQueue);
        envelope.setHeaders(headers);
        client.channel.publish("", input, envelope);
        ids.push_back(id);
    }
    // pika writes a bytes value as 'x', a large integer as 'l', a Decimal as
    // 'D', a datetime as 'T', None as 'V' (and no floats at all).
    pika(R"(
import datetime, decimal, sys
connection = pika.BlockingConnection(pika.URLParameters(sys.argv[1]))
channel = connection.channel()
channel.confirm_delivery()
headers = {'bytes': b'\x00\xffraw', 'empty': b'', 'nested': {'inner': {'bytes': b'x'}}, 'list': [b'y', 1, 'z'],
           'long': -5000000000, 'decimal': decimal.Decimal('123.45'),
           'time': datetime.datetime(2023, 11, 14, 22, 13, 20), 'bool': True, 'void': None,
           'x-rpc-first-delivery': b'1700000000000'}
channel.basic_publish('', sys.argv[2], sys.argv[4].encode(),
                      pika.BasicProperties(reply_to=sys.argv[3], correlation_id='pika', headers=headers))
connection.close()
)",
         {RabbitTest::brokerAddress(), input, replyQueue, body});
    ids.push_back("pika");

    auto const daemon = start();
    ASSERT_TRUE(answered(ids)) << daemon->errors();
    for (std::string const& id : ids) {
        auto const found = replies(id);
        ASSERT_FALSE(found.empty()) << id;
        EXPECT_TRUE(isMessage(found[0])) << id << ": " << found[0].body.substr(0, 200);
    }
    EXPECT_FALSE(daemon->wait(0.2).has_value()) << daemon->errors();
    // A second, ordinary request is answered too, and no request twice.
    expectEachAnsweredOnce(ids);
    EXPECT_FALSE(daemon->wait(0).has_value()) << daemon->errors();
    EXPECT_EQ(waiting(), 0u);
}

// What our client writes in headers reaches pika through the broker with
// the bytes we mean: 's' a signed 16-bit integer, 'x' bytes, numbers
// big-endian. Debian's pika (1.2) has readings of its own where RabbitMQ's
// table is signed or a float: it reads 'l' and 'b' without sign (-5000000000
// as 2^64 - 5000000000, -3 as 253) and cuts floats to integers (1.5 as 1,
// where a float in host order would come out as 0).
TEST_F(ServiceTest, PikaReadsTheHeadersOurClientWrites)
{
    AMQP::Table headers;
    for (auto const& [id, table] : headerCases()) {
        for (auto const& key : table.keys()) headers.set(key, table.get(key));
    }
    headers.set("int8", AMQP::Int8Field(-3));
    headers.set("int32", AMQP::Int32Field(-70000));
    headers.set("text", AMQP::LongString("text"));
    std::string const body = "{}";
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setHeaders(headers);
    // Counted after the publish on the same channel: the message is in the queue.
    bool counted = false;
    client.channel.publish("", input, envelope);
    client.count(input, [&](uint32_t) { counted = true; });
    ASSERT_TRUE(runUntil([&] { return counted; }));

    std::string const read = pika(R"(
import calendar, datetime, decimal, sys
def show(v):
    if isinstance(v, bool): return 'bool:%r' % v
    if isinstance(v, int): return 'int:%d' % v
    if isinstance(v, float): return 'float:%r' % v
    if isinstance(v, decimal.Decimal): return 'decimal:%s' % v
    if isinstance(v, bytes): return 'bytes:%s' % v.hex()
    if isinstance(v, str): return 'str:%s' % v
    if v is None: return 'none'
    if isinstance(v, datetime.datetime): return 'time:%d' % calendar.timegm(v.utctimetuple())
    if isinstance(v, list): return '[' + ','.join(show(x) for x in v) + ']'
    if isinstance(v, dict): return '{' + ','.join(k + '=' + show(v[k]) for k in sorted(v)) + '}'
    return 'other:' + type(v).__name__
connection = pika.BlockingConnection(pika.URLParameters(sys.argv[1]))
channel = connection.channel()
method, properties, body = channel.basic_get(sys.argv[2], auto_ack=True)
print(show(properties.headers))
connection.close()
)",
                                  {RabbitTest::brokerAddress(), input});
    EXPECT_EQ(read, "{bool=bool:True,bytes=bytes:00ff726177,decimal=decimal:123.45,double=int:2,empty=bytes:,"
                    "float=int:1,int32=int:-70000,int8=int:253,list=[bytes:79,int:7,str:z],"
                    "long=int:18446744068709551616,"
                    "outer={inner={bytes=bytes:78,int=int:1}},short=int:-5,table={bytes=bytes:78,int=int:1},"
                    "text=str:text,time=time:1700000000,void=none,"
                    "x-rpc-first-delivery=bytes:31373030303030303030303030}\n");
}
