// The outside services of the social and video blocks are settings: with
// them pointed at this machine, a conversion of share, follow and video
// blocks loads pictures from the configured icon directory and thumbnail
// service only, and every address it writes for a service lies under the
// configured addresses.

#include "responsive/element.h"
#include "responsive/generator.h"
#include "responsive/outputflags.h"
#include "socialservices.h"
#include "support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using Quillmere::Responsive::Element;
using ResponsiveTest::block;
using ResponsiveTest::content;
using ResponsiveTest::icons;
using ResponsiveTest::local;
using ResponsiveTest::LocalServices;
using ResponsiveTest::TestMIME;
using ResponsiveTest::TestResources;
using ResponsiveTest::thumbnails;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

using SocialServices = LocalServices;

bool under(std::string const& address, std::vector<std::string> const& bases)
{
    for (auto const& base : bases) {
        if (address.rfind(base, 0) == 0) return true;
    }
    return false;
}

} // namespace

TEST_F(SocialServices, OnlyTheConfiguredServicesAreUsed)
{
    std::vector<std::shared_ptr<Element const>> const elements = {
        block(R"({"type":"share","platforms":["twitter","facebook","linkedin","googleplus","twitter2"],
            "link":{"url":"http://page.example/"}})"),
        block(R"({"type":"follow","platforms":{"twitter":"a","facebook":"b","linkedin":"c","googleplus":"d"}})"),
        block(R"({"type":"video","url":"https://youtu.be/dQw4w9WgXcQ"})"),
        block(R"({"type":"video","url":"https://vimeo.com/1"})"),
    };
    for (unsigned flags : {0u, OutputFlags::embed}) {
        TestResources resources;
        std::string markup;
        std::vector<std::shared_ptr<Quillmere::Responsive::Generator const>> generators;
        for (auto const& element : elements) generators.push_back(element->prepare(&resources, flags));
        for (auto const& generator : generators) markup += content(*generator);

        EXPECT_EQ(resources.requested.size(), flags == 0 ? 0u : 11u);
        for (std::string const& address : resources.requested)
            EXPECT_TRUE(under(address, {icons, thumbnails})) << address;

        std::regex const attribute(R"re((src|href)="([^"]*)")re");
        size_t services = 0;
        for (auto it = std::sregex_iterator(markup.begin(), markup.end(), attribute); it != std::sregex_iterator();
             ++it) {
            std::string const name = (*it)[1], value = (*it)[2];
            if (name == "src") {
                EXPECT_TRUE(under(value, {icons, thumbnails, "cid:"})) << value;
            } else if (!under(value, {"https://youtu.be/", "https://vimeo.com/"})) {
                EXPECT_TRUE(under(value, {local})) << value;
                ++services;
            }
        }
        // Five share and four profile addresses.
        EXPECT_EQ(services, 9u);
    }
}
