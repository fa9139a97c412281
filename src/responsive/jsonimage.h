#pragma once

#include "json/value.h"
#include "responsive/imageimpl.h"

// An ImageImpl over a JSON object whose members are the image's attributes
// (an image block's own JSON, for instance).
//
// The object is shared, not copied: writes change it, so owners hand in a
// copy they own. A value that is no object becomes a new empty object on the
// first write; data() then gives that object. Reads answer a string member
// unchanged, any other value as its JSON text, and "" (never null) for a
// missing or null member.
//
// Texts read stay valid until the member is written or the object goes.
// One thread, like every JSON value. Not copyable.

namespace Quillmere::Responsive {

class JsonImage : public ImageImpl {
public:
    // Shares the object of `data`.
    explicit JsonImage(JSON::Value const& data) : _data(data) {}

    // The member `name` as text; "" when missing or null.
    char const* attribute(char const* name) const override;

    // Sets the member `name` to a string of `value`, or to JSON null when
    // value is null; marks the image modified.
    void attribute(char const* name, char const* value) override;

    // Deletes the member `name` when there is an object; marks the image
    // modified in every case.
    void removeAttribute(char const* name) override;

    // The JSON the image reads and writes.
    JSON::Value const& data() const { return _data; }

    // Whether anything was written through this object.
    bool modified() const { return _modified; }

protected:
    // Marks the image modified.
    void touch() { _modified = true; }

private:
    JSON::Value _data;
    bool _modified = false;
};

} // namespace Quillmere::Responsive
