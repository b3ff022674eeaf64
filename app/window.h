// The main window: its two screens, the port chooser, the Start button's sign-in flow and closing.
//
// One window per process, held here as module state. Constroi_Janela() builds it in the sign-in
// screen (loading the four images from Templates/ in the working directory); Inicia_Aplicacao()
// is the Start button's action; Fechar() the close button's; closing the window by its close box
// destroys it at once, which ends the main loop. After the loop, Termina() closes the port unless
// Fechar() already did and ends the program promptly even while the relay worker runs.
//
// Threads: the GUI thread only, after the QApplication exists. The relay worker never touches the
// window, `Porta` or Serial_Func::ports.
// Failures: Constroi_Janela() throws ImageError naming the image that is missing or unreadable.
// Inicia_Aplicacao() never throws: a store failure is the store's console line, a failed account
// check or port opening is a console line with the failure's text (and, for the port, the way
// back to the sign-in screen with a message).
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

namespace janela {

class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* sem_porta = "Select an Option";
inline constexpr const char* msg_porta = "Select a port /\nSelecione uma porta";
inline constexpr const char* msg_login = "Wrong login or password /\nLogin ou senha incorretos";
inline constexpr const char* msg_abrir =
    "Port could not be opened /\nNão foi possível abrir a porta";

// The window's items. A destroyed widget reads as null; `background` and `msg_erro` live on the
// canvas's scene and are null once the window is gone.
struct Itens {
    QPointer<QWidget> window;
    QPointer<QGraphicsView> canvas;
    QGraphicsScene* scene = nullptr;
    QGraphicsPixmapItem* background = nullptr;
    QGraphicsSimpleTextItem* msg_erro = nullptr;
    QPointer<QLineEdit> entry0;     // e-mail
    QPointer<QLineEdit> entry1;     // password, masked
    QPointer<QPushButton> option1;  // port option menu: shows Porta, opens option1_menu
    QPointer<QMenu> option1_menu;
    QPointer<QPushButton> b0;  // Start
    QPointer<QPushButton> b1;  // refresh
    QPointer<QPushButton> b2;  // "Fechar programa", shown only in the running screen
};

struct Imagens {
    QPixmap background_img;    // Templates/background_login.png
    QPixmap background_limpo;  // Templates/background_limpo.png
    QPixmap img0;              // Templates/img0.png
    QPixmap img1;              // Templates/refresh-button.png
};

enum class Tela { login, running };

// Builds the window in the sign-in screen (not yet shown). Replaces any earlier window.
void Constroi_Janela();

// Shows the window; `ao_mostrar`, when given, runs once after the window is first painted.
void Mostra_Janela(std::function<void()> ao_mostrar = {});

Itens& itens();
// The loaded images; only while the window exists.
const Imagens& imagens();
Tela tela();

// The chosen-port text that option1 shows.
const std::string& Porta();

// The text of msg_erro.
std::string Mensagem();

// After a choice among the entries made at start-up: Porta = its shortened form.
void Arruma_Texto();

// The refresh button's action: the port menu rebuilt from a new listing.
void Atualiza_Lista_Portas();

// The listing the refresh uses; tests pin it. An empty function restores Serial_Func::Lista_Portas.
void set_lista_portas(std::function<std::vector<std::string>()> listing);

// The Start button's action.
void Inicia_Aplicacao();

// The close button's action: closes the port, then the window.
void Fechar();

// Whether the relay was started (its worker then runs until the process ends).
bool Relay_Iniciado();

// Closes the port unless Fechar() has closed it already (after the main loop).
void Fecha_Porta();

// After the main loop: Fecha_Porta(), then flushes standard output and gives the exit status; when
// the relay worker runs, ends the process at once (std::_Exit) instead of returning, so a pending
// database call or read cannot hold the process or meet torn-down state.
int Termina();

}  // namespace janela
