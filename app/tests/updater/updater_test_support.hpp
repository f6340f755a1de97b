// Helpers for the updater tests: temporary folders, a throw-away CA made with openssl, minisign keys
// and signatures made with the minisign tool, and a local HTTPS server.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

namespace updater_test {

namespace fs = std::filesystem;

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so the shell sees one word; for example it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command, output discarded; throws when it fails so a broken fixture is loud.
inline void run(const std::string& cmd) {
    // Reading from /dev/null means a tool that asks for input gets end of file at once instead of
    // waiting on the terminal.
    std::string full = cmd + " >/dev/null 2>&1 </dev/null";
    // Any nonzero result from std::system counts as failure: a nonzero exit status, a command
    // killed by a signal, or a shell that could not start.
    if (std::system(full.c_str()) != 0) throw std::runtime_error("fixture command failed: " + cmd);
}

// Reads raw bytes with no newline translation; when the file cannot be opened the result is an
// empty string, not an exception.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream state records both a failed open and a failed write, so this one check covers
    // both.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string sha256_file(const fs::path& p) {
    std::string data = read_file(p);
    std::array<unsigned char, crypto_hash_sha256_BYTES> h;
    crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // sodium_bin2hex writes lowercase hex plus a terminating NUL, so the buffer gets one extra
    // byte, which is dropped before returning the 64-character digest.
    std::string hex(h.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), h.data(), h.size());
    hex.pop_back();
    return hex;
}

inline std::string base64(const std::string& data) {
    // The encoded length counts the trailing NUL; for example 3 input bytes give 4 characters plus
    // NUL, and pop_back drops the NUL.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// Owns a unique folder under the system temp directory and deletes it with everything inside when
// it goes out of scope; copying is deleted so only one object ever removes the folder.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "quillory-updater-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable
        // buffer, and creates the folder in the same call.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Removal errors go into ec and are ignored, so a destructor never throws.
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A minisign key pair made by the minisign tool (no password).
struct MinisignKeyPair {
    fs::path public_file, secret_file;
    std::string setting;  // base64 of the public-key file, as the build setting holds it
};

inline MinisignKeyPair make_minisign_key(const fs::path& dir, const std::string& name) {
    MinisignKeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -G generates the pair, -f overwrites existing key files, and -W leaves the secret key
    // unprotected, so no password prompt can block.
    run("minisign -G -f -W -p " + quote(k.public_file) + " -s " + quote(k.secret_file));
    k.setting = base64(read_file(k.public_file));
    return k;
}

// The signature file's text; `legacy` signs the data itself ("Ed"), else its BLAKE2b-512 hash ("ED").
inline std::string minisign_sign(const MinisignKeyPair& key, const fs::path& file, const std::string& trusted,
                                 bool legacy = false) {
    // The signature is written beside the signed file, with .minisig appended to its full name.
    fs::path sig = file.string() + ".minisig";
    // -t puts the trusted comment into the signature, where it is covered by the global signature.
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quote(key.secret_file) + " -m " +
        quote(file) + " -x " + quote(sig) + " -t " + quote(trusted));
    return read_file(sig);
}

// A throw-away CA and a server certificate for 127.0.0.1 (IP address only) signed by it.
struct TestCa {
    fs::path ca_cert, server_cert, server_key;
};

inline TestCa make_test_ca(const fs::path& dir, const std::string& name) {
    // Every file name starts with `name`, so several CAs can live in one folder without clashing.
    TestCa ca{dir / (name + "-ca.crt"), dir / (name + "-server.crt"), dir / (name + "-server.key")};
    fs::path ca_key = dir / (name + "-ca.key"), csr = dir / (name + ".csr"), ext = dir / (name + ".ext");
    // P-256 keys; -nodes leaves the private keys unencrypted so openssl never asks for a
    // passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Self-signed and valid for two days; the critical CA:TRUE and keyCertSign usage let verifiers
    // accept it as the issuer of the server certificate.
    run("openssl req -x509" + ec + " -keyout " + quote(ca_key) + " -out " + quote(ca.ca_cert) +
        " -days 2 -subj " + quote("/CN=Quillory test CA " + name) +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + " -keyout " + quote(ca.server_key) + " -out " + quote(csr) + " -subj /CN=127.0.0.1");
    write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial writes a serial-number file next to the CA certificate.
    run("openssl x509 -req -in " + quote(csr) + " -CA " + quote(ca.ca_cert) + " -CAkey " + quote(ca_key) +
        " -CAcreateserial -days 2 -extfile " + quote(ext) + " -out " + quote(ca.server_cert));
    return ca;
}

// python3 https_server.py serving `root`; killed on destruction.
class HttpsServer {
public:
    // The child's stdout is a pipe, and the constructor blocks until the script prints its first
    // line, which must be the port number; the server is ready once the constructor returns.
    HttpsServer(const fs::path& root, const TestCa& ca) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // QUILLORY_SOURCE_DIR must be defined by the build as the source tree's root.
            std::string script = std::string(QUILLORY_SOURCE_DIR) + "/app/tests/updater/https_server.py";
            ::execlp("python3", "python3", script.c_str(), root.c_str(), ca.server_cert.c_str(),
                     ca.server_key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Reading one byte at a time stops exactly at the newline; if the child exits first, read
        // returns 0 and the line stays empty.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // atoi yields 0 for empty or non-numeric text, so an early exit or an error message fails
        // the check below.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) throw std::runtime_error("the test HTTPS server did not start");
    }
    // SIGTERM stops the server, and waitpid reaps the child so it does not linger as a zombie.
    ~HttpsServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace updater_test
