// Media intake with a seam for tests that change the folders while they are walked.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "quillory/engine/intake.hpp"

namespace quillory::engine {

struct WalkHooks {
    // Called with a folder's path once it has been judged a folder and just before it is opened.
    std::function<void(const std::filesystem::path&)> before_opening_folder;
};

CollectedMedia collect_media_with(const std::vector<std::filesystem::path>& paths,
                                  const std::filesystem::path& extract_root, const ExtractLimits& limits,
                                  const WalkHooks& hooks);

}  // namespace quillory::engine
