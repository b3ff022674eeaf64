// tarvik-check: checks the program's data files before a deployment.
//
//   tarvik-check              checks String_B2Microcontrolador.txt, message.txt and email.txt in
//                             the working directory, notation and shape; one line per file
//   tarvik-check --print FILE prints the text form of the file's value
//   tarvik-check --help, --version
//
// Exit status: 0 all well, 1 a file is missing, malformed or of the wrong shape, 2 bad arguments.
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "datafiles/literal.h"

namespace {

using datafiles::Kind;
using datafiles::LiteralValue;

constexpr const char* kUsage =
    "usage: tarvik-check             check the three data files of the working directory\n"
    "       tarvik-check --print FILE print the text form of FILE's value\n"
    "       tarvik-check --help | --version\n"
    "\n"
    "Checks, in the working directory, the notation and the shape of\n"
    "  String_B2Microcontrolador.txt  a map from String_B values to texts\n"
    "  message.txt                    a list of maps with Comando and Texto\n"
    "  email.txt                      the account (Usuario, Senha), then maps with Comando,\n"
    "                                 Destino, Assunto and Corpo\n"
    "one line per file. Exit status: 0 all well, 1 a file is missing, malformed or of the\n"
    "wrong shape, 2 bad arguments.\n";

using Problems = std::vector<std::string>;

bool is_one_character(const LiteralValue& value) {
    if (value.kind() != Kind::text) return false;
    const std::string_view text = value.as_text();
    std::size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return characters == 1;
}

std::string where(std::size_t position) {
    return "entry " + std::to_string(position);
}

// The keys that a map entry of a file must have.
void need_keys(const LiteralValue& entry, const std::string& label,
               std::initializer_list<const char*> keys, Problems& problems) {
    if (entry.kind() != Kind::map) {
        problems.push_back(label + " is a " + std::string(kind_name(entry.kind())) + ", not a map");
        return;
    }
    for (const char* key : keys) {
        if (!entry.find(key)) {
            problems.push_back(label + " has no key '" + key + "'");
        }
    }
    // The command key is one character taken from a reply: nothing else can ever match it.
    const std::optional<LiteralValue> command = entry.find("Comando");
    if (command && !is_one_character(*command)) {
        problems.push_back(label + ": 'Comando' " + datafiles::written_form(*command) +
                           " is not a text of one character, so it never matches");
    }
}

void check_string_b(const LiteralValue& value, Problems& problems) {
    if (value.kind() != Kind::map) {
        problems.push_back("the value is a " + std::string(kind_name(value.kind())) +
                           ", not a map");
        return;
    }
    for (const datafiles::MapEntry& entry : value.entries()) {
        // String_B is a text, or None for an empty column: a key of another kind never matches.
        if (entry.key.kind() != Kind::text && entry.key.kind() != Kind::none) {
            problems.push_back("the key " + datafiles::written_form(entry.key) + " is a " +
                               std::string(kind_name(entry.key.kind())) +
                               ", which String_B never holds");
        }
        if (entry.value.kind() != Kind::text) {
            problems.push_back("the value of key " + datafiles::written_form(entry.key) + " is a " +
                               std::string(kind_name(entry.value.kind())) + ", not a text");
        }
    }
}

void check_messages(const LiteralValue& value, Problems& problems) {
    if (value.kind() != Kind::list) {
        problems.push_back("the value is a " + std::string(kind_name(value.kind())) +
                           ", not a list");
        return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        need_keys(value.at(i), where(i), {"Comando", "Texto"}, problems);
    }
}

void check_email(const LiteralValue& value, Problems& problems) {
    if (value.kind() != Kind::list) {
        problems.push_back("the value is a " + std::string(kind_name(value.kind())) +
                           ", not a list");
        return;
    }
    if (value.size() == 0) {
        problems.push_back("entry 0 (the account with 'Usuario' and 'Senha') is missing");
        return;
    }
    need_keys(value.at(0), "entry 0 (the account)", {"Usuario", "Senha"}, problems);
    for (std::size_t i = 1; i < value.size(); ++i) {
        need_keys(value.at(i), where(i), {"Comando", "Destino", "Assunto", "Corpo"}, problems);
    }
}

// One line for the file: "NAME: ok" or "NAME: problem; problem". A file that holds a secret is
// never quoted when it cannot be read.
bool check_file(const char* name, void (*check)(const LiteralValue&, Problems&),
                bool holds_secret = false) {
    Problems problems;
    try {
        check(datafiles::read_literal_file(name), problems);
    } catch (const datafiles::LiteralError& error) {
        std::printf("%s\n", holds_secret ? error.redacted().c_str() : error.what());
        return false;
    }
    if (problems.empty()) {
        std::printf("%s: ok\n", name);
        return true;
    }
    std::string line = name;
    line += ": ";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) line += "; ";
        line += problems[i];
    }
    std::printf("%s\n", line.c_str());
    return false;
}

int print_file(const char* name) {
    try {
        const LiteralValue value = datafiles::read_literal_file(name);
        const bool written =
            datafiles::write_text_form(stdout, value) && std::fputc('\n', stdout) != EOF;
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    } catch (const datafiles::LiteralError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const tarvik::command_line::Program program{"tarvik-check", kUsage, {"--print"}, true};
    if (const auto answered = tarvik::command_line::answer(program, argc, argv)) return *answered;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--print") return print_file(argv[2]);
    if (!args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    bool ok = check_file("String_B2Microcontrolador.txt", check_string_b);
    ok = check_file("message.txt", check_messages) && ok;
    ok = check_file("email.txt", check_email, true) && ok;
    return ok ? 0 : 1;
}
