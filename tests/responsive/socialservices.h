#pragma once

// The service addresses of the social and video blocks pointed at this
// machine for the length of a test: icons and share and profile pages on
// 127.0.0.1 port 8391, the thumbnail service over https on port 8392. The
// defaults come back when the test ends.

#include "responsive/platforms/serviceaddresses.h"

#include <gtest/gtest.h>

#include <string>

namespace ResponsiveTest {

inline std::string const local = "http://127.0.0.1:8391/";
inline std::string const icons = local + "icons/";
inline std::string const thumbnails = "https://127.0.0.1:8392/thumb/";

inline Quillmere::Responsive::ServiceAddresses localServices()
{
    Quillmere::Responsive::ServiceAddresses addresses;
    addresses.icons = icons;
    addresses.twitter = {local + "tweet", local + "tw/"};
    addresses.facebook = {local + "feed", local + "fb/"};
    addresses.linkedin = {local + "article", local + "in/"};
    addresses.googleplus = {local + "gshare", local + "gp/"};
    addresses.facebookApp = "12345";
    addresses.facebookRedirect = local + "done";
    addresses.thumbnails = thumbnails;
    return addresses;
}

// A fixture whose blocks use the local services.
class LocalServices : public ::testing::Test {
protected:
    void SetUp() override { Quillmere::Responsive::ServiceAddresses::install(localServices()); }
    void TearDown() override { Quillmere::Responsive::ServiceAddresses::install({}); }
};

} // namespace ResponsiveTest
