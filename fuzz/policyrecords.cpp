// DKIM key and DMARC policy records from TXT answers. The input is the
// record's text; it is put into a well-formed answer twice, once cut into
// character-strings at places the text chooses and once in strings as long
// as they may be, and both answers read the same records (a TXT record is
// its strings joined: pieces give what the whole gives). Values stay within
// their documented ranges, and a record written back as tags from its
// values reads back to the same values.

#include "fuzz.h"

#include "dns/dkimrecord.h"
#include "dns/dmarcrecord.h"
#include "dns/exception.h"

#include "dnslib/message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Quillmere::Dns::DkimRecord;
using Quillmere::Dns::DkimRecords;
using Quillmere::Dns::DmarcRecord;
using Quillmere::Dns::DmarcRecords;

namespace {

// An answer to "x. IN TXT" with one TXT record made of `strings`.
std::string answer(std::vector<std::string_view> const& strings)
{
    std::string rdata;
    for (std::string_view piece : strings) {
        rdata += static_cast<char>(piece.size());
        rdata += piece;
    }
    std::string message("\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
    message += std::string("\x01x\x00\x00\x10\x00\x01", 7);
    message += std::string("\xC0\x0C\x00\x10\x00\x01\x00\x00\x0E\x10", 10);
    message += static_cast<char>(rdata.size() >> 8);
    message += static_cast<char>(rdata.size() & 0xFF);
    return message + rdata;
}

template <typename Records>
std::optional<Records> read(std::string const& message)
{
    DNS::Response const response(reinterpret_cast<unsigned char const*>(message.data()), message.size());
    try {
        return Records(response);
    } catch (Quillmere::Dns::Exception const&) {
        return std::nullopt;
    }
}

bool same(DkimRecord const& a, DkimRecord const& b)
{
    return a.v() == b.v() && a.k() == b.k() && a.s() == b.s() && a.h() == b.h() && a.p() == b.p() && a.t() == b.t();
}

bool same(DmarcRecord const& a, DmarcRecord const& b)
{
    return a.adkim() == b.adkim() && a.aspf() == b.aspf() && a.fo() == b.fo() && a.p() == b.p() &&
           a.pct() == b.pct() && a.rf() == b.rf() && a.ri() == b.ri() && a.rua() == b.rua() && a.ruf() == b.ruf() &&
           a.sp() == b.sp();
}

// The text in strings of at most 255 bytes.
std::vector<std::string_view> longest(std::string_view text)
{
    std::vector<std::string_view> strings;
    for (size_t at = 0; at < text.size(); at += 255) strings.push_back(text.substr(at, 255));
    return strings;
}

std::string written(DkimRecord const& record)
{
    std::string text = record.v().empty() ? "" : "v=" + record.v() + "; ";
    text += "k=" + record.k() + "; s=" + record.s() + "; h=" + record.h() + "; p=" + record.p() + "; t=" + record.t();
    return text;
}

std::string written(DmarcRecord const& record)
{
    static char const* const policies[] = {"", "none", "quarantine", "reject"};
    static char const* const options[] = {"0", "1", "d", "s"};
    std::string text = "v=DMARC1; p=" + std::string(policies[record.p()]);
    if (record.sp() != 0) text += "; sp=" + std::string(policies[record.sp()]);
    text += std::string("; adkim=") + (record.adkim() == 1 ? "r" : "s");
    text += std::string("; aspf=") + (record.aspf() == 1 ? "r" : "s");
    text += "; fo=" + std::string(options[record.fo()]) + "; pct=" + std::to_string(record.pct());
    text += "; rf=afrf; ri=" + std::to_string(record.ri()) + "; rua=" + record.rua() + "; ruf=" + record.ruf();
    return text;
}

void checkDkim(DkimRecords const& records)
{
    for (DkimRecord const& record : records) {
        FUZZ_CHECK(record.v().empty() || record.v() == "DKIM1");
        std::string const text = written(record);
        auto const back = read<DkimRecords>(answer(longest(text)));
        FUZZ_CHECK(back && back->size() == 1 && same((*back)[0], record));
    }
}

void checkDmarc(DmarcRecords const& records)
{
    for (DmarcRecord const& record : records) {
        FUZZ_CHECK(record.p() >= 1 && record.p() <= 3);
        FUZZ_CHECK(record.sp() >= 0 && record.sp() <= 3);
        FUZZ_CHECK(record.pct() >= 0 && record.pct() <= 100);
        FUZZ_CHECK(record.adkim() == 0 || record.adkim() == 1);
        FUZZ_CHECK(record.aspf() == 0 || record.aspf() == 1);
        FUZZ_CHECK(record.fo() >= 0 && record.fo() <= 3);
        FUZZ_CHECK(record.rf() == 0);
        for (char c : record.rua() + record.ruf()) FUZZ_CHECK(c != ';');
        std::string const text = written(record);
        auto const back = read<DmarcRecords>(answer(longest(text)));
        FUZZ_CHECK(back && back->size() == 1 && same((*back)[0], record));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > 8192) return 0;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    Fuzz::Random random(text);
    std::string const whole = answer(longest(text));
    std::string const pieces = answer(Fuzz::cut(text, random, 40, true));

    auto const dkim = read<DkimRecords>(whole);
    auto const dkimPieces = read<DkimRecords>(pieces);
    FUZZ_CHECK(dkim.has_value() == dkimPieces.has_value());
    if (dkim) {
        FUZZ_CHECK(dkim->size() == 1 && dkimPieces->size() == 1 && same((*dkim)[0], (*dkimPieces)[0]));
        checkDkim(*dkim);
    }

    auto const dmarc = read<DmarcRecords>(whole);
    auto const dmarcPieces = read<DmarcRecords>(pieces);
    FUZZ_CHECK(dmarc.has_value() == dmarcPieces.has_value());
    if (dmarc) {
        FUZZ_CHECK(dmarc->size() == 1 && dmarcPieces->size() == 1 && same((*dmarc)[0], (*dmarcPieces)[0]));
        checkDmarc(*dmarc);
    }
    return 0;
}
