#include "amqp/login.h"

namespace AMQP {

namespace {

// The broker's default account, used only when the address names no user.
// Brokers accept it from the loopback interface only.
constexpr const char* defaultUser = "guest";
constexpr const char* defaultPassword = "guest";

} // namespace

Login::Login() : _user(defaultUser), _password(defaultPassword) {}

std::string Login::saslPlain() const
{
    std::string result;
    result.reserve(_user.size() + _password.size() + 2);
    result.push_back('\0');
    result.append(_user);
    result.push_back('\0');
    result.append(_password);
    return result;
}

} // namespace AMQP
