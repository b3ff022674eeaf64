// The e-mail login of the setup dialog without the window: email.txt edited in place in its own
// notation, and the login test against the SMTP rig (STARTTLS, AUTH).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "datafiles/literal.h"
#include "startup/email_login.h"
#include "tests/support/smtp/smtp_rig.h"

namespace tarvik::test {
namespace {

// Runs two setup functions over tables of cases, each traced by its label. The edit tests pass
// text to edit_email_account and get back either the whole edited text or a problem message, so no
// file is touched. The login test passes form values and a CA file to test_email_server, which
// talks to local SMTP rigs and returns an ok flag and a message. This sample feeds the edit cases
// with look-alikes: both key names also occur in a comment and in string values, where a plain
// text search would hit them.
const char* const kSample = R"(# The account first.
[
    # Entry 0: {'Usuario': 'x', 'Senha': 'y'} in a comment stays as it is.
    {'Usuario': 'alertas@example.com', 'Senha': 'REPLACE-WITH-THE-APP-PASSWORD'},  # ours
    {
        'Comando': '1',
        'Destino': 'operador@example.com',
        'Assunto': "Senha: 'Usuario'",
        'Corpo': '''A placa informou {'Senha': '}'}.

Verifique.''',
    },
]
)";

TEST(EmailLogin, EditsOnlyTheAccountsTwoValuesWhereTheyStand) {
    struct Case {
        const char* what;
        std::string before;
        std::string login, password;
        std::string after;
    };
    const std::string sample = kSample;
    // Builds the expected text from the sample. 21 and 31 are the lengths of the two old literals
    // with their quotes, so the arguments must be complete quoted literals, already escaped.
    const auto replaced = [&](const std::string& login, const std::string& password) {
        std::string out = sample;
        out.replace(out.find("'alertas@example.com'"), 21, login);
        out.replace(out.find("'REPLACE-WITH-THE-APP-PASSWORD'"), 31, password);
        return out;
    };
    // Expected texts are exact, spacing included. Adjacent literals such as r'\x' 'y' are one
    // value and become a single 'p'. Missing keys go in right after the opening brace, Usuario
    // first, each followed by a comma, so {} ends with a trailing one. A key written twice is
    // changed in both places.
    const Case cases[] = {
        {"the sample's layout", sample, "bridge@tarvik.test", "s3cret",
         replaced("'bridge@tarvik.test'", "'s3cret'")},
        {"quotes, backslashes, a line break and accents", sample, "ana@exemplo.com.br",
         "a'b\\c\n\"é", replaced("'ana@exemplo.com.br'", "'a\\'b\\\\c\\n\"é'")},
        {"values in other notations", "[{'Senha' :r'\\x' 'y' , \"Usuario\": '''a''',}]", "l", "p",
         "[{'Senha' :'p' , \"Usuario\": 'l',}]"},
        {"keys missing", "[ {'Outro': 1}, {'Comando': '2'}]", "l", "p",
         "[ {'Usuario': 'l', 'Senha': 'p', 'Outro': 1}, {'Comando': '2'}]"},
        {"an empty account", "[{}]", "l", "", "[{'Usuario': 'l', 'Senha': '', }]"},
        {"a key written twice", "[{'Senha': 'a', 'Usuario': 'u', 'Senha': 'b'}]", "l", "p",
         "[{'Senha': 'p', 'Usuario': 'l', 'Senha': 'p'}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const setup::EmailEdit edit = setup::edit_email_account(c.before, c.login, c.password);
        ASSERT_TRUE(edit.text) << edit.problem;
        EXPECT_EQ(*edit.text, c.after);
        // Parsing the result again shows that the escaped literals read back as the very login and
        // password given, which the text comparison alone does not.
        const datafiles::LiteralValue account = datafiles::parse_literal(*edit.text).at(0);
        EXPECT_TRUE(account.at("Usuario").equals_text(c.login));
        EXPECT_TRUE(account.at("Senha").equals_text(c.password));
    }
}

TEST(EmailLogin, RefusesWhatItCannotEditWithoutQuotingTheFile) {
    struct Case {
        const char* what;
        std::string text;
        const char* problem;
    };
    // The stray x after the closing quote makes the first text unparsable; the others parse but
    // have no map as their first entry.
    const Case cases[] = {
        {"not the notation", "[{'Usuario': 'a', 'Senha': 'pw-with-a-quote'x}]",
         "email.txt: line 1, column"},
        {"not a list", "{'Usuario': 'a'}", "its first entry is not the account"},
        {"an empty list", "[]", "its first entry is not the account"},
        {"a first entry that is no map", "['a', {'Comando': '1'}]",
         "its first entry is not the account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const setup::EmailEdit edit = setup::edit_email_account(c.text, "l", "p");
        EXPECT_FALSE(edit.text);
        EXPECT_NE(edit.problem.find(c.problem), std::string::npos) << edit.problem;
        EXPECT_NE(edit.problem.find("not changed"), std::string::npos) << edit.problem;
        // Bites in the first case, whose password holds this fragment: a parse error must give the
        // position without echoing the text there.
        EXPECT_EQ(edit.problem.find("pw-with"), std::string::npos) << edit.problem;
    }
}

TEST(EmailLogin, LogsInOverStartTlsAndSendsNothing) {
    // One rig per server behaviour: full login, STARTTLS without AUTH, and no STARTTLS.
    SmtpRig smtp({.users = {{"bridge@tarvik.test", "smtp-password"}}});
    SmtpRig no_auth({.users = {}, .auth = false});
    SmtpRig plain({.users = {}, .starttls = false});
    setup::Initial initial;
    struct Case {
        const char* what;
        std::string server, ca, login, password;
        bool ok;
        const char* text;
    };
    // The wrong-CA case pairs one rig's address with another rig's CA file, so it depends on the
    // rigs not sharing a CA.
    const Case cases[] = {
        {"the right login", smtp.server(), smtp.ca_file(), "bridge@tarvik.test", "smtp-password",
         true, "E-mail server accepts the login /"},
        {"a wrong password", smtp.server(), smtp.ca_file(), "bridge@tarvik.test", "wrong", false,
         "E-mail server refused the login /"},
        {"nothing listening", "127.0.0.1:1", smtp.ca_file(), "a@b", "p", false,
         "E-mail server not reachable /"},
        {"a CA that did not sign it", smtp.server(), no_auth.ca_file(), "bridge@tarvik.test",
         "smtp-password", false, "E-mail server's TLS failed /"},
        {"no STARTTLS", plain.server(), plain.ca_file(), "a@b", "p", false,
         "E-mail server's TLS failed /"},
        {"no AUTH after STARTTLS", no_auth.server(), no_auth.ca_file(), "a@b", "p", false,
         "E-mail server offers no login /"},
        {"no server", "", smtp.ca_file(), "a@b", "p", false, "Fill in the fields first /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initial.base.tls_ca_file = c.ca;
        const setup::Outcome outcome =
            setup::test_email_server(initial, {{"smtp_server", c.server}}, c.login, c.password);
        EXPECT_EQ(outcome.ok, c.ok);
        // The expected texts stop at the slash, so what follows it in the message is left open.
        EXPECT_TRUE(outcome.message.text.starts_with(c.text)) << outcome.message.text;
    }
    // Checked after the loop, so it covers the accepted login as well as the refused ones.
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_TRUE(no_auth.messages().empty());
}

}  // namespace
}  // namespace tarvik::test
