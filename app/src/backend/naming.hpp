// Names of exported files: sanitised stems, free names in the output folder, PDF base names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::backend {

// Characters the file systems of our users refuse become "-"; white space and trailing dots go;
// an empty result is "photo".
std::string sanitize_file_name(const std::string& name);

// "{stem}.{ext}" for n 1, "{stem} ({n}).{ext}" from 2 on.
std::string numbered_output_name(std::string_view stem, std::uint64_t n, std::string_view ext);

// The first of the numbered names that names no entry of `dir` (a dangling link counts as taken).
std::string unique_output_name(const std::filesystem::path& dir, const std::string& stem, const std::string& ext);

// The base name of a combined PDF from the first output's stem: trailing digits, then white space,
// then trailing "_" and "-", then white space again go. None for no stem or an empty result.
std::optional<std::string> pdf_base_name(std::optional<std::string_view> first_stem);

// "Photos" in place of none.
std::string default_pdf_name(const std::optional<std::string>& base);

// File name extension of an output format code (0 to 5); anything else is "jpg".
std::string_view extension_of_format(std::uint8_t format_code);

}  // namespace quillory::backend
