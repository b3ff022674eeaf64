#include "app/window.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "account/Sheets_Func.h"
#include "app/first_paint.h"
#include "app/last_board.h"
#include "app/message_area.h"
#include "app/off_gui.h"
#include "app/port_text.h"
#include "app/status_panel.h"
#include "common/console.h"
#include "common/settings.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "relay/status.h"
#include "startup/reasons.h"
#include "startup/sign_in.h"
#include "store/MySQL_Func.h"

namespace gui {

namespace {

constexpr int window_width = 600;
constexpr int window_height = 300;
// The background image is centred on (301, 161); the e-mail field's y of 116.5 is rounded to 117.
constexpr double centre_x = 301.0;
constexpr double centre_y = 161.0;
const QRect geo_entry0{30, 117, 215, 20};
const QRect geo_entry1{30, 166, 215, 20};
const QRect geo_option1{30, 215, 215, 20};
const QRect geo_b0{155, 254, 95, 34};
const QRect geo_b1{253, 210, 32, 32};
const QRect geo_b2{300, 254, 95, 34};
const QRect geo_status{20, 66, 270, 214};  // the left part of the clean background

const char* const field_style = "QLineEdit { border: 0px; background: #fffdfd; padding: 0px 1px; }";
const char* const menu_style =
    "QPushButton { border: 0px; background: #fffdfd; text-align: left; padding: 0px 2px; }"
    "QPushButton::menu-indicator { subcontrol-position: right center; right: 4px; }";
const char* const image_style =
    "QPushButton { border: 0px; padding: 0px; background: transparent; }";

// Module state. What build_window() makes afresh, reset there by one assignment:
struct WindowState {
    Items items;  // the one window
    Screen screen = Screen::login;
    bool startup_entries = true;  // the menu holds the entries made at start-up
    bool port_closed = false;
    bool worker_left = false;   // the relay worker was still inside a call when the port closed
    bool press_active = false;  // a Start press is at work, from the click to its last result
    bool relay_started = false;
};
WindowState state_;
std::optional<Images> images_;  // with the window: QPixmap needs the application
// What outlives a window:
std::string porta_ = no_port_chosen;
// Beside Serial_Func::ports: the board each entry showed when the list was made
// (Serial_Func::boards_of()), and the entry chosen, whose board Start expects at its node.
std::vector<std::string> boards_;
std::optional<std::size_t> chosen_;
QString em_;  // text variable of the e-mail field (kept when the field is destroyed)
QString se_;  // text variable of the password field
std::function<std::vector<std::string>()> port_listing_;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Menus and buttons read '&' as a mnemonic marker; a port text shows it literally.
QString literal(const std::string& text) {
    return qt(text).replace('&', QStringLiteral("&&"));
}

QFont font_of(const QStringList& preferred, int points, bool bold = false) {
    QStringList families = preferred;
    families << QStringLiteral("Liberation Sans") << QStringLiteral("DejaVu Sans");
    QFont font;
    font.setFamilies(families);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QFont field_font() {
    return font_of({QStringLiteral("Arial"), QStringLiteral("Helvetica")}, 11);
}

QPixmap load_image(const char* path) {
    QPixmap pixmap;
    if (!pixmap.load(QString::fromUtf8(path)) || pixmap.isNull()) {
        throw ImageError(path);
    }
    return pixmap;
}

void set_porta(std::string text) {
    porta_ = std::move(text);
    if (state_.items.option1) state_.items.option1->setText(literal(porta_));
}

// The entry `index` of the list chosen; `text` shown.
void choose_entry(std::optional<std::size_t> index, std::string text) {
    chosen_ = index;
    set_porta(std::move(text));
}

// The list as it is now (Serial_Func::ports), with the board each entry shows.
void list_made() {
    boards_ = Serial_Func::boards_of(Serial_Func::ports);
    chosen_.reset();
}

// The entry of the board relayed with last, if it is listed now: the first that shows it whose
// shortened text still names its device (a long by-id path cut by the shortening would not open),
// else the first that shows it; nothing when none does.
std::optional<std::size_t> remembered_entry() {
    const std::string board = last_board::read();
    if (board.empty()) return std::nullopt;
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < boards_.size() && i < Serial_Func::ports.size(); ++i) {
        if (boards_[i] != board) continue;
        const std::string& text = Serial_Func::ports[i];
        if (Serial_Func::device_of(shorten_port_text(text)) == Serial_Func::device_of(text)) {
            return i;
        }
        if (!found) found = i;
    }
    return found;
}

// The choice when the window opens: the remembered board's entry, shortened as a choice among
// the start-up entries is; else "Select an Option".
void initial_choice() {
    list_made();
    if (const std::optional<std::size_t> entry = remembered_entry()) {
        choose_entry(entry, shorten_port_text(Serial_Func::ports[*entry]));
    } else {
        choose_entry(std::nullopt, no_port_chosen);
    }
}

// The board the chosen entry showed ("" when none).
std::string chosen_board() {
    return chosen_ && *chosen_ < boards_.size() ? boards_[*chosen_] : std::string();
}

// Remembers the board the relay now runs with, for the next start.
void remember_board() {
    const std::string board = Serial_Func::board_name();
    if (board.empty()) return;
    if (const std::string failure = last_board::write(board); !failure.empty()) {
        tarvik::console::warning(
            {"Placa não lembrada em", std::string(last_board::kFile) + ":", failure});
    }
}

void set_message(const reasons::Message& message) {
    message_area::show(state_.items, message);
}

void set_background(const QPixmap& pixmap) {
    state_.items.background->setPixmap(pixmap);
    state_.items.background->setOffset(centre_x - pixmap.width() / 2.0,
                                       centre_y - pixmap.height() / 2.0);
}

// One menu entry per element of Serial_Func::ports, labelled in full. Entries made at start-up
// shorten the chosen text afterwards; refreshed entries keep it whole.
void fill_menu() {
    QMenu* menu = state_.items.option1_menu;
    menu->clear();
    for (std::size_t i = 0; i < Serial_Func::ports.size(); ++i) {
        const std::string& port = Serial_Func::ports[i];
        QAction* action = menu->addAction(literal(port));
        const bool from_startup = state_.startup_entries;
        QObject::connect(action, &QAction::triggered, menu, [i, port, from_startup] {
            choose_entry(i, port);
            if (from_startup) Arruma_Texto();
        });
    }
}

QPushButton* image_button(const QPixmap& pixmap, const QRect& geo, const char* name) {
    auto* button = new QPushButton(state_.items.window);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setStyleSheet(QString::fromLatin1(image_style));
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    button->setGeometry(geo);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit* entry_field(QString& variable, const QRect& geo, const char* name) {
    auto* entry = new QLineEdit(variable, state_.items.window);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setFont(field_font());
    entry->setFrame(false);
    entry->setStyleSheet(QString::fromLatin1(field_style));
    entry->setAttribute(Qt::WA_MacShowFocusRect, false);
    entry->setGeometry(geo);
    QObject::connect(entry, &QLineEdit::textChanged, entry,
                     [&variable](const QString& text) { variable = text; });
    return entry;
}

// The sign-in items over the canvas: fields, port menu, Start and refresh, in the order in which
// the window is built. The images are loaded on the first build only.
void make_login_items(bool first_time) {
    state_.items.entry0 = entry_field(em_, geo_entry0, "entry0");
    state_.items.entry1 = entry_field(se_, geo_entry1, "entry1");
    state_.items.entry1->setEchoMode(QLineEdit::Password);

    if (first_time) initial_choice();
    auto* option1 = new QPushButton(literal(porta_), state_.items.window);
    option1->setObjectName(QStringLiteral("option1"));
    option1->setFont(field_font());
    option1->setFlat(true);
    option1->setStyleSheet(QString::fromLatin1(menu_style));
    option1->setGeometry(geo_option1);
    auto* menu = new QMenu(option1);
    menu->setObjectName(QStringLiteral("option1_menu"));
    menu->setFont(field_font());
    option1->setMenu(menu);
    state_.items.option1 = option1;
    state_.items.option1_menu = menu;
    fill_menu();

    if (first_time) images_->img0 = load_image("Templates/img0.png");
    state_.items.b0 = image_button(images_->img0, geo_b0, "b0");
    QObject::connect(state_.items.b0, &QPushButton::clicked, state_.items.b0,
                     [] { Inicia_Aplicacao(); });

    if (first_time) images_->img1 = load_image("Templates/refresh-button.png");
    state_.items.b1 = image_button(images_->img1, geo_b1, "b1");
    QObject::connect(state_.items.b1, &QPushButton::clicked, state_.items.b1,
                     [] { Atualiza_Lista_Portas(); });

    for (QWidget* w :
         {static_cast<QWidget*>(state_.items.entry0), static_cast<QWidget*>(state_.items.entry1),
          static_cast<QWidget*>(state_.items.option1), static_cast<QWidget*>(state_.items.b0),
          static_cast<QWidget*>(state_.items.b1)}) {
        w->show();
    }
}

// Destroys a sign-in item. The Start button may be the sender of the running action, so it
// leaves the window at once and is deleted when control returns to the main loop.
template <typename W>
void destroy(QPointer<W>& item) {
    W* widget = item;
    item = nullptr;
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The status area follows the relay from the moment it is started.
void follow_relay() {
    auto board = std::make_shared<relay::StatusBoard>(porta_);
    relay::set_listener([board](const relay::Event& event) { board->on_event(event); });
    state_.items.status->follow(board);
}

void stop_following_relay() {
    relay::set_listener({});
    if (state_.items.status) state_.items.status->follow(nullptr);
}

void go_to_running() {
    destroy(state_.items.b0);
    destroy(state_.items.option1);
    destroy(state_.items.entry1);
    destroy(state_.items.entry0);
    destroy(state_.items.b1);
    state_.items.option1_menu = nullptr;
    set_background(images_->background_limpo);
    state_.items.b2->setGeometry(geo_b2);
    state_.items.b2->show();
    follow_relay();
    state_.items.status->show();
    state_.screen = Screen::running;
}

// Back from the running screen when the port could not be opened: the sign-in items rebuilt
// from the kept texts, port list and choice.
void back_to_login() {
    stop_following_relay();
    state_.items.status->hide();
    state_.items.b2->hide();
    set_background(images_->background_img);
    make_login_items(false);
    state_.screen = Screen::login;
}

void redraw() {
    if (state_.items.window) state_.items.window->repaint();
    QCoreApplication::processEvents();
}

// While a press is at work: Start disabled, the message says so.
void sign_in_busy(bool busy) {
    if (state_.items.b0) state_.items.b0->setEnabled(!busy);
    set_message(reasons::message(busy ? msg_signing_in : ""));
}

// The window is gone (closed meanwhile, even before the port's close that follows the main loop):
// a result that arrives now is dropped.
bool window_gone() {
    if (!state_.items.window || state_.port_closed) return true;
    return state_.items.window->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
           state_.items.window->isHidden();
}

void sign_in_ended(const reasons::Message& message) {
    state_.press_active = false;
    if (window_gone()) return;
    sign_in_busy(false);
    set_message(message);
}

void port_opened() {
    state_.press_active = false;
    state_.relay_started = true;
    remember_board();
}

void port_failed(const std::string& failure, const reasons::Message& message) {
    state_.press_active = false;
    if (window_gone()) return;  // closed while the port was opening: no failure of its own
    tarvik::console::failure({"Erro ao abrir a porta:", failure});
    back_to_login();
    set_message(message);
}

// A failure of the database in this press, for the message of a press that ends otherwise.
using DatabaseFailure = std::optional<reasons::Reason>;

// Off the GUI thread: the reason of a failed opening goes to the GUI thread.
void report_port_failure(const Serial_Func::PortError& failure, const std::string& device,
                         const DatabaseFailure& database) {
    const reasons::Message message =
        reasons::message(reasons::port_failure(failure, device), database);
    on_gui([text = std::string(failure.what()), message] { port_failed(text, message); });
}

// Off the GUI thread: the port opened and the relay started.
void open_port(const std::string& port, const std::string& board, const DatabaseFailure& database) {
    const std::string device = Serial_Func::device_of(port);
    try {
        relay::Inicio(port, relay::Absent::fail, board);
        on_gui([] { port_opened(); });
    } catch (const Serial_Func::PortError& e) {  // no worker was started
        report_port_failure(e, device, database);
    } catch (const std::exception& e) {
        report_port_failure(Serial_Func::PortError(e.what()), device, database);
    }
}

// On the GUI thread, after a confirmed check: the running screen drawn, then the port opened.
void confirmed(std::int64_t user_id, const std::string& port, const std::string& board,
               const DatabaseFailure& database) {
    if (window_gone()) {
        state_.press_active = false;
        return;
    }
    tarvik::usuario.user_id = user_id;
    set_message({});
    go_to_running();
    redraw();
    if (window_gone()) {  // closed while it was being drawn
        state_.press_active = false;
        return;
    }
    window_work().run([port, board, database] { open_port(port, board, database); });
}

// The account check ended without a result: its console line and its reason.
reasons::Message check_failed(const Sheets_Func::SheetsError& failure,
                              const DatabaseFailure& database) {
    tarvik::console::failure({"Erro na verificação da conta:", failure.what()});
    return reasons::message(reasons::account_failure(failure, tarvik::settings()), database);
}

// Off the GUI thread: the attempt recorded, the port test, the account check, in this order.
void sign_in_steps(const std::string& email, const std::string& password, const std::string& port,
                   const std::string& board) {
    const bool port_chosen = port != no_port_chosen && !port.empty();
    const tarvik::startup::SignIn signed_in =
        tarvik::startup::sign_in(email, password, [port_chosen] { return port_chosen; });
    const DatabaseFailure& database = signed_in.database;
    const auto end = [](reasons::Message message) {
        on_gui([message = std::move(message)] { sign_in_ended(message); });
    };
    if (!signed_in.checked) return end(reasons::message(msg_no_port, database));
    if (signed_in.failure) return end(check_failed(*signed_in.failure, database));
    if (!signed_in.user_id) return end(reasons::message(msg_wrong_login, database));
    on_gui([user_id = *signed_in.user_id, port, board, database] {
        confirmed(user_id, port, board, database);
    });
}

}  // namespace

void build_window() {
    delete state_.items.window.data();
    state_ = {};
    images_.emplace();

    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tarvik.IoT"));
    // The icon theme's (the one installed for the menu), else the same picture built in.
    window->setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tarvik-iot"), QIcon(QStringLiteral(":/tarvik-iot.svg"))));
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->resize(window_width, window_height);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    state_.items.window = window;
    QObject::connect(window, &QObject::destroyed, [] {
        state_.items.scene = nullptr;
        state_.items.background = nullptr;
        state_.items.msg_erro = nullptr;
        state_.items.msg_note = nullptr;
        images_.reset();
    });

    auto* canvas = new QGraphicsView(window);
    canvas->setObjectName(QStringLiteral("canvas"));
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setLineWidth(0);
    canvas->setFocusPolicy(Qt::NoFocus);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setBackgroundBrush(QColor(0xff, 0xff, 0xff));
    canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    canvas->setGeometry(0, 0, window_width, window_height);
    auto* scene = new QGraphicsScene(0, 0, window_width, window_height, canvas);
    canvas->setScene(scene);
    canvas->setSceneRect(0, 0, window_width, window_height);
    state_.items.canvas = canvas;
    state_.items.scene = scene;

    images_->background_img = load_image("Templates/background_login.png");
    images_->background_limpo = load_image("Templates/background_limpo.png");

    state_.items.background = scene->addPixmap(images_->background_img);
    set_background(images_->background_img);

    em_ = QString::fromStdString(tarvik::settings().login_email);
    se_ = QString::fromStdString(tarvik::settings().login_password);
    make_login_items(true);

    auto* b2 = new QPushButton(QStringLiteral("Fechar programa"), window);
    b2->setObjectName(QStringLiteral("b2"));
    b2->setFont(font_of({QStringLiteral("Arial"), QStringLiteral("Helvetica")}, 9));
    b2->hide();
    QObject::connect(b2, &QPushButton::clicked, b2, [] { Fechar(); });
    state_.items.b2 = b2;

    auto* status = new StatusPanel(window);
    status->setGeometry(geo_status);
    status->hide();
    state_.items.status = status;

    message_area::build(state_.items);
    set_message(reasons::settings_warnings(tarvik::settings().warnings));

    window->setFixedSize(window_width, window_height);
}

void show_window(std::function<void()> on_first_paint) {
    if (!state_.items.window) return;
    if (on_first_paint) {
        // The canvas covers the whole window: its first paint is the window's.
        QWidget* viewport = state_.items.canvas->viewport();
        viewport->installEventFilter(new FirstPaint(viewport, std::move(on_first_paint)));
    }
    state_.items.window->show();
}

Items& items() {
    return state_.items;
}
const Images& images() {
    return images_.value();
}
Screen screen() {
    return state_.screen;
}
const std::string& Porta() {
    return porta_;
}

std::string message_text() {
    return state_.items.msg_erro ? state_.items.msg_erro->text().toStdString() : std::string();
}

std::string shown_message() {
    return message_area::text(state_.items);
}

void Arruma_Texto() {
    set_porta(shorten_port_text(porta_));
}

void Atualiza_Lista_Portas() {
    if (!state_.items.option1_menu) return;
    state_.items.option1_menu->clear();
    state_.startup_entries = false;
    Serial_Func::ports = port_listing_ ? port_listing_() : Serial_Func::Lista_Portas();
    list_made();
    for (std::size_t i = 0; i < Serial_Func::ports.size(); ++i) {
        const std::string& port = Serial_Func::ports[i];
        QAction* action = state_.items.option1_menu->addAction(literal(port));
        QObject::connect(action, &QAction::triggered, state_.items.option1_menu,
                         [i, port] { choose_entry(i, port); });
        tarvik::console::line({"Porta encontrada: ", port});
    }
    if (Serial_Func::ports.empty()) {
        choose_entry(std::nullopt, no_port_chosen);
    } else {
        choose_entry(0, shorten_port_text(Serial_Func::ports.front()));
    }
}

void set_port_listing(std::function<std::vector<std::string>()> listing) {
    port_listing_ = std::move(listing);
}

void Inicia_Aplicacao() {
    if (state_.screen != Screen::login || !state_.items.entry0 || !state_.items.entry1) return;
    if (signing_in()) return;  // the last press is still at work
    set_message({});
    tarvik::usuario.email = state_.items.entry0->text().toStdString();
    tarvik::usuario.password = state_.items.entry1->text().toStdString();

    state_.press_active = true;
    sign_in_busy(true);
    window_work().run([email = tarvik::usuario.email, password = tarvik::usuario.password,
                       port = porta_,
                       board = chosen_board()] { sign_in_steps(email, password, port, board); });
}

bool signing_in() {
    return state_.press_active || window_work().busy();
}

void stop_relay_and_close_port() {
    if (state_.port_closed) return;
    stop_following_relay();
    state_.worker_left = !relay::stop();
    state_.port_closed = true;
}

void Fechar() {
    stop_relay_and_close_port();
    if (state_.items.window) state_.items.window->close();
}

bool relay_started() {
    return state_.relay_started;
}

int finish() {
    stop_relay_and_close_port();
    std::cout.flush();
    std::fflush(stdout);
    if (state_.relay_started || state_.worker_left || window_work().busy()) {
        std::_Exit(0);
    }
    return 0;
}

}  // namespace gui
