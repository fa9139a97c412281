#include "json/function.h"

#include <json_util.h>

// libfastjson trusts its callers: a null object or one of the wrong kind
// crashes most container calls, and a negative index reads outside the
// array. Every container forwarder checks first.

namespace Quillmere::JSON::function {

namespace {

bool isObject(fjson_object* object) { return fjson_object_get_type(object) == fjson_type_object; }
bool isArray(fjson_object* object) { return fjson_object_get_type(object) == fjson_type_array; }

} // namespace

size_t object_length(fjson_object* object)
{
    return isObject(object) ? static_cast<size_t>(fjson_object_object_length(object)) : 0;
}

void object_add(fjson_object* object, char const* key, fjson_object* value)
{
    if (isObject(object) && key != nullptr) fjson_object_object_add(object, key, value);
    else fjson_object_put(value);
}

void object_add_new(fjson_object* object, char const* key, fjson_object* value)
{
    if (isObject(object) && key != nullptr) fjson_object_object_add_ex(object, key, value, FJSON_OBJECT_ADD_KEY_IS_NEW);
    else fjson_object_put(value);
}

void object_del(fjson_object* object, char const* key)
{
    if (isObject(object) && key != nullptr) fjson_object_object_del(object, key);
}

bool object_get_ex(fjson_object* object, char const* key, fjson_object** out)
{
    fjson_object* found = nullptr;
    bool exists = isObject(object) && key != nullptr && fjson_object_object_get_ex(object, key, &found) != 0;
    if (out != nullptr) *out = exists ? found : nullptr;
    return exists;
}

fjson_object_iterator iter_begin(fjson_object* object)
{
    return isObject(object) ? fjson_object_iter_begin(object) : fjson_object_iter_init_default();
}

fjson_object_iterator iter_end(fjson_object* object)
{
    return isObject(object) ? fjson_object_iter_end(object) : fjson_object_iter_init_default();
}

size_t array_length(fjson_object* array)
{
    return isArray(array) ? static_cast<size_t>(fjson_object_array_length(array)) : 0;
}

int array_put_idx(fjson_object* array, int index, fjson_object* value)
{
    if (!isArray(array) || index < 0) {
        fjson_object_put(value);
        return -1;
    }
    return fjson_object_array_put_idx(array, index, value);
}

int array_add(fjson_object* array, fjson_object* value)
{
    if (!isArray(array)) {
        fjson_object_put(value);
        return -1;
    }
    return fjson_object_array_add(array, value);
}

int array_add_idx(fjson_object* array, int index, fjson_object* value)
{
    if (!isArray(array) || index < 0) {
        fjson_object_put(value);
        return -1;
    }
    int length = fjson_object_array_length(array);
    if (index >= length) return fjson_object_array_put_idx(array, index, value);

    // Grow first, so that the moves below never allocate and cannot fail
    // halfway through.
    if (fjson_object_array_put_idx(array, length, nullptr) != 0) {
        fjson_object_put(value);
        return -1;
    }
    // Each element moves up one place with a reference of its own; the put
    // into the next slot releases the reference that slot held on the
    // element moved before it.
    for (int i = length - 1; i >= index; --i) {
        fjson_object_array_put_idx(array, i + 1, fjson_object_get(fjson_object_array_get_idx(array, i)));
    }
    return fjson_object_array_put_idx(array, index, value);
}

fjson_object* array_get_idx(fjson_object* array, int index)
{
    if (!isArray(array) || index < 0 || index >= fjson_object_array_length(array)) return nullptr;
    return fjson_object_array_get_idx(array, index);
}

void array_del_idx(fjson_object* array, int index)
{
    if (!isArray(array) || index < 0 || index >= fjson_object_array_length(array)) return;
    fjson_object_array_del_idx(array, index);
}

int parse_int64(char const* text, int64_t* value) { return fjson_parse_int64(text, value); }

int parse_double(char const* text, double* value) { return fjson_parse_double(text, value); }

} // namespace Quillmere::JSON::function
