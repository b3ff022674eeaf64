// The relay cycle and its worker.
#include "relay/Relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "relay/events.h"
#include "relay/routing.h"
#include "store/MySQL_Func.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using datafiles::Kind;
using datafiles::LiteralValue;

constexpr auto kRowRetry = 1s;       // after a row read without result
constexpr auto kReopenRetry = 2s;    // between attempts to reopen an unplugged board
constexpr auto kLinkLag = 200ms;     // a node seen without its link: udev makes it a moment later;
                                     // also how often the board's link is watched between looks
constexpr auto kNotifierRest = 60s;  // after a notifier failure
constexpr auto kExitGrace = 200ms;   // how long stop() waits for the worker to end

// One run of the relay worker: its stop flag and the waits that the stop cuts short.
// Shared between the thread that starts it, the thread that stops it and the worker; the worker
// holds its own reference, so a worker left running at exit never touches freed memory.
struct Run {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // guarded by mutex
    std::thread worker;     // set before the run is published, then only by stop()

    // Waits `time` unless stopped; false when the stop came.
    bool pause(Clock::duration time) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, time, [&] { return stop.load(); });
    }

    void request_stop() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
    }

    void mark_finished() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    }

    bool wait_finished(Clock::duration time) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, time, [&] { return finished; });
    }
};

// The state of whichever thread runs cycles (the worker, or a test calling the cycle directly).
struct CycleState {
    Run* run = nullptr;  // the worker's run; null outside the worker
    Clock::time_point notifier_rests_until{};
    bool database_down = false;                // the last store operation failed
    std::optional<std::string> write_failure;  // a write of this cycle failed: its first line
    // The next cycle's row read, made with this cycle's reply write; taken by the next cycle.
    std::optional<MySQL_Func::NextRead> next_read;
};
thread_local CycleState cycle_state;

// Who starts and stops the worker meet here.
std::mutex control_mutex;
std::shared_ptr<Run> current_run;  // guarded by control_mutex

bool stopping() {
    return cycle_state.run != nullptr && cycle_state.run->stop;
}

// Waits `time`, cut short by the stop when on the worker.
bool pause(Clock::duration time) {
    if (cycle_state.run != nullptr) return cycle_state.run->pause(time);
    std::this_thread::sleep_for(time);
    return true;
}

std::int64_t user_id() {
    return tarvik::usuario.user_id;
}

// Events. Each builds its texts only when somebody listens.
void notify(EventKind kind, std::string_view text = {}) {
    if (!listening()) return;
    Event event{kind};
    event.text = first_line(text);
    report(event);
}

void database_failed(std::string_view text) {
    cycle_state.database_down = true;
    notify(EventKind::database_failed, text);
}

void database_answered() {
    if (!cycle_state.database_down) return;
    cycle_state.database_down = false;
    notify(EventKind::database_back);
}

// The result of a write inside the cycle; a failure turns the cycle's outcome into a failure.
void write_done(bool ok) {
    if (ok) return database_answered();
    if (!cycle_state.write_failure) cycle_state.write_failure = MySQL_Func::last_failure();
}

void cycle_completed(Clock::time_point began, const std::optional<std::string>& command,
                     const std::optional<std::string>& reply, bool pair_sent) {
    if (cycle_state.write_failure) return database_failed(*cycle_state.write_failure);
    if (!listening()) return;
    Event event{EventKind::cycle_completed};
    event.began = began;
    event.pair_sent = pair_sent;
    event.command = command.value_or("");
    event.reply = reply.value_or("");
    event.column = routing::column_name(routing::reply_column(reply));
    report(event);
}

class MessageFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::optional<LiteralValue> entry_value(const LiteralValue& entry, std::string_view key) {
    return entry.kind() == Kind::map ? entry.find(key) : std::nullopt;
}

void call_notifier(const std::string& key) {
    if (Clock::now() < cycle_state.notifier_rests_until) return;
    const double clock_before = start;
    try {
        Envia_Email(key);
        if (start != clock_before) notify(EventKind::email_sent, key);
    } catch (const std::exception& failure) {
        tarvik::console::failure({"Erro ao enviar e-mail:", failure.what()});
        if (start != clock_before) notify(EventKind::email_sent, key);
        notify(EventKind::email_failed, failure.what());
        cycle_state.notifier_rests_until = Clock::now() + kNotifierRest;
        notify(EventKind::notifier_resting, "60 s");
    }
}

// Waits `time` for the next look, in steps of kLinkLag, ending early when the board's identity
// comes to lead to a device other than `seen` (the board is back: no need to wait the full 2 s).
// False when the pause reports the stop.
bool pause_watching(const std::function<bool(Clock::duration)>& pause, Clock::duration time,
                    std::optional<std::uint64_t> seen) {
    const auto until = Clock::now() + time;
    for (auto left = time; left > Clock::duration::zero(); left = until - Clock::now()) {
        if (!pause(std::min<Clock::duration>(left, kLinkLag))) return false;
        const std::optional<std::uint64_t> now = Serial_Func::board_device();
        if (now && now != seen) return true;
    }
    return true;
}

