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
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "account/Sheets_Func.h"
#include "app/port_text.h"
#include "common/console.h"
#include "common/settings.h"
#include "common/user.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "store/MySQL_Func.h"

namespace janela {

namespace {

constexpr int largura = 600;
constexpr int altura = 300;
// The background image is centred on (301, 161); the e-mail field's y of 116.5 is rounded to 117.
constexpr double centro_x = 301.0;
constexpr double centro_y = 161.0;
const QRect geo_entry0{30, 117, 215, 20};
const QRect geo_entry1{30, 166, 215, 20};
const QRect geo_option1{30, 215, 215, 20};
const QRect geo_b0{155, 254, 95, 34};
const QRect geo_b1{253, 210, 32, 32};
const QRect geo_b2{300, 254, 95, 34};
const QPointF pos_msg_erro{300, 250};

const char* const estilo_campo =
    "QLineEdit { border: 0px; background: #fffdfd; padding: 0px 1px; }";
const char* const estilo_menu =
    "QPushButton { border: 0px; background: #fffdfd; text-align: left; padding: 0px 2px; }"
    "QPushButton::menu-indicator { subcontrol-position: right center; right: 4px; }";
const char* const estilo_imagem =
    "QPushButton { border: 0px; padding: 0px; background: transparent; }";

// Module state: the one window and what outlives its items.
Itens itens_;
std::optional<Imagens> imagens_;  // with the window: QPixmap needs the application
Tela tela_ = Tela::login;
std::string porta_ = sem_porta;
QString em_;  // text variable of the e-mail field (kept when the field is destroyed)
QString se_;  // text variable of the password field
bool entradas_iniciais_ = true;  // the menu holds the entries made at start-up
bool porta_fechada_ = false;
bool relay_iniciado_ = false;
std::function<std::vector<std::string>()> lista_portas_;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Menus and buttons read '&' as a mnemonic marker; a port text shows it literally.
QString literal(const std::string& text) {
    return qt(text).replace('&', QStringLiteral("&&"));
}

QFont fonte(const QStringList& preferidas, int pontos, bool negrito = false) {
    QStringList familias = preferidas;
    familias << QStringLiteral("Liberation Sans") << QStringLiteral("DejaVu Sans");
    QFont font;
    font.setFamilies(familias);
    font.setPointSize(pontos);
    font.setBold(negrito);
    return font;
}

QFont fonte_campos() {
    return fonte({QStringLiteral("Arial"), QStringLiteral("Helvetica")}, 11);
}

QPixmap carrega(const char* caminho) {
    QPixmap pixmap;
    if (!pixmap.load(QString::fromUtf8(caminho)) || pixmap.isNull()) {
        throw ImageError(caminho);
    }
    return pixmap;
}

void define_porta(std::string text) {
    porta_ = std::move(text);
    if (itens_.option1) itens_.option1->setText(literal(porta_));
}

void define_mensagem(const QString& text) {
    if (itens_.msg_erro) itens_.msg_erro->setText(text);
}

void coloca_fundo(const QPixmap& pixmap) {
    itens_.background->setPixmap(pixmap);
    itens_.background->setOffset(centro_x - pixmap.width() / 2.0, centro_y - pixmap.height() / 2.0);
}

// One menu entry per element of Serial_Func::ports, labelled in full. Entries made at start-up
// shorten the chosen text afterwards; refreshed entries keep it whole.
void preenche_menu() {
    QMenu* menu = itens_.option1_menu;
    menu->clear();
    for (const std::string& port : Serial_Func::ports) {
        QAction* action = menu->addAction(literal(port));
        const bool inicial = entradas_iniciais_;
        QObject::connect(action, &QAction::triggered, menu, [port, inicial] {
            define_porta(port);
            if (inicial) Arruma_Texto();
        });
    }
}

QPushButton* botao_imagem(const QPixmap& pixmap, const QRect& geo, const char* nome) {
    auto* button = new QPushButton(itens_.window);
    button->setObjectName(QString::fromLatin1(nome));
    button->setFlat(true);
    button->setStyleSheet(QString::fromLatin1(estilo_imagem));
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    button->setGeometry(geo);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit* campo(QString& variavel, const QRect& geo, const char* nome) {
    auto* entry = new QLineEdit(variavel, itens_.window);
    entry->setObjectName(QString::fromLatin1(nome));
    entry->setFont(fonte_campos());
    entry->setFrame(false);
    entry->setStyleSheet(QString::fromLatin1(estilo_campo));
    entry->setAttribute(Qt::WA_MacShowFocusRect, false);
    entry->setGeometry(geo);
    QObject::connect(entry, &QLineEdit::textChanged, entry,
                     [&variavel](const QString& text) { variavel = text; });
    return entry;
}

// The sign-in items over the canvas: fields, port menu, Start and refresh, in the order in which
// the window is built. The images are loaded on the first build only.
void cria_itens_login(bool primeira_vez) {
    itens_.entry0 = campo(em_, geo_entry0, "entry0");
    itens_.entry1 = campo(se_, geo_entry1, "entry1");
    itens_.entry1->setEchoMode(QLineEdit::Password);

    if (primeira_vez) porta_ = sem_porta;
    auto* option1 = new QPushButton(literal(porta_), itens_.window);
    option1->setObjectName(QStringLiteral("option1"));
    option1->setFont(fonte_campos());
    option1->setFlat(true);
    option1->setStyleSheet(QString::fromLatin1(estilo_menu));
    option1->setGeometry(geo_option1);
    auto* menu = new QMenu(option1);
    menu->setObjectName(QStringLiteral("option1_menu"));
    menu->setFont(fonte_campos());
    option1->setMenu(menu);
    itens_.option1 = option1;
    itens_.option1_menu = menu;
    preenche_menu();

    if (primeira_vez) imagens_->img0 = carrega("Templates/img0.png");
    itens_.b0 = botao_imagem(imagens_->img0, geo_b0, "b0");
    QObject::connect(itens_.b0, &QPushButton::clicked, itens_.b0, [] { Inicia_Aplicacao(); });

    if (primeira_vez) imagens_->img1 = carrega("Templates/refresh-button.png");
    itens_.b1 = botao_imagem(imagens_->img1, geo_b1, "b1");
    QObject::connect(itens_.b1, &QPushButton::clicked, itens_.b1, [] { Atualiza_Lista_Portas(); });

    for (QWidget* w : {static_cast<QWidget*>(itens_.entry0), static_cast<QWidget*>(itens_.entry1),
                       static_cast<QWidget*>(itens_.option1), static_cast<QWidget*>(itens_.b0),
                       static_cast<QWidget*>(itens_.b1)}) {
        w->show();
    }
}

// Destroys a sign-in item. The Start button may be the sender of the running action, so it
// leaves the window at once and is deleted when control returns to the main loop.
template <typename W>
void destroi(QPointer<W>& item) {
    W* widget = item;
    item = nullptr;
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void vai_para_execucao() {
    destroi(itens_.b0);
    destroi(itens_.option1);
    destroi(itens_.entry1);
    destroi(itens_.entry0);
    destroi(itens_.b1);
    itens_.option1_menu = nullptr;
    coloca_fundo(imagens_->background_limpo);
    itens_.b2->setGeometry(geo_b2);
    itens_.b2->show();
    tela_ = Tela::running;
}

// Back from the running screen when the port could not be opened: the sign-in items rebuilt
// from the kept texts, port list and choice.
void volta_para_login() {
    itens_.b2->hide();
    coloca_fundo(imagens_->background_img);
    cria_itens_login(false);
    tela_ = Tela::login;
}

void redesenha() {
    if (itens_.window) itens_.window->repaint();
    QCoreApplication::processEvents();
}

// Runs a callback once, after the first paint of the window.
class PrimeiraPintura : public QObject {
  public:
    PrimeiraPintura(QObject* parent, std::function<void()> callback)
        : QObject(parent), callback_(std::move(callback)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && callback_) {
            auto callback = std::exchange(callback_, {});
            QMetaObject::invokeMethod(
                this, [callback] { callback(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> callback_;
};

}  // namespace

void Constroi_Janela() {
    delete itens_.window.data();
    itens_ = {};
    imagens_.emplace();
    tela_ = Tela::login;
    entradas_iniciais_ = true;
    porta_fechada_ = false;
    relay_iniciado_ = false;

    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tarvik.IoT"));
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->resize(largura, altura);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    itens_.window = window;
    QObject::connect(window, &QObject::destroyed, [] {
        itens_.scene = nullptr;
        itens_.background = nullptr;
        itens_.msg_erro = nullptr;
        imagens_.reset();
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
    canvas->setGeometry(0, 0, largura, altura);
    auto* scene = new QGraphicsScene(0, 0, largura, altura, canvas);
    canvas->setScene(scene);
    canvas->setSceneRect(0, 0, largura, altura);
    itens_.canvas = canvas;
    itens_.scene = scene;

    imagens_->background_img = carrega("Templates/background_login.png");
    imagens_->background_limpo = carrega("Templates/background_limpo.png");

    itens_.background = scene->addPixmap(imagens_->background_img);
    coloca_fundo(imagens_->background_img);

    em_ = QString::fromStdString(tarvik::settings().login_email);
    se_ = QString::fromStdString(tarvik::settings().login_password);
    cria_itens_login(true);

    auto* b2 = new QPushButton(QStringLiteral("Fechar programa"), window);
    b2->setObjectName(QStringLiteral("b2"));
    b2->setFont(fonte({QStringLiteral("Arial"), QStringLiteral("Helvetica")}, 9));
    b2->hide();
    QObject::connect(b2, &QPushButton::clicked, b2, [] { Fechar(); });
    itens_.b2 = b2;

    auto* msg_erro = scene->addSimpleText(QString());
    msg_erro->setBrush(QColor(Qt::white));
    msg_erro->setFont(fonte({QStringLiteral("Helvetica"), QStringLiteral("Arial")}, 10, true));
    msg_erro->setPos(pos_msg_erro);
    msg_erro->setZValue(1);
    itens_.msg_erro = msg_erro;

    window->setFixedSize(largura, altura);
}

void Mostra_Janela(std::function<void()> ao_mostrar) {
    if (!itens_.window) return;
    if (ao_mostrar) {
        // The canvas covers the whole window: its first paint is the window's.
        QWidget* viewport = itens_.canvas->viewport();
        viewport->installEventFilter(new PrimeiraPintura(viewport, std::move(ao_mostrar)));
    }
    itens_.window->show();
}

Itens& itens() {
    return itens_;
}
const Imagens& imagens() {
    return imagens_.value();
}
Tela tela() {
    return tela_;
}
const std::string& Porta() {
    return porta_;
}

std::string Mensagem() {
    return itens_.msg_erro ? itens_.msg_erro->text().toStdString() : std::string();
}

void Arruma_Texto() {
    define_porta(Encurta_Texto(porta_));
}

void Atualiza_Lista_Portas() {
    if (!itens_.option1_menu) return;
    itens_.option1_menu->clear();
    entradas_iniciais_ = false;
    Serial_Func::ports = lista_portas_ ? lista_portas_() : Serial_Func::Lista_Portas();
    for (const std::string& port : Serial_Func::ports) {
        QAction* action = itens_.option1_menu->addAction(literal(port));
        QObject::connect(action, &QAction::triggered, itens_.option1_menu,
                         [port] { define_porta(port); });
        tarvik::console::line({"Porta encontrada: ", port});
    }
    if (Serial_Func::ports.empty()) {
        define_porta(sem_porta);
    } else {
        define_porta(Encurta_Texto(Serial_Func::ports.front()));
    }
}

void set_lista_portas(std::function<std::vector<std::string>()> listing) {
    lista_portas_ = std::move(listing);
}

void Inicia_Aplicacao() {
    if (tela_ != Tela::login || !itens_.entry0 || !itens_.entry1) return;
    define_mensagem(QString());
    tarvik::usuario.email = itens_.entry0->text().toStdString();
    tarvik::usuario.password = itens_.entry1->text().toStdString();

    MySQL_Func::MySQL_Login(tarvik::usuario.email);

    if (porta_ == sem_porta || porta_.empty()) {
        define_mensagem(QString::fromUtf8(msg_porta));
        return;
    }

    std::optional<std::int64_t> id;
    try {
        id = Sheets_Func::Confirma_Login(tarvik::usuario.email, tarvik::usuario.password);
    } catch (const std::exception& e) {  // SheetsError: the check ended without a result
        tarvik::console::line({"Erro na verificação da conta:", e.what()});
        return;
    }
    if (!id) {
        define_mensagem(QString::fromUtf8(msg_login));
        return;
    }
    tarvik::usuario.user_id = *id;

    vai_para_execucao();
    redesenha();

    try {
        relay::Inicio(porta_);
        relay_iniciado_ = true;
    } catch (const std::exception& e) {  // PortError: no worker was started
        tarvik::console::line({"Erro ao abrir a porta:", e.what()});
        volta_para_login();
        define_mensagem(QString::fromUtf8(msg_abrir));
    }
}

void Fecha_Porta() {
    if (porta_fechada_) return;
    relay::stop();
    porta_fechada_ = true;
}

void Fechar() {
    Fecha_Porta();
    if (itens_.window) itens_.window->close();
}

bool Relay_Iniciado() {
    return relay_iniciado_;
}

int Termina() {
    Fecha_Porta();
    std::cout.flush();
    std::fflush(stdout);
    if (relay_iniciado_) std::_Exit(0);
    return 0;
}

}  // namespace janela
