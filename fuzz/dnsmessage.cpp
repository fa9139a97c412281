// Answers from name servers: a message is parsed or refused with
// std::runtime_error, and then every reader the resolver and the typed
// lookups apply to an answer runs over it: the records of every section,
// the address, exchange, pointer and OPT readers, name decompression at
// every offset, query matching, the owning copy, and the record lists of
// every type (DKIM, DMARC, SPF, CAA and TLSA texts included). Values stay
// inside the message and within their documented ranges.

#include "fuzz.h"

#include "dnslib/canonicalizer.h"
#include "dnslib/decompressed.h"
#include "dnslib/extractor.h"
#include "dnslib/ip.h"
#include "dnslib/message.h"
#include "dnslib/query.h"
#include "dnslib/record.h"

#include "dns/aaaarecord.h"
#include "dns/arecord.h"
#include "dns/caarecord.h"
#include "dns/cnamerecord.h"
#include "dns/dkimrecord.h"
#include "dns/dmarcrecord.h"
#include "dns/exception.h"
#include "dns/ipaddresses.h"
#include "dns/mxrecord.h"
#include "dns/nsrecord.h"
#include "dns/ptrrecord.h"
#include "dns/soarecord.h"
#include "dns/spfrecord.h"
#include "dns/tlsarecord.h"
#include "dns/txtrecord.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// Takes in every length, count and byte the readers return, so each result is used and each
// returned string is walked to its end. The total is never tested; being unsigned, it may wrap
// over many inputs without harm.
size_t checksum = 0;

// What the resolver itself reads.
void readRecords(DNS::Response const& response)
{
    checksum += response.id() + size_t(response.rcode()) + size_t(response.opcode()) + response.truncated();
    for (ns_sect section : {ns_s_qd, ns_s_an, ns_s_ns, ns_s_ar}) {
        int const count = response.records(section);
        // Counting by type and class is a separate overload from the plain count above, so both
        // are run for each section, even an empty one.
        checksum += response.records(section, ns_t_a, ns_c_in) + response.records(section, ns_t_txt, ns_c_in);
        for (int i = 0; i < count; ++i) {
            // Each record has its own try, so one that cannot be read does not keep the later
            // indexes of the section from being read.
            try {
                DNS::Record const record(response, section, i);
                checksum += std::strlen(record.name()) + record.type() + record.ttl();
                // Bounds are asked only of a record that has data; with size 0 the pointer is
                // neither compared nor followed. The end may equal the end of the message, as it
                // does when the last record's data closes it.
                if (record.size() > 0) {
                    FUZZ_CHECK(record.data() >= response.data());
                    FUZZ_CHECK(record.data() + record.size() <= response.data() + response.size());
                }
                for (uint16_t k = 0; k < record.size(); ++k) checksum += record.data()[k];
                DNS::Canonicalizer canonical;
                // A second try inside the first: a typed reader that refuses the data ends only
                // this step, after the raw bytes have already been summed.
                try {
                    // The type comes from the message itself, so each typed reader meets only
                    // records that claim its type, though their data may be of any length or
                    // shape.
                    switch (record.type()) {
                    case ns_t_a: {
                        DNS::A a(record);
                        a.rdata(canonical);
                        std::ostringstream text;
                        text << DNS::Ip(record);
                        checksum += text.str().size();
                        break;
                    }
                    case ns_t_aaaa: {
                        std::ostringstream text;
                        text << DNS::AAAA(record).ip();
                        checksum += text.str().size();
                        break;
                    }
                    // MX and PTR data hold names that may be compressed, with pointers to earlier
                    // parts of the message, so these readers need the whole response besides the
                    // record.
                    case ns_t_mx: checksum += std::strlen(DNS::MX(response, record).exchange()); break;
                    case ns_t_ptr: checksum += std::strlen(DNS::PTR(response, record).target()); break;
                    case ns_t_opt: checksum += size_t(DNS::OPT(response, record).rcode()); break;
                    default: break;
                    }
                } catch (std::runtime_error const&) {
                }
            } catch (std::runtime_error const&) {
            }
        }
    }
    // Starts a name at every byte, in the header and in the middle of labels too, not just where a
    // record would. A 40-byte message gives offsets 0 to 39, and each failure is caught alone so
    // the next offset still runs.
    for (size_t offset = 0; offset < response.size(); ++offset) {
        try {
            DNS::Decompressed const name(response.data(), response.data() + response.size(), response.data() + offset);
            checksum += std::strlen(name) + size_t(name.consumed());
        } catch (std::runtime_error const&) {
        }
    }
    // Built on the first input and shared by all later ones. A match or a mismatch is equally
    // fine; only the comparison has to run to its end.
    static DNS::Query const query(0, "www.example.org", ns_t_a, DNS::BIT_RD);
    checksum += query.matches(response);
    DNS::Response const copy(response);
    FUZZ_CHECK(copy.size() == response.size());
    FUZZ_CHECK(copy.records(ns_s_an) == response.records(ns_s_an));
}

