// The program's entry.
#include <string>
#include <vector>

#include "shell/startup.hpp"

namespace {

[[noreturn]] void app_main(int argc, char** argv) {
    // The command line becomes owned strings, program name first, before the shell receives it
    // with the page assets.
    std::vector<std::string> args(argv, argv + argc);
    quillory::shell::run(args, quillory::shell::page_assets());
}

}  // namespace

int main(int argc, char** argv) { app_main(argc, argv); }
