// The login methods a database server may ask for, against a program posing as the server on
// the loopback port: it greets as MariaDB does, asks the client to switch to another login
// method, and records what the client sends back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/settings.h"
#include "store/MySQL_Func.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "s3cret-Pa55";

// A MySQL packet: 3 bytes of length, the sequence number, the payload.
std::string packet(std::uint8_t sequence, const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                    static_cast<char>((n >> 16) & 0xFF), static_cast<char>(sequence)};
    return out + payload;
}

std::string little(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The server's greeting (protocol 10) naming mysql_native_password, with a 20-byte scramble.
std::string greeting() {
    const std::uint32_t capabilities = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 |
                                       0x80000;  // 4.1 protocol, plugin auth
    std::string p;
    p += '\x0a';
    p += std::string("5.5.5-10.11.6-MariaDB") + '\0';
    p += little(7, 4);
    p += "abcdefgh";
    p += '\0';
    p += little(capabilities & 0xFFFF, 2);
    p += '\x2d';  // utf8mb4
    p += little(0x0002, 2);
    p += little(capabilities >> 16, 2);
    p += static_cast<char>(21);
    p += std::string(10, '\0');
    p += std::string("ijklmnopqrst") + '\0';
    p += std::string("mysql_native_password") + '\0';
    return p;
}

// One connection, taken on the loopback: greeting, the client's answer, a switch to `method`,
// whatever the client sends then (for up to 5 s), and an access-denied error to end the login.
class PosingServer {
  public:
    explicit PosingServer(std::string method) : method_(std::move(method)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PosingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    // Every byte the client sent after the switch, once the exchange is over. Once.
    std::string after_switch() { return after_switch_.get(); }

  private:
    // What arrives within `wait_ms` or until the client closes.
    static std::string receive(int fd, int wait_ms) {
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            if (got.size() >= 4) {
                const std::size_t length = static_cast<unsigned char>(got[0]) |
                                           static_cast<unsigned char>(got[1]) << 8 |
                                           static_cast<unsigned char>(got[2]) << 16;
                if (got.size() >= 4 + length) break;  // one whole packet
            }
        }
        return got;
    }

    void serve() {
        std::string after;
        pollfd waiting{listener_, POLLIN, 0};
        const int fd = ::poll(&waiting, 1, 10000) == 1
                           ? ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)
                           : -1;
        const auto send = [fd](const std::string& bytes) {
            return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        };
        if (fd >= 0 && send(packet(0, greeting())) && !receive(fd, 5000).empty()) {
            std::string data = method_ == "dialog" ? std::string("\x04Password: ")
                                                   : std::string("0123456789abcdefghij") + '\0';
            send(packet(2, "\xfe" + method_ + '\0' + data));
            after = receive(fd, 5000);
            send(packet(4, "\xff" + little(1045, 2) + "#28000Access denied"));
        }
        if (fd >= 0) ::close(fd);
        done_.set_value(after);
    }

    std::string method_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::promise<std::string> done_;
    std::future<std::string> after_switch_ = done_.get_future();
    std::thread thread_;
};

tarvik::Settings posing_settings(std::uint16_t port) {
    tarvik::Settings s;
    s.db_host = "127.0.0.1";  // loopback: db_tls "auto" leaves the link plain
    s.db_port = port;
    s.db_name = "tarvik";
    s.db_user = "bridge";
    s.db_password = kPassword;
    s.db_connection = tarvik::DbConnection::per_operation;
    return s;
}

// A public key in PEM, made for the test.
fs::path public_key_file() {
    const fs::path dir = fs::temp_directory_path() / ("tarvik-key-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path key = dir / "server-public.pem";
    const std::string command =
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 "
        "2>/dev/null | openssl pkey -pubout -out '" +
        key.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return key;
}

// Over a plain link, a server that asks for a method sending the password as it is, or
// encrypting it to a key of the server's choosing, gets no password: the failure line names the
// settings to change. With the server's key configured the sha2 methods log in.
TEST(LoginMethods, APlainLinkNeverGivesThePasswordToAServerThatAsksForIt) {
    struct Case {
        const char* method;
        bool with_key;
        bool refused;
        const char* setting;  // named by the failure line when refused
    };
    const Case cases[] = {
        {"mysql_clear_password", false, true, "db_tls = \"required\""},
        {"mysql_clear_password", true, true, "db_tls = \"required\""},
        {"dialog", false, true, "db_tls = \"required\""},
        {"caching_sha2_password", false, true, "db_server_public_key"},
        {"sha256_password", false, true, "db_server_public_key"},
        {"caching_sha2_password", true, false, nullptr},
    };
    const fs::path key = public_key_file();
    std::vector<std::string> lines;
    tarvik::console::set_sink([&](const std::string& line) { lines.push_back(line); });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.with_key ? " with the key" : ""));
        PosingServer server(c.method);
        tarvik::Settings s = posing_settings(server.port());
        if (c.with_key) s.db_server_public_key = key.string();
        tarvik::set_settings(s);
        MySQL_Func::close();
        lines.clear();
        EXPECT_EQ(MySQL_Func::Le_MySQL(7).status, MySQL_Func::Status::failed);
        const std::string sent = server.after_switch();
        EXPECT_EQ(sent.find(kPassword), std::string::npos) << "the password went out as it is";
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        if (c.refused) {
            EXPECT_TRUE(sent.empty()) << "the client answered the switch";
            EXPECT_TRUE(line.starts_with("Erro ao acessar tabela MySQL ")) << line;
            EXPECT_NE(line.find("asked for a login method this link does not allow; refused "
                                "before the password was sent"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find(c.setting), std::string::npos) << line;
            EXPECT_EQ(MySQL_Func::last_failure_kind(), MySQL_Func::FailureKind::unsafe_login);
        } else {
            EXPECT_FALSE(sent.empty()) << "the client did not take the allowed method";
            EXPECT_NE(line.find("Access denied"), std::string::npos) << line;
        }
    }
    tarvik::console::set_sink({});
    MySQL_Func::close();
    fs::remove_all(key.parent_path());
}

// The setup dialog's database test connects as the store does, and tells the same.
TEST(LoginMethods, TheCheckOfTheSettingsRefusesTheSame) {
    PosingServer server("mysql_clear_password");
    const MySQL_Func::ServerCheck check = MySQL_Func::check_server(posing_settings(server.port()));
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.kind, MySQL_Func::FailureKind::unsafe_login) << check.failure;
    EXPECT_EQ(server.after_switch().find(kPassword), std::string::npos);
}

}  // namespace