// wait_for_board(), which prints `found` once the board is open.
bool look_for_board(const std::function<bool(Clock::duration)>& pause, std::string_view found) {
    using Outcome = Serial_Func::Reopen::Outcome;
    bool said_waiting = false;
    bool looked_again = false;  // after a node was seen without its link
    for (;;) {
        const Serial_Func::Reopen look = Serial_Func::reopen_port();
        if (look.outcome == Outcome::opened) {
            tarvik::console::line({found});
            notify(EventKind::board_back, look.node);
            return true;
        }
        if (look.outcome == Outcome::shut) return false;
        notify(EventKind::board_still_lost);
        Clock::duration next = kReopenRetry;
        if (look.outcome == Outcome::other_board) {
            if (look.owner.empty() && !looked_again) {
                looked_again = true;
                next = kLinkLag;
            } else if (!said_waiting) {
                said_waiting = true;
                std::string line = tarvik::console::join(
                    {"Aguardando a placa", look.board + ":", look.node, "e de outra placa"});
                if (!look.owner.empty()) line += " (" + look.owner + ")";
                tarvik::console::warning({line});
                notify(EventKind::board_waiting, look.board);
            }
        } else {
            looked_again = false;
        }
        if (!pause_watching(pause, next, look.device)) return false;
    }
}

// The worker without its board: the line `said` with `reason`, the board reported lost, then
// looks until it opens (the line `found`) or the stop comes.
void look_until_stop(std::string_view said, const std::string& reason, std::string_view found) {
    tarvik::console::line({said, reason});
    notify(EventKind::board_lost, reason);
    look_for_board([](Clock::duration time) { return !stopping() && pause(time); }, found);
}

// A board that reported a failure: look for it until it answers or the stop comes.
void recover_port(const Serial_Func::PortFailure& failure) {
    look_until_stop("Placa desconectada:", failure.what(), "Placa reconectada");
}

// Said once in the console and the window when the board's by-id name turns out to be shared.
void watch_identity() {
    const std::optional<Serial_Func::IdentityNotice> notice = Serial_Func::identity_notice();
    if (!notice) return;
    tarvik::console::line({"Duas placas com a mesma identidade", notice->shared + ";",
                           "a placa e seguida agora por", notice->now});
    notify(EventKind::board_name_shared, notice->shared);
}

// A board that was not there when the relay started: looked for as after an unplug (through the
// identity that the name given to Inicio() holds, if it is a by-id or by-path link).
void await_board(const std::string& reason) {
    look_until_stop("Placa ausente, aguardando:", reason, "Placa conectada");
}

// Says once, as soon as the store knows (the sign-in's connection, else the first cycle's), when
// the cycles run without the procedure that joins a reply's write to the next read. True once
// the store has told.
bool told_the_way() {
    const std::optional<std::string> notice = MySQL_Func::procedure_notice();
    if (notice && !notice->empty()) tarvik::console::line({*notice});
    return notice.has_value();
}

void work(std::shared_ptr<Run> run, std::optional<std::string> absent) {
    cycle_state.run = run.get();
    if (absent) await_board(*absent);
    bool told = false;
    while (!run->stop) {
        if (!told) told = told_the_way();
        try {
            watch_identity();
            Rotina_Atualizar();
        } catch (const Serial_Func::PortFailure& failure) {
            cycle_state.next_read.reset();  // the next cycle does not follow at once
            if (!run->stop) recover_port(failure);
        } catch (const std::exception& failure) {
            cycle_state.next_read.reset();
            // Nothing else is expected to reach here; keep relaying rather than end silently.
            tarvik::console::failure({"Erro no ciclo:", failure.what()});
            pause(kRowRetry);
        }
    }
    cycle_state.run = nullptr;
    MySQL_Func::close();
    run->mark_finished();
}

// The failure text when the port's device is not there and the caller waits for it; other
// failures go on to the caller.
std::optional<std::string> open_port(const std::string& port_text, Absent absent,
                                     const std::string& board) {
    try {
        Serial_Func::Ligar_Serial(port_text, board);
        return std::nullopt;
    } catch (const Serial_Func::PortError& e) {
        if (absent != Absent::wait || e.cause() != Serial_Func::PortError::Cause::absent) throw;
        return std::string(e.what());
    }
}

// The cycle's row: the read that came with the last cycle's reply write, or a read of its own.
MySQL_Func::ReadResult read_row() {
    std::optional<MySQL_Func::NextRead> joined = std::exchange(cycle_state.next_read, std::nullopt);
    if (joined && joined->id == user_id()) return MySQL_Func::Le_MySQL(*joined);
    return MySQL_Func::Le_MySQL(user_id());
}

