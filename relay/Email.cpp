// The e-mail notifier: Envia_Email() and its SMTP exchange over libcurl.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/console.h"
#include "common/curl_library.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "relay/Mail_Message.h"
#include "relay/Relay.h"
#include "relay/smtp_login.h"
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

LiteralValue field(const LiteralValue& entry, std::size_t index, const char* key) {
    std::optional<LiteralValue> value =
        entry.kind() == Kind::map ? entry.find(std::string_view(key)) : std::nullopt;
    if (!value) {
        throw EmailError("email.txt: a entrada " + std::to_string(index) + " nao tem " + key);
    }
    return *std::move(value);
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
    const tarvik::CurlFunctions* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};

// A lease on libcurl for one sending (unloaded again after it).
tarvik::Curl lease_curl() {
    try {
        return tarvik::Curl();
    } catch (const std::runtime_error& error) {
        throw EmailError(std::string("libcurl nao iniciou: ") + error.what());
    }
}

// The message data, handed out once the server has taken the envelope. A login that was due and
// never happened (libcurl skips it when the server offers no AUTH) stops the exchange here,
// before any byte of the message leaves.
struct Upload {
    const std::string* data;
    std::size_t offset = 0;
    bool login_due = false;
    bool logged_in = false;  // an AUTH command went out
    bool refused = false;    // the message was held back for want of a login
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    if (upload->login_due && !upload->logged_in) {
        upload->refused = true;
        return CURL_READFUNC_ABORT;
    }
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// Sees the commands that libcurl sends (never logged: an AUTH line carries the password) and
// notes whether a login went out.
int watch_commands(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT && size >= 5 && std::memcmp(data, "AUTH ", 5) == 0) {
        static_cast<Upload*>(user)->logged_in = true;
    }
    return 0;
}

constexpr const char* kDefaultPort = "587";

// The SMTP URL for the setting smtp_server: "host", "host:port", "[IPv6]", "[IPv6]:port", or an
// IPv6 literal without brackets (and so without a port). The port defaults to 587.
std::string smtp_url(const std::string& server) {
    std::string host = server;
    std::string port = kDefaultPort;
    auto bad = [&](const std::string& why) {
        return EmailError("smtp_server '" + server + "': " + why +
                          " (escreva host, host:porta ou [IPv6]:porta)");
    };
    if (server.starts_with('[')) {
        const std::size_t close = server.find(']');
        if (close == std::string::npos) throw bad("falta o ']'");
        host = server.substr(1, close - 1);
        const std::string rest = server.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw bad("esperado ':' depois de ']'");
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = server.find(':');
               colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    if (host.empty()) throw bad("sem host");
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
        throw bad("porta invalida, esperado um numero de 1 a 65535");
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return "smtp://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(number);
}

// One SMTP connection: EHLO, STARTTLS (required), EHLO, AUTH (required when a password is set),
// MAIL, RCPT, DATA, QUIT.
// The server at `url`, spoken to over STARTTLS only, its certificate verified (against `ca_file`
// when one is named), libcurl's failure text into `error`.
void smtp_over_tls(const tarvik::Curl& lib, CURL* c, const std::string& url,
                   const std::string& ca_file, char* error) {
    lib->easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    lib->easy_setopt(c, CURLOPT_URL, url.c_str());
    lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    lib->easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) lib->easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
}

