/*
 * Builds the signed JWT that is exchanged for an access token. make_assertion() encodes a JSON
 * header and claims, has sign_rs256() sign that encoded text, and joins the three parts with dots.
 * The PEM key is parsed afresh for each signature. OpenSSL objects are held by unique_ptr with the
 * small deleters below, so a throw at any step still frees them.
 */
#include "account/jwt.h"

#include "account/Sheets_Func.h"
#include "common/text.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace Sheets_Func::detail {
namespace {

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> load_rsa_key(const KeyRecord& key) {
    const std::string& pem = key.private_key;
    // The BIO reads the PEM text in place without copying it, so the key record must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw SheetsError("Out of memory while reading the service-account private key");
    // A null passphrase callback with an empty passphrase: an encrypted key fails instead of
    // prompting on the terminal.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    // A key of another type, such as an EC key, parses well but cannot give the RS256 signature
    // that the header announces.
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) {
        // OpenSSL queues errors per thread; entries left behind could be taken for the failure of
        // a later, unrelated call.
        ERR_clear_error();
        throw SheetsError("The private_key in the service-account key file '" + key.file.string() +
                          "' is not a PEM-encoded RSA key");
    }
    return pkey;
}

std::string sign_rs256(const KeyRecord& key, std::string_view input) {
    auto pkey = load_rsa_key(key);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The call with a null buffer signs nothing and just reports the room needed, 256 bytes for a
    // 2048-bit key.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        ERR_clear_error();
        throw SheetsError("Could not sign the service-account token request");
    }
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        ERR_clear_error();
        throw SheetsError("Could not sign the service-account token request");
    }
    // The second call sets length to the bytes really written, so that is used and not the size of
    // the buffer.
    return std::string(reinterpret_cast<const char*>(signature.data()), length);
}

}  // namespace

std::string base64url(std::string_view bytes) {
    return tarvik::text::base64(bytes, tarvik::text::Base64::url);
}

std::string make_assertion(const KeyRecord& key, std::string_view scope, std::int64_t issued_at) {
    nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    // The key id is optional in the key file; when it is empty the field is left out.
    if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
    // Times are in seconds, and the assertion lasts one hour: issued at 1000000, it expires at
    // 1003600.
    const nlohmann::json claims = {{"iss", key.client_email},
                                   {"scope", scope},
                                   {"aud", key.token_uri},
                                   {"iat", issued_at},
                                   {"exp", issued_at + 3600}};
    std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
    // The signature covers the two encoded parts and the dot between them, so it must be made
    // before the second dot is added.
    const std::string signature = sign_rs256(key, input);
    input += ".";
    input += base64url(signature);
    return input;
}

}  // namespace Sheets_Func::detail