// Runs `read` and takes the lookups' own failure.
template <typename Read>
void tolerate(Read&& read)
{
    // Only the lookups' exception type is taken here. Any other that does not derive from it
    // passes through and ends the run as a failure.
    try {
        read();
    } catch (Quillmere::Dns::Exception const&) {
    }
}

template <typename List, typename Touch>
void each(DNS::Response const& response, Touch&& touch)
{
    // The list is built and walked inside the same call, so a throw from either is taken, and a
    // list that fails leaves the following ones to run.
    tolerate([&] {
        List const list(response);
        for (auto const& item : list) touch(item);
    });
}

// What the typed lookups read.
void readLists(DNS::Response const& response)
{
    using namespace Quillmere::Dns;
    auto text = [](std::string const& value) { checksum += value.size(); };
    each<ARecords>(response, [](ARecord const& r) { checksum += r.ip().version(); });
    each<AaaaRecords>(response, [](AaaaRecord const& r) { checksum += r.ip().version(); });
    each<MxRecords>(response, [](MxRecord const& r) { checksum += std::strlen(r.exchange()) + r.preference(); });
    each<NsRecords>(response, [](NsRecord const& r) { checksum += std::strlen(r.nameserver()); });
    each<PtrRecords>(response, [](PtrRecord const& r) { checksum += std::strlen(r.target()); });
    each<CnameRecords>(response, [](CnameRecord const& r) { checksum += std::strlen(r.cname()); });
    each<SoaRecords>(response, [&](SoaRecord const& r) { text(r.nameserver()), text(r.mailbox()); });
    each<TxtRecords>(response, [](TxtRecord const& r) {
        // The text may hold zero bytes, so strlen can stop early: "ab", a zero byte and "c" have
        // length 4 but strlen 2. It must never run past the length.
        FUZZ_CHECK(std::strlen(r.text()) <= r.length());
        checksum += r.length();
    });
    each<SpfRecords>(response, [](SpfRecord const& r) { checksum += std::strlen(r.rules()); });
    each<DkimRecords>(response, [&](DkimRecord const& r) {
        FUZZ_CHECK(r.v().empty() || r.v() == "DKIM1");
        text(r.k()), text(r.p()), text(r.h()), text(r.s()), text(r.t());
    });
    each<DmarcRecords>(response, [&](DmarcRecord const& r) {
        // The lower bounds differ: p is at least 1 in every record listed, while sp may also be 0.
        FUZZ_CHECK(r.p() >= 1 && r.p() <= 3);
        FUZZ_CHECK(r.sp() >= 0 && r.sp() <= 3);
        FUZZ_CHECK(r.pct() >= 0 && r.pct() <= 100);
        FUZZ_CHECK(r.adkim() == 0 || r.adkim() == 1);
        FUZZ_CHECK(r.aspf() == 0 || r.aspf() == 1);
        FUZZ_CHECK(r.fo() >= 0 && r.fo() <= 3);
        text(r.rua()), text(r.ruf());
    });
    each<CaaRecords>(response, [](CaaRecord const& r) {
        FUZZ_CHECK(std::strlen(r.tag()) <= 15);
        checksum += std::strlen(r.value());
    });
    each<TlsaRecords>(response, [&](TlsaRecord const& r) { text(r.data()); });
    // This runs outside tolerate, so collecting addresses must not throw for any message that
    // parsed.
    IpAddresses addresses;
    addresses.append(response);
    checksum += addresses.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::unique_ptr<DNS::Response> response;
    try {
        // Only the parsing is guarded here. Once a response exists, an exception that gets out of
        // the two readers below is a failure, not a refusal.
        response = std::make_unique<DNS::Response>(data, size);
    } catch (std::runtime_error const&) {
        return 0;
    }
    readRecords(*response);
    readLists(*response);
    return 0;
}
