// Signatures made by the minisign tool, and altered copies of them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "shell/updater/minisign.hpp"
#include "shell/updater/updater_build_settings.hpp"
#include "updater_test_support.hpp"

using namespace quillory::shell::updater;
using namespace updater_test;

namespace {

// getline splits on '\n' only, so a '\r' stays at the end of its line, and a final newline adds no
// empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Every line gets eol, the last one included.
std::string join(const std::vector<std::string>& lines, const char* eol = "\n") {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

// Decodes line `index`, lets `edit` change the bytes, encodes it again.
std::string edit_line_bytes(const std::string& sig, std::size_t index, const std::function<void(std::string&)>& edit) {
    // at() throws if the signature has fewer lines than index needs.
    auto lines = lines_of(sig);
    auto bytes = decode_base64(lines.at(index));
    // A fixture that does not decode is an error in the test's setup, not a verification result,
    // so it throws.
    if (!bytes) throw std::runtime_error("fixture line is not base64");
    edit(*bytes);
    lines[index] = base64(*bytes);
    return join(lines);
}

// Keys and signatures come from the minisign tool and are made once for the whole suite. They are
// held in raw static pointers that TearDownTestSuite deletes, with the directory last because the
// key files live in it.
class UpdaterMinisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        key_ = new MinisignKeyPair(make_minisign_key(dir_->path, "release"));
        other_ = new MinisignKeyPair(make_minisign_key(dir_->path, "other"));
        data_ = "#!/bin/sh\necho quillory 0.2.0\n" + std::string(5000, 'x');
        write_file(dir_->path / "artefact", data_);
        // The prehashed form, the default in minisign, signs a BLAKE2b hash of the file; the extra
        // true below asks for the legacy form, which signs the file itself.
        prehashed_ = minisign_sign(*key_, dir_->path / "artefact", "quillory 0.2.0 linux-x86_64");
        legacy_ = minisign_sign(*key_, dir_->path / "artefact", "quillory 0.2.0 legacy", true);
        // The same data and trusted comment signed with the other key, so only the key differs
        // from prehashed_.
        foreign_ = minisign_sign(*other_, dir_->path / "artefact", "quillory 0.2.0 linux-x86_64");
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
        delete dir_;
    }
    // Dereferences without a check; the setting is assumed to parse, which PublicKeySettingForms
    // checks.
    static MinisignKey key() { return *parse_public_key_setting(key_->setting); }
    static std::span<const std::uint8_t> data() {
        return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
    }

    static inline TempDir* dir_ = nullptr;
    static inline MinisignKeyPair* key_ = nullptr;
    static inline MinisignKeyPair* other_ = nullptr;
    static inline std::string data_, prehashed_, legacy_, foreign_;
};

TEST_F(UpdaterMinisign, ToolSignaturesVerifyInBothForms) {
    // The decoded signature line starts with a two-byte algorithm tag: "ED" for prehashed and "Ed"
    // for legacy.
    ASSERT_EQ(decode_base64(lines_of(prehashed_)[1])->substr(0, 2), "ED");
    ASSERT_EQ(decode_base64(lines_of(legacy_)[1])->substr(0, 2), "Ed");
    for (const auto& [sig, comment] : {std::pair{&prehashed_, "quillory 0.2.0 linux-x86_64"},
                                       std::pair{&legacy_, "quillory 0.2.0 legacy"}}) {
        auto ok = verify_minisign(key(), *sig, data());
        ASSERT_TRUE(ok) << ok.error();
        // The value returned is the text after the "trusted comment: " prefix, exactly as it was
        // given to the signer.
        EXPECT_EQ(*ok, comment);  // the trusted comment the key vouches for
    }
    // Line ends written on another system, and a trailing blank line, change nothing.
    EXPECT_TRUE(verify_minisign(key(), join(lines_of(prehashed_), "\r\n") + "\n", data()));
}

