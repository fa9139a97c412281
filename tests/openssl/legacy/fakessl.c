/*
 * A stand-in for an OpenSSL library older than 1.1, for the tests of the
 * binding's legacy paths (no such library is installed anywhere the tests
 * run). It exports the legacy start-up, locking and clean-up functions and
 * the old names of renamed functions, lacks everything that 1.1 added, and
 * writes one line per call to the file named by FAKESSL_LOG, so that calls
 * made while the process exits are recorded too.
 */

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define UNUSED(x) (void)(x)

static void note(char const* format, ...)
{
    char const* path = getenv("FAKESSL_LOG");
    if (path == NULL) return;
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length > (int)sizeof line - 2) length = (int)sizeof line - 2;
    line[length++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    if (write(fd, line, (size_t)length) != length) {
        /* Nothing to do: the test sees the line missing. */
    }
    close(fd);
}

typedef void locking_callback(int mode, int n, char const* file, int line);

static locking_callback* installed;
static char placeholder[64];

/* Start-up and locking. */

void OpenSSL_add_all_digests(void) { note("OpenSSL_add_all_digests"); }

int SSL_library_init(void)
{
    note("SSL_library_init");
    return 1;
}

void SSL_load_error_strings(void) { note("SSL_load_error_strings"); }

void CRYPTO_set_locking_callback(locking_callback* callback)
{
    note("CRYPTO_set_locking_callback %s", callback != NULL ? "set" : "null");
    installed = callback;
}

locking_callback* CRYPTO_get_locking_callback(void)
{
    note("CRYPTO_get_locking_callback");
    return installed;
}

int CRYPTO_num_locks(void)
{
    note("CRYPTO_num_locks");
    return 41;
}

/* Calls the installed locking callback as the library would; 0 when none is installed. */
int fakessl_lock(int mode, int n)
{
    if (installed == NULL) return 0;
    installed(mode, n, __FILE__, __LINE__);
    return 1;
}

/* Clean-up. */

void CONF_modules_free(void) { note("CONF_modules_free"); }
void ENGINE_cleanup(void) { note("ENGINE_cleanup"); }
void CONF_modules_unload(int all) { note("CONF_modules_unload %d", all); }
void EVP_cleanup(void) { note("EVP_cleanup"); }
void CRYPTO_cleanup_all_ex_data(void) { note("CRYPTO_cleanup_all_ex_data"); }
void ERR_free_strings(void) { note("ERR_free_strings"); }

/* Functions under their old names, or as they were before 1.1. */

void* BIO_new(void const* method)
{
    UNUSED(method);
    note("BIO_new");
    return placeholder;
}

char const* SSLeay_version(int type)
{
    note("SSLeay_version %d", type);
    return "FakeSSL 1.0.2 legacy";
}

void* SSLv23_client_method(void)
{
    note("SSLv23_client_method");
    return placeholder;
}

void* SSLv23_server_method(void)
{
    note("SSLv23_server_method");
    return placeholder;
}

void* EVP_MD_CTX_create(void)
{
    note("EVP_MD_CTX_create");
    return placeholder;
}

void EVP_MD_CTX_destroy(void* context)
{
    UNUSED(context);
    note("EVP_MD_CTX_destroy");
}

void* EVP_CIPHER_CTX_new(void)
{
    note("EVP_CIPHER_CTX_new");
    return malloc(168);
}

void EVP_CIPHER_CTX_free(void* context)
{
    note("EVP_CIPHER_CTX_free");
    free(context);
}

void EVP_CIPHER_CTX_init(void* context)
{
    note("EVP_CIPHER_CTX_init");
    memset(context, 0, 168);
}

int EVP_CIPHER_CTX_cleanup(void* context)
{
    UNUSED(context);
    note("EVP_CIPHER_CTX_cleanup");
    return 1;
}

int sk_num(void const* stack)
{
    UNUSED(stack);
    note("sk_num");
    return 7;
}

long SSL_CTX_ctrl(void* context, int command, long number, void* pointer)
{
    UNUSED(context);
    note("SSL_CTX_ctrl %d %#lx %s", command, number, pointer != NULL ? "pointer" : "null");
    return number;
}

int CRYPTO_add_lock(int* count, int amount, int type, char const* file, int line)
{
    UNUSED(file);
    UNUSED(line);
    note("CRYPTO_add_lock %d %d", amount, type);
    *count += amount;
    return *count;
}

void CRYPTO_free(void* pointer)
{
    note("CRYPTO_free %s", pointer != NULL ? "pointer" : "null");
}

long ASN1_INTEGER_get(void const* integer)
{
    note("ASN1_INTEGER_get");
    return integer != NULL ? *(long const*)integer : 0;
}
