#pragma once

// Shared by the ARC tests: sealing keys, messages that keep their text, the
// written form of an object, dkimpy's ARC verdict, and a scripted name
// server for the keys of a chain, asked from an isolated child (never the
// machine's own resolver).

#include "dkimpy.h"

#include "dns/hostname.h"
#include "support/isolation.h"
#include "dnslib/message.h"
#include "support/scriptedserver.h"
#include "mime/auth/dkimkey.h"
#include "mime/capabilities.h"
#include "mime/object.h"

#include "filter/string.h"

#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace ArcTest {

// A sealing key of the test key pair (tests/fixtures/openssl/rsa2048*).
inline Quillmere::Mime::DkimKey key(char const* selector, char const* domain = "example.org")
{
    static std::string const pem = DkimTest::fixture("openssl/rsa2048.pem");
    return Quillmere::Mime::DkimKey(Quillmere::Dns::Hostname(domain, false), selector, pem.c_str(), nullptr, false);
}

// The key record of that pair.
inline std::string const& record()
{
    static std::string const text = DkimTest::keyRecord("openssl/rsa2048.pub.pem");
    return text;
}

// A parsed message that keeps its text.
struct Message {
    explicit Message(std::string message) : text(std::move(message)), object(text.data(), text.size()) {}
    std::string text;
    Quillmere::Mime::Object object;
};

inline std::string written(Quillmere::Mime::Object const& object,
                           Quillmere::Mime::Capabilities const& caps = Quillmere::Mime::Capabilities::standard())
{
    std::string text;
    {
        Quillmere::Filter::String sink(&text);
        object.encode(caps, static_cast<Quillmere::Filter::Result*>(&sink), true);
    }
    return text;
}

// The three fields of an ARC set that read strictly (their signatures are
// not checked): instance, the seal's cv= (none: no cv=) and the seal's d=
// and s=.
inline std::string set(int instance, char const* cv = nullptr, char const* sealTags = "d=example.org; s=arc")
{
    std::string const i = std::to_string(instance);
    std::string const seal = cv == nullptr ? "" : std::string("; cv=") + cv;
    return "ARC-Seal: i=" + i + "; a=rsa-sha256; t=1700000000" + seal + "; " + sealTags + "; b=AAAA\r\n" +
           "ARC-Message-Signature: i=" + i +
           "; a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=AAAA\r\n"
           "ARC-Authentication-Results: i=" + i + "; mx.example.org; none\r\n";
}

// A chain of `count` such sets with sound cv= values, the newest on top.
inline std::string chain(int count)
{
    std::string text;
    for (int i = count; i >= 1; --i) text += set(i, i == 1 ? "none" : "pass");
    return text;
}

// dkimpy's arc_verify of each message: "<cv> <reason>", with the key
// record of the test pair under each of `names` ("arc._domainkey.example.org").
inline std::vector<std::string> arcVerified(std::vector<std::string> const& messages,
                                            std::vector<std::string> const& names)
{
    std::string script;
    for (auto const& name : names) {
        script += "records['" + name + ".'] = records['" + name + "'] = '" + record() + "'\n";
    }
    script += "def convert(data):\n"
              "    cv, results, reason = dkim.arc_verify(data, dnsfunc=lookup)\n"
              "    return cv + b' ' + reason.encode()\n";
    return DkimTest::dkimpy(script, messages);
}

// What the scripted server answers for a query name (lower case, no final
// dot): a TXT record, a response code, or nothing at all (a time-out).
struct Answer {
    std::string text;
    int rcode = 0;
    bool silent = false;
};
using Zone = std::map<std::string, Answer>;

// Runs `body` in an isolated child whose resolver asks only a scripted
// server on `address` (a name not in `zone` gets an empty answer). The
// queries the server saw, in order, are appended to `asked` when given.
inline Testing::Isolated withKeys(std::string const& address, Zone const& zone,
                                  std::function<std::string()> const& body, std::vector<std::string>* asked = nullptr)
{
    Testing::ScriptedServer server(address, [zone](Testing::Received const& q) -> std::vector<Testing::Reply> {
        auto const found = zone.find(q.name);
        if (found == zone.end()) return {{Testing::answer(q, {})}};
        if (found->second.silent) return {};
        if (found->second.rcode != 0) return {{Testing::answer(q, {}, found->second.rcode)}};
        std::string const& text = found->second.text;
        std::vector<std::string> strings;
        for (size_t at = 0; at < text.size(); at += 255) strings.push_back(text.substr(at, 255));
        return {{Testing::answer(q, {Testing::record(q.name, 16, 60, Testing::txtData(strings))})}};
    });
    Testing::Isolated result = Testing::resolving({address}, body);
    if (asked != nullptr) {
        for (auto const& query : server.received()) asked->push_back(query.name);
    }
    return result;
}

} // namespace ArcTest
