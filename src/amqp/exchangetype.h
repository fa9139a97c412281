#pragma once

// The exchange type sent in Exchange.Declare.

namespace AMQP {

enum ExchangeType {
    fanout = 0,
    direct = 1,
    topic = 2,
    headers = 3,
    consistent_hash = 4,
    message_deduplication = 5,
};

// "fanout", "direct", "topic", "headers", "x-consistent-hash",
// "x-message-deduplication"; the empty text for any other value.
const char* exchangeTypeText(ExchangeType type);

} // namespace AMQP
