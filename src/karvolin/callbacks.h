#pragma once

/*
 * The run-time callbacks through which compiled template code does all its
 * work on template values: output, lookups, conversions, arithmetic on
 * values, loops, modifiers and assignments. Only integer, double and
 * boolean arithmetic, comparisons and branches are done by the compiled code
 * itself.
 *
 * Every callback takes the run's handler (Karvolin::Internal::Handler, as an
 * untyped pointer) first. Values, iterators, modifiers and parameter lists
 * travel as untyped pointers; every value a callback hands out is owned by
 * the run or by the data and stays valid until the run ends, so compiled
 * code never frees anything. A null value pointer is read as a null value.
 *
 * No callback throws: a failure inside one (memory exhaustion, a value whose
 * function throws, an invalid regular expression) is recorded in the
 * handler, the callback returns a harmless result, and every later callback
 * of the run does nothing. The run then ends with a RunTimeError.
 *
 * The header is C as well as C++: the struct below is the table handed to
 * compiled template libraries, and the C part declares what such a library
 * exports and the helpers its generated text uses.
 */

#ifdef __cplusplus
extern "C" {
#endif

struct karvolin_callbacks {
    void (*write)(void *userdata, const char *data, unsigned long size);
    void (*output)(void *userdata, const void *value, int escape);
    void (*output_integer)(void *userdata, long number);
    void (*output_boolean)(void *userdata, int flag);
    void (*output_double)(void *userdata, double number);
    const void *(*member)(void *userdata, const void *value, const char *name, unsigned long size);
    const void *(*member_at)(void *userdata, const void *value, unsigned long index);
    const void *(*member_at_value)(void *userdata, const void *value, const void *key);
    const void *(*transfer_integer)(void *userdata, long number);
    const void *(*transfer_double)(void *userdata, double number);
    const void *(*transfer_string)(void *userdata, const char *data, unsigned long size);
    const void *(*transfer_boolean)(void *userdata, int flag);
    const void *(*plus)(void *userdata, const void *a, const void *b);
    const void *(*minus)(void *userdata, const void *a, const void *b);
    const void *(*multiply)(void *userdata, const void *a, const void *b);
    const void *(*divide)(void *userdata, const void *a, const void *b);
    const void *(*modulo)(void *userdata, const void *a, const void *b);
    void *(*create_iterator)(void *userdata, const void *value);
    int (*valid_iterator)(void *userdata, void *iterator);
    const void *(*iterator_key)(void *userdata, void *iterator);
    const void *(*iterator_value)(void *userdata, void *iterator);
    void (*iterator_next)(void *userdata, void *iterator);
    const void *(*variable)(void *userdata, const char *name, unsigned long size);
    const char *(*to_string)(void *userdata, const void *value);
    long (*to_integer)(void *userdata, const void *value);
    double (*to_double)(void *userdata, const void *value);
    int (*to_boolean)(void *userdata, const void *value);
    unsigned long (*size)(void *userdata, const void *value);
    void *(*modifier)(void *userdata, const char *name, unsigned long size);
    const void *(*modify_variable)(void *userdata, const void *value, void *modifier, void *parameters);
    void (*assign_integer)(void *userdata, const char *name, unsigned long size, long number);
    void (*assign_double)(void *userdata, const char *name, unsigned long size, double number);
    void (*assign_boolean)(void *userdata, const char *name, unsigned long size, int flag);
    void (*assign_string)(void *userdata, const char *name, unsigned long size, const char *data,
                          unsigned long datasize);
    void (*assign)(void *userdata, const char *name, unsigned long size, const void *value);
    int (*strcmp)(void *userdata, const char *a, unsigned long asize, const char *b, unsigned long bsize);
    void *(*create_params)(void *userdata, unsigned long count);
    void *(*params_append_integer)(void *userdata, void *parameters, long number);
    void *(*params_append_double)(void *userdata, void *parameters, double number);
    void *(*params_append_string)(void *userdata, void *parameters, const char *data, unsigned long size);
    void *(*params_append_boolean)(void *userdata, void *parameters, int flag);
    void (*mark_failed)(void *userdata, const char *message);
    long (*throw_exception)(void *userdata, const char *message);
    /* Non-zero when the pattern matches anywhere in the subject; an invalid
     * pattern fails the run ("Invalid regular expression") and gives 0. */
    int (*regex)(void *userdata, const char *subject, unsigned long subjectsize, const char *pattern,
                 unsigned long patternsize);
};

#ifndef __cplusplus

#include <limits.h>
#include <math.h>
#include <stddef.h>

/* What a compiled template library exports: the entry function, whether the
 * template refers to any variable, and its output encoding name. */
void show_template(struct karvolin_callbacks *callbacks, void *userdata);
extern int personalized;
extern const char *mode;

/* Integer arithmetic of templates on 64-bit integers that wrap around, as
 * the native code does (signed overflow has no defined result in C). */
static inline long karvolin_integer_plus(long a, long b)
{
    return (long)((unsigned long)a + (unsigned long)b);
}

static inline long karvolin_integer_minus(long a, long b)
{
    return (long)((unsigned long)a - (unsigned long)b);
}

static inline long karvolin_integer_multiply(long a, long b)
{
    return (long)((unsigned long)a * (unsigned long)b);
}

/* Division and remainder. A zero divisor, and the smallest integer divided
 * by -1 (which the processor traps on), fail the run through mark_failed and
 * give a harmless result; every later callback of the run then does nothing,
 * and the caller gets the failure instead of the output. */
static inline int karvolin_undefined_quotient(long a, long b)
{
    return b == 0 || (b == -1 && a == LONG_MIN);
}

static inline long karvolin_integer_divide(const struct karvolin_callbacks *callbacks, void *userdata, long a, long b)
{
    if (karvolin_undefined_quotient(a, b)) {
        callbacks->mark_failed(userdata, "Zero division error");
        return 0;
    }
    return a / b;
}

static inline long karvolin_integer_modulo(const struct karvolin_callbacks *callbacks, void *userdata, long a, long b)
{
    if (karvolin_undefined_quotient(a, b)) {
        callbacks->mark_failed(userdata, "Zero division error");
        return 0;
    }
    return a % b;
}

static inline double karvolin_double_divide(const struct karvolin_callbacks *callbacks, void *userdata, double a,
                                            double b)
{
    if (b == 0.0) {
        callbacks->mark_failed(userdata, "Zero division error");
        return 0.0;
    }
    return a / b;
}

/* divide and modulo give null where the quotient has no value. */
static inline const void *karvolin_value_divide(const struct karvolin_callbacks *callbacks, void *userdata,
                                                const void *a, const void *b)
{
    const void *result = callbacks->divide(userdata, a, b);
    if (result == NULL) callbacks->mark_failed(userdata, "Zero division error");
    return result;
}

static inline const void *karvolin_value_modulo(const struct karvolin_callbacks *callbacks, void *userdata,
                                                const void *a, const void *b)
{
    const void *result = callbacks->modulo(userdata, a, b);
    if (result == NULL) callbacks->mark_failed(userdata, "Zero division error");
    return result;
}

#endif

#ifdef __cplusplus
}

