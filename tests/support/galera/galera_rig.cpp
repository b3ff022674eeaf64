#include "tests/support/galera/galera_rig.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace tarvik::galera_rig {
namespace {

using db_rig::RigError;

std::map<std::string, std::string> read_env(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw RigError("no Galera rig: cannot read " + file.string());
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string value(const std::map<std::string, std::string>& env, const std::string& key) {
    const auto it = env.find(key);
    if (it == env.end()) throw RigError("Galera rig env lacks " + key);
    return it->second;
}

int script(const std::string& verb, int n) {
    const std::string command = std::string("'") + TARVIK_GALERA_RIG_SCRIPT + "' " + verb + " '" +
                                directory().string() + "' " + std::to_string(n) + " >/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run(const std::string& verb, int n) {
    if (script(verb, n) != 0) {
        throw RigError("galera-rig " + verb + " " + std::to_string(n) + " failed; see " +
                       node_dir(n).string() + "/error.log");
    }
}

}  // namespace

std::filesystem::path directory() {
    if (const char* dir = std::getenv("GALERA_RIG_DIR"); dir && *dir) return dir;
    return TARVIK_GALERA_DEFAULT_DIR;
}

Settings settings() {
    Settings s = db_rig::settings_of(node_dir(1));
    s.db_host = value(read_env(directory() / "env"), "TARVIK_DB_HOST");
    return s;
}

std::filesystem::path node_dir(int n) {
    return value(read_env(directory() / "env"), "GALERA_RIG_NODE" + std::to_string(n));
}

std::string host(int n) {
    const auto env = read_env(node_dir(n) / "env");
    return value(env, "TARVIK_DB_HOST") + ":" + value(env, "TARVIK_DB_PORT");
}

int node_of(const std::string& host_text) {
    for (int n = 1; n <= 3; ++n) {
        if (host(n) == host_text) return n;
    }
    return 0;
}

void kill(int n) {
    run("kill", n);
}
void halt(int n) {
    run("halt", n);
}
void resume(int n) {
    run("resume", n);
}
bool synced(int n) {
    return script("synced", n) == 0;
}

void all_up() {
    for (int n = 1; n <= 3; ++n) {
        if (!synced(n)) resume(n);
    }
}

}  // namespace tarvik::galera_rig