void send(const Outgoing& mail) {
    const tarvik::Settings& settings = tarvik::settings();
    if (settings.smtp_server.empty()) {
        throw EmailError("smtp_server nao configurado (settings.toml ou TARVIK_SMTP_SERVER)");
    }
    const tarvik::Curl lib = lease_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(lib->easy_init(), CurlDeleter{&lib.functions()});
    if (!curl) throw EmailError("libcurl nao iniciou");
    const std::string from = "<" + mail.account + ">";
    std::unique_ptr<curl_slist, tarvik::CurlListFree> recipients(
        lib->slist_append(nullptr, ("<" + mail.recipient + ">").c_str()),
        tarvik::CurlListFree{&lib.functions()});
    if (!recipients) throw EmailError("libcurl: sem memoria");

    const std::string url = smtp_url(settings.smtp_server);
    char error[CURL_ERROR_SIZE] = "";
    Upload upload{&mail.data};
    upload.login_due = !mail.password.empty();
    CURL* c = curl.get();
    smtp_over_tls(lib, c, url, settings.tls_ca_file, error);
    lib->easy_setopt(c, CURLOPT_USERNAME, mail.account.c_str());
    lib->easy_setopt(c, CURLOPT_PASSWORD, mail.password.c_str());
    lib->easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    lib->easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    lib->easy_setopt(c, CURLOPT_UPLOAD, 1L);
    lib->easy_setopt(c, CURLOPT_READFUNCTION, read_upload);
    lib->easy_setopt(c, CURLOPT_READDATA, &upload);
    lib->easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.data.size()));
    lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    lib->easy_setopt(c, CURLOPT_TIMEOUT, kExchangeTimeoutSeconds);
    lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    lib->easy_setopt(c, CURLOPT_DEBUGFUNCTION, watch_commands);
    lib->easy_setopt(c, CURLOPT_DEBUGDATA, &upload);
    lib->easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds watch_commands; nothing is printed

    const CURLcode code = lib->easy_perform(c);
    if (upload.refused) {
        throw EmailError(
            "o servidor SMTP nao ofereceu login (AUTH) depois do STARTTLS; e-mail nao enviado");
    }
    if (code != CURLE_OK) {
        throw EmailError(error[0] != '\0' ? std::string(error) : lib->easy_strerror(code));
    }
}

// The server's replies to a login check (NOOP's "250 OK") are not wanted anywhere.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

SmtpLogin::Kind login_failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_LOGIN_DENIED:
            return SmtpLogin::Kind::refused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return SmtpLogin::Kind::unreachable;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return SmtpLogin::Kind::tls;
        default:
            return SmtpLogin::Kind::other;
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

SmtpLogin check_smtp_login(const std::string& server, const std::string& login,
                           const std::string& password, const std::string& ca_file) {
    SmtpLogin result;
    std::string url;
    try {
        if (server.empty()) throw EmailError("smtp_server is empty");
        url = smtp_url(server);
    } catch (const EmailError& e) {
        return {false, SmtpLogin::Kind::bad_server, e.what()};
    }
    try {
        const tarvik::Curl lib = lease_curl();
        std::unique_ptr<CURL, CurlDeleter> curl(lib->easy_init(), CurlDeleter{&lib.functions()});
        if (!curl) throw EmailError("libcurl nao iniciou");
        char error[CURL_ERROR_SIZE] = "";
        std::string no_data;
        Upload seen{&no_data};  // only its `logged_in` is used: whether AUTH went out
        CURL* c = curl.get();
        smtp_over_tls(lib, c, url, ca_file, error);
        lib->easy_setopt(c, CURLOPT_USERNAME, login.c_str());
        lib->easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
        lib->easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");  // after the login; no envelope
        lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
        lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        lib->easy_setopt(c, CURLOPT_TIMEOUT, 30L);
        lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        lib->easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        lib->easy_setopt(c, CURLOPT_DEBUGFUNCTION, watch_commands);
        lib->easy_setopt(c, CURLOPT_DEBUGDATA, &seen);
        lib->easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds watch_commands; nothing is printed
        const CURLcode code = lib->easy_perform(c);
        if (code != CURLE_OK) {
            return {false, login_failure_kind(code),
                    error[0] != '\0' ? std::string(error) : lib->easy_strerror(code)};
        }
        if (!password.empty() && !seen.logged_in) {
            return {false, SmtpLogin::Kind::no_login,
                    "the server offered no login (AUTH) after STARTTLS"};
        }
        result.ok = true;
    } catch (const EmailError& e) {
        return {false, SmtpLogin::Kind::other, e.what()};
    }
    return result;
}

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