namespace Karvolin::Internal {

// The callbacks themselves; see the table above for what each takes. Names
// are NUL-terminated texts that stay valid for the whole run (the locals of
// a run are keyed by the pointer's text).

// Output.
void karvolin_write(void* handler, char const* data, unsigned long size) noexcept;
void karvolin_output(void* handler, void const* value, int escape) noexcept;
void karvolin_output_integer(void* handler, long number) noexcept;
void karvolin_output_boolean(void* handler, int flag) noexcept;
void karvolin_output_double(void* handler, double number) noexcept;

// Members: never null (a missing member is a null value).
void const* karvolin_member(void* handler, void const* value, char const* name, unsigned long size) noexcept;
void const* karvolin_member_at(void* handler, void const* value, unsigned long index) noexcept;
void const* karvolin_member_at_value(void* handler, void const* value, void const* key) noexcept;

// New values of the run.
void const* karvolin_transfer_integer(void* handler, long number) noexcept;
void const* karvolin_transfer_double(void* handler, double number) noexcept;
void const* karvolin_transfer_string(void* handler, char const* data, unsigned long size) noexcept;
void const* karvolin_transfer_boolean(void* handler, int flag) noexcept;

// Arithmetic on values: in floating point when either value asks for it,
// else on 64-bit integers that wrap around. divide and modulo return null
// for a zero divisor and for the smallest integer divided by -1.
void const* karvolin_plus(void* handler, void const* a, void const* b) noexcept;
void const* karvolin_minus(void* handler, void const* a, void const* b) noexcept;
void const* karvolin_multiply(void* handler, void const* a, void const* b) noexcept;
void const* karvolin_divide(void* handler, void const* a, void const* b) noexcept;
void const* karvolin_modulo(void* handler, void const* a, void const* b) noexcept;

// Loops. The iterator belongs to the run; key and value of an iterator
// that is not valid are null values.
void* karvolin_create_iterator(void* handler, void const* value) noexcept;
int karvolin_valid_iterator(void* handler, void* iterator) noexcept;
void const* karvolin_iterator_key(void* handler, void* iterator) noexcept;
void const* karvolin_iterator_value(void* handler, void* iterator) noexcept;
void karvolin_iterator_next(void* handler, void* iterator) noexcept;

// Variables: the run's own, then the data's; an unknown name is bound to a
// new null value for the rest of the run.
void const* karvolin_variable(void* handler, char const* name, unsigned long size) noexcept;

// Conversions. to_string and size read one text per value and run.
char const* karvolin_to_string(void* handler, void const* value) noexcept;
long karvolin_to_integer(void* handler, void const* value) noexcept;
double karvolin_to_double(void* handler, void const* value) noexcept;
int karvolin_to_boolean(void* handler, void const* value) noexcept;
unsigned long karvolin_size(void* handler, void const* value) noexcept;

// Modifiers: the data's modifier of that name or null; applying a null
// modifier, or one that declines, returns the value unchanged.
void* karvolin_modifier(void* handler, char const* name, unsigned long size) noexcept;
void const* karvolin_modify_variable(void* handler, void const* value, void* modifier, void* parameters) noexcept;

// Assignments bind a name of the run, shadowing the data's variable.
void karvolin_assign_integer(void* handler, char const* name, unsigned long size, long number) noexcept;
void karvolin_assign_double(void* handler, char const* name, unsigned long size, double number) noexcept;
void karvolin_assign_boolean(void* handler, char const* name, unsigned long size, int flag) noexcept;
void karvolin_assign_string(void* handler, char const* name, unsigned long size, char const* data,
                            unsigned long datasize) noexcept;
void karvolin_assign(void* handler, char const* name, unsigned long size, void const* value) noexcept;

// Byte-string comparison over all bytes: negative, zero or positive.
int karvolin_strcmp(void* handler, char const* a, unsigned long asize, char const* b, unsigned long bsize) noexcept;

// Parameter lists of modifiers; each append returns the list.
void* karvolin_create_params(void* handler, unsigned long count) noexcept;
void* karvolin_params_append_integer(void* handler, void* parameters, long number) noexcept;
void* karvolin_params_append_double(void* handler, void* parameters, double number) noexcept;
void* karvolin_params_append_string(void* handler, void* parameters, char const* data, unsigned long size) noexcept;
void* karvolin_params_append_boolean(void* handler, void* parameters, int flag) noexcept;

// Failures. mark_failed records the message (a later one replaces an
// earlier one). throw_exception is kept for compiled text that divides by
// its result: no exception may cross the C frames of a compiled library, so
// it records the message as mark_failed does and returns 1, a harmless
// divisor; the run then ends with the failure.
void karvolin_mark_failed(void* handler, char const* message) noexcept;
long karvolin_throw_exception(void* handler, char const* message) noexcept;

// Regular expressions (Perl syntax, bounded and charged as
// karvolin/boundedregex.h describes). compile returns null for an invalid
// pattern (and when the request's budget runs out, which fails the run);
// match searches anywhere in the subject, and a match too complex for the
// bound counts as none; the caller releases the compiled expression (null is
// allowed). refused records the failure of a pattern that did not compile,
// unless the run has failed already.
void* karvolin_regex_compile(void* handler, char const* pattern, unsigned long size) noexcept;
int karvolin_regex_match(void* handler, void* compiled, char const* subject, unsigned long size) noexcept;
void karvolin_regex_release(void* handler, void* compiled) noexcept;
void karvolin_regex_refused(void* handler, char const* message) noexcept;

// Compiles the pattern, searches the subject and releases the pattern: the
// regex member of the table. An invalid pattern fails the run with
// "Invalid regular expression" and gives 0; a match too complex for the
// bound gives 0.
int karvolin_regex(void* handler, char const* subject, unsigned long subjectsize, char const* pattern,
                   unsigned long patternsize) noexcept;

// The table of the callbacks above, from write to throw_exception, and
// regex last.
extern struct karvolin_callbacks const callbacks;

} // namespace Karvolin::Internal

#endif
