#pragma once

// The one place where the JSON values meet libfastjson: one forwarder per
// library function, with the library's arguments and results.
//
// Ownership follows libfastjson. The new_ forwarders return an object holding
// one reference for the caller. object_get_ex, array_get_idx and
// iter_peek_value lend an element without a reference. object_add,
// array_put_idx and array_add_idx take over the caller's reference to the
// value they store, also when they fail.
//
// Unlike the bare library, every forwarder accepts a null object and an
// object of the wrong kind: lookups then find nothing, lengths are 0 and
// edits do nothing (dropping a value handed over). Negative and out-of-range
// indices are refused the same way.
//
// Thread safety: libfastjson objects are not synchronised; an object and
// everything it shares belong to one thread at a time.

// Keep the library's compatibility names (json_object_..., TRUE, FALSE) out of
// every file that includes this one.
#ifndef FJSON_NATIVE_API_ONLY
#define FJSON_NATIVE_API_ONLY
#endif
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#include <json_object.h>
#include <json_object_iterator.h>
#include <json_tokener.h>
#pragma pop_macro("FALSE")
#pragma pop_macro("TRUE")

#include <cstddef>
#include <cstdint>

namespace Quillmere::JSON::function {

// The library is linked into the program, so it is always there.
inline bool available() { return true; }

// Tokener.
inline fjson_tokener* tokener_new() { return fjson_tokener_new(); }
// A tokener that reads values nested `depth` deep (the library's own default
// is 32); it allocates a stack of that many levels.
inline fjson_tokener* tokener_new_ex(int depth) { return fjson_tokener_new_ex(depth); }
inline fjson_object* tokener_parse_ex(fjson_tokener* tokener, char const* text, int size) { return fjson_tokener_parse_ex(tokener, text, size); }
inline void tokener_reset(fjson_tokener* tokener) { fjson_tokener_reset(tokener); }
inline fjson_tokener_error tokener_get_error(fjson_tokener* tokener) { return fjson_tokener_get_error(tokener); }
inline char const* tokener_error_desc(fjson_tokener_error error) { return fjson_tokener_error_desc(error); }
inline void tokener_free(fjson_tokener* tokener) { fjson_tokener_free(tokener); }

// Reference counts and types; a null object is JSON null (type 0).
inline int put(fjson_object* object) { return fjson_object_put(object); }
inline fjson_object* get(fjson_object* object) { return fjson_object_get(object); }
inline fjson_type get_type(fjson_object* object) { return fjson_object_get_type(object); }

// New objects, each with one reference for the caller.
inline fjson_object* new_boolean(bool value) { return fjson_object_new_boolean(value ? 1 : 0); }
inline fjson_object* new_int(int32_t value) { return fjson_object_new_int(value); }
inline fjson_object* new_int64(int64_t value) { return fjson_object_new_int64(value); }
inline fjson_object* new_double(double value) { return fjson_object_new_double(value); }
// A double that is written as `text` (which the library copies).
inline fjson_object* new_double_s(double value, char const* text) { return fjson_object_new_double_s(value, text); }
// REQUIRES: text is not null.
inline fjson_object* new_string(char const* text) { return fjson_object_new_string(text); }
inline fjson_object* new_string_len(char const* text, int size) { return fjson_object_new_string_len(text, size); }
inline fjson_object* new_object() { return fjson_object_new_object(); }
inline fjson_object* new_array() { return fjson_object_new_array(); }

// Scalar contents.
inline bool get_boolean(fjson_object* object) { return fjson_object_get_boolean(object) != 0; }
inline int64_t get_int64(fjson_object* object) { return fjson_object_get_int64(object); }
inline double get_double(fjson_object* object) { return fjson_object_get_double(object); }
// The text of a string (the JSON text of any other value; null for null).
inline char const* get_string(fjson_object* object) { return fjson_object_get_string(object); }
inline size_t get_string_len(fjson_object* object) { return static_cast<size_t>(static_cast<ptrdiff_t>(fjson_object_get_string_len(object))); }

// Objects. object_get_ex sets `out` to the lent member, or to null and
// answers false when there is no such member or `object` is no object.
size_t object_length(fjson_object* object);
void object_add(fjson_object* object, char const* key, fjson_object* value);
// Adds a member without looking for one of the same name first (the
// library's FJSON_OBJECT_ADD_KEY_IS_NEW). REQUIRES: `object` has no member
// named `key`.
void object_add_new(fjson_object* object, char const* key, fjson_object* value);
void object_del(fjson_object* object, char const* key);
bool object_get_ex(fjson_object* object, char const* key, fjson_object** out);

// Member iteration, in the object's order; begin equals end for anything
// that is no object.
fjson_object_iterator iter_begin(fjson_object* object);
fjson_object_iterator iter_end(fjson_object* object);
inline void iter_next(fjson_object_iterator* iterator) { fjson_object_iter_next(iterator); }
inline char const* iter_peek_name(fjson_object_iterator const* iterator) { return fjson_object_iter_peek_name(iterator); }
inline fjson_object* iter_peek_value(fjson_object_iterator const* iterator) { return fjson_object_iter_peek_value(iterator); }
inline bool iter_equal(fjson_object_iterator const* a, fjson_object_iterator const* b) { return fjson_object_iter_equal(a, b) != 0; }

// Arrays. put replaces the element at the index (growing the array with
// nulls), add inserts it there (later elements move up), del removes one
// element (later elements move down). put and add answer 0 on success.
size_t array_length(fjson_object* array);
int array_put_idx(fjson_object* array, int index, fjson_object* value);
int array_add_idx(fjson_object* array, int index, fjson_object* value);
fjson_object* array_get_idx(fjson_object* array, int index);
// Appends the value; answers 0 on success.
int array_add(fjson_object* array, fjson_object* value);
void array_del_idx(fjson_object* array, int index);

// Numbers as the library's tokener reads them, in the current locale:
// parse_int64 as sscanf's %lld reads them, out-of-range values clamped;
// parse_double as its %lf does. Both answer 0 on success.
int parse_int64(char const* text, int64_t* value);
int parse_double(char const* text, double* value);

// Text. to_json_string is the spaced form ("null" for a null object); the
// text lives in a buffer inside the object, reused by its next text request.
inline char const* to_json_string(fjson_object* object) { return fjson_object_to_json_string(object); }
inline char const* to_json_string_ext(fjson_object* object, int flags) { return fjson_object_to_json_string_ext(object, flags); }
// Writing through a callback; the result is the sum of the callback's results.
inline size_t dump(fjson_object* object, fjson_write_fn* writer, void* context) { return fjson_object_dump(object, writer, context); }
inline size_t dump_buffered(fjson_object* object, int flags, char* buffer, size_t size, fjson_write_fn* writer, void* context) { return fjson_object_dump_buffered(object, flags, buffer, size, writer, context); }
// Length of the spaced text.
inline size_t size(fjson_object* object) { return fjson_object_size(object); }

} // namespace Quillmere::JSON::function
