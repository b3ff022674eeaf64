// A generated data file of about the given size, in the notation of the program's data files:
// a map holding a list of message maps (texts with escapes and non-ASCII letters, numbers of both
// kinds, words, nested lists, triple-quoted texts, comments) and one large map of 20000 keys.
#pragma once

#include <cstddef>
#include <string>

namespace datafiles_bench {

inline std::string sample_file(std::size_t size) {
    std::string out = "# generated benchmark file\n{\n  'index': {\n";
    for (int i = 0; i < 20000; ++i) {
        out +=
            "    'chave_" + std::to_string(i * 7919 % 100003) + "': " + std::to_string(i) + ",\n";
    }
    out += "  },\n  'entries': [\n";
    for (unsigned i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "    {'Comando': '" + std::to_string(i % 10) + "', 'Texto': 'Mensagem n.\xc2\xba " +
               n + ": temperatura acima do limite\\tverifique', 'Valor': " +
               std::to_string(static_cast<long long>(i) * 104729 - 5000000) +
               ", 'Fator': " + std::to_string(i % 1000) + "." + std::to_string(i % 97) +
               "e-3, 'Ativo': " + (i % 2 ? "True" : "False") + ", 'Nota': None,  # entry " + n +
               "\n     \"Lista\": [1, 2.5, -0x1F, 'it\\'s', \"a\\\"b\", '\\u00e9\\x41'],"
               " 'Corpo': '''linha 1\n linha 2''', 'Chave': 'a' 'b'},\n";
    }
    out += "  ],\n}\n";
    return out;
}

}  // namespace datafiles_bench
