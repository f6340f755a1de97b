// File-chooser filter patterns. GTK matches patterns case-sensitively, so "jpg" has to become
// "*.[jJ][pP][gG]" for IMG_0001.JPG to be offered.
#pragma once

#include <string>

namespace quillory::shell {

std::string caseless_extension_pattern(const std::string& extension);

}  // namespace quillory::shell
