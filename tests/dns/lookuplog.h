#pragma once

#include "dns/handler.h"
#include "dnslib/config.h"
#include "dnslib/context.h"
#include "dnslib/libev.h"
#include "event/loop.h"
#include "support/resolverconfig.h"

#include <memory>
#include <string>
#include <vector>

// Helpers of the lookup-job tests: a resolver context on a private loop with
// a configuration of the test's own (never the machine's), and a handler
// that writes down every report it receives as one line of text.

// The scripted name servers listen on 127.x port 53.
#define REQUIRE_ROOT()                                                                                                \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the scripted name servers listen on 127.x.y.z port 53"

namespace JobTesting {

// A resolver configuration from resolv.conf and hosts texts.
using Testing::configuration;

// A resolver context on a private loop whose watchers keep the loop running
// while lookups are in flight. Time-outs are 1 s with one send, so a silent
// server costs a second.
struct Lookups {
    explicit Lookups(std::string const& server, std::string const& extra = "domain .\n", std::string const& hosts = "");
    void run() { loop.run(); }

    Quillmere::Event::ThreadLoop loop;
    DNS::LibEv adapter;
    std::unique_ptr<DNS::Context> context;
};

// Writes every report as a line: "<kind> <key>: <result>" for a result,
// "error <key>: <tier> <kind> <text>" for a failure, where the tier is the
// most specific overload the job called (rcode, timeout, gai, exception).
class Log : public Quillmere::Dns::Handler {
public:
    using Quillmere::Dns::Handler::onError;
    using Quillmere::Dns::Handler::onResolved;

    void onResolved(char const* name, Quillmere::Dns::IpAddresses&& addresses) override;
    void onResolved(Quillmere::Dns::IpAddress const& address, Quillmere::Dns::Hostname&& hostname) override;
    void onResolved(char const* name, Quillmere::Dns::NsRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::MxRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::MxIpAddresses&& addresses) override;
    void onResolved(char const* name, Quillmere::Dns::TxtRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::ARecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::AaaaRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::CnameRecords&& records) override;
    void onResolved(char const* host, uint16_t port, char const* protocol, Quillmere::Dns::TlsaRecords&& records) override;
    void onResolved(char const* domain, char const* selector, Quillmere::Dns::DkimRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::SoaRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::SpfRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::DmarcRecords&& records) override;
    void onResolved(char const* name, Quillmere::Dns::CaaRecords&& records) override;
    // "status <result> helo=<helo> sender=<sender> explanation=<text>"
    void onResolved(Quillmere::Dns::SpfStatus&& status) override;
    // "check <domain>: <result>"
    void onResolved(char const* domain, char const* result) override;

    void onError(char const* name, Quillmere::Dns::Exception const& exception) override;
    void onError(char const* name, Quillmere::Dns::RcodeException const& exception) override;
    void onError(char const* name, Quillmere::Dns::TimeoutException const& exception) override;
    void onError(char const* domain, char const* selector, Quillmere::Dns::Exception const& exception) override;
    void onError(char const* domain, char const* selector, Quillmere::Dns::RcodeException const& exception) override;
    void onError(char const* domain, char const* selector, Quillmere::Dns::TimeoutException const& exception) override;
    void onError(Quillmere::Dns::IpAddress const& address, Quillmere::Dns::Exception const& exception) override;
    void onError(Quillmere::Dns::IpAddress const& address, Quillmere::Dns::RcodeException const& exception) override;
    void onError(Quillmere::Dns::IpAddress const& address, Quillmere::Dns::TimeoutException const& exception) override;
    void onError(char const* host, uint16_t port, char const* protocol, Quillmere::Dns::Exception const& exception) override;
    void onError(char const* host, uint16_t port, char const* protocol, Quillmere::Dns::RcodeException const& exception) override;
    void onError(char const* host, uint16_t port, char const* protocol, Quillmere::Dns::TimeoutException const& exception) override;

    std::vector<std::string> lines;

private:
    void error(std::string const& key, Quillmere::Dns::Exception const& exception);

    std::string _tier = "exception";
};

// The name of an error kind.
char const* kind(Quillmere::Dns::Error error);

} // namespace JobTesting
