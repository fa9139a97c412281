/*
 * Reads a block's layout settings once and lets personalised copies share them.
 */
#include "responsive/block.h"

namespace Quillmere::Responsive {

Block::ReadOnly::ReadOnly(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : _container(json.get("container")), _margin(json.get("margin")), _padding(json.get("padding"))
{
    if (context->version() <= 16) {
        // The order matters: a version 16 document with "margin": 10 ends with padding 10 and
        // margin 0.
        _padding = _margin;
        _margin = Paddings();
    }
}

Block::Block(std::shared_ptr<Context const> const& context, JSON::Value const& json)
    : Element(context, json), _layout(std::make_shared<ReadOnly const>(context, json))
{
}

Block::Block(Block const& other, Karvolin::Data const* data) : Element(other, data), _layout(other._layout) {}

} // namespace Quillmere::Responsive
