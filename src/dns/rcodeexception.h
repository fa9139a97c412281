#pragma once

#include "dns/exception.h"

// A name server answered with a non-zero response code. SERVFAIL (2) is
// temporary and of kind unresponsive; NXDOMAIN (3) says the name does not
// exist; NOTAUTH (9) and NOTZONE (10) are of kind nodata; every other code
// is of kind unknown.

namespace Quillmere::Dns {

class RcodeException : public Exception {
public:
    explicit RcodeException(int rcode);

    Error type() const override;
    bool temporary() const override { return _rcode == 2; }
    bool nxdomain() const override { return _rcode == 3; }

    int rcode() const { return _rcode; }

private:
    int _rcode;
};

} // namespace Quillmere::Dns
