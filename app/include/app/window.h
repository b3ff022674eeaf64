// The main window: its two screens, the port chooser, the Start button's sign-in flow, the
// running screen's live status and closing.
//
// One window per process, held here as module state. build_window() builds it in the sign-in
// screen (loading the four images from Templates/ in the working directory); Inicia_Aplicacao()
// is the Start button's action; Fechar() the close button's; closing the window by its close box
// destroys it at once, which ends the main loop. After the loop, finish() closes the port unless
// Fechar() already did and ends the program promptly even while the relay worker runs.
//
// Start runs the sign-in steps that wait on the network or the port off the GUI thread
// (app/src/app/off_gui.h), in the same order as ever: the attempt recorded, the port test, the
// account check; then, back on the GUI thread, the switch to the running screen drawn at once;
// then, off the GUI thread again, the port opened and the relay started. Meanwhile Start is
// disabled and the message reads "Signing in… / Entrando…"; the window repaints, moves and closes
// as usual. A close meanwhile wins: the port ends closed and no relay runs.
//
// Threads: the GUI thread only, after the QApplication exists. The relay worker never touches the
// window, `Porta` or Serial_Func::ports; its events reach the status area through a
// relay::StatusBoard.
// Failures: build_window() throws ImageError naming the image that is missing or unreadable.
// Inicia_Aplicacao() never throws: a store failure is the store's console line, a failed account
// check or port opening is a console line with the failure's text (and, for the port, the way
// back to the sign-in screen). A press that ends without the relay running shows why in the
// message area, with what mends it (startup/reasons.h), and a failure of the database in the same
// press below it. The settings' warnings (unknown keys) show there when the window opens.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QGraphicsView;
class QLineEdit;
class QMenu;
class QPushButton;
class QWidget;

namespace gui {

class StatusPanel;

class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* no_port_chosen = "Select an Option";
inline constexpr const char* msg_no_port = "Select a port /\nSelecione uma porta";
inline constexpr const char* msg_wrong_login =
    "Wrong login or password /\nLogin ou senha incorretos";
inline constexpr const char* msg_port_failed =
    "Port could not be opened /\nNão foi possível abrir a porta";
inline constexpr const char* msg_signing_in = "Signing in… /\nEntrando…";

// The window's items. A destroyed widget reads as null; `background` and `msg_erro` live on the
// canvas's scene and are null once the window is gone.
struct Items {
    QPointer<QWidget> window;
    QPointer<QGraphicsView> canvas;
    QGraphicsScene* scene = nullptr;
    QGraphicsPixmapItem* background = nullptr;
    QGraphicsSimpleTextItem* msg_erro = nullptr;
    // Below the message: a second failure, warnings.
    QGraphicsSimpleTextItem* msg_note = nullptr;
    // A line of the message to select and copy.
    QPointer<QLineEdit> msg_detail;
    QPointer<QLineEdit> entry0;     // e-mail
    QPointer<QLineEdit> entry1;     // password, masked
    QPointer<QPushButton> option1;  // port option menu: shows Porta, opens option1_menu
    QPointer<QMenu> option1_menu;
    QPointer<QPushButton> b0;      // Start
    QPointer<QPushButton> b1;      // refresh
    QPointer<QPushButton> b2;      // "Fechar programa", shown only in the running screen
    QPointer<StatusPanel> status;  // the live status, shown only in the running screen
};

struct Images {
    QPixmap background_img;    // Templates/background_login.png
    QPixmap background_limpo;  // Templates/background_limpo.png
    QPixmap img0;              // Templates/img0.png
    QPixmap img1;              // Templates/refresh-button.png
};

enum class Screen { login, running };

// Builds the window in the sign-in screen (not yet shown). Replaces any earlier window.
void build_window();

// Shows the window; `on_first_paint`, when given, runs once after the window is first painted.
void show_window(std::function<void()> on_first_paint = {});

Items& items();
// The loaded images; only while the window exists.
const Images& images();
Screen screen();

// The chosen-port text that option1 shows.
const std::string& Porta();

// The text of msg_erro.
std::string message_text();

// Everything the message area shows: msg_erro, msg_detail and msg_note, joined by line feeds.
std::string shown_message();

// After a choice among the entries made at start-up: Porta = its shortened form.
void Arruma_Texto();

// The refresh button's action: the port menu rebuilt from a new listing.
void Atualiza_Lista_Portas();

// The listing the refresh uses; tests pin it. An empty function restores Serial_Func::Lista_Portas.
void set_port_listing(std::function<std::vector<std::string>()> listing);

// The Start button's action.
void Inicia_Aplicacao();

// Whether a Start press is still at work off the GUI thread.
bool signing_in();

// The close button's action: closes the port, then the window.
void Fechar();

// Whether the relay was started (its worker then runs until the process ends).
bool relay_started();

// Stops the relay and closes the port unless Fechar() has done so already (after the main loop).
// A sign-in still at work then opens no port and starts no relay.
void stop_relay_and_close_port();

// After the main loop: stop_relay_and_close_port(), then flushes standard output and gives the
// exit status; when the relay worker runs or a sign-in is still at work, ends the process at once
// (std::_Exit) instead of returning, so a pending database call, request or read cannot hold the
// process or meet torn-down state.
int finish();

}  // namespace gui
