#pragma once

#include "mime/auth/arcmessagesignature.h"
#include "mime/auth/arcsealsignature.h"
#include "mime/auth/arcsealorder.h"

#include <memory>
#include <string>
#include <vector>

// The ARC chain of a message as a sealer reads it before it adds the next
// set (RFC 8617 section 5.2): the set order of the header, the newest
// ARC-Message-Signature and every ARC-Seal, each read strictly, and the
// first structural fault of the chain as a text.
//
// Reading, in this order; the first fault is kept in error() and ends it:
// 1. the set order (ArcSealOrder); its std::runtime_error becomes "Could not
//    determine ordering: " and the message, and no order is kept;
// 2. the ARC-Message-Signature of the highest instance: "Message signature
//    invalid: " and the reader's message;
// 3. the ARC-Seal of every instance from 1 up: "Chain signature [<i>]
//    invalid: " and the reader's message (the seals read before stay);
// 4. the seals from the highest instance down: cv= must be "none" at
//    instance 1 and "pass" above it (ASCII case ignored), else "Invalid
//    arc-seal hop[<n>]: invalid cv"; d= and s= must not be empty, else
//    "Invalid arc-seal hop[<n>]: Domain or selector not set in signature".
// A header without ARC fields is a chain without sets: no error, an empty
// signature, no seals. Exceptions that are no std::runtime_error (the
// std::out_of_range "map::at" of a field without i=, the "stoi" errors of
// an i= that is no number or beyond 32 bits) are not recorded: they leave
// the constructor.
//
// The chain refers to the object's header through its order: the object
// must outlive the chain, and its header must not change while the chain is
// used. Owns the order and the fields it read. Not copyable (ArcPublicKeys
// and ArcStatus point at it); movable. Read-only once made, so any number
// of threads may read it.

namespace Quillmere::Mime {

class Object;

class ArcSignatures {
public:
    // Reads the chain of `object`'s header (see above).
    explicit ArcSignatures(Object const& object);

    ArcSignatures(ArcSignatures const&) = delete;
    ArcSignatures& operator=(ArcSignatures const&) = delete;
    ArcSignatures(ArcSignatures&&) = default;
    ArcSignatures& operator=(ArcSignatures&&) = default;
    virtual ~ArcSignatures() = default;

    // The ARC-Message-Signature of the highest instance; an empty one (no
    // tags, instance 0) without sets or when it could not be read.
    ArcMessageSignature const& signature() const { return _signature; }

    // The ARC-Seal fields in instance order: entry k is instance k + 1.
    std::vector<ArcSealSignature> const& seals() const { return _seals; }

    // The set order, or null when it could not be built.
    ArcSealOrder const* order() const { return _order.get(); }

    // The number of sets: that of the order, 0 without one.
    size_t size() const { return _order ? _order->size() : 0; }

    // The first fault of the chain (see above); empty for a sound chain.
    std::string const& error() const { return _error; }

protected:
    // The two reading steps of the constructor (2 and 3 above); true when
    // the step succeeded or had nothing to read.
    bool parseSignature();
    bool parseChain();

private:
    // Step 4 above.
    bool checkSeals();

    ArcMessageSignature _signature;
    std::vector<ArcSealSignature> _seals;
    std::unique_ptr<ArcSealOrder> _order;
    std::string _error;
};

} // namespace Quillmere::Mime
