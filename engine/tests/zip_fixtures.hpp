// Archives built in memory with libzip for the intake tests, patched where libzip's writer would refuse.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

struct Member {
    std::string name;
    Bytes content;
    bool directory = false;
    zip_int32_t method = ZIP_CM_DEFLATE;
    bool encrypt = false;
};

inline std::uint32_t le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Writes the names into the local and central headers of a finished archive, entry by entry; each
// must be as long as the name it replaces.
inline void set_stored_names(Bytes& zip, const std::vector<std::string>& names) {
    const std::string_view end_sig = "PK\5\6";
    const auto end = std::find_end(zip.begin(), zip.end(), end_sig.begin(), end_sig.end());
    ASSERT_NE(end, zip.end());
    const auto e = static_cast<std::size_t>(end - zip.begin());
    ASSERT_EQ(le(zip, e + 10, 2), names.size());
    std::size_t at = le(zip, e + 16, 4);
    for (const auto& name : names) {
        const std::size_t len = le(zip, at + 28, 2);
        ASSERT_EQ(len, name.size());
        const std::size_t local = le(zip, at + 42, 4);
        ASSERT_EQ(le(zip, local + 26, 2), len);
        std::copy(name.begin(), name.end(), zip.begin() + static_cast<std::ptrdiff_t>(at + 46));
        std::copy(name.begin(), name.end(), zip.begin() + static_cast<std::ptrdiff_t>(local + 30));
        at += 46 + len + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
}

// Builds an archive in memory with libzip. libzip's writer refuses a name twice and takes names as C
// strings, so such members are written under a stand-in of the same length and renamed in the bytes.
inline Bytes make_zip(const std::vector<Member>& members) {
    std::vector<std::string> stored;
    std::set<std::string> used;
    bool rename = false;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& m : members) {
        stored.push_back(m.name);
        std::string written = m.name;
        if (written.find('\0') != std::string::npos || !used.insert(written).second) {
            rename = true;
            // A stand-in that no other member uses: the index in base 36 at the end of "~~~...".
            for (std::size_t k = stored.size(), pos = written.size(); pos-- > 0; k /= 36)
                written[pos] = k ? "0123456789abcdefghijklmnopqrstuvwxyz"[k % 36] : '~';
            EXPECT_TRUE(used.insert(written).second) << "name too short for a stand-in: " << m.name;
        }
        if (m.directory) {
            zip_dir_add(z, written.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* data = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
        const zip_int64_t idx = zip_file_add(z, written.c_str(), data, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(idx, 0);
        zip_set_file_compression(z, idx, m.method, 0);
        if (m.encrypt) {
            EXPECT_EQ(zip_file_set_encryption(z, idx, ZIP_EM_AES_256, "secret"), 0);
        }
    }
    EXPECT_EQ(zip_close(z), 0);
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    Bytes out(static_cast<std::size_t>(size));
    zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);
    if (rename) set_stored_names(out, stored);
    return out;
}

inline void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Makes the headers of a one-member archive declare `size` uncompressed bytes, whatever the data holds.
inline void patch_declared_size(Bytes& zip, std::uint32_t size) {
    const std::string_view local = "PK\3\4", central = "PK\1\2";
    const auto l = std::search(zip.begin(), zip.end(), local.begin(), local.end());
    const auto c = std::search(zip.begin(), zip.end(), central.begin(), central.end());
    ASSERT_TRUE(l != zip.end() && c != zip.end());
    put_le32(zip, static_cast<std::size_t>(l - zip.begin()) + 22, size);
    put_le32(zip, static_cast<std::size_t>(c - zip.begin()) + 24, size);
}

}  // namespace fixtures
