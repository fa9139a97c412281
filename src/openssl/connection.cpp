#include "openssl/connection.h"

#include "dns/tlsarecord.h"
#include "openssl/openssl.h"
#include "openssl/sslcontext.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <string>

namespace Quillmere::OpenSSL {

namespace {

// The reason text of the oldest queued error for a failed SSL_new or
// SSL_set_fd; the queue is emptied.
std::string reason()
{
    char const* text = ERR_reason_error_string(ERR_get_error());
    ERR_clear_error();
    return text != nullptr ? text : "failed to create TLS connection";
}

// The library's text for the result `result` of a call on `ssl`.
std::string errorText(ssl_st* ssl, int result)
{
    char const* text = ERR_error_string(static_cast<unsigned long>(SSL_get_error(ssl, result)), nullptr);
    ERR_clear_error();
    return text != nullptr ? text : "TLS error";
}

bool ascii(char const* name)
{
    for (auto const* p = reinterpret_cast<unsigned char const*>(name); *p != 0; ++p) {
        if (*p > 127) return false;
    }
    return true;
}

// Whether `name` is a numeric IPv4 or IPv6 address.
bool address(char const* name)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, name, bytes) == 1 || inet_pton(AF_INET6, name, bytes) == 1;
}

// Releases the SSL object of a connection under construction when a later
// step throws.
struct Owned {
    ssl_st*& ssl;
    bool done = false;
    ~Owned()
    {
        if (done || ssl == nullptr) return;
        SSL_free(ssl);
        ssl = nullptr;
    }
};

} // namespace

void Connection::create(SslContext const& context)
{
    ERR_clear_error();
    _ssl = SSL_new(context.context());
    if (_ssl == nullptr) throw std::runtime_error(reason());
}

Connection::Connection(SslContext const& context, int fd, char const* name)
{
    if (name != nullptr && !ascii(name)) throw std::invalid_argument("host name not in ASCII form");
    create(context);
    Owned owned{_ssl};
    if (context.isClient() && name != nullptr && *name != '\0') {
        bool numeric = address(name);
        // RFC 6066: a server name is a host name, never an address literal.
        if (!numeric) SSL_ctrl(_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name));
        if (context.verifying()) {
            bool set = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(_ssl), name) == 1
                               : SSL_set1_host(_ssl, name) == 1;
            if (!set) {
                ERR_clear_error();
                throw std::runtime_error(std::string("unable to add host ") + name);
            }
            if (!numeric) SSL_set_hostflags(_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        }
    }
    _verifying = context.isClient() && context.verifying();
    if (context.isClient()) SSL_set_connect_state(_ssl);
    else SSL_set_accept_state(_ssl);
    if (SSL_set_fd(_ssl, fd) == 0) throw std::runtime_error(reason());
    owned.done = true;
}

Connection::Connection(SslContext const& context, int fd, Dns::TlsaRecords const& records, char const* host,
                       char const* baseDomain)
{
    create(context);
    Owned owned{_ssl};
    if (context.isClient()) SSL_set_connect_state(_ssl);
    else SSL_set_accept_state(_ssl);
    if (SSL_set_fd(_ssl, fd) == 0) throw std::runtime_error(reason());

    int result = SSL_dane_enable(_ssl, baseDomain);
    if (result <= 0) throw std::runtime_error(errorText(_ssl, result));
    SSL_dane_set_flags(_ssl, DANE_FLAG_NO_DANE_EE_NAMECHECKS);
    if (host == nullptr || SSL_add1_host(_ssl, host) == 0) {
        ERR_clear_error();
        throw std::runtime_error(std::string("unable to add host ") + (host != nullptr ? host : "(none)"));
    }
    SSL_set_hostflags(_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    for (Dns::TlsaRecord const& record : records) {
        // PKIX-TA and PKIX-EE (usages 0 and 1) would need the public trust
        // store as well; only the DANE usages are handed on.
        if (record.usage() != 2 && record.usage() != 3) continue;
        auto const& data = record.data();
        result = SSL_dane_tlsa_add(_ssl, record.usage(), record.selector(), record.matchingType(),
                                   reinterpret_cast<unsigned char const*>(data.data()), data.size());
        if (result > 0) _tlsaAccepted = true;
        else if (result < 0) throw std::runtime_error(errorText(_ssl, result));
        else ERR_clear_error();
    }
    SSL_set_verify(_ssl, _tlsaAccepted ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    _verifying = _tlsaAccepted;
    owned.done = true;
}

Connection::~Connection()
{
    if (_ssl != nullptr) SSL_free(_ssl);
}

} // namespace Quillmere::OpenSSL
