#include "account/Sheets_Func.h"
#include "common/settings.h"
#include "tests/support/accounts/account_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Sheets_Func::Confirma_Login;
using Sheets_Func::SheetsError;
using tarvik::test::AccountService;
using Kind = AccountService::Kind;
using Failure = AccountService::Failure;

// Row numbers are the user ids; row 2 is empty on purpose.
const AccountService::Rows kSheet = {
    {"ana@example.com", "Ana", "", "s3cret"},                // 1
    {},                                                      // 2
    {"Bruno", "", "", "Pw-b", "", "bruno@example.com"},      // 3: e-mail in column 6
    {"note", "", "", "carla@example.com"},                   // 4: e-mail only in column 4
    {"dan@example.com"},                                     // 5: no password cell
    {"old@example.com", "", "", "x", "eve@example.com.br"},  // 6: a longer text
    {"Eve@example.com", "", "", "Upper"},                    // 7
    {"eve@example.com", "", "", "lower"},                    // 8
    {"ana@example.com", "", "", "second"},                   // 9: a later duplicate
    {"fay@example.com", "", "", "", "z"},                    // 10: empty password cell
    {"E-mail", "Nome", "", "Senha"},                         // 11: a header row
    {"Contato", "", "", "@"},                                // 12: a bare "@" as password
};

class AccountCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = std::make_unique<AccountService>(); }
    static void TearDownTestSuite() { service_.reset(); }

    void SetUp() override {
        service().clear_failures();
        service().set_sheet("Contas", kSheet);
        settings_ = tarvik::Settings{};
        service().apply(settings_);
        tarvik::set_settings(settings_);
    }

    static AccountService& service() { return *service_; }
    void change(void (*edit)(tarvik::Settings&)) {
        edit(settings_);
        tarvik::set_settings(settings_);
    }

    // The failure's text, which must never carry the key, the assertion or the token.
    static std::string failure_of(const std::string& email, const std::string& password) {
        return error_of(email, password).what();
    }

    static SheetsError error_of(const std::string& email, const std::string& password) {
        try {
            Confirma_Login(email, password);
        } catch (const SheetsError& e) {
            const std::string text = e.what();
            for (const char* secret : {"PRIVATE KEY", "eyJ", "ya29.", "Bearer"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            }
            return e;
        }
        ADD_FAILURE() << "no SheetsError for " << email;
        return SheetsError("");
    }

    static inline std::unique_ptr<AccountService> service_;
    tarvik::Settings settings_;
};

TEST_F(AccountCheck, ConfirmsOnlyTheExactPasswordOfTheFirstCellThatHoldsTheEmail) {
    struct Case {
        const char* email;
        const char* password;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"ana@example.com", "s3cret", 1},                // top row, no header row
        {"bruno@example.com", "Pw-b", 3},                // e-mail in column 6
        {"Eve@example.com", "Upper", 7},                 // the search is case-sensitive
        {"eve@example.com", "lower", 8},                 // a longer cell above does not match
        {"ana@example.com", "S3CRET", {}},               // case of the password
        {"ana@example.com", "s3cret ", {}},              // trailing blank
        {"ana@example.com", "second", {}},               // only the first hit's row counts
        {" ana@example.com", "s3cret", {}},              // nothing trimmed
        {"carla@example.com", "carla@example.com", {}},  // found in column 4
        {"dan@example.com", "", {}},                     // no password cell, empty typed password
        {"fay@example.com", "", {}},        // empty password cell, empty typed password
        {"zoe@example.com", "s3cret", {}},  // unknown e-mail
        {"", "", {}},
        {"", "s3cret", {}},       // empty e-mail: row 1 has an empty cell and this password
        {"E-mail", "Senha", {}},  // the header texts
        {"Contato", "@", {}},     // a text with no "@" names no account
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Confirma_Login(c.email, c.password), c.id) << c.email << " / " << c.password;
    }
}

TEST_F(AccountCheck, AnEmailThatCannotBeAnAccountIsRefusedWithoutARequest) {
    service().reset_counts();
    for (const char* email : {"", "   ", "\t", "E-mail", "ana.example.com"}) {
        EXPECT_EQ(Confirma_Login(email, "s3cret"), std::nullopt) << '"' << email << '"';
    }
    EXPECT_EQ(service().counts().total, 0);
}

