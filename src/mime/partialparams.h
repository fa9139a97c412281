#pragma once

#include "mime/param.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The continuation pieces of a parameter list while it is parsed (RFC 2231:
// "name*0", "name*1", ... and their extended forms "name*0*"), joined into
// whole parameters at the end: every piece 0, in text order, takes the
// pieces 1, 2, ... of its name (ASCII case ignored) until a number is
// missing. An extended first piece is decoded from its charset to UTF-8
// across all its pieces (an escape or a character may span two), while
// plain pieces between them are added as they stand; a plain first piece
// takes the text of its pieces unchanged. Pieces not taken, such as those of
// a name without a piece 0 or after a gap, are dropped; a decoding error
// leaves the parameter with the text decoded before it.
//
// Points at the list of the parameters being built, which must outlive it;
// join() (or the destructor) adds the joined parameters at its end. Not
// copyable, not thread-safe.

namespace Quillmere::Mime {

class PartialParams {
public:
    // Collects for `target`. REQUIRES: target is not null.
    explicit PartialParams(std::vector<std::shared_ptr<Param>>* target) : _target(target) {}

    PartialParams(PartialParams const&) = delete;
    PartialParams& operator=(PartialParams const&) = delete;

    // Joins what is still to be joined (see join()).
    virtual ~PartialParams();

    // Keeps a piece. REQUIRES: piece->key().section().
    void add(std::shared_ptr<Param> piece);

    // The pieces not yet taken.
    size_t remaining() const { return _remaining; }

    // Joins the pieces and adds the joined parameters to the target, in the
    // text order of their first pieces. A second call adds nothing.
    void join();

    // Joins an extended first piece with its continuations into its value
    // and adds it to the target. Never throws for bad text.
    void decode(std::shared_ptr<Param> const& first);

private:
    // Takes the next piece (in text order) of `first`'s name with `number`;
    // empty when there is none left.
    std::shared_ptr<Param> take(Param const& first, size_t number);

    std::vector<std::shared_ptr<Param>>* _target;
    // In text order; a taken piece leaves an empty slot.
    std::vector<std::shared_ptr<Param>> _pieces;
    size_t _remaining = 0;
    // Each name (lower case) and number with its untaken pieces' slots, in
    // text order: looking up a continuation costs no walk over the list.
    std::map<std::pair<std::string, size_t>, std::deque<size_t>> _index;
    bool _joined = false;
};

} // namespace Quillmere::Mime
