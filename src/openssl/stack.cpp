/*
 * Forwards each stack operation to the OpenSSL library opened at run time. Every wrapper keeps a
 * function-local static StackFunction, which builds the exported name from the library's
 * generation and binds it on the first call; later calls go straight through. C++ makes that
 * initialisation thread-safe, and repeats it on the next call if it throws. Elements are untyped
 * pointers, so their type and ownership are the caller's business.
 */
#include "openssl/openssl.h"

#include "openssl/binding.h"

#include <string>

// The stack functions: sk_<operation> before 1.1, OPENSSL_sk_<operation> from
// 1.1 on. The name is chosen once, at a wrapper's first call.

namespace Quillmere::OpenSSL {

namespace {

// Adds only the choice of prefix to Required: "num" becomes "sk_num" on a legacy library and
// "OPENSSL_sk_num" otherwise.
template <typename Sig>
class StackFunction : public Internal::Required<Sig> {
public:
    explicit StackFunction(char const* operation) : Internal::Required<Sig>(name(operation).c_str()) {}

private:
    // Static because it runs while the base class is still waiting to be constructed.
    static std::string name(char const* operation)
    {
        return std::string(library().legacy() ? "sk_" : "OPENSSL_sk_") + operation;
    }
};

} // namespace

// A null stack counts as -1, so a loop running while index < stack_num() skips it.
int stack_num(stack_st const* stack)
{
    static StackFunction<int(stack_st const*)> const bound("num");
    return bound(stack);
}

void* stack_value(stack_st const* stack, int index)
{
    static StackFunction<void*(stack_st const*, int)> const bound("value");
    return bound(stack, index);
}

// The element replaced is not released; fetch it first if the stack owned it.
void* stack_set(stack_st* stack, int index, void const* data)
{
    static StackFunction<void*(stack_st*, int, void const*)> const bound("set");
    return bound(stack, index, data);
}

stack_st* stack_new(stack_cmp_func* compare)
{
    static StackFunction<stack_st*(stack_cmp_func*)> const bound("new");
    return bound(compare);
}

stack_st* stack_new_null()
{
    static StackFunction<stack_st*()> const bound("new_null");
    return bound();
}

// Releases the container only; stack_pop_free() also hands the elements to `release`.
void stack_free(stack_st* stack)
{
    static StackFunction<void(stack_st*)> const bound("free");
    bound(stack);
}

void stack_pop_free(stack_st* stack, void (*release)(void*))
{
    static StackFunction<void(stack_st*, void (*)(void*))> const bound("pop_free");
    bound(stack, release);
}

// A position outside the stack appends instead of failing.
int stack_insert(stack_st* stack, void const* data, int where)
{
    static StackFunction<int(stack_st*, void const*, int)> const bound("insert");
    return bound(stack, data, where);
}

void* stack_delete(stack_st* stack, int index)
{
    static StackFunction<void*(stack_st*, int)> const bound("delete");
    return bound(stack, index);
}

// Matches by address and ignores the comparison function.
void* stack_delete_ptr(stack_st* stack, void const* data)
{
    static StackFunction<void*(stack_st*, void const*)> const bound("delete_ptr");
    return bound(stack, data);
}

// Index 0 is a hit and -1 a miss, so the result must not be tested as a boolean.
int stack_find(stack_st* stack, void const* data)
{
    static StackFunction<int(stack_st*, void const*)> const bound("find");
    return bound(stack, data);
}

int stack_find_ex(stack_st* stack, void const* data)
{
    static StackFunction<int(stack_st*, void const*)> const bound("find_ex");
    return bound(stack, data);
}

// Returns the new element count, so 1 for the first push; on 0 the element was not taken and stays
// the caller's.
int stack_push(stack_st* stack, void const* data)
{
    static StackFunction<int(stack_st*, void const*)> const bound("push");
    return bound(stack, data);
}

int stack_unshift(stack_st* stack, void const* data)
{
    static StackFunction<int(stack_st*, void const*)> const bound("unshift");
    return bound(stack, data);
}

void* stack_shift(stack_st* stack)
{
    static StackFunction<void*(stack_st*)> const bound("shift");
    return bound(stack);
}

void* stack_pop(stack_st* stack)
{
    static StackFunction<void*(stack_st*)> const bound("pop");
    return bound(stack);
}

void stack_zero(stack_st* stack)
{
    static StackFunction<void(stack_st*)> const bound("zero");
    bound(stack);
}

stack_cmp_func* stack_set_cmp_func(stack_st* stack, stack_cmp_func* compare)
{
    static StackFunction<stack_cmp_func*(stack_st*, stack_cmp_func*)> const bound("set_cmp_func");
    return bound(stack, compare);
}

// The copy is shallow: both stacks share the elements, so only one of them may go to
// stack_pop_free().
stack_st* stack_dup(stack_st const* stack)
{
    static StackFunction<stack_st*(stack_st const*)> const bound("dup");
    return bound(stack);
}

void stack_sort(stack_st* stack)
{
    static StackFunction<void(stack_st*)> const bound("sort");
    bound(stack);
}

int stack_is_sorted(stack_st const* stack)
{
    static StackFunction<int(stack_st const*)> const bound("is_sorted");
    return bound(stack);
}

} // namespace Quillmere::OpenSSL
