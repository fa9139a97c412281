#pragma once

#include <string>

// A user name and password for the broker, and the response of the SASL
// PLAIN mechanism made from them.
//
// A default-constructed login is the broker's default account; the address
// parser uses it when the address names no user. Plain value, intentionally
// copyable. The password is never printed by this library.

namespace AMQP {

class Login {
public:
    // The default account.
    Login();
    Login(std::string user, std::string password) : _user(std::move(user)), _password(std::move(password)) {}
    virtual ~Login() = default;
    Login(const Login&) = default;
    Login(Login&&) noexcept = default;
    Login& operator=(const Login&) = default;
    Login& operator=(Login&&) noexcept = default;

    const std::string& user() const { return _user; }
    const std::string& password() const { return _password; }

    // One NUL octet, the user, one NUL octet, the password; no terminator.
    std::string saslPlain() const;

    bool operator==(const Login& other) const = default;

private:
    std::string _user;
    std::string _password;
};

} // namespace AMQP
