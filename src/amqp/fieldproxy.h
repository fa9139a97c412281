#pragma once

#include <cstdint>
#include <string>

// Assignment target returned by Table::operator[]: lets a value be stored
// under a key with `table[key] = value`. Each assignment stores a copy
// through the table's set(). Lives only for the assignment it serves.

namespace AMQP {

class Field;
class Table;

template <typename T, typename I>
class FieldProxy {
public:
    FieldProxy(T* source, I index) : _source(source), _index(std::move(index)) {}

    // A boolean 't' with the value in bit 0.
    FieldProxy& operator=(bool value);
    // A long string 'S'.
    FieldProxy& operator=(const char* value);
    // A long string 'S'.
    FieldProxy& operator=(const std::string& value);
    // A deep copy of the table 'F'.
    FieldProxy& operator=(const Table& value);
    // A signed 32-bit integer 'I'.
    FieldProxy& operator=(int32_t value);
    // A copy of any field.
    FieldProxy& operator=(const Field& value);

    // The stored field (the shared empty short string when there is none).
    operator const Field&() const;

private:
    T* _source;
    I _index;
};

extern template class FieldProxy<Table, std::string>;

} // namespace AMQP
