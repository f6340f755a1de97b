// New files for extracted members under the first free name: "a.jpg", then "a (2).jpg", "a (3).jpg" ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace quillory::engine {

// Creates a file exclusively (never replacing one, not even one made meanwhile by someone else) under
// `wanted` or its first free numbered name, and writes content into it. `next_number` remembers per
// wanted path where the search goes on, so the members of one call that want the same name cost one
// probe each instead of a walk from the start. The content is written kWriteStep bytes at a time;
// `step` is told before each step and once at the end how many bytes the last step wrote and how many
// the next will (0 at the end): when it answers false the file is removed. None when no file could be
// made or written.
inline constexpr std::size_t kWriteStep = 1 << 20;
std::optional<std::filesystem::path> write_new_file(const std::filesystem::path& wanted,
                                                    std::span<const std::uint8_t> content,
                                                    std::unordered_map<std::string, std::uint64_t>& next_number,
                                                    const std::function<bool(std::size_t, std::size_t)>& step = {});

}  // namespace quillory::engine