TEST_F(AccountCheck, EveryCheckAuthorisesAfreshWithFourRequests) {
    service().reset_counts();
    EXPECT_EQ(Confirma_Login("ana@example.com", "s3cret"), 1);
    EXPECT_EQ(Confirma_Login("ana@example.com", "wrong"), std::nullopt);
    const AccountService::Counts counts = service().counts();
    EXPECT_EQ(counts.token, 2);
    EXPECT_EQ(counts.spreadsheet, 2);
    EXPECT_EQ(counts.values, 2);
    EXPECT_EQ(counts.cell, 2);
    EXPECT_EQ(counts.total, 8);
}

TEST_F(AccountCheck, UsesTheFirstWorksheetWhateverItsTitle) {
    service().set_sheets({{"It's a sheet, isn't it", {{"", "ana@example.com", "", "pw 1"}}},
                          {"Other", {{"zed@example.com", "", "", "pw"}}}});
    EXPECT_EQ(Confirma_Login("ana@example.com", "pw 1"), 1);
    EXPECT_EQ(Confirma_Login("zed@example.com", "pw"), std::nullopt);
}

TEST_F(AccountCheck, FailedPasswordCellReadIsNotConfirmed) {
    for (Failure failure : {Failure::http403, Failure::http404, Failure::http500, Failure::drop}) {
        service().fail(Kind::cell, failure);
        EXPECT_EQ(Confirma_Login("ana@example.com", "s3cret"), std::nullopt)
            << static_cast<int>(failure);
    }
    service().clear_failures();
    EXPECT_EQ(Confirma_Login("ana@example.com", "s3cret"), 1);
}

TEST_F(AccountCheck, OtherServiceFailuresReachTheCallerWithTheirText) {
    using Retry = SheetsError::Retry;
    struct Case {
        Kind kind;
        Failure failure;
        const char* text;
        Retry retry;  // whether a later try may succeed
    };
    const Case cases[] = {
        {Kind::token, Failure::http500, "failed: HTTP 500: server_error: Internal error",
         Retry::later},
        {Kind::token, Failure::drop, "Could not reach https://127.0.0.1:", Retry::later},
        {Kind::token, Failure::http403, "HTTP 403", Retry::never},
        {Kind::spreadsheet, Failure::http403, "HTTP 403: The caller does not have permission",
         Retry::never},
        {Kind::spreadsheet, Failure::http404, "HTTP 404", Retry::never},
        {Kind::values, Failure::http500, "HTTP 500: Internal error encountered.", Retry::later},
        {Kind::values, Failure::drop, "Could not reach", Retry::later},
    };
    for (const Case& c : cases) {
        service().clear_failures();
        service().fail(c.kind, c.failure);
        const SheetsError error = error_of("ana@example.com", "s3cret");
        EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << c.text;
        EXPECT_EQ(error.retry(), c.retry) << c.text;
    }
}

TEST_F(AccountCheck, UnknownSpreadsheetFails) {
    change([](tarvik::Settings& s) { s.sheet_key = "no such sheet"; });
    EXPECT_NE(
        failure_of("ana@example.com", "s3cret").find("HTTP 404: Requested entity was not found."),
        std::string::npos);
}

TEST_F(AccountCheck, KeyMadeWithAnotherPrivateKeyIsRefused) {
    settings_.service_account_key = service().other_key_file().string();
    tarvik::set_settings(settings_);
    service().reset_counts();
    const std::string text = failure_of("ana@example.com", "s3cret");
    EXPECT_NE(text.find("HTTP 400: invalid_grant: Invalid JWT Signature."), std::string::npos)
        << text;
    EXPECT_EQ(service().counts().spreadsheet, 0);
}

TEST_F(AccountCheck, UnreachableServiceFails) {
    service().stop();
    const SheetsError error = error_of("ana@example.com", "s3cret");
    EXPECT_NE(std::string(error.what()).find("Could not reach https://127.0.0.1:"),
              std::string::npos);
    EXPECT_EQ(error.cause(), SheetsError::Cause::unreachable);
    EXPECT_EQ(error.retry(), SheetsError::Retry::later);
    service_ = std::make_unique<AccountService>();  // for later tests in this process
}

TEST_F(AccountCheck, PeerIsAlwaysVerifiedAndNeverReachedInTheClear) {
    // Without the test CA the platform's store does not trust the service.
    change([](tarvik::Settings& s) { s.tls_ca_file.clear(); });
    EXPECT_NE(failure_of("ana@example.com", "s3cret").find("Could not reach"), std::string::npos);
    // The bearer token is never sent over plain HTTP.
    service().apply(settings_);
    settings_.sheets_api_url = "http://127.0.0.1:" + std::to_string(service().port()) + "/v4";
    tarvik::set_settings(settings_);
    service().reset_counts();
    const SheetsError error = error_of("ana@example.com", "s3cret");
    EXPECT_NE(std::string(error.what()).find("Could not reach http://"), std::string::npos);
    EXPECT_EQ(error.retry(), SheetsError::Retry::never);  // only a setting can mend it
    EXPECT_EQ(service().counts().total, 1);               // the token request only
}

