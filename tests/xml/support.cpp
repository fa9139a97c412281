#include "support.h"

#include <stdexcept>
#include <unistd.h>

namespace XmlTest {

Outcome run(std::vector<std::string> const& arguments, std::vector<std::string> const& environment)
{
    Testing::RunOptions options;
    options.environment = environment;
    return Testing::runProgram(arguments, options);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "glimmerant-xml-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

} // namespace XmlTest
