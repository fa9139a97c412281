// Hostile PROXY headers: valid headers of every family, with and without
// TLVs, truncated, bit-flipped, given inflated lengths and spliced, then
// measured at every prefix and parsed from buffers of their exact size. A
// header is either refused with the parser's own std::runtime_error or
// keeps its promises (size, block and TLVs within its bytes); the sanitizers
// catch every read outside them.

#include "support/mutator.h"

#include "network/netaddress.h"
#include "network/proxyheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Network::PeerAddress;
using Quillmere::Network::ProxyHeader;
using Quillmere::Network::SocketAddress;

namespace {

std::string const signature("\x0D\x0A\x0D\x0A\x00\x0D\x0A\x51\x55\x49\x54\x0A", 12);

std::string header(char family, std::string const& block, std::string const& tlvs)
{
    size_t length = block.size() + tlvs.size();
    return signature + '\x21' + family + static_cast<char>(length >> 8) + static_cast<char>(length) + block + tlvs;
}

TEST(ProxyHeaderRobustness, MutatedHeaders)
{
    std::vector<std::string> const corpus = {
        header('\x11', std::string(12, '\x01'), ""),
        header('\x11', std::string(12, '\x02'), std::string("\x20\x00\x05\x01\x00\x00\x00\x00", 8)),
        header('\x21', std::string(36, '\x03'), std::string("\x01\x00\x02h2\x20\x00\x01\x01", 10)),
        header('\x31', std::string(216, '/'), ""),
        signature + std::string("\x20\x00\x00\x00", 4),
    };
    Mutator::Tables tables;
    tables.tokens = {std::string("\x20\x00\x01\x01", 4), std::string("\xff\xff", 2), std::string("\x00\x00", 2),
                     "\x21", "\x11", "\x41", signature};
    Mutator mutator(corpus, 42, tables);
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutator.next();
        auto bytes = std::make_unique<char[]>(std::max<size_t>(text.size(), 1));
        std::copy(text.begin(), text.end(), bytes.get());
        // The size a reader would ask for never shrinks as bytes come in.
        size_t needed = 0;
        for (size_t size = 0; size <= text.size(); ++size) {
            try {
                size_t measured = ProxyHeader::measure(bytes.get(), size);
                EXPECT_GE(measured, needed);
                EXPECT_GE(measured, ProxyHeader::fixedSize);
                EXPECT_LE(measured, ProxyHeader::fixedSize + 65535);
                needed = measured;
                if (measured <= size) break;
            } catch (std::runtime_error const&) {
                break;
            }
        }
        try {
            ProxyHeader parsed(bytes.get(), text.size());
            EXPECT_EQ(parsed.size(), ProxyHeader::fixedSize + parsed.length());
            EXPECT_LE(parsed.size(), text.size());
            EXPECT_EQ(parsed.tlvs() + parsed.tlvSize(), parsed.data() + parsed.size());
            parsed.secure();
            PeerAddress peer(parsed);
            SocketAddress local(parsed);
            (void)peer;
            (void)local;
        } catch (std::runtime_error const&) {
        }
    }
}

} // namespace
