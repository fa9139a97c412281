/*
 * Reads one record of a parsed message into an ns_rr; the section classes differ only in the
 * section they pass on.
 */
#include "dnslib/record.h"

#include "dnslib/message.h"

#include <climits>
#include <stdexcept>

namespace DNS {

Record::Record(ns_msg const* handle, ns_sect section, int index)
{
    // ns_parserr keeps a cursor in the handle: work on a copy.
    ns_msg copy = *handle;
    if (index < 0 || ns_parserr(&copy, section, index, &_rr) != 0) throw std::runtime_error("failed to parse record");
}

Record::Record(Message const& message, ns_sect section, int index) : Record(&message.handle(), section, index) {}

namespace {

// An index too large for int becomes -1, which the Record constructor rejects; a plain cast could
// wrap around to the index of another record.
int checked(size_t index) { return index > INT_MAX ? -1 : static_cast<int>(index); }

} // namespace

Question::Question(Message const& message, size_t index) : Record(message, ns_s_qd, checked(index)) {}
Answer::Answer(Message const& message, size_t index) : Record(message, ns_s_an, checked(index)) {}
Additional::Additional(Message const& message, size_t index) : Record(message, ns_s_ar, checked(index)) {}

} // namespace DNS
