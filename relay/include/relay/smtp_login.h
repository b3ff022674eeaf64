// SMTP login check: logs in at an SMTP server as the e-mail notifier would (the same URL from
// smtp_server, STARTTLS required, the certificate verified against tls_ca_file or the system's
// store, AUTH with the login and password) and ends with NOOP and QUIT: no envelope, nothing
// sent. For the setup dialog's "Test e-mail server".
//
// Threads: any; waits on the network (10 s to connect, 30 s in all) and belongs on a thread of its
// own. libcurl is leased for the call (common/curl_library.h).
// Failures: none throws; the result sorts the failure and carries libcurl's text.
#pragma once

#include <string>

namespace relay {

struct SmtpLogin {
    enum class Kind {
        none,
        bad_server,   // smtp_server is no host[:port]
        unreachable,  // no name, no connection, no answer in time
        tls,          // STARTTLS not offered, or the TLS handshake or certificate failed
        refused,      // the login or password was refused
        no_login,     // the server offered no AUTH after STARTTLS (a password was given)
        other,
    };
    bool ok = false;
    Kind kind = Kind::none;
    std::string failure;  // libcurl's text or the reason, when !ok
};

SmtpLogin check_smtp_login(const std::string& server, const std::string& login,
                           const std::string& password, const std::string& ca_file);

}  // namespace relay
