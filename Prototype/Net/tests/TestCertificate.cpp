// Self-signed certificates made while the tests run, so that no key is ever stored in the tree.

#include "Prototype/Net/tests/TestServer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace Tinderbrisk::Prototype::Net::Testing {

namespace {

// The free function is part of the type, so the deleter holds no state. It must return void, which
// BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The certificate is passed as both issuer and subject because it signs itself. The "hash" value
// is computed from the subject's public key, so the key must be set before that extension is
// added. X509_add_ext stores a copy, and ext still frees its own.
void AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    Check(ext != nullptr, "extension");
    Check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

std::string ToPem(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminating zero, so the text is copied by
    // length before bio is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

TlsIdentity MakeSelfSignedIdentity(const std::vector<std::string>& dnsNames,
                                   const std::vector<std::string>& addresses) {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit (0xff becomes 0x7f) keeps the value below 2^63, so its DER form needs
    // no extra leading zero byte.
    serial[0] &= 0x7f;
    std::uint64_t serialValue = 0;
    for (unsigned char b : serial) serialValue = serialValue << 8 | b;
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serialValue);
    // Offsets are seconds from now: starting a minute back tolerates a slightly slow clock, and
    // the certificate expires an hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60 * 60);
    Check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tinderbrisk test server"), -1, -1, 0);
    Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

    std::string altNames;
    for (const auto& dns : dnsNames) altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : addresses) altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert.get(), NID_subject_key_identifier, "hash");
    if (!altNames.empty()) AddExtension(cert.get(), NID_subject_alt_name, altNames);
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's size, hence the test for more than zero.
    Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    TlsIdentity identity;
    identity.CertificatePem = ToPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    identity.KeyPem = ToPem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return identity;
}

} // namespace Tinderbrisk::Prototype::Net::Testing
