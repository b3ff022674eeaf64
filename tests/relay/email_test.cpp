// The e-mail notifier against the SMTP rig (STARTTLS and AUTH required) and the MariaDB rig.
#include <gtest/gtest.h>

#include "tests/relay/relay_fixture.h"
#include "tests/support/smtp/smtp_rig.h"

namespace relay_test {
namespace {

using tarvik::test::SmtpRig;

// Drives relay::Envia_Email, directly or through relay::MySQL_Handler, and judges it by what it
// leaves behind: the messages the rig took, String_C in the row, the console lines and
// relay::start. A test starts a rig, points the process settings at it, writes email.txt and makes
// the call. relay::start holds the time of the last e-mail, and for 60 s after it a call only
// prints the wait, so tests that call again after a sent e-mail first set it 61 s back. The rig
// must exist before use_server, which reads its address and CA file.
constexpr const char* kAccount = "alarme@tarvik.test";
constexpr const char* kPassword = "s3nha-forte";

// The account is the first entry of the list and the mails follow it. `entries` is pasted in as it
// stands, so it must be empty or begin with a comma.
std::string email_file(const std::string& entries, const std::string& password = kPassword) {
    return "[{'Usuario': '" + std::string(kAccount) + "', 'Senha': '" + password + "'}" + entries +
           "]\n";
}

class EmailTest : public RelayTest {
  protected:
    void SetUp() override {
        RelayTest::SetUp();
        // String_C starts as "#E1", so a test can tell a call that emptied it from one that failed
        // and left the row alone.
        insert_row("cmd", "b", "#E1", std::nullopt);
    }

    void use_server(const SmtpRig& smtp) {
        // Works on a copy of the current settings, so fields other than these two keep their
        // values.
        tarvik::Settings settings = tarvik::settings();
        settings.smtp_server = smtp.server();
        settings.tls_ca_file = smtp.ca_file();
        tarvik::set_settings(settings);
    }

    // C writes that emptied String_C.
    std::size_t string_c_emptied() {
        std::size_t n = 0;
        for (const auto& c : writes("c")) n += c == std::string();
        return n;
    }
};

// Of the three entries two match: '1' is compared as text, so the number 2 is passed over. Assunto
// 42 and Corpo 3.5 are numbers in the file and go out as their text.
TEST_F(EmailTest, SendsEachMatchingEntryOverItsOwnTlsSession) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}});
    use_server(smtp);
    write_file("email.txt",
               email_file(", {'Comando': '1', 'Destino': 'ana@tarvik.test', 'Assunto': "
                          "'Alarme — sala 3: temperatura acima do limite de segurança (ação "
                          "imediata) ✓', 'Corpo': 'Temperatura alta: 41 °C\\nVerifique.'},"
                          " {'Comando': 2, 'Destino': 'x@tarvik.test', 'Assunto': 'a', "
                          "'Corpo': 'b'},"
                          " {'Comando': '1', 'Destino': 'bia@tarvik.test', 'Assunto': 42, "
                          "'Corpo': 3.5}"));
    // Taken before the call, so relay::start >= before at the end shows that sending moved the
    // gate.
    const double before = now();
    relay::Envia_Email("1");

    const auto sent = smtp.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].connection, sent[1].connection);
    for (const auto& m : sent) {
        EXPECT_TRUE(m.tls);
        EXPECT_EQ(m.auth_user, kAccount);
        EXPECT_EQ(m.mail_from, kAccount);
        EXPECT_EQ(m.from, kAccount);
        EXPECT_EQ(m.content_type, "text/plain; charset=utf-8");
        EXPECT_FALSE(m.date.empty());
        const std::string_view id = m.message_id;
        // "@tarvik.test>" is 13 characters long. Searching from position 1, past the opening '<',
        // the first '@', '<' or '>' must be the one that begins this ending, so the part before it
        // holds none of the three.
        EXPECT_TRUE(id.starts_with('<') && id.ends_with("@tarvik.test>") &&
                    id.find_first_of("@<>", 1) == id.size() - 13)
            << id;
        // Subject, From and To open the message, in this order.
        EXPECT_TRUE(m.data.starts_with("Subject: ")) << m.data;
        EXPECT_LT(m.data.find("\r\nFrom: "), m.data.find("\r\nTo: "));
    }
    EXPECT_EQ(sent[0].rcpt_tos, std::vector<std::string>{"ana@tarvik.test"});
    EXPECT_EQ(sent[0].to, "ana@tarvik.test");
    // Long enough for several encoded words: none may split a character.
    EXPECT_EQ(sent[0].subject,
              "Alarme — sala 3: temperatura acima do limite de segurança (ação imediata) ✓");
    // The degree sign makes this body non-ASCII, so it travels as base64 and the line end that
    // closes the data is not part of the decoded text. The plain "3.5" below does show it.
    EXPECT_EQ(sent[0].body, "Temperatura alta: 41 °C\nVerifique.");
    EXPECT_EQ(sent[1].to, "bia@tarvik.test");
    EXPECT_EQ(sent[1].subject, "42");
    EXPECT_EQ(sent[1].body, "3.5\n");  // SMTP data ends with a line end

    // Two e-mails give two writes: String_C is emptied after each one, not once at the end of the
    // call.
    EXPECT_EQ(string_c_emptied(), 2u);
    EXPECT_EQ(column("String_C"), "");
    EXPECT_GE(relay::start, before);
    EXPECT_TRUE(console_.lines().empty());
}

