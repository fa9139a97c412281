/*
 * Routes an argument-less OK reply to its channel, where it settles the oldest pending result.
 */
#include "amqp/confirmframes.h"

#include "amqp/channelimpl.h"
#include "amqp/connectionimpl.h"

namespace AMQP {

template <typename Base, uint16_t Method>
bool EmptyOKFrame<Base, Method>::process(ConnectionImpl* connection)
{
    auto channel = connection->channel(this->channel());
    if (!channel) return false;
    channel->reportSuccess();
    return true;
}

// The template body is visible only here, so a reply type declared extern in the header fails to
// link without its line below.
template class EmptyOKFrame<ConfirmFrame, 11>;
template class EmptyOKFrame<TransactionFrame, 11>;
template class EmptyOKFrame<TransactionFrame, 21>;
template class EmptyOKFrame<TransactionFrame, 31>;

} // namespace AMQP