// The reply's write. The next cycle's read goes with it, except at a stop: then the write goes
// alone, as soon as it would have.
bool write_reply(routing::Column column, const std::string& reply) {
    cycle_state.next_read.reset();
    const bool c = column == routing::Column::String_C;
    if (stopping()) {
        return c ? MySQL_Func::MySQL_Atualiza_String_C(user_id(), reply)
                 : MySQL_Func::Envia_MySQL(user_id(), reply);
    }
    return c ? MySQL_Func::MySQL_Atualiza_String_C(user_id(), reply, cycle_state.next_read)
             : MySQL_Func::Envia_MySQL(user_id(), reply, cycle_state.next_read);
}

}  // namespace

void Inicio(const std::string& port_text, Absent absent, const std::string& board) {
    {
        std::lock_guard lock(control_mutex);
        if (current_run) return;  // one worker per run of the program
    }
    std::optional<std::string> not_there = open_port(port_text, absent, board);
    std::lock_guard lock(control_mutex);
    // stop() shuts the port under this lock: a port shut while it was opening stays shut.
    if (not_there ? Serial_Func::port_is_shut() : !Serial_Func::port_is_open()) {
        throw Serial_Func::PortError("the port was closed while it was being opened");
    }
    if (current_run) return;
    auto run = std::make_shared<Run>();
    run->worker = std::thread(work, run, std::move(not_there));
    current_run = std::move(run);
}

void Rotina_Atualizar() {
    const Clock::time_point began = Clock::now();
    const MySQL_Func::ReadResult read = read_row();
    if (read.status != MySQL_Func::Status::ok) {
        if (read.status == MySQL_Func::Status::no_row) {
            const std::string line = tarvik::console::join(
                {"Nenhuma linha em comando para o usuario", std::to_string(user_id())});
            tarvik::console::warning({line});
            database_failed(line);
        } else {
            database_failed(MySQL_Func::last_failure());
        }
        pause(kRowRetry);
        return;
    }
    database_answered();
    if (stopping()) return;
    cycle_state.write_failure.reset();
    const Serial_Func::PairSent pair =
        Serial_Func::Envia_Serial(read.row.String_A, read.row.String_B);
    if (!pair.map_problem.empty()) notify(EventKind::map_failed, pair.map_problem);
    MySQL_Handler(read.row.String_C);
    const std::optional<std::string> reply = Serial_Func::Le_Serial();
    if (stopping()) return;
    Serial_Handler(reply);
    cycle_completed(began, read.row.String_A, reply, pair.sent);
}

void MySQL_Handler(const std::optional<std::string>& MESSAGE) {
    const routing::Control control = routing::control_for(MESSAGE);
    switch (control.action) {
        case routing::Action::print_line:
            tarvik::console::state("control", {"A"});
            return;
        case routing::Action::fill_string_d:
            try {
                Salva_String_D(control.key);
            } catch (const std::exception& failure) {
                tarvik::console::failure({"Erro no arquivo de mensagens:", failure.what()});
                notify(EventKind::message_file_error, failure.what());
            }
            break;
        case routing::Action::send_email:
            call_notifier(control.key);
            break;
        case routing::Action::none:
            break;
    }
    tarvik::console::state("control", {});  // "A" is written again once the value comes back
}

void Serial_Handler(const std::optional<std::string>& MESSAGE) {
    const routing::Column column = routing::reply_column(MESSAGE);
    if (column != routing::Column::none) write_done(write_reply(column, *MESSAGE));
}

void Salva_String_D(const std::string& COMANDO) {
    const LiteralValue file = datafiles::read_literal_file("message.txt");
    if (file.kind() != Kind::list)
        throw MessageFileError("message.txt: o conteudo nao e uma lista");
    // The whole file is checked before the first write: a bad entry anywhere leaves String_D
    // as it was.
    std::vector<LiteralValue> matches;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const LiteralValue& entry = file.at(i);
        const std::optional<LiteralValue> comando = entry_value(entry, "Comando");
        if (!comando) {
            throw MessageFileError("message.txt: a entrada " + std::to_string(i) +
                                   " nao tem Comando");
        }
        if (!comando->equals_text(COMANDO)) continue;
        std::optional<LiteralValue> texto = entry_value(entry, "Texto");
        if (!texto) {
            throw MessageFileError("message.txt: a entrada " + std::to_string(i) +
                                   " nao tem Texto");
        }
        matches.push_back(*std::move(texto));
    }
    for (const LiteralValue& texto : matches)
        write_done(MySQL_Func::MySQL_Atualiza_String_D(user_id(), texto));
}

bool stop() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(control_mutex);
        run = std::move(current_run);
        current_run.reset();
        if (run) run->request_stop();
        Serial_Func::close_port();  // closing twice does nothing
    }
    if (!run) return true;
    if (run->wait_finished(kExitGrace)) {
        run->worker.join();
        return true;
    }
    run->worker.detach();
    return false;
}

bool running() {
    std::lock_guard lock(control_mutex);
    return current_run != nullptr;
}

bool wait_for_board(const std::function<bool(Clock::duration)>& pause) {
    return look_for_board(pause, "Placa reconectada");
}

}  // namespace relay
