// The store's statements (internal to store/): the one text of each, for the operations and for
// the check of a server's settings, which prepares the same ones.
#pragma once

#include <string_view>

namespace MySQL_Func::detail {

inline constexpr std::string_view kReadRow =
    "SELECT String_A, String_B, String_C, String_D FROM comando WHERE id_usuario = ?";
inline constexpr std::string_view kSetStringA =
    "UPDATE comando SET String_A = ? WHERE id_usuario = ?";
inline constexpr std::string_view kSetStringC =
    "UPDATE comando SET String_C = ? WHERE id_usuario = ?";
inline constexpr std::string_view kSetStringD =
    "UPDATE comando SET String_D = ? WHERE id_usuario = ?";
inline constexpr std::string_view kInsertLogin =
    "INSERT INTO usuarios (sobrenome, data_ultimo_login, nome) VALUES (?, ?, ?)";

}  // namespace MySQL_Func::detail
