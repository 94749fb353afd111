/*
 * Makes short-lived keys and certificates with OpenSSL and writes them as PEM files for TLS test
 * servers. Both makers go the same way: fresh key, unsigned certificate from make_cert,
 * extensions, signature, files. The signature covers the certificate's contents, so nothing in it
 * may change after X509_sign. A step that fails in check throws, and the smart pointers then free
 * what they hold.
 */
#include "tests/fakes/test_tls.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakes {

namespace {

// The free function is part of the type, so the deleter holds no state. F must return void:
// BIO_free_all fits where BIO_free, which returns int, would not.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test pki: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// For a self-signed certificate issuer is cert itself. The value is in OpenSSL's configuration
// syntax, where a leading "critical," marks an extension that a verifier must not ignore.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the first that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clears the sign bit, so a first byte of 0xFF becomes 0x7F and the encoded number needs no
    // extra leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    BioPtr bio(BIO_new_file(path.c_str(), "w"));
    check(bio != nullptr, "open output file");
    if (cert) check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
    // The mode is narrowed before the key is written rather than after.
    if (key) {
        ::chmod(path.c_str(), 0600);
        check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    }
}

// Named after its folder: a bundle holding the CAs of two fakes must not hold two issuers of one
// name, or the lookup may take the wrong one and verification fails.
std::string ca_name(const std::filesystem::path& dir) {
    std::filesystem::path p = dir.lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    std::string name = "Sightdeck Test CA " + p.filename().string();
    // The fixed prefix takes 18 bytes, so long folder names that share their first 46 bytes yield
    // the same CA name.
    if (name.size() > 64) name.resize(64);  // the longest common name X.509 allows
    return name;
}

}  // namespace

std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X in tmpl in place and creates the folder with mode 0700; removing
    // it is left to the caller.
    check(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
    return tmpl;
}

TestPki make_test_pki(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) {
    std::filesystem::create_directories(dir);
    TestPki pki{dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};

    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), ca_name(dir), nullptr);
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

    KeyPtr key = make_key();
    CertPtr cert = make_cert(key.get(), "localhost", ca.get());
    std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& n : dns_names) san += ",DNS:" + n;
    add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), ca.get(), NID_subject_alt_name, san);
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "sign server certificate");

    // ca_key is not written out, so nothing more can be signed by this CA once the function
    // returns.
    write_pem(pki.ca_file, ca.get(), nullptr);
    write_pem(pki.cert_file, cert.get(), nullptr);
    write_pem(pki.key_file, nullptr, key.get());
    return pki;
}

TestPki make_self_signed_pki(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestPki pki{dir, dir / "self.pem", dir / "self.pem", dir / "self.key"};
    KeyPtr key = make_key();
    CertPtr cert = make_cert(key.get(), "127.0.0.1", nullptr);
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign self-signed certificate");
    // ca_file and cert_file name the same self.pem, so one write serves both.
    write_pem(pki.cert_file, cert.get(), nullptr);
    write_pem(pki.key_file, nullptr, key.get());
    return pki;
}

}  // namespace fakes
