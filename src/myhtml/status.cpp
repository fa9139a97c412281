/*
 * Turns numeric parser status codes into fixed English texts with one switch. Tree's constructor
 * appends the result to "failed to parse fragment: " when it throws, so a changed text here
 * changes that exception's message.
 */
#include "myhtml/status.h"

namespace Quillmere::MyHTML {

// The result is a string literal: it is never null, needs no freeing and stays readable for the
// whole run, so it can be appended to a string unchecked.
char const* myhtml_status_to_string(unsigned status)
{
    switch (status) {
    case 0: return "OK";
    // Also used for a text longer than the handle's limit, which is refused before the parser
    // runs; no allocation has failed in that case.
    case 2: return "Failed to allocate memory";
    case 9: return "Failed to allocate memory in thread";
    case 10: return "Failed to init list in thread";
    case 11: return "Failed to malloc attribute in thread";
    case 12: return "Failed to init attribute in thread";
    case 13: return "Failed to set attribute in thread";
    case 14: return "Failed to destroy attribute in thread";
    case 15: return "No slots available in thread";
    case 16: return "Failed to init batch in thread";
    case 17: return "Failed to malloc worker in thread";
    case 18: return "Failed to create sem(@TODO@) in thread";
    case 19: return "Failed to create worker thread";
    case 20: return "Failed to create master thread";
    case 50: return "Failed to malloc the sem(@TODO) prefix in thread";
    case 51: return "Failed to create the sem(@TODO) in thread";
    case 60: return "Failed to malloc the queue in thread";
    case 61: return "Failed to malloc the nodes for the queue in thread";
    case 62: return "Failed to malloc a node for the queue in thread";
    case 70: return "Failed to malloc the mutex in thread";
    case 71: return "Failed to init the mutex in thread";
    case 72: return "Failed to lock the mutex in thread";
    case 73: return "Failed to unlock the mutex in thread";
    case 80: return "Failed to compile without perf";
    case 81: return "Failed to find cpu clock for perf";
    case 85: return "Failed to create cache for mcobjects";
    case 86: return "Failed to create chunk for mcobject";
    case 87: return "Failed to init chunk for mcobject";
    case 88: return "Failed to realloc cache for mcobjects";
    case 96: return "Failed to lock async";
    case 97: return "Failed to unlock async";
    case 98: return "No more free slots available";
    // Covers the gaps between the listed codes, such as 3 to 8. Tree passes 1 when the parser
    // returns no output, document or root, and that message ends in this text.
    default: return "Unknown error";
    }
}

} // namespace Quillmere::MyHTML