TEST_F(EmailTest, GateHoldsForSixtySecondsAfterAnEmail) {
    // The file is not read while the gate is closed: a broken one does no harm.
    write_file("email.txt", "[ broken");
    relay::start = now() - 30.0;
    // Kept exactly, because the refused call must not restart the wait: relay::start is compared
    // for equality below.
    const double start = relay::start;
    EXPECT_NO_THROW(relay::Envia_Email("1"));
    ASSERT_EQ(console_.lines().size(), 1u);
    const std::string line = console_.lines().front();
    const std::string_view prefix = "Aguarde:  ", suffix = "  segundos";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
    // Cuts out what stands between the two fixed texts: "Aguarde:  29.98  segundos" gives "29.98".
    const std::string number =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    ASSERT_NE(number.find('.'), std::string::npos) << line;  // written as a fraction number
    const double left = std::stod(number);
    // With 30 of the 60 s gone, at most 30 remain. The lower bound gives a slow machine 5 s
    // between setting relay::start and the call.
    EXPECT_GT(left, 25.0);
    EXPECT_LE(left, 30.0);
    EXPECT_EQ(relay::start, start);
    EXPECT_EQ(write_count(), 0u);
}

TEST_F(EmailTest, NothingMatchingSendsNothingAndKeepsTheGateOpen) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}});
    use_server(smtp);
    // The rig's count is compared with its value before the calls instead of with zero, so
    // connections made while the rig started do not matter.
    const int probes = smtp.connections();
    // No file here has a mail for '1': the number 1 and the text '12' do not match it. In the
    // third file the entry with Comando '1' is the first one, which is the account, so it is not
    // mailed and its missing Senha does no harm.
    for (const char* file :
         {"[{'Usuario': 'a@b.c', 'Senha': 'x'}]",
          "[{'Usuario': 'a@b.c', 'Senha': 'x'}, {'Comando': 1, 'Destino': 'd@e.f', "
          "'Assunto': 's', 'Corpo': 'c'}, {'Comando': '12', 'Destino': 'd@e.f', "
          "'Assunto': 's', 'Corpo': 'c'}]",
          "[{'Comando': '1', 'Usuario': 'a@b.c'}]", "[]"}) {
        SCOPED_TRACE(file);
        write_file("email.txt", file);
        // An unmoved relay::start also keeps the gate open for the next file; otherwise that call
        // would print the wait and break the empty console check.
        const double start = relay::start;
        relay::Envia_Email("1");
        EXPECT_EQ(relay::start, start);
    }
    EXPECT_EQ(smtp.connections(), probes);
    EXPECT_EQ(write_count(), 0u);
    EXPECT_TRUE(console_.lines().empty());
}

// One way for the server to turn the client down. `password` is what email.txt holds, while the
// rig knows kPassword, so a different value makes the login fail.
struct ServerFault {
    const char* name;
    bool starttls;
    const char* password;
    const char* error;  // part of the failure's text
};

TEST_F(EmailTest, ServerFaultsFailTheCallAndChangeNothing) {
    for (const ServerFault& fault :
         {ServerFault{"no STARTTLS", false, kPassword, "STARTTLS"},
          ServerFault{"wrong password", true, "errada", "Login denied"}}) {
        SCOPED_TRACE(fault.name);
        SmtpRig smtp({.users = {{kAccount, kPassword}}, .starttls = fault.starttls});
        use_server(smtp);
        write_file("email.txt", email_file(", {'Comando': '1', 'Destino': 'ana@tarvik.test', "
                                           "'Assunto': 's', 'Corpo': 'c'}",
                                           fault.password));
        // A failed call must leave relay::start alone, so the second fault can follow at once
        // without setting it back.
        const double start = relay::start;
        try {
            relay::Envia_Email("1");
            // Reached when nothing was thrown. It records a failure without throwing, so the
            // handler below does not hide it.
            ADD_FAILURE() << "no failure";
        } catch (const relay::EmailError& e) {
            EXPECT_NE(std::string(e.what()).find(fault.error), std::string::npos) << e.what();
        }
        EXPECT_TRUE(smtp.messages().empty());
        EXPECT_EQ(relay::start, start);
        EXPECT_EQ(column("String_C"), "#E1");
    }
}