TEST_F(AccountCheck, KeyFileProblemsNameTheFile) {
    const std::string dir = testing::TempDir();
    const std::string fake_key = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n";
    struct Case {
        const char* name;
        std::string content;  // empty: the file does not exist
        const char* text;
    };
    const Case cases[] = {
        {"missing.json", "", "Cannot read the service-account key file"},
        {"broken.json", "{\"private_key\": \"" + fake_key + "\n",
         "is not valid JSON: line 1, column 45: syntax error while parsing value - invalid "
         "string: control character U+000A (LF) must be escaped"},
        {"unquoted.json", "{\n  \"private_key\": MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n}",
         "is not valid JSON: line 2, column 18: syntax error while parsing value - invalid "
         "literal"},
        {"short.json", "{\"private_key\" \"MIIEvQ\"}",
         "is not valid JSON: line 1, column 23: syntax error while parsing object separator - "
         "unexpected string literal; expected ':'"},
        {"unclosed.json", "{\"type\": \"service_account\",\n\"private_key\": \"MIIEvQIBADAN",
         "is not valid JSON: line 2, column 29: syntax error while parsing value - invalid "
         "string: missing closing quote"},
        {"list.json", "[]", "does not hold a JSON object"},
        {"no_email.json", R"({"private_key": "k", "token_uri": "https://127.0.0.1:1/token"})",
         "has no text field \"client_email\""},
        {"not_rsa.json",
         R"({"private_key": "junk", "client_email": "a@b", "token_uri": "https://127.0.0.1:1/t"})",
         "is not a PEM-encoded RSA key"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/account_test_" + c.name;
        std::remove(path.c_str());
        if (!c.content.empty()) std::ofstream(path) << c.content;
        settings_.service_account_key = path;
        tarvik::set_settings(settings_);
        const SheetsError error = error_of("ana@example.com", "s3cret");
        const std::string text = error.what();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_EQ(error.retry(), SheetsError::Retry::never) << text;
        for (const char* secret : {"MIIEvQ", "MII", "BEGIN", "last read"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
        std::remove(path.c_str());
    }
}

}  // namespace

namespace {

// The check behind the setup's "Test account sheet": with settings of its own, the first
// worksheet's title after a token and one look at the sheet, or the failure with its cause.
TEST_F(AccountCheck, FirstWorksheetOfTheSettingsGiven) {
    tarvik::set_settings(tarvik::Settings{});  // the process's settings play no part
    service().set_sheets({{"Usuários", kSheet}, {"Outra", {}}});
    service().reset_counts();
    EXPECT_EQ(Sheets_Func::first_worksheet(settings_), "Usuários");
    const AccountService::Counts counts = service().counts();
    EXPECT_EQ(counts.token, 1);
    EXPECT_EQ(counts.spreadsheet, 1);
    EXPECT_EQ(counts.total, 2);

    service().fail(Kind::spreadsheet, Failure::http403);
    try {
        Sheets_Func::first_worksheet(settings_);
        ADD_FAILURE() << "no SheetsError";
    } catch (const SheetsError& e) {
        EXPECT_EQ(e.cause(), SheetsError::Cause::not_shared) << e.what();
        EXPECT_NE(e.client_email().find('@'), std::string::npos);
    }
}

TEST(SheetKey, FromTheKeyOrTheSheetsAddress) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"1AbC-d_9", "1AbC-d_9"},
        {"  1AbC-d_9\n", "1AbC-d_9"},
        {"https://docs.google.com/spreadsheets/d/1AbC-d_9/edit#gid=0", "1AbC-d_9"},
        {"https://docs.google.com/spreadsheets/d/1AbC-d_9", "1AbC-d_9"},
        {"docs.google.com/spreadsheets/d/1AbC?usp=sharing", "1AbC"},
        {"", std::nullopt},
        {"https://docs.google.com/document/d/1AbC/edit", std::nullopt},
        {"two words", std::nullopt},
        {"https://docs.google.com/spreadsheets/d//edit", std::nullopt},
    };
    for (const auto& [text, key] : cases) {
        EXPECT_EQ(Sheets_Func::sheet_key_from(text), key) << text;
    }
}

}  // namespace
