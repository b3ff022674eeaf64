// MySQL_Func: the command store, the program's only access to the MySQL database.
//
// Five operations; each opens its own connection (settings db_host, db_port, db_name, db_user,
// db_password; utf8mb4; connect time-out 10 s, read and write time-outs 30 s), runs one prepared
// statement with every value bound, commits where it writes, and closes before it returns.
//
// Threads: any thread; operations share nothing but the read-only settings.
// Failures: every failure of the database library writes the console line
// "Erro ao acessar tabela MySQL" + the library's error text; the operation then returns with no
// result and commits nothing more. Nothing throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "datafiles/literal.h"

namespace MySQL_Func {

// String_A, String_B, String_C of the command row; nullopt for SQL NULL.
struct Linha {
    std::optional<std::string> String_A;
    std::optional<std::string> String_B;
    std::optional<std::string> String_C;
};

enum class Estado { ok, sem_linha, falha };

struct Leitura {
    Estado estado = Estado::falha;  // ok: `linha` holds the last row read
    Linha linha;
};

// Reads every row of `comando` with this id_usuario, printing four lines per row.
Leitura Le_MySQL(std::int64_t id);

// The three writes return false when the store failed (after its console line), else true.

// Sets String_A; does nothing at all for the empty text.
bool Envia_MySQL(std::int64_t id, const std::string& text);

// Sets String_C (the empty text included).
bool MySQL_Atualiza_String_C(std::int64_t id, const std::string& text);

// Sets String_D to text_form(value).
bool MySQL_Atualiza_String_D(std::int64_t id, const datafiles::LiteralValue& value);

// Inserts one usuarios row: sobrenome = email, data_ultimo_login = local "%Y-%m-%d %H:%M",
// nome = "IoT".
void MySQL_Login(const std::string& email);

// The library's error text of the last failure of an operation on the calling thread ("" before
// any).
std::string last_failure();

// The local clock used by MySQL_Login; tests pin it. An empty function restores the real clock.
void set_local_clock(std::function<std::tm()> clock);

}  // namespace MySQL_Func
