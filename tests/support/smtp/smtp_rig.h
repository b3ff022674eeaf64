// SMTP rig for tests: a real SMTP submission server (aiosmtpd under /usr/bin/python3) on a free
// port of 127.0.0.1 that requires STARTTLS and AUTH, with a throwaway CA and server certificate
// made when it starts, recording every message it receives. Each rig has a port of its own, so
// any number of tests may run at once.
//
// Usage:
//   tarvik::test::SmtpRig smtp({.users = {{"alice@example.com", "secret"}}});
//   settings.smtp_server = smtp.server();  settings.tls_ca_file = smtp.ca_file();
//   ... send ...;  auto sent = smtp.messages();
//
// Threads: one owner; messages() may run while the server works.
// Failures: the constructor throws std::runtime_error when the server does not come up within
// 15 s (its output is in the message); the destructor stops it and removes its directory.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tarvik::test {

struct SmtpMessage {
    int connection = 0;  // number of the SMTP connection it came on (distinct per connection)
    bool tls = false;    // the message was sent inside TLS
    std::string auth_user;
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string data;  // the raw message as received (CR LF line ends)
    // Parsed by Python's e-mail parser: headers decoded, body decoded to text with LF line ends.
    std::string subject, from, to, date, message_id, content_type, body;
};

class SmtpRig {
  public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> users;  // login, password
        bool starttls = true;  // false: the server offers neither STARTTLS nor AUTH
        bool auth = true;      // false: STARTTLS, then no AUTH offered and mail taken without it
        std::string host = "127.0.0.1";
        int port = 0;  // 0: a free port
    };

    explicit SmtpRig(Options options);
    ~SmtpRig();
    SmtpRig(const SmtpRig&) = delete;
    SmtpRig& operator=(const SmtpRig&) = delete;

    const std::string& host() const { return options_.host; }
    int port() const { return port_; }
    // "host:port", as the setting smtp_server takes it.
    std::string server() const;
    // PEM file of the CA that signed the server certificate (for the tls_ca_file setting).
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }
    // Every message received so far, in the order received.
    std::vector<SmtpMessage> messages() const;
    // Number of connections made to the server so far (including its own start-up probes).
    int connections() const;

  private:
    Options options_;
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tarvik::test
