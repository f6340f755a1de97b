// Writes the application icon at one size as raw RGBA to standard output (for config/icons/make-icons).
#include <cstdio>
#include <cstdlib>

#include "config/app_config.hpp"

int main(int argc, char** argv) {
    int size = argc == 2 ? std::atoi(argv[1]) : 0;
    if (size <= 0 || size > 1024) {
        std::fprintf(stderr, "usage: icon_rgba <size in pixels>\n");
        return 2;
    }
    auto rgba = quillory::shell::draw_app_icon(size);
    return std::fwrite(rgba.data(), 1, rgba.size(), stdout) == rgba.size() ? 0 : 1;
}
