#pragma once

#include "dnslib/constants.h"

// The header bits a caller asks for in a query: an or-combination of
// BIT_AD, BIT_CD, BIT_DO and BIT_RD. A plain value; intentionally copyable.

namespace DNS {

class Bits {
public:
    // REQUIRES: `bits` is an or-combination of the BIT_ constants.
    Bits(int bits) : _bits(bits) {}
    Bits(Bits const&) = default;
    Bits& operator=(Bits const&) = default;
    virtual ~Bits() = default;

    // Authentic data wanted.
    bool AD() const { return (_bits & BIT_AD) != 0; }
    // Checking disabled.
    bool CD() const { return (_bits & BIT_CD) != 0; }
    // DNSSEC records wanted (the DO flag of the OPT record).
    bool DO() const { return (_bits & BIT_DO) != 0; }
    // Recursion desired.
    bool RD() const { return (_bits & BIT_RD) != 0; }
    // Same as DO().
    bool dnssec() const { return DO(); }

    // The raw combination.
    int value() const { return _bits; }

private:
    int _bits;
};

} // namespace DNS
