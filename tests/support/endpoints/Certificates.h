#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

// A throw-away CA and a server certificate it signed, for localhost and 127.0.0.1, made at start.
struct Certificates {
    EVP_PKEY* caKey = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* serverKey = nullptr;
    X509* server = nullptr;

    Certificates() = default;
    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;
    ~Certificates();

    // Empty on success, else what failed.
    std::string make();
    // Writes ca.pem, server.pem and server.key into dir (which must exist). Empty on success.
    std::string write(const std::string& dir) const;
};
