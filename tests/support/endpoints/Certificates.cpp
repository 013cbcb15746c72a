/*
 * Makes a throwaway certificate authority and a localhost server certificate signed by it, then
 * writes them as PEM files for TLS endpoints in tests. The keys and certificates are members that
 * making fills, writing reads and the destructor frees, so making has to succeed before writing.
 * Both steps report failure as a text, and an empty string means success.
 */
#include "Certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace {

// The context gives OpenSSL the issuer and the subject, from which values such as "hash" and
// "keyid:always" are computed.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // The certificate takes a copy, so the extension is freed here either way; -1 appends it at
    // the end.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A null issuer makes the certificate its own issuer. The result is unsigned, and the caller owns
// it.
X509* newCertificate(EVP_PKEY* key, long serial, const char* commonName, X509* issuer)
{
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // An hour of slack before now, for clocks that disagree a little.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillbay tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Comes after the subject is filled in, because a self-issued certificate copies its own.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
    return cert;
}

struct FileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};

} // namespace

Certificates::~Certificates()
{
    X509_free(server);
    EVP_PKEY_free(serverKey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
}

std::string Certificates::make()
{
    caKey = EVP_EC_gen("P-256");
    serverKey = EVP_EC_gen("P-256");
    if (!caKey || !serverKey)
        return "cannot generate EC keys";

    ca = newCertificate(caKey, 1, "Quillbay test CA", nullptr);
    if (!addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign")
        || !addExtension(ca, ca, NID_subject_key_identifier, "hash"))
        return "cannot add CA extensions";
    // Signing comes last, since the signature covers the extensions; it returns the signature's
    // size, or 0 on failure.
    if (X509_sign(ca, caKey, EVP_sha256()) == 0)
        return "cannot sign the CA certificate";

    server = newCertificate(serverKey, 2, "localhost", ca);
    // The authority key identifier is taken from the CA's subject key identifier, so the CA must
    // have its extensions by now.
    if (!addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE")
        || !addExtension(server, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        || !addExtension(server, ca, NID_ext_key_usage, "serverAuth")
        || !addExtension(server, ca, NID_subject_alt_name, "DNS:localhost,DNS:endpoints.invalid,IP:127.0.0.1")
        || !addExtension(server, ca, NID_authority_key_identifier, "keyid:always"))
        return "cannot add server extensions";
    if (X509_sign(server, caKey, EVP_sha256()) == 0)
        return "cannot sign the server certificate";
    return {};
}

std::string Certificates::write(const std::string& dir) const
{
    const auto open = [&](const char* name) { return std::unique_ptr<FILE, FileCloser>(std::fopen((dir + "/" + name).c_str(), "w")); };
    auto caFile = open("ca.pem");
    auto certFile = open("server.pem");
    auto keyFile = open("server.key");
    if (!caFile || !certFile || !keyFile)
        return "cannot write into " + dir;
    // With no cipher given, the key is written without a passphrase and loads without a prompt.
    if (!PEM_write_X509(caFile.get(), ca) || !PEM_write_X509(certFile.get(), server)
        || !PEM_write_PrivateKey(keyFile.get(), serverKey, nullptr, nullptr, 0, nullptr, nullptr))
        return "cannot write PEM files into " + dir;
    return {};
}