TEST_F(UpdaterMinisign, AlteredSignaturesOrDataAreRefused) {
    std::string tampered = data_;
    // Flips one bit in the script-and-padding data, which is 30 + 5000 = 5030 bytes long; cut
    // keeps the first 2515.
    tampered[100] ^= 1;
    std::string cut = data_.substr(0, data_.size() / 2);
    auto span_of = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    auto comment_changed = lines_of(prehashed_);
    comment_changed[2] = "trusted comment: quillory 9.9.9 linux-x86_64";
    auto three_lines = lines_of(prehashed_);
    // Drops the global signature, leaving three lines.
    three_lines.pop_back();
    auto untrusted_changed = lines_of(prehashed_);
    // The untrusted comment is covered by no signature, so changing it must still verify.
    untrusted_changed[0] = "untrusted comment: anything at all";

    struct Case {
        const char* what;
        std::string sig;
        std::string data;
        const char* error;  // expected text start; nullptr: accepted
    };
    const Case cases[] = {
        {"other key", foreign_, data_, "the update is signed with key "},
        {"tampered data", prehashed_, tampered, "the signature does not match"},
        {"tampered data, legacy", legacy_, tampered, "the signature does not match"},
        {"truncated data", prehashed_, cut, "the signature does not match"},
        {"flipped signature bit",
         edit_line_bytes(prehashed_, 1, [](std::string& b) { b[40] ^= 0x10; }), data_,
         "the signature does not match"},
        {"prehashed tag relabelled legacy",
         edit_line_bytes(prehashed_, 1, [](std::string& b) { b[1] = 'd'; }), data_,
         "the signature does not match"},
        {"unknown algorithm", edit_line_bytes(prehashed_, 1, [](std::string& b) { b[1] = 'X'; }), data_,
         "unsupported signature algorithm"},
        {"other key's signature under our key id",
         edit_line_bytes(foreign_, 1,
                         [&](std::string& b) {
                             // Copying our key id over the other key's id gets past the key-id
                             // check, so the signature check itself must refuse.
                             auto k = key();
                             std::copy(k.key_id.begin(), k.key_id.end(), b.begin() + 2);
                         }),
         data_, "the signature does not match"},
        {"trusted comment changed", join(comment_changed), data_, "the trusted comment"},
        {"global signature flipped", edit_line_bytes(prehashed_, 3, [](std::string& b) { b[0] ^= 1; }), data_,
         "the trusted comment"},
        {"untrusted comment changed", join(untrusted_changed), data_, nullptr},
        {"three lines", join(three_lines), data_,
         "the signature is not a minisign signature file"},
        {"not base64", join({"untrusted comment: x", "!!!!", "trusted comment: y", "AAAA"}), data_,
         "the signature is not a minisign signature file"},
        {"empty", "", data_, "the signature is not a minisign signature file"},
        {"public key in place of a signature", read_file(key_->public_file), data_,
         "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(key(), c.sig, span_of(c.data));
        if (!c.error) {
            EXPECT_TRUE(r) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
        }
    }
}

TEST(UpdaterTrustedComment, NamesExactlyTheOfferedVersion) {
    struct Case {
        const char* comment;
        const char* version;
        bool names;
    };
    // The comment must be the program name, one space and exactly the version, followed either by
    // nothing or by a space and more text; matching is case-sensitive, and no prefix, tab, double
    // space or leading space is allowed.
    const Case cases[] = {
        {"quillory 0.2.0", "0.2.0", true},
        {"quillory 0.2.0 linux-x86_64", "0.2.0", true},
        {"quillory v0.2.0", "v0.2.0", true},
        {"quillory 1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5", true},
        {"quillory 0.1.0", "9.9.9", false},  // an older release offered as a newer one
        {"quillory 0.1.0 linux-x86_64", "9.9.9", false},
        {"quillory 9.9.90", "9.9.9", false},
        {"quillory 9.9.9-rc.1", "9.9.9", false},
        {"quillory 9.9.9", "9.9.9-rc.1", false},
        {"quillory 9.9.9+build", "9.9.9", false},
        {"quillory 0.2.0", "v0.2.0", false},
        {"quillory\t9.9.9", "9.9.9", false},
        {"quillory  9.9.9", "9.9.9", false},
        {" quillory 9.9.9", "9.9.9", false},
        {"Quillory 9.9.9", "9.9.9", false},
        {"other 9.9.9", "9.9.9", false},
        {"9.9.9", "9.9.9", false},
        {"timestamp:1765000000\tfile:quillory", "9.9.9", false},  // minisign's default comment
        {"", "9.9.9", false},
        {"quillory ", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(comment_names_version(c.comment, c.version), c.names) << c.comment << " / " << c.version;
}

TEST_F(UpdaterMinisign, WrongKeyMessageNamesBothKeyIdsAsMinisignPrintsThem) {
    auto r = verify_minisign(key(), foreign_, data());
    ASSERT_FALSE(r);
    // minisign writes the key id into the public-key file's comment line.
    auto id_of = [](const MinisignKeyPair& k) { return lines_of(read_file(k.public_file))[0].substr(37); };
    EXPECT_NE(r.error().find(id_of(*other_)), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(id_of(*key_)), std::string::npos) << r.error();
}

TEST_F(UpdaterMinisign, PublicKeySettingForms) {
    const std::string file = read_file(key_->public_file);
    const std::string key_line = lines_of(file)[1];
    EXPECT_EQ(key_->setting.size(), 152u);
    struct Case {
        const char* what;
        std::string setting;
        bool ok;
    };
    // Two forms are accepted: base64 of the whole public-key file, or the bare base64 key line.
    // The raw file text, a third line, a missing comment line, a key tagged "ED" and a cut key
    // line are all refused.
    const Case cases[] = {
        {"base64 of the key file", key_->setting, true},
        {"bare key line", key_line, true},
        {"key file text itself", file, false},
        {"not base64", std::string(152, '*'), false},
        {"file with a third line", base64(file + "extra\n"), false},
        {"no comment line", base64(key_line + "\n" + key_line + "\n"), false},
        {"signature key tag", base64(lines_of(file)[0] + "\n" +
                                     base64("ED" + decode_base64(key_line)->substr(2)) + "\n"),
         false},
        {"short key", base64(lines_of(file)[0] + "\n" + key_line.substr(0, 52) + "\n"), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto k = parse_public_key_setting(c.setting);
        EXPECT_EQ(k.has_value(), c.ok) << c.what;
        // An accepted form must give the same key bytes as the fixture's own setting.
        if (c.ok && k) {
            EXPECT_EQ(k->public_key, key().public_key) << c.what;
        }
    }
}

TEST(UpdaterBuildSettings, CompiledInKeyAndEndpointAreUsable) {
    // These values are compiled into the build, so this checks the shipped configuration rather
    // than test data.
    auto s = build_updater_settings();
    EXPECT_TRUE(s.endpoint.starts_with("https://")) << s.endpoint;
    EXPECT_TRUE(s.endpoint.ends_with("/downloads/quillory-latest.json")) << s.endpoint;
    EXPECT_EQ(s.install_mode, "passive");
    auto k = parse_public_key_setting(s.pubkey);
    EXPECT_TRUE(k) << k.error();
}

}  // namespace
