// The e-mail notifier: Envia_Email() and its SMTP exchange over libcurl.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "common/console.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "relay/Mail_Message.h"
#include "relay/Relay.h"
#include "store/MySQL_Func.h"

namespace relay {
namespace {

using datafiles::Kind;
using datafiles::LiteralValue;

constexpr double kSpacingSeconds = 60.0;
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kExchangeTimeoutSeconds = 60;

double wall_clock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One e-mail ready to go: envelope, login and the whole message text.
struct Outgoing {
    std::string account;
    std::string password;
    std::string recipient;
    std::string data;
};

const LiteralValue& field(const LiteralValue& entry, std::size_t index, const char* key) {
    const LiteralValue* value =
        entry.kind() == Kind::map ? entry.find(LiteralValue::text(key)) : nullptr;
    if (value == nullptr) {
        throw EmailError("email.txt: a entrada " + std::to_string(index) + " nao tem " + key);
    }
    return *value;
}

Outgoing prepare(const LiteralValue& account, const LiteralValue& entry, std::size_t index) {
    Outgoing out;
    const std::string destino = datafiles::text_form(field(entry, index, "Destino"));
    const std::string assunto = datafiles::text_form(field(entry, index, "Assunto"));
    const std::string corpo = datafiles::text_form(field(entry, index, "Corpo"));
    out.account = datafiles::text_form(field(account, 0, "Usuario"));
    out.password = datafiles::text_form(field(account, 0, "Senha"));
    out.recipient = destino;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    out.data = mail::build_message({assunto, out.account, destino, corpo}, local,
                                   mail::message_id(out.account));
    return out;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

std::string smtp_url(const std::string& host) {
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":587";
}

// One SMTP connection: EHLO, STARTTLS (required), EHLO, AUTH, MAIL, RCPT, DATA, QUIT.
void send(const Outgoing& mail) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const tarvik::Settings& settings = tarvik::settings();
    if (settings.smtp_server.empty()) {
        throw EmailError("smtp_server nao configurado (settings.toml ou TARVIK_SMTP_SERVER)");
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw EmailError("libcurl nao iniciou");
    const std::string from = "<" + mail.account + ">";
    std::unique_ptr<curl_slist, SlistDeleter> recipients(
        curl_slist_append(nullptr, ("<" + mail.recipient + ">").c_str()));
    if (!recipients) throw EmailError("libcurl: sem memoria");

    char error[CURL_ERROR_SIZE] = "";
    Upload upload{&mail.data};
    CURL* c = curl.get();
    const std::string url = smtp_url(settings.smtp_server);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.tls_ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.tls_ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, mail.account.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, mail.password.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.data.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kExchangeTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        throw EmailError(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
    }
}

// email.txt holds the account's password: a failure to read it names the place, never the text.
LiteralValue read_email_file() {
    try {
        return datafiles::read_literal_file("email.txt");
    } catch (const datafiles::LiteralError& error) {
        throw EmailError(error.redacted());
    }
}

}  // namespace

void Envia_Email(const std::string& COMANDO) {
    if (!(wall_clock() - start > kSpacingSeconds)) {
        const double left = std::max(0.0, kSpacingSeconds - (wall_clock() - start));
        tarvik::console::line(
            {"Aguarde: ", datafiles::text_form(LiteralValue::floating(left)), " segundos"});
        return;
    }
    const LiteralValue file = read_email_file();
    if (file.kind() != Kind::list) throw EmailError("email.txt: o conteudo nao e uma lista");
    for (std::size_t i = 1; i < file.size(); ++i) {
        const LiteralValue& entry = file.at(i);
        if (!field(entry, i, "Comando").equals_text(COMANDO)) continue;
        send(prepare(file.at(0), entry, i));
        start = wall_clock();
        MySQL_Func::MySQL_Atualiza_String_C(tarvik::usuario.user_id, "");
    }
}

}  // namespace relay
