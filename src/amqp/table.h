#pragma once

#include "amqp/field.h"
#include "amqp/fieldproxy.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The field table kind 'F': a map from key to owned field, iterated and
// encoded in ascending byte order of the keys. Encoded as a 32-bit byte count
// followed by each entry's key (short string), type octet and value.
//
// Decoding reads exactly the announced byte count: an entry that runs past
// it, an unknown type octet, or nesting deeper than Array::maxDepth raises
// AMQP::ProtocolException, so a table never reads into the fields after it.
// A key given twice keeps the last value. Keys longer than 255 bytes cannot
// be encoded and are refused by set() with AMQP::Exception.
//
// Copying clones every field; moving takes the map over.

namespace AMQP {

class Table final : public Field {
public:
    Table() = default;
    // Decodes a table. Raises AMQP::ProtocolException on malformed input.
    explicit Table(InBuffer& buffer);
    Table(const Table& other);
    Table(Table&&) noexcept = default;
    Table& operator=(const Table& other);
    Table& operator=(Table&&) noexcept = default;
    ~Table() override = default;

    // Stores a clone of `field` under `key`, replacing an earlier value.
    Table& set(const std::string& key, const Field& field);
    // The field under `key`, or the shared empty short string.
    const Field& get(const std::string& key) const;
    bool contains(const std::string& key) const { return _fields.count(key) > 0; }
    // The keys in ascending order.
    std::vector<std::string> keys() const;
    // Assignment target for `key`: table["x-rpc-errorcode"] = int32_t(500).
    FieldProxy<Table, std::string> operator[](const std::string& key) { return {this, key}; }
    FieldProxy<Table, std::string> operator[](const char* key) { return {this, key}; }
    bool empty() const { return _fields.empty(); }

    std::unique_ptr<Field> clone() const override { return std::make_unique<Table>(*this); }
    size_t size() const override;
    void fill(OutBuffer& buffer) const override;
    char typeID() const override { return 'F'; }
    void output(std::ostream& stream) const override;
    // Reached through a Field reference; a direct conversion binds without it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-conversion"
    operator const Table&() const override { return *this; }
#pragma GCC diagnostic pop
    bool isTable() const override { return true; }

private:
    std::map<std::string, std::unique_ptr<Field>> _fields;
};

} // namespace AMQP
