/*
 * Forwards the elliptic-curve calls for keys, points and key agreement to libcrypto, each through
 * a Required binding made on its first call, with no alternative names. A key needs its curve
 * group before a key pair can be generated, and points are created for a group and used with that
 * same group. Functions with get0 in their name lend pointers that live inside the key, while new
 * and dup results belong to the caller. Private numbers and coordinates travel as bignum_st
 * objects.
 */
#include "openssl/openssl.h"

#include "openssl/binding.h"

// The elliptic-curve functions of libcrypto.

namespace Quillmere::OpenSSL {

using Internal::Required;

ec_key_st* EC_KEY_new()
{
    static Required<ec_key_st*()> const bound("EC_KEY_new");
    return bound();
}

// Returns a key with its group already set but no key pair yet; null when the library does not
// know the curve. A key from EC_KEY_new has no group either.
ec_key_st* EC_KEY_new_by_curve_name(int nid)
{
    static Required<ec_key_st*(int)> const bound("EC_KEY_new_by_curve_name");
    return bound(nid);
}

ec_key_st* EC_KEY_dup(ec_key_st const* key)
{
    static Required<ec_key_st*(ec_key_st const*)> const bound("EC_KEY_dup");
    return bound(key);
}

int EC_KEY_generate_key(ec_key_st* key)
{
    static Required<int(ec_key_st*)> const bound("EC_KEY_generate_key");
    return bound(key);
}

// Checks that the public point lies on the curve and, when a private number is present, that the
// two belong together. Run it on keys assembled from outside data with the two setters below.
int EC_KEY_check_key(ec_key_st const* key)
{
    static Required<int(ec_key_st const*)> const bound("EC_KEY_check_key");
    return bound(key);
}

ec_group_st const* EC_KEY_get0_group(ec_key_st const* key)
{
    static Required<ec_group_st const*(ec_key_st const*)> const bound("EC_KEY_get0_group");
    return bound(key);
}

ec_point_st const* EC_KEY_get0_public_key(ec_key_st const* key)
{
    static Required<ec_point_st const*(ec_key_st const*)> const bound("EC_KEY_get0_public_key");
    return bound(key);
}

bignum_st const* EC_KEY_get0_private_key(ec_key_st const* key)
{
    static Required<bignum_st const*(ec_key_st const*)> const bound("EC_KEY_get0_private_key");
    return bound(key);
}

// The point is copied into the key, so the caller still frees its own. EC_KEY_set_private_key
// copies its number likewise; neither setter derives the other half.
int EC_KEY_set_public_key(ec_key_st* key, ec_point_st const* point)
{
    static Required<int(ec_key_st*, ec_point_st const*)> const bound("EC_KEY_set_public_key");
    return bound(key, point);
}

int EC_KEY_set_private_key(ec_key_st* key, bignum_st const* number)
{
    static Required<int(ec_key_st*, bignum_st const*)> const bound("EC_KEY_set_private_key");
    return bound(key, number);
}

void EC_KEY_free(ec_key_st* key)
{
    static Required<void(ec_key_st*)> const bound("EC_KEY_free");
    bound(key);
}

// With a null kdf the output is the raw x coordinate of the shared point, cut to size when that is
// smaller: 32 bytes for P-256. The result is the number of bytes written, and zero or less means
// failure.
int ECDH_compute_key(void* out, size_t size, ec_point_st const* peer, ec_key_st const* key,
                     void* (*kdf)(void const* in, size_t inSize, void* out, size_t* outSize))
{
    static Required<int(void*, size_t, ec_point_st const*, ec_key_st const*,
                        void* (*)(void const*, size_t, void*, size_t*))> const bound("ECDH_compute_key");
    return bound(out, size, peer, key, kdf);
}

ec_point_st* EC_POINT_new(ec_group_st const* group)
{
    static Required<ec_point_st*(ec_group_st const*)> const bound("EC_POINT_new");
    return bound(group);
}

ec_point_st* EC_POINT_dup(ec_point_st const* point, ec_group_st const* group)
{
    static Required<ec_point_st*(ec_point_st const*, ec_group_st const*)> const bound("EC_POINT_dup");
    return bound(point, group);
}

void EC_POINT_free(ec_point_st* point)
{
    static Required<void(ec_point_st*)> const bound("EC_POINT_free");
    bound(point);
}

// The x and y numbers must already exist, since they are filled in place. The point at infinity
// has no such coordinates and makes the call fail.
int EC_POINT_get_affine_coordinates_GFp(ec_group_st const* group, ec_point_st const* point, bignum_st* x,
                                        bignum_st* y, bignum_ctx* context)
{
    static Required<int(ec_group_st const*, ec_point_st const*, bignum_st*, bignum_st*, bignum_ctx*)> const bound(
        "EC_POINT_get_affine_coordinates_GFp");
    return bound(group, point, x, y, context);
}

// A null buffer only asks for the length, so callers can size the buffer first. A P-256 point
// takes 33 bytes compressed and 1 + 32 + 32 = 65 uncompressed; 0 means failure.
size_t EC_POINT_point2oct(ec_group_st const* group, ec_point_st const* point, point_conversion_form_t form,
                          unsigned char* buffer, size_t size, bignum_ctx* context)
{
    static Required<size_t(ec_group_st const*, ec_point_st const*, point_conversion_form_t, unsigned char*, size_t,
                           bignum_ctx*)> const bound("EC_POINT_point2oct");
    return bound(group, point, form, buffer, size, context);
}

// The point must have been created for the same group. Bytes that do not decode to a point on the
// curve give 0, and the point must not be used then.
int EC_POINT_oct2point(ec_group_st const* group, ec_point_st* point, unsigned char const* buffer, size_t size,
                       bignum_ctx* context)
{
    static Required<int(ec_group_st const*, ec_point_st*, unsigned char const*, size_t, bignum_ctx*)> const bound(
        "EC_POINT_oct2point");
    return bound(group, point, buffer, size, context);
}

} // namespace Quillmere::OpenSSL
