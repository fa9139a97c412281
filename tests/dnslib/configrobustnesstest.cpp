// Damaged resolver configuration: resolv.conf files and hosts lines made from
// valid ones by cutting, repeating and mixing their words, inserting control
// and high bytes, overlong names and numbers, and reverse names that almost
// spell an address. Reading must give a configuration within its limits or
// the library's own error; answering from a hosts table with such entries
// must give a parsable response.

#include "dnslib/handler.h"
#include "dnslib/hosts.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "dnslib/query.h"
#include "dnslib/record.h"
#include "dnslib/request.h"
#include "dnslib/resolvconf.h"
#include "dnslib/reverse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Mutator {
public:
    explicit Mutator(uint32_t seed) : _random(seed) {}

    uint32_t below(size_t n) { return n == 0 ? 0 : static_cast<uint32_t>(_random() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }

    // One to four changes to a text.
    std::string mangle(std::string text, std::vector<std::string> const& words)
    {
        for (uint32_t count = 1 + below(4); count > 0; --count) {
            size_t size = text.size();
            switch (below(7)) {
            case 0: text.resize(below(size + 1)); break;
            case 1: text.insert(below(size + 1), words[below(words.size())]); break;
            case 2:
                if (size > 0) text.erase(below(size), 1 + below(12));
                break;
            case 3:
                if (size > 0) text[below(size)] = char(below(256));
                break;
            case 4: text.insert(below(size + 1), std::string(1 + below(400), char('a' + below(26)))); break;
            case 5: text.insert(below(size + 1), 1, "\0\t\r\n #;."[below(9)]); break;
            default: {
                if (size == 0) break;
                size_t at = below(size);
                text.insert(below(size + 1), text.substr(at, 1 + below(40)));
                break;
            }
            }
        }
        return text;
    }

private:
    std::mt19937 _random;
};

struct File {
    explicit File(std::string const& content) : path(Testing::temporaryFile(content)) {}
    ~File() { unlink(path.c_str()); }
    std::string path;
};

TEST(ConfigRobustness, MangledResolvConf)
{
    const std::string valid = "# resolver\n"
                              "nameserver 127.0.0.53\n"
                              "nameserver ::1\n"
                              "search example.org example.net\n"
                              "domain example.com\n"
                              "options rotate timeout:3 attempts:4 ndots:2\n"
                              "; comment\n";
    const std::vector<std::string> words = {"nameserver ", "search ", "domain ", "options ", "timeout:", "attempts:",
                                            "ndots:", "rotate", "-1", "99999999999", "2147483648", "4294967297",
                                            "fe80::1%lo", "256.1.1.1", "\n", " ", ":"};
    Mutator mutator(31);
    for (int i = 0; i < 2000; ++i) {
        std::string content = mutator.mangle(valid, words);
        SCOPED_TRACE("case " + std::to_string(i));
        File file(content);
        for (bool strict : {false, true}) {
            try {
                DNS::ResolvConf conf(file.path.c_str(), strict);
                // Whatever the file says, a lookup neither retries without
                // end nor waits for ever.
                EXPECT_LE(conf.timeout(), 30u);
                EXPECT_LE(conf.attempts(), 5u);
                EXPECT_LE(conf.ndots(), 15);
                for (size_t k = 0; k < conf.nameservers(); ++k) {
                    int version = conf.nameserver(k).version();
                    EXPECT_TRUE(version == 4 || version == 6);
                }
                for (size_t k = 0; k < conf.searchpaths(); ++k) EXPECT_FALSE(conf.searchpath(k).empty());
            } catch (std::runtime_error const&) {
                // only a strict reading refuses a file it could open
                EXPECT_TRUE(strict);
            }
        }
        if (HasFailure()) return;
    }
}

struct Recorder : DNS::Handler {
    void onReceived(DNS::Operation const*, DNS::Response const& response) override
    {
        received = std::make_unique<DNS::Response>(response);
    }
    std::unique_ptr<DNS::Response> received;
};

TEST(ConfigRobustness, MangledHostsLines)
{
    const std::vector<std::string> valid = {"127.0.0.1 localhost", "::1 localhost ip6-localhost",
                                            "192.0.2.7\tweb web.example.org # the web server",
                                            "2001:db8::7 web", "10.0.0.1 " + std::string(300, 'x')};
    const std::vector<std::string> words = {" ", "\t", "#", "web", "192.0.2.8", "::ffff:192.0.2.9", "fe80::1%lo",
                                            "1.2.3", "0x7f.1", "..", "a..b", std::string(70, 'l') + ".example"};
    Mutator mutator(32);
    DNS::Hosts hosts;
    for (int i = 0; i < 3000; ++i) {
        std::string line = mutator.mangle(valid[mutator.below(valid.size())], words);
        auto exact = std::make_unique<char[]>(line.size() + 1);
        std::memcpy(exact.get(), line.data(), line.size());
        hosts.parse(exact.get(), line.size());
    }
    // Answer queries from the table that holds all of it: A, AAAA and PTR.
    const char* const names[] = {"localhost", "web", "web.example.org", "ip6-localhost", "1.0.0.127.in-addr.arpa",
                                 "7.0.2.0.192.in-addr.arpa", "7.2.0.192.in-addr.arpa"};
    const int types[] = {ns_t_a, ns_t_aaaa, ns_t_ptr};
    for (const char* name : names) {
        for (int type : types) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(type));
            DNS::Query query(0, name, type, DNS::BIT_RD);
            Recorder recorder;
            EXPECT_TRUE(hosts.notify(DNS::Request(query), &recorder, nullptr));
            ASSERT_TRUE(recorder.received);
            EXPECT_TRUE(query.matches(*recorder.received));
            int count = recorder.received->records(ns_s_an);
            for (int k = 0; k < count; ++k) DNS::Answer answer(*recorder.received, size_t(k));
        }
    }
    EXPECT_NE(hosts.lookup("localhost", 4), nullptr);
}

TEST(ConfigRobustness, AlmostReverseNames)
{
    const std::vector<std::string> valid = {
        "1.2.0.192.in-addr.arpa",
        "b.a.9.8.7.6.5.4.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
    };
    const std::vector<std::string> words = {".",  "in-addr.arpa", "ip6.arpa", "256", "-1",
                                            "+1", "999",          "0x1",      "G",   "%n"};
    Mutator mutator(33);
    for (int i = 0; i < 4000; ++i) {
        std::string name = mutator.mangle(valid[mutator.below(2)], words);
        SCOPED_TRACE(name);
        try {
            DNS::Reverse reverse(name.c_str());
            DNS::Ip ip = reverse.ip();
            // An address read back from a name gives that name again, up to
            // letter case and leading zeros that the name may have had.
            DNS::Reverse again(ip);
            EXPECT_EQ(again.version(), reverse.version());
            EXPECT_EQ(DNS::Reverse(static_cast<char const*>(again)).ip(), ip);
        } catch (std::runtime_error const&) {
        }
        if (HasFailure()) return;
    }
}

} // namespace