TEST_F(EmailTest, ServerThatOffersNoLoginGetsNoMessage) {
    // STARTTLS works, but the server offers no AUTH after it and would take the mail anyway.
    SmtpRig smtp({.users = {{kAccount, kPassword}}, .auth = false});
    use_server(smtp);
    write_file("email.txt", email_file(", {'Comando': '1', 'Destino': 'ana@tarvik.test', "
                                       "'Assunto': 's', 'Corpo': 'c'}"));
    const double start = relay::start;
    try {
        relay::Envia_Email("1");
        ADD_FAILURE() << "no failure";
    } catch (const relay::EmailError& e) {
        // The text shows that the notifier itself gave up for want of a login, and not that some
        // later step of the session failed.
        EXPECT_NE(std::string(e.what()).find("nao ofereceu login (AUTH)"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_EQ(relay::start, start);
    EXPECT_EQ(column("String_C"), "#E1");
}

TEST_F(EmailTest, ServerSettingTakesAPortAndRefusesABadOne) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}});
    write_file("email.txt", email_file(", {'Comando': '1', 'Destino': 'ana@tarvik.test', "
                                       "'Assunto': 's', 'Corpo': 'c'}"));
    const std::string port = std::to_string(smtp.port());
    struct Case {
        std::string server;
        const char* error;  // nullptr: sent
    };
    // Ports run from 1 to 65535, so 0 and 65536 lie just outside. After the colon there must be
    // digits and nothing else; the last two cases open a bracket without closing it, or follow it
    // with something other than a colon.
    const Case cases[] = {
        {"127.0.0.1:" + port, nullptr},
        {"127.0.0.1:0", "porta invalida"},
        {"127.0.0.1:65536", "porta invalida"},
        {"127.0.0.1:25x", "porta invalida"},
        {"127.0.0.1:", "porta invalida"},
        {":" + port, "sem host"},
        {"[::1", "falta o ']'"},
        {"[::1]x", "esperado ':'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        tarvik::Settings settings = tarvik::settings();
        settings.smtp_server = c.server;
        settings.tls_ca_file = smtp.ca_file();
        tarvik::set_settings(settings);
        // The first case sends and so closes the gate. Without this line the later calls would
        // print the wait and return, and no bad setting would be looked at.
        relay::start = now() - 61.0;
        const std::size_t before = smtp.messages().size();
        if (c.error == nullptr) {
            EXPECT_NO_THROW(relay::Envia_Email("1"));
            EXPECT_EQ(smtp.messages().size(), before + 1);
            continue;
        }
        try {
            relay::Envia_Email("1");
            ADD_FAILURE() << "no failure";
        } catch (const relay::EmailError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            // The message must quote the whole setting, not just the part that was refused.
            EXPECT_NE(text.find("smtp_server '" + c.server + "'"), std::string::npos) << text;
        }
        EXPECT_EQ(smtp.messages().size(), before);
    }
}

