#pragma once
// A certificate made at test time for 127.0.0.1, self-signed, trusted only by
// the clients a test points at its file; and TLS server streams that use it,
// for the loopback server.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "loopback_server.h"

namespace tamsel::testing {

class TestTls {
public:
    // Writes the certificate, in PEM, to `cert_file`.
    explicit TestTls(std::filesystem::path cert_file) : cert_file_(std::move(cert_file)) {
        key_.reset(EVP_EC_gen("P-256"));
        cert_.reset(X509_new());
        if (!key_ || !cert_) throw std::runtime_error("cannot make a test key");
        X509* x = cert_.get();
        // OpenSSL counts versions from zero, so 2 marks an X.509 v3 certificate, which the
        // extensions below need.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // The certificate is valid from an hour before it is made to seven days after.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 7 * 86400);
        X509_set_pubkey(x, key_.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject and the certificate is signed with its own key below, which makes
        // it self-signed.
        X509_set_issuer_name(x, name);
        // Clients that check an IP address match it against the subject alternative name; CA:TRUE
        // lets the certificate file serve as its own trust anchor.
        add_extension(NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(NID_basic_constraints, "critical,CA:TRUE");
        if (X509_sign(x, key_.get(), EVP_sha256()) <= 0) throw std::runtime_error("cannot sign the test certificate");

        // fclose closes the file on every path, including the throw below.
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(cert_file_.c_str(), "w"), std::fclose);
        if (!out || PEM_write_X509(out.get(), x) != 1) throw std::runtime_error("cannot write the test certificate");

        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        if (!ctx_ || SSL_CTX_use_certificate(ctx_.get(), x) != 1 || SSL_CTX_use_PrivateKey(ctx_.get(), key_.get()) != 1)
            throw std::runtime_error("cannot make the test TLS context");
        // A TLS write to a peer that has gone must fail, not end the tests.
        ::signal(SIGPIPE, SIG_IGN);
    }

    const std::filesystem::path& cert_file() const { return cert_file_; }

    // For LoopbackServer: each connection through TLS with this certificate.
    // The streams use this object, which must outlive the server.
    StreamWrapper server_streams() const {
        return [this](int fd) -> std::unique_ptr<Stream> {
            auto stream = std::make_unique<TlsStream>(SSL_new(ctx_.get()));
            SSL_set_fd(stream->ssl, fd);
            // On a failed handshake nullptr is returned and the stream's destructor frees the SSL
            // object.
            if (SSL_accept(stream->ssl) != 1) return nullptr;
            return stream;
        };
    }

private:
    struct TlsStream final : Stream {
        explicit TlsStream(SSL* s) : ssl(s) {}
        ~TlsStream() override {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ssize_t receive(char* buf, std::size_t size) override {
            // SSL_read takes an int length, so larger requests are cut to 2^30 bytes; the result
            // is SSL_read's own, zero or negative when the connection ends or fails.
            return SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        }
        ssize_t send(const char* data, std::size_t size) override {
            return SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        }
        SSL* ssl;
    };

    void add_extension(int nid, const char* value) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert_.get(), cert_.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (!ext) throw std::runtime_error("cannot make a certificate extension");
        X509_add_ext(cert_.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }

    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct CertFree {
        void operator()(X509* c) const { X509_free(c); }
    };
    struct CtxFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    std::filesystem::path cert_file_;
    std::unique_ptr<EVP_PKEY, KeyFree> key_;
    std::unique_ptr<X509, CertFree> cert_;
    std::unique_ptr<SSL_CTX, CtxFree> ctx_;
};

}  // namespace tamsel::testing
