#pragma once

// Flag constants of the AMQP client library.
//
// Operations that take options take one int of OR-ed bits; each operation
// tests only the constants it documents and ignores all other bits.
// `readable` and `writable` are the event flags that the transport states,
// TcpConnection::process(), TcpHandler::monitor() and the libev adapter
// exchange (the same values as libev's EV_READ and EV_WRITE); 0 means that a
// descriptor is not to be watched.

namespace AMQP {

constexpr int readable = 1;
constexpr int writable = 2;

constexpr int durable = 1;
constexpr int autodelete = 2;
constexpr int active = 4;
constexpr int passive = 8;
constexpr int ifunused = 16;
constexpr int ifempty = 32;
constexpr int global = 64;
constexpr int nolocal = 128;
constexpr int noack = 256;
constexpr int exclusive = 512;
constexpr int nowait = 1024;
constexpr int mandatory = 2048;
constexpr int immediate = 4096;
constexpr int redelivered = 8192;
constexpr int multiple = 16384;
constexpr int requeue = 32768;
constexpr int internal = 65536;

} // namespace AMQP
