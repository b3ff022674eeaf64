// db_host as a list of hosts: parsing, and spread and fail-over against real MariaDB servers (the
// rig's, one of the test's own, a port where nothing listens, a listener that never answers).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/setting_table.h"
#include "common/settings.h"
#include "store/MySQL_Func.h"
#include "store/host_list.h"
#include "tests/support/mariadb/db_rig.h"

namespace {

namespace rig = tarvik::db_rig;
using MySQL_Func::Host;

TEST(HostList, ParsesEntriesAndNamesTheBadOne) {
    struct Good {
        const char* db_host;
        std::vector<Host> hosts;
    };
    const std::vector<Good> good = {
        {"db.example.com", {{"db.example.com", 4000}}},
        {"127.0.0.1:33402", {{"127.0.0.1", 33402}}},
        {"h1:1, h2 ,h3:3", {{"h1", 1}, {"h2", 4000}, {"h3", 3}}},
        {"[::1]:3307,::1,[2001:db8::7]", {{"::1", 3307}, {"::1", 4000}, {"2001:db8::7", 4000}}},
        {"[fe80::1%eth0]:5", {{"fe80::1%eth0", 5}}},
        {"localhost,db_2.internal:3306", {{"localhost", 4000}, {"db_2.internal", 3306}}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.db_host);
        EXPECT_EQ(MySQL_Func::parse_hosts(c.db_host, 4000), c.hosts);
    }

    struct Bad {
        const char* db_host;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {"", "no host"},
        {"h1,,h2", "entry 2 is empty"},
        {"h1,", "entry 2 is empty"},
        {"h1:0", "entry 1 'h1:0': the port is not a number from 1 to 65535"},
        {"h1,h2:70000", "entry 2 'h2:70000': the port"},
        {"h1:33o6", "entry 1 'h1:33o6': the port"},
        {"h1:", "entry 1 'h1:': the port"},
        {":3306", "entry 1 ':3306': no host before the port"},
        {"[::1", "entry 1 '[::1': no closing ']'"},
        {"[::1]3306", "entry 1 '[::1]3306': expected ':' and a port after ']'"},
        {"[db.example.com]:3306", "not an IPv6 address"},
        {"2001:db8::7:3306x", "write an IPv6 address with a port as [address]:port"},
        {"db host", "entry 1 'db host': not a host name or address"},
        {"a:1,b:2,a:1", "entry 3 'a:1': the same host as entry 1"},
        // The Unix socket, whatever the port.
        {"localhost:3306,localhost:3307",
         "entry 2 'localhost:3307': the same host as entry 1 (localhost is the local Unix socket, "
         "whatever the port)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.db_host);
        try {
            MySQL_Func::parse_hosts(c.db_host, 3306);
            ADD_FAILURE() << "expected HostListError";
        } catch (const MySQL_Func::HostListError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    // At start-up the same reason is a settings error.
    tarvik::Settings s;
    s.db_host = "a:1,b:x";
    try {
        MySQL_Func::check_settings(s);
        ADD_FAILURE() << "expected SettingsError";
    } catch (const tarvik::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("db_host: entry 2 'b:x': the port"), std::string::npos)
            << e.what();
    }
    s.db_host = "a:1, b";
    EXPECT_NO_THROW(MySQL_Func::check_settings(s));
}

// localhost is the Unix socket: a port it is given, written or from db_port, is not used.
TEST(HostList, APortGivenToLocalhostIsWarnedAbout) {
    struct Case {
        const char* db_host;
        std::uint16_t db_port;
        const char* port;  // named by the warning; null: none
    };
    const Case cases[] = {
        {"localhost", 3306, nullptr},
        {"127.0.0.1:3307", 3306, nullptr},
        {"localhost", 3307, "3307"},
        {"localhost:3306", 3306, "3306"},
        {"db.example.com:3306, localhost:3400", 3306, "3400"},
        {"localhost:3307,,", 3306, nullptr},  // malformed: the settings error says enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db_host);
        tarvik::Settings s;
        s.db_host = c.db_host;
        s.db_port = c.db_port;
        const std::optional<std::string> warning = MySQL_Func::localhost_port_warning(s);
        if (c.port == nullptr) {
            EXPECT_EQ(warning, std::nullopt);
            continue;
        }
        const std::string port = c.port;
        EXPECT_EQ(warning, "db_host: localhost is the local Unix socket, so the port " + port +
                               " is not used; write 127.0.0.1:" + port +
                               " to reach that port over TCP");
    }
}

// A TCP listener that takes connections into its backlog and never answers: a server that hangs.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string address(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Spread and fail-over in both connection modes. Server A is the rig's; B, where a test needs it,
// is one of the test's own with the same bridge user and password, so one list holds both.
class FailOverTest : public testing::TestWithParam<const char*> {
  protected:
    std::vector<std::string> lines;
    std::unique_ptr<rig::Server> b;

    void SetUp() override {
        MySQL_Func::close();
        rig::reset();
        tarvik::console::set_sink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        tarvik::console::set_sink({});
        MySQL_Func::close();
    }

    static std::uint16_t port_a() { return rig::settings().db_port; }

    void start_b() {
        const auto dir = std::filesystem::path(testing::TempDir()) /
                         ("tarvik-failover-" + std::to_string(::getpid()));
        b = std::make_unique<rig::Server>(dir, false);
        b->sql("ALTER USER 'tarvik_bridge'@'127.0.0.1' IDENTIFIED BY '" +
               rig::settings().db_password + "'");
    }
    std::uint16_t port_b() const { return b->settings().db_port; }

    // Points the store at `db_host` (the rig's database and user).
    void use(const std::string& db_host) {
        auto s = rig::settings();
        s.db_host = db_host;
        s.db_connection = *tarvik::choice_value<tarvik::DbConnection>("db_connection", GetParam());
        tarvik::set_settings(s);
    }

    // String_C of the user's row on A and on B.
    std::string c_on_a(std::int64_t id) {
        return rig::query("SELECT String_C FROM comando WHERE id_usuario = ?", {std::to_string(id)})
            .at(0)
            .at(0)
            .value_or("NULL");
    }
    std::string c_on_b(std::int64_t id) {
        return rig::query_in(b->dir(), "SELECT String_C FROM comando WHERE id_usuario = ?",
                             {std::to_string(id)})
            .at(0)
            .at(0)
            .value_or("NULL");
    }
    void insert_on_both(std::int64_t id) {
        rig::insert_comando(id, "a", "b", "-", "d");
        rig::exec_in(b->dir(), "INSERT INTO comando (id_usuario, String_C) VALUES (?, '-')",
                     {std::to_string(id)});
    }
};

TEST_P(FailOverTest, EachUserStartsOnTheHostOfItsIdAndStaysThere) {
    start_b();
    for (std::int64_t id : {4, 5}) insert_on_both(id);
    const std::string a = address(port_a()), bb = address(port_b());
    use(a + "," + bb);

    MySQL_Func::MySQL_Login("x@example.com");  // no user id yet: the first host
    EXPECT_EQ(MySQL_Func::host_in_use(), a);
    for (int i = 0; i < 3; ++i) {  // user 5: 5 mod 2 = host 2, B, from the first operation on
        EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(5, "#" + std::to_string(i)));
        EXPECT_EQ(MySQL_Func::host_in_use(), bb);
    }
    EXPECT_EQ(c_on_b(5), "#2");
    EXPECT_EQ(c_on_a(5), "-");

    MySQL_Func::close();  // another run of the relay, for user 4: host 1, A
    EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(4, "#4"));
    EXPECT_EQ(c_on_a(4), "#4");
    EXPECT_EQ(c_on_b(4), "-");
    EXPECT_TRUE(lines.empty()) << lines.at(0);
}

TEST_P(FailOverTest, FailuresMoveOnToTheHostsAfterTheFailedOne) {
    start_b();
    insert_on_both(1);
    const std::string a = address(port_a()), bb = address(port_b());
    const std::string dead = address(rig::unused_port());
    use(a + "," + dead + "," + bb);

    // User 1 starts on the dead host: the connect fails and the store moves on to B at once, with
    // no console line.
    EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(1, "#1"));
    EXPECT_EQ(c_on_b(1), "#1");
    EXPECT_EQ(MySQL_Func::host_in_use(), bb);
    EXPECT_TRUE(lines.empty()) << lines.at(0);

