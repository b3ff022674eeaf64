// Conexao: the store's thin layer over MariaDB Connector/C (internal to store/).
//
// One Conexao is one connection with the store's options (utf8mb4, connect time-out 10 s, read
// and write time-outs 30 s, autocommit off); a Comando is one prepared statement on it. Both
// close what they hold when they go out of scope, whatever happened before.
// Threads: an object belongs to the thread that made it; different objects are independent.
// Failures: every failure of the library throws Falha with the library's error text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

struct st_mysql;
struct st_mysql_stmt;

namespace MySQL_Func::detail {

struct Falha {
    std::string texto;
};

// Closes a connection or statement handle; members hold their handle through it, so a
// constructor that throws still closes what it opened.
struct Fecha {
    void operator()(st_mysql* m) const;
    void operator()(st_mysql_stmt* s) const;
};

// A value bound to a `?` of a statement.
class Parametro {
  public:
    Parametro(std::int64_t inteiro) : inteiro_(inteiro) {}
    Parametro(const std::string& texto) : texto_(&texto) {}

  private:
    friend class Comando;
    std::int64_t inteiro_ = 0;
    const std::string* texto_ = nullptr;
};

class Conexao {
  public:
    explicit Conexao(const tarvik::Settings& s);

    void commit();
    st_mysql* handle() { return mysql_.get(); }

  private:
    std::unique_ptr<st_mysql, Fecha> mysql_;
};

class Comando {
  public:
    Comando(Conexao& conexao, std::string_view sql);

    // Binds the values in order and runs the statement.
    void executa(const std::vector<Parametro>& parametros);

    // Every row of the result, each column as text or nullopt for NULL.
    std::vector<std::vector<std::optional<std::string>>> todas_as_linhas();

    // Closes the statement now, reporting a failure (the destructor cannot).
    void fecha();

  private:
    [[noreturn]] void falha();
    Conexao& conexao_;
    std::unique_ptr<st_mysql_stmt, Fecha> stmt_;
};

}  // namespace MySQL_Func::detail
