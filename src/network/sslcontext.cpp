#include "network/sslcontext.h"

#include <mutex>

namespace Quillmere::Network {

OpenSSL::SslContext& sslContext()
{
    // Never destroyed: sockets may use it until the very end, after the
    // library binding's own statics are gone.
    static OpenSSL::SslContext* context = nullptr;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (context == nullptr) {
        auto* made = new OpenSSL::SslContext(true);
        try {
            made->verifyPeer(true);
        } catch (...) {
            delete made;
            throw;
        }
        context = made;
    }
    return *context;
}

} // namespace Quillmere::Network