TEST_F(EmailTest, ServerSettingTakesABracketedIpv6Literal) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}, .host = "::1"});
    use_server(smtp);
    // An IPv6 address holds colons itself; the brackets mark where it ends and the port begins.
    EXPECT_EQ(tarvik::settings().smtp_server, "[::1]:" + std::to_string(smtp.port()));
    write_file("email.txt", email_file(", {'Comando': '1', 'Destino': 'ana@tarvik.test', "
                                       "'Assunto': 's', 'Corpo': 'c'}"));
    relay::Envia_Email("1");
    EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(EmailTest, BadEntriesFailAtTheirTurnAndEarlierEmailsStaySent) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}});
    use_server(smtp);
    const std::string good =
        ", {'Comando': '1', 'Destino': 'ana@tarvik.test', 'Assunto': 's', 'Corpo': 'c'}";
    // The number is how many e-mails go out before the failure. Entries are handled in turn, so
    // the good one ahead of a bad one is sent. The doubled backslashes reach the file as escapes,
    // which turn into real line breaks in the parsed value; such a break in Assunto or Destino
    // must stop that mail.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {email_file(good + ", {'Comando': '1', 'Destino': 'x@tarvik.test', 'Assunto': 's'}"), 1},
        {email_file(good + ", {'Destino': 'x@tarvik.test'}"), 1},
        {email_file(", {'Comando': '1', 'Destino': 'x@t.test', 'Assunto': 'a\\r\\nBcc: "
                    "y@t.test', 'Corpo': 'c'}"),
         0},
        {email_file(", {'Comando': '1', 'Destino': 'x@t.test\\nBcc: y@t.test', 'Assunto': "
                    "'a', 'Corpo': 'c'}"),
         0},
        {"[{'Senha': 'x'}" + good + "]", 0},
        {"{'Usuario': 'a'}", 0},
    };
    // One rig serves the whole loop and keeps its messages, so the expected count adds up from
    // case to case.
    std::size_t total = 0;
    for (const auto& [file, sent] : cases) {
        SCOPED_TRACE(file);
        write_file("email.txt", file);
        relay::start = now() - 61.0;
        EXPECT_THROW(relay::Envia_Email("1"), relay::EmailError);
        total += sent;
        EXPECT_EQ(smtp.messages().size(), total);
        // relay::start was set 61 s back, so it lies within the last 30 s exactly when an e-mail
        // went out, even though the call then threw.
        EXPECT_EQ(relay::start > now() - 30.0, sent > 0);
    }
    // A Bcc slipped in through a line break would show here as a second recipient.
    for (const auto& m : smtp.messages()) EXPECT_EQ(m.rcpt_tos.size(), 1u);
}

TEST_F(EmailTest, ControlValueCallsTheNotifierWhichRestsAfterAFailure) {
    SmtpRig smtp({.users = {{kAccount, kPassword}}});
    use_server(smtp);
    write_file("email.txt", email_file(", {'Comando': 'x', 'Destino': 'ana@tarvik.test', "
                                       "'Assunto': 's', 'Corpo': 'c'}"));
    // What follows "#E" is the command, here 'x'. Unlike a direct call, the handler catches the
    // notifier's failure and prints it.
    relay::MySQL_Handler("#Ex");
    EXPECT_EQ(smtp.messages().size(), 1u);
    EXPECT_EQ(column("String_C"), "");

    // A failing server: one line, then no call for 60 s (a fresh thread: fresh relay state).
    write_file("email.txt", email_file(", {'Comando': 'x', 'Destino': 'ana@tarvik.test', "
                                       "'Assunto': 's', 'Corpo': 'c'}",
                                       "errada"));
    std::thread([&] {
        // 61 s is past the gate, so the first call does reach the server and fail there.
        relay::start = now() - 61.0;
        console_.clear();
        relay::MySQL_Handler("#Ex");
        // Counted after the failing call: the two calls that follow must not connect, though no
        // e-mail was sent and the gate is open.
        const int connections = smtp.connections();
        relay::MySQL_Handler("#Ex");
        relay::MySQL_Handler("#Ex");
        EXPECT_EQ(smtp.connections(), connections);
    }).join();
    // Three calls, one line: the calls made during the rest print nothing.
    EXPECT_EQ(console_.lines().size(), 1u);
    EXPECT_EQ(console_.starting("Erro ao enviar e-mail: ").size(), 1u);
    EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(EmailTest, BrokenFileIsToldByPlaceNeverByItsContent) {
    // Each file breaks inside or right after the password: the console line names the file, line
    // and column, and holds no piece of the password.
    const std::string password = "Qx7-senha";
    const auto account = [&](const std::string& senha) {
        return "[{'Usuario': 'a@b.c',\n  'Senha': " + senha + "}]";
    };
    // In order: text after the closing quote, a bare word, an escape that is not hexadecimal, a
    // second string right after the word, a byte that is not UTF-8, and a string left open.
    for (const std::string& file :
         {account("'" + password + "'" + password + "'"), account(password),
          account("'" + password + "\\xZZ'"), account(password + "'x'"),
          account("'" + password + "\xff'"), account("'" + password)}) {
        SCOPED_TRACE(file);
        write_file("email.txt", file);
        // A failure silences the notifier for 60 s in its thread, so each file gets a new one and
        // prints its own line.
        std::thread([&] {
            relay::start = now() - 61.0;
            console_.clear();
            relay::MySQL_Handler("#Ex");
        }).join();
        ASSERT_EQ(console_.lines().size(), 1u);
        const std::string line = console_.lines().front();
        EXPECT_TRUE(line.starts_with("Erro ao enviar e-mail: email.txt: line 2, column ")) << line;
        // Looks for every run of three characters, "Qx7", "x7-" and so on to "nha", so a fragment
        // of the password is found as well as the whole.
        for (std::size_t i = 0; i + 3 <= password.size(); ++i) {
            EXPECT_EQ(line.find(password.substr(i, 3)), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace relay_test
