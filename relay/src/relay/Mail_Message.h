// Building one plain-text e-mail for the notifier (internal to relay/).
//
// build_message() gives the whole message as sent over SMTP: the headers Subject, From and To in
// this order, then Date, Message-ID, MIME-Version, Content-Type (text/plain; charset=UTF-8) and
// Content-Transfer-Encoding, a blank line and the body, every line ending in CR LF. A header value
// with bytes outside printable ASCII (or that looks like an encoded word) is written as RFC 2047
// encoded words (UTF-8, base64), folded. A body that is ASCII with short lines goes as 7bit, any
// other as base64.
//
// Threads: pure functions.
// Failures: relay::EmailError when a header value holds a CR or LF (no header injection).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace relay::mail {

struct Message {
    std::string subject;
    std::string from;
    std::string to;
    std::string body;
};

// The Date header value ("Tue, 15 Dec 2026 04:02:37 +0000") of a local time, locale-independent.
std::string date_header(const std::tm& local_time);

// A fresh "<random.milliseconds@domain>", the domain taken from the sender's address when it is
// a plain host name.
std::string message_id(std::string_view sender);

// One header line (without its CR LF), the value encoded when needed.
std::string header(std::string_view name, std::string_view value);

std::string build_message(const Message& message, const std::tm& local_time,
                          const std::string& message_id);

}  // namespace relay::mail
