#include "store/MySQL_Func.h"

#include <array>
#include <mutex>
#include <utility>

#include "common/console.h"
#include "common/settings.h"
#include "store/Conexao.h"

namespace MySQL_Func {
namespace {

using detail::Comando;
using detail::Conexao;
using detail::Falha;

std::mutex g_clock_mutex;
std::function<std::tm()> g_clock;  // empty: the real local clock

std::tm local_now() {
    {
        std::lock_guard lock(g_clock_mutex);
        if (g_clock) return g_clock();
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// "%Y-%m-%d %H:%M": 16 characters, no seconds, no time zone.
std::string login_time_text(const std::tm& t) {
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &t);
    return std::string(text.data(), n);
}

thread_local std::string g_last_failure;

void report(const Falha& falha) {
    g_last_failure = falha.texto;
    tarvik::console::line({"Erro ao acessar tabela MySQL", falha.texto});
}

std::string_view shown(const std::optional<std::string>& value) {
    return value ? std::string_view(*value) : std::string_view("None");
}

// One write: connect, run the statement with its values, commit, close.
bool escreve(std::string_view sql, const std::vector<detail::Parametro>& parametros) {
    try {
        Conexao conexao(tarvik::settings());
        Comando comando(conexao, sql);
        comando.executa(parametros);
        conexao.commit();
        comando.fecha();
        return true;
    } catch (const Falha& falha) {
        report(falha);
        return false;
    }
}

}  // namespace

Leitura Le_MySQL(std::int64_t id) {
    static constexpr std::array<std::string_view, 4> kLabels = {
        "String_A = ", "String_B = ", "String_C = ", "String_D = "};
    try {
        Conexao conexao(tarvik::settings());
        Comando comando(conexao,
                        "SELECT String_A, String_B, String_C, String_D FROM comando "
                        "WHERE id_usuario = ?");
        comando.executa({id});
        auto rows = comando.todas_as_linhas();
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < kLabels.size(); ++c) {
                tarvik::console::line({kLabels[c], shown(row[c])});
            }
        }
        comando.fecha();
        if (rows.empty()) return {Estado::sem_linha, {}};
        auto& last = rows.back();
        return {Estado::ok, Linha{std::move(last[0]), std::move(last[1]), std::move(last[2])}};
    } catch (const Falha& falha) {
        report(falha);
        return {Estado::falha, {}};
    }
}

bool Envia_MySQL(std::int64_t id, const std::string& text) {
    if (text.empty()) return true;  // nothing runs, not even a connection
    return escreve("UPDATE comando SET String_A = ? WHERE id_usuario = ?", {text, id});
}

bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text) {
    return escreve("UPDATE comando SET String_C = ? WHERE id_usuario = ?", {text, id});
}

bool MySQL_Atualiza_String_D(std::int64_t id, const datafiles::LiteralValue& value) {
    const std::string text = datafiles::text_form(value);
    return escreve("UPDATE comando SET String_D = ? WHERE id_usuario = ?", {text, id});
}

void MySQL_Login(const std::string& email) {
    static constexpr std::string_view kNome = "IoT";
    try {
        Conexao conexao(tarvik::settings());
        Comando comando(conexao,
                        "INSERT INTO usuarios (sobrenome, data_ultimo_login, nome) "
                        "VALUES (?, ?, ?)");
        // The time of the sign-in is taken once the connection is open.
        const std::string when = login_time_text(local_now());
        const std::string nome(kNome);
        comando.executa({email, when, nome});
        conexao.commit();
        comando.fecha();
    } catch (const Falha& falha) {
        report(falha);
    }
}

std::string last_failure() {
    return g_last_failure;
}

void set_local_clock(std::function<std::tm()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

}  // namespace MySQL_Func