    // An operation that fails on B: one failure line that names B; the next connection tries the
    // host after B, which wraps around to A, and stays there.
    b->sql(
        "CREATE TRIGGER refuse BEFORE UPDATE ON comando FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused on B'");
    EXPECT_FALSE(MySQL_Func::MySQL_Atualiza_String_C(1, "#2"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Erro ao acessar tabela MySQL refused on B (host " + bb + ")");
    EXPECT_EQ(MySQL_Func::last_failure(), "refused on B (host " + bb + ")");
    EXPECT_EQ(MySQL_Func::host_in_use(), a);
    for (int i = 3; i <= 4; ++i) {
        EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(1, "#" + std::to_string(i)));
    }
    EXPECT_EQ(c_on_a(1), "#4");
    EXPECT_EQ(c_on_b(1), "#1");
    EXPECT_EQ(lines.size(), 1u);
}

TEST_P(FailOverTest, EveryHostDownGivesTheFailureLineAndTheStoreResumesWhenOneReturns) {
    rig::insert_comando(2, "a", "b", "-", "d");
    const std::string a = address(port_a());
    const std::string dead = address(rig::unused_port());
    use(a + "," + dead);
    EXPECT_EQ(MySQL_Func::Le_MySQL(2).status, MySQL_Func::Status::ok);  // 2 mod 2: A
    lines.clear();

    rig::halt();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(MySQL_Func::Le_MySQL(2).status, MySQL_Func::Status::failed);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Erro ao acessar tabela MySQL ", 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" (host " + dead + ")") ||
                    lines[0].ends_with(" (host " + a + ")"))
            << lines[0];
        lines.clear();
    }
    rig::resume();
    EXPECT_EQ(MySQL_Func::Le_MySQL(2).status, MySQL_Func::Status::ok);
    EXPECT_EQ(MySQL_Func::host_in_use(), a);
    EXPECT_EQ(lines.size(), 4u);  // the row's four lines, no failure
}

TEST_P(FailOverTest, HostThatNeverAnswersIsLeftAfterItsConnectTimeOut) {
    rig::insert_comando(2, "a", "b", "-", "d");
    const SilentListener silent;
    use(address(silent.port()) + "," + address(port_a()));  // user 2 starts on the silent one
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MySQL_Func::MySQL_Atualiza_String_C(2, "#x"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c_on_a(2), "#x");
    EXPECT_TRUE(lines.empty()) << lines.at(0);
    // 2 s for the silent host (a single host would wait 10 s), then the rig's server.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(8));
}

INSTANTIATE_TEST_SUITE_P(ConnectionModes, FailOverTest, testing::Values("kept", "per_operation"));

}  // namespace
