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
// Decoding reads exactly the announced byte count, so a table never reads
// into the fields after it. Only a byte count that runs past the bytes the
// cursor holds raises AMQP::ProtocolException "frame out of range". Inside
// those bytes nothing is fatal: the entries read before a type octet that no
// decoder knows, or before an entry cut short or garbled, are kept and the
// rest of the table is left out; a table or array nested deeper than
// Array::maxDepth is left out whole and the entries after it are read. Either
// way incomplete() says so, for this table and every one that holds it.
// A key given twice keeps the last value. Keys longer than 255 bytes cannot
// be encoded and are refused by set() with AMQP::Exception.
//
// Copying clones every field and keeps incomplete(); moving takes the map
// over.

namespace AMQP {

class Table final : public Field {
public:
    Table() = default;
    // Decodes a table. Raises AMQP::ProtocolException when its byte count
    // runs past the cursor's end; anything else malformed is left out.
    explicit Table(InBuffer& buffer);
    Table(const Table& other);
    Table(Table&&) noexcept = default;
    Table& operator=(const Table& other);
    Table& operator=(Table&&) noexcept = default;
    ~Table() override = default;

    // Stores a clone of `field` under `key`, replacing an earlier value; a
    // short string is stored as a long string (see stringfield.h).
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
    // Decoding left something out of this table or of one nested in it.
    bool incomplete() const { return _incomplete; }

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
    bool _incomplete = false;
};

} // namespace AMQP
