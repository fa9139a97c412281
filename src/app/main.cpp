// The daemon: reads its options, builds the application and runs it until
// the broker connection is gone. Start-up failures end the process with
// exit status -1 (255): an option failure prints its message on standard
// error and the usage text on standard output; a failure while building or
// running the application prints its message alone. Where the memory it
// takes is not counted (another allocator in front of its own), it says so
// on standard error and runs all the same.

#include "app/application.h"
#include "app/options.h"
#include "toolbox/heap.h"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

int main(int argc, char** argv)
{
    // The heap keeps what a request frees for the next (toolbox/heap.h).
    Quillmere::Toolbox::Heap::keep();
    char const** arguments = const_cast<char const**>(argv);
    std::unique_ptr<Options> options;
    try {
        options = std::make_unique<Options>(argc, arguments);
    } catch (std::runtime_error const& error) {
        std::cerr << error.what() << std::endl;
        Options::usage(argc > 0 ? arguments[0] : nullptr);
        return -1;
    }
    Application::checkCounting();
    try {
        Application application(*options);
        return application.run();
    } catch (std::exception const& error) {
        std::cerr << error.what() << std::endl;
        return -1;
    }
}
