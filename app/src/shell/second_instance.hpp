// What the running instance does when a later launch hands over its arguments.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quillory::shell {

// The arguments after the program path that are no options and name existing paths (relative ones
// against this process's working folder), in order, unchanged.
std::vector<std::string> second_instance_paths(const std::vector<std::string>& argv);

// Sends the kept paths to the page as "files-from-second-instance" (only when there are any) and asks
// window "main" for the focus in every case. The second launch's working folder is not used.
void on_second_instance(const std::vector<std::string>& argv, const std::string& cwd, WindowEvents& window);

}  // namespace quillory::shell
