#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The ARC sets of a message header (RFC 8617), indexed by instance: for
// every instance from 1 to the highest, the positions (0-based line
// indexes in the header) of its ARC-Authentication-Results,
// ARC-Message-Signature and ARC-Seal fields. Entry k of each list belongs
// to instance k + 1.
//
// Building it is also the structural check of a chain. Every ARC field is
// read strictly (ArcAuthenticationResults, ArcMessageSignature,
// ArcSealSignature; field names matched whole, ASCII case ignored), and the
// construction throws std::runtime_error for:
// - "arc header contains invalid instance identifier": an instance outside
//   1 to 50 (RFC 8617 section 4.2.1; a longer chain fails here rather than
//   costing a key lookup per set);
// - "two arc headers have the same istance identifier": two fields of one
//   kind with one instance;
// - "we miss a header in the arc header set": an instance from 1 to the
//   highest without one of its three fields;
// and passes the readers' errors unchanged ("header is incomplete",
// "map::at", "stoi", "error in authentication result", ...). Where the
// sets stand in the header, and in what order, plays no part. A header
// without ARC fields gives an empty order.
//
// A snapshot: the header is not owned and must outlive the order, and its
// lines must not change while the order is used (the positions would no
// longer fit). Intentionally copyable; read-only once built, so any number
// of threads may read it.

namespace Quillmere::Mime {

class Header;

class ArcSealOrder {
public:
    // The highest instance a chain may have.
    static constexpr int32_t MaxInstance = 50;

    // Indexes the ARC sets of `header` (see above).
    explicit ArcSealOrder(Header const& header);

    ArcSealOrder(ArcSealOrder const&) = default;
    ArcSealOrder& operator=(ArcSealOrder const&) = default;
    virtual ~ArcSealOrder() = default;

    // The header the order was built from.
    Header const& header() const { return *_header; }

    // The line positions of each set's ARC-Authentication-Results,
    // ARC-Message-Signature and ARC-Seal field; entry k is instance k + 1.
    std::vector<int32_t> const& results() const { return _results; }
    std::vector<int32_t> const& signatures() const { return _signatures; }
    std::vector<int32_t> const& seals() const { return _seals; }

    // The number of ARC sets.
    size_t size() const { return _seals.size(); }
    bool empty() const { return _seals.empty(); }

private:
    Header const* _header;
    std::vector<int32_t> _results;
    std::vector<int32_t> _signatures;
    std::vector<int32_t> _seals;
};

} // namespace Quillmere::Mime
