/*
 * Turns failures of the account check, the serial port and the database into a Reason: an English
 * and a Portuguese headline, a remedy, and a detail such as an address or a command. The three
 * failure functions choose the words by an enum or errno value; the helpers above them find the
 * hosts, groups and lock holders to name. A Reason then leaves as one line of text through
 * one_line() or as a Message through message(), which can add a database failure as a note. No
 * state is kept between calls.
 */
#include "startup/reasons.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "store/host_list.h"

namespace reasons {
namespace {

using Cause = Sheets_Func::SheetsError::Cause;
using MySQL_Func::FailureKind;

// Without a line break find() gives npos, and substr() then keeps the whole text.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The database servers tried: "host:port", or each of a list.
std::string host_and_port(const tarvik::Settings& s) {
    try {
        std::string out;
        for (const MySQL_Func::Host& host : MySQL_Func::parse_hosts(s.db_host, s.db_port)) {
            out += (out.empty() ? "" : ", ") + host.text();
        }
        return out;
    } catch (const MySQL_Func::HostListError&) {
        // A list that does not parse is shown as it was set, since this text is built while
        // another failure is being reported and must not end in one of its own.
        return s.db_host;
    }
}

// The user who runs the program, for the command that adds them to a group.
std::string user_name() {
    if (const passwd* user = getpwuid(geteuid()); user != nullptr) return user->pw_name;
    // With no entry for the effective user, the shell fills in the name when the command is
    // pasted.
    return "$USER";
}

// The group that may read and write the device; "dialout", the usual one, when the device's
// own group may not or cannot be told.
std::string port_group(const std::string& device) {
    struct stat info {};
    // Both group bits must be set: mode 0660 passes and 0640 does not, as joining a group that can
    // only read would give no write access. Group 0 is passed over below, so nobody is told to
    // join root's group.
    if (::stat(device.c_str(), &info) == 0 &&
        (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        if (const group* g = getgrgid(info.st_gid); g != nullptr && info.st_gid != 0) {
            return g->gr_name;
        }
    }
    return "dialout";
}

// The program that holds the lock on `device` ("screen (pid 1234)"), from the kernel's table of
// locks; "" when it cannot be told.
std::string lock_holder(const std::string& device) {
    // stat() follows links, so a link to the device finds the node itself. The lock table names a
    // file by its filesystem's device numbers and its inode, hence st_dev below and not st_rdev.
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return {};
    std::ostringstream want;
    want << std::hex << major(info.st_dev) << ':' << minor(info.st_dev) << ':' << std::dec
         << info.st_ino;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // A held lock reads like "1: FLOCK ADVISORY WRITE 1234 00:05:678 0 EOF"; a waiter has "->"
        // where the type stands, which shifts its later fields by one.
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, file;
        fields >> number >> type;
        if (type == "->") continue;  // a waiter, not a holder
        fields >> mode >> access >> pid >> file;
        // The kernel prints the device numbers with two hex digits at least.
        unsigned dev_major = 0, dev_minor = 0;
        unsigned long inode = 0;
        // The device numbers are hex and the inode is decimal: "00:1a:678" gives major 0, minor 26
        // and inode 678. A line that does not fit this form is skipped.
        if (std::sscanf(file.c_str(), "%x:%x:%lu", &dev_major, &dev_minor, &inode) != 3) continue;
        if (dev_major != major(info.st_dev) || dev_minor != minor(info.st_dev) ||
            inode != info.st_ino) {
            continue;
        }
        // The holder may have ended since the table was read; its name then stays empty and only
        // the pid tells which program it was.
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        return (name.empty() ? std::string("a program") : name) + " (pid " + pid + ")";
    }
    return {};
}

}  // namespace

// The detail carries what the person has to copy or look up, such as the address tried, the
// client_email or the sheet_key. The causes service_failed and other have no remedy of their own
// and fall to the general text at the end, with the failure's own words as detail.
Reason account_failure(const Sheets_Func::SheetsError& failure, const tarvik::Settings& s) {
    switch (failure.cause()) {
        case Cause::unreachable:
            return {"Account service unreachable", "Serviço de contas inacessível",
                    "Check the network and try again:", failure.address()};
        case Cause::no_answer:
            return {"Account service did not answer", "Serviço de contas não respondeu",
                    "Wait a moment and try again:", failure.address()};
        case Cause::certificate:
            return {"Account service's certificate refused", "Certificado do serviço recusado",
                    "Set tls_ca_file to its CA. Tried:", failure.address()};
        case Cause::key_file:
            return {"Service-account key unusable", "Chave da conta de serviço inválida",
                    "Set service_account_key to the key:", failure.what()};
        case Cause::key_refused:
            return {"Account service refused the key", "O serviço recusou a chave",
                    "New key for it in service_account_key:", failure.client_email()};
        case Cause::not_shared:
            return {"Sheet not shared with the key", "Planilha não compartilhada com a chave",
                    "Share the sheet (Viewer) with:", failure.client_email()};
        case Cause::no_spreadsheet:
            return {"Account sheet not found", "Planilha de contas não encontrada",
                    "Check sheet_key, the sheet's id:", s.sheet_key};
        case Cause::service_failed:
        case Cause::other:
            break;
    }
    return {"Account check failed", "Falha na verificação da conta",
            "Try again later. The failure:", failure.what()};
}

Reason port_failure(const Serial_Func::PortError& failure, const std::string& device) {
    Reason reason{"Port could not be opened", "Não foi possível abrir a porta", "", ""};
    // BoardChanged is tested before the code, since its remedy holds whatever errno value came
    // with it; the detail stays empty.
    if (dynamic_cast<const Serial_Func::BoardChanged*>(&failure) != nullptr) {
        reason.remedy = "The board at this port changed: refresh the list and choose again.";
        return reason;
    }
    switch (failure.code()) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            reason.remedy = "Plug the board in and refresh the list:";
            reason.detail = device;
            break;
        case EACCES:
        case EPERM:
            // For the user ana and a device of the group dialout the detail becomes "sudo usermod
            // -aG dialout ana". A new membership counts only from the next login, hence the end of
            // the remedy.
            reason.remedy = "Not permitted: join the group " + port_group(device) +
                            ", then log out and in again:";
            reason.detail = "sudo usermod -aG " + port_group(device) + " " + user_name();
            break;
        case EWOULDBLOCK:
        case EBUSY:
            // The holder is looked up after the open has failed, so it may have let go by now or
            // be impossible to tell; the person then gets a command to find it.
            if (std::string holder = lock_holder(device); !holder.empty()) {
                reason.remedy = "Held by another program; close it:";
                reason.detail = holder;
            } else {
                reason.remedy = "Held by another program. Find it:";
                reason.detail = "fuser -v " + device;
            }
            break;
        case ENOTTY:
            reason.remedy = "Not a serial port: choose the board's.";
            reason.detail = device;
            break;
        default:
            reason.remedy = "The system said:";
            reason.detail = failure.what();
    }
    return reason;
}

