// The relay cycle and its worker.
#include "relay/Relay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "store/MySQL_Func.h"

namespace relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using datafiles::Kind;
using datafiles::LiteralValue;

constexpr auto kRowRetry = 1s;       // after a row read without result
constexpr auto kReopenRetry = 2s;    // between attempts to reopen an unplugged board
constexpr auto kNotifierRest = 60s;  // after a notifier failure
constexpr auto kExitGrace = 200ms;   // how long Encerra() waits for the worker to end

// One run of the relay worker: its stop flag and the waits that the stop cuts short.
// Shared between the GUI thread (Inicio, Encerra) and the worker; the worker holds its own
// reference, so a worker left running at exit never touches freed memory.
struct Run {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // guarded by mutex
    std::thread worker;     // GUI thread only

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
};
thread_local CycleState cycle_state;

// Owned by the GUI thread.
std::shared_ptr<Run> current_run;
std::atomic<bool> port_closed{false};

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

class MessageFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const LiteralValue* entry_value(const LiteralValue& entry, std::string_view key) {
    return entry.kind() == Kind::map ? entry.find(LiteralValue::text(std::string(key))) : nullptr;
}

void call_notifier(const std::string& key) {
    if (Clock::now() < cycle_state.notifier_rests_until) return;
    try {
        Envia_Email(key);
    } catch (const std::exception& failure) {
        tarvik::console::line({"Erro ao enviar e-mail:", failure.what()});
        cycle_state.notifier_rests_until = Clock::now() + kNotifierRest;
    }
}

// A board that reported a failure: reopen it every 2 s until it answers or the stop comes.
void recover_port(const Serial_Func::PortFailure& failure) {
    tarvik::console::line({"Placa desconectada:", failure.what()});
    while (!stopping()) {
        if (Serial_Func::Reabre_Serial()) {
            tarvik::console::line({"Placa reconectada"});
            return;
        }
        if (!pause(kReopenRetry)) return;
    }
}

void work(std::shared_ptr<Run> run) {
    cycle_state.run = run.get();
    while (!run->stop) {
        try {
            Rotina_Atualizar();
        } catch (const Serial_Func::PortFailure& failure) {
            if (!run->stop) recover_port(failure);
        } catch (const std::exception& failure) {
            // Nothing else is expected to reach here; keep relaying rather than end silently.
            tarvik::console::line({"Erro no ciclo:", failure.what()});
            pause(kRowRetry);
        }
    }
    cycle_state.run = nullptr;
    MySQL_Func::close();
    run->mark_finished();
}

}  // namespace

void Inicio(const std::string& porta) {
    if (current_run) return;  // one worker per run of the program
    Serial_Func::Ligar_Serial(porta);
    port_closed = false;
    auto run = std::make_shared<Run>();
    run->worker = std::thread(work, run);
    current_run = std::move(run);
}

void Rotina_Atualizar() {
    const MySQL_Func::ReadResult read = MySQL_Func::Le_MySQL(user_id());
    if (read.status != MySQL_Func::Status::ok) {
        if (read.status == MySQL_Func::Status::no_row) {
            tarvik::console::line(
                {"Nenhuma linha em comando para o usuario", std::to_string(user_id())});
        }
        pause(kRowRetry);
        return;
    }
    if (stopping()) return;
    Serial_Func::Envia_Serial(read.row.String_A, read.row.String_B);
    MySQL_Handler(read.row.String_C);
    const std::optional<std::string> reply = Serial_Func::Le_Serial();
    if (stopping()) return;
    Serial_Handler(reply);
}

void MySQL_Handler(const std::optional<std::string>& MESSAGE) {
    if (!MESSAGE) return;
    const std::string& text = *MESSAGE;
    if (text.starts_with("#S")) {
        tarvik::console::line({"A"});
        return;
    }
    if (text.size() < 3) return;  // "#!" or "#E" with no key
    if (text.starts_with("#!")) {
        try {
            Salva_String_D(std::string(tarvik::text::utf8_character_at(text, 2)));
        } catch (const std::exception& failure) {
            tarvik::console::line({"Erro no arquivo de mensagens:", failure.what()});
        }
    } else if (text.starts_with("#E")) {
        call_notifier(std::string(tarvik::text::utf8_character_at(text, 2)));
    }
}

void Serial_Handler(const std::optional<std::string>& MESSAGE) {
    if (!MESSAGE || MESSAGE->empty()) return;
    if (MESSAGE->front() == '#' || MESSAGE->front() == '!') {
        MySQL_Func::MySQL_Atualiza_String_C(user_id(), *MESSAGE);
    } else {
        MySQL_Func::Envia_MySQL(user_id(), *MESSAGE);
    }
}

void Salva_String_D(const std::string& COMANDO) {
    const LiteralValue file = datafiles::read_literal_file("message.txt");
    if (file.kind() != Kind::list)
        throw MessageFileError("message.txt: o conteudo nao e uma lista");
    // The whole file is checked before the first write: a bad entry anywhere leaves String_D
    // as it was.
    std::vector<const LiteralValue*> matches;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const LiteralValue& entry = file.at(i);
        const LiteralValue* comando = entry_value(entry, "Comando");
        if (comando == nullptr) {
            throw MessageFileError("message.txt: a entrada " + std::to_string(i) +
                                   " nao tem Comando");
        }
        if (!comando->equals_text(COMANDO)) continue;
        const LiteralValue* texto = entry_value(entry, "Texto");
        if (texto == nullptr) {
            throw MessageFileError("message.txt: a entrada " + std::to_string(i) +
                                   " nao tem Texto");
        }
        matches.push_back(texto);
    }
    for (const LiteralValue* texto : matches)
        MySQL_Func::MySQL_Atualiza_String_D(user_id(), *texto);
}

bool Encerra() {
    std::shared_ptr<Run> run = std::move(current_run);
    current_run.reset();
    if (run) run->request_stop();
    if (!port_closed.exchange(true)) Serial_Func::Fecha_Serial();
    if (!run) return true;
    if (run->wait_finished(kExitGrace)) {
        run->worker.join();
        return true;
    }
    run->worker.detach();
    return false;
}

}  // namespace relay
