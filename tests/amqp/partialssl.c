/* A library that looks like libssl from afar: it has SSL_CTX_new (which
   makes nothing) and none of the other functions a TLS connection needs. */

void* SSL_CTX_new(const void* method);

void* SSL_CTX_new(const void* method)
{
    (void)method;
    return 0;
}
