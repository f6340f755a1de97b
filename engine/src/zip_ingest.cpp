// Extracts the new photo members of a ZIP archive held in memory into the session folder.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "quillory/engine/intake.hpp"
#include "zip_names.hpp"

namespace quillory::engine {
namespace {

// Members larger than this are counted as unreadable rather than held in memory.
constexpr std::uint64_t kMaxMemberBytes = 1ull << 30;
// How many "name (n).ext" alternatives are tried before a member is given up.
constexpr int kMaxNameTries = 10000;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
};

std::string open_error_text(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    const std::string reason = zip_error_strerror(error);
    switch (code) {
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
        case ZIP_ER_OPEN:
        case ZIP_ER_MEMORY:
            return "i/o error: " + reason;
        case ZIP_ER_MULTIDISK:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
            return "unsupported Zip archive: " + reason;
        default:
            return "invalid Zip archive: " + reason;
    }
}

// Reads up to `want` bytes (fewer only at the end of the member); false on a read or CRC error.
bool read_member(zip_file_t* f, std::uint8_t* out, std::uint64_t want, std::uint64_t& got) {
    got = 0;
    while (got < want) {
        const zip_int64_t n = zip_fread(f, out + got, want - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Splits a file name into the part before its last extension and the extension with its dot.
std::pair<std::string, std::string> split_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Creates the file exclusively under the first free name; never replaces a file an earlier photo uses.
std::optional<std::filesystem::path> write_new_file(const std::filesystem::path& target, const Bytes& content) {
    const auto [stem, ext] = split_extension(target.filename().native());
    for (int n = 1; n <= kMaxNameTries; ++n) {
        std::filesystem::path candidate = target;
        if (n > 1) candidate.replace_filename(stem + " (" + std::to_string(n) + ")" + ext);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        std::size_t done = 0;
        bool ok = true;
        while (done < content.size()) {
            const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            ::unlink(candidate.c_str());
            return std::nullopt;
        }
        return candidate;
    }
    return std::nullopt;
}

}  // namespace

void ingest_zip(const std::filesystem::path& archive_path, std::span<const std::uint8_t> bytes,
                const std::filesystem::path& extract_root, std::unordered_set<std::uint64_t>& seen_hashes,
                CollectedMedia& result) {
    ZipErrorGuard err;
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.error);
    if (!src) {
        result.zip_errors.push_back(display_text(archive_path) + ": " + open_error_text(&err.error));
        return;
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &err.error));
    if (!archive) {
        zip_source_free(src);
        result.zip_errors.push_back(display_text(archive_path) + ": " + open_error_text(&err.error));
        return;
    }

    const std::string stem = archive_stem(archive_path);
    const std::filesystem::path folder = stem.empty() ? extract_root : extract_root / display_text(stem);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) continue;
        // Only stored and deflated members without encryption are read.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            continue;
        std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive.get(), index, 0));
        if (!member) continue;
        const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        const std::string name = raw_name ? raw_name : "";
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;

        // Classify from the first bytes; only photos are inflated whole.
        std::uint8_t head[12];
        std::uint64_t got = 0;
        if (!read_member(member.get(), head, sizeof head, got)) {
            ++result.other_skipped;
            continue;
        }
        const MediaKind kind = sniff_kind({head, static_cast<std::size_t>(got)});
        if (kind == MediaKind::Video) {
            ++result.videos_skipped;
            continue;
        }
        if (!is_photo_kind(kind)) {
            ++result.other_skipped;
            continue;
        }

        Bytes content;
        try {
            const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            if (declared > kMaxMemberBytes) {
                ++result.other_skipped;
                continue;
            }
            content.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(declared, got)));
            content.assign(head, head + got);
            bool ok = true;
            for (;;) {
                const std::size_t have = content.size();
                if (have > kMaxMemberBytes) {
                    ok = false;
                    break;
                }
                const std::size_t step = std::max<std::size_t>(have, 1 << 16);
                content.resize(have + step);
                std::uint64_t n = 0;
                if (!read_member(member.get(), content.data() + have, step, n)) {
                    ok = false;
                    break;
                }
                content.resize(have + n);
                if (n < step) break;
            }
            if (!ok) {
                ++result.other_skipped;
                continue;
            }
        } catch (const std::bad_alloc&) {
            ++result.other_skipped;
            continue;
        } catch (const std::length_error&) {
            ++result.other_skipped;
            continue;
        }
        member.reset();

        const std::uint64_t hash = content_hash(content);
        if (!seen_hashes.insert(hash).second) {
            ++result.duplicates_skipped;
            continue;
        }

        const std::optional<std::string> safe = safe_member_name(name);
        const std::string relative = safe ? *safe : "member_" + std::to_string(i);
        if (relative.empty()) {  // the archive folder itself cannot be written as a file
            ++result.other_skipped;
            continue;
        }
        const std::filesystem::path target = folder / relative;
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        const std::optional<std::filesystem::path> written = write_new_file(target, content);
        if (!written) {
            ++result.other_skipped;
            continue;
        }
        result.candidates.push_back(
            {*written, display_name_of(*written), static_cast<std::uint64_t>(content.size()), hash, kind});
    }
}

}  // namespace quillory::engine