// Each Reason made here leaves detail empty and puts the place in the remedy, so the note in
// message(), which shows only headline and remedy, loses nothing. `text` is used for unsafe_login
// and the general case alone, cut to its first line.
Reason database_failure(FailureKind kind, const std::string& text, const tarvik::Settings& s) {
    const std::string at = "at " + host_and_port(s);
    switch (kind) {
        case FailureKind::login_refused:
            return {"Database refused db_user/db_password", "O banco recusou db_user/db_password",
                    at, ""};
        case FailureKind::unknown_database:
            return {"Database has no db_name " + s.db_name, "O banco não tem " + s.db_name,
                    at + "; create it first", ""};
        case FailureKind::no_rights:
            return {"Database refused its tables to db_user", "O banco recusou as tabelas",
                    at + "; grant them (schema.sql)", ""};
        case FailureKind::unknown_host:
            return {"Database host unknown: check db_host", "Servidor do banco desconhecido",
                    s.db_host, ""};
        case FailureKind::unreachable:
            return {"Database not reachable: db_host, db_port", "Banco inacessível",
                    "nothing answers " + at, ""};
        case FailureKind::no_answer:
            return {"Database did not answer", "O banco não respondeu", at, ""};
        case FailureKind::tls:
            return {"Database TLS failed: db_tls, db_tls_ca", "TLS do banco falhou", at, ""};
        case FailureKind::unsafe_login:
            return {"Database login would expose the password", "O login do banco exporia a senha",
                    at + ": " + first_line(text), ""};
        case FailureKind::none:
        case FailureKind::other:
            break;
    }
    return {"Database failed", "O banco falhou", at + ": " + first_line(text), ""};
}

// Empty parts leave no stray separator: a TLS failure at db:3306 ends in "TLS do banco falhou: at
// db:3306", with nothing after it.
std::string one_line(const Reason& reason) {
    std::string line = reason.english + " / " + reason.portuguese;
    if (!reason.remedy.empty()) line += ": " + reason.remedy;
    if (!reason.detail.empty()) line += " " + reason.detail;
    return line;
}

Message message(const Reason& reason, const std::optional<Reason>& database) {
    // The overload for plain text builds the note, so a database failure looks the same beside
    // either kind of message.
    Message shown = message(reason.english + " /\n" + reason.portuguese, database);
    if (!reason.remedy.empty()) shown.text += "\n" + reason.remedy;
    shown.detail = reason.detail;
    return shown;
}

Message message(const std::string& text, const std::optional<Reason>& database) {
    Message shown{text, "", ""};
    if (database) {
        shown.note = "Also: " + database->english + "\n" + database->remedy;
    }
    return shown;
}

Message settings_warnings(const std::vector<std::string>& warnings) {
    // No warnings give a Message with all its parts empty, without even the heading.
    if (warnings.empty()) return {};
    Message shown{"Check the settings /\nVerifique as configurações", "", ""};
    for (const std::string& warning : warnings) {
        shown.note += (shown.note.empty() ? "" : "\n") + warning;
    }
    return shown;
}

}  // namespace reasons
