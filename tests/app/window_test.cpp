// The window as built, the port chooser and closing from the sign-in screen.
#include <QFont>
#include <QFontInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>

#include "app/port_text.h"
#include "tests/app/window_fixture.h"

namespace tarvik::test {
namespace {

// At 41 characters this is well over the limit; its first 25 are "/tmp/a-device-path-that-i".
const std::string long_device = "/tmp/a-device-path-that-is-longer-than-25";

// Each case pairs a full text with what the chooser should show. The limit counts code points: the
// 26 emoji take 104 bytes or 52 UTF-16 units, yet exactly 25 of them stay before the dots, so
// counting in either of those units would fail here.
TEST(PortText, ShortensAfterTwentyFiveCharacters) {
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"1234567890123456789012345", "1234567890123456789012345"},
        {"12345678901234567890123456", "1234567890123456789012345..."},
        // Characters, not bytes: 25 two-byte letters stay whole, a 26th cuts after the 25th.
        {"ééééééééééééééééééééééééé", "ééééééééééééééééééééééééé"},
        {"éééééééééééééééééééééééééé", "ééééééééééééééééééééééééé..."},
        {"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀..."},
        // A stray byte counts as one character and is kept as it is.
        {std::string("\xff") + std::string(25, 'a'),
         std::string("\xff") + std::string(24, 'a') + "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::shorten_port_text(c.text), c.shown) << c.text;
    }
}

TEST_F(WindowTest, IsBuiltInTheSignInScreen) {
    Settings s = base_settings();
    start(s);
    const gui::Items& it = gui::items();
    ASSERT_TRUE(it.window);
    EXPECT_EQ(it.window->windowTitle(), "Tarvik.IoT");
    // Equal size, minimum and maximum mean the user cannot resize the window, which the fixed
    // widget coordinates below rely on.
    EXPECT_EQ(it.window->size(), QSize(600, 300));
    EXPECT_EQ(it.window->minimumSize(), QSize(600, 300));
    EXPECT_EQ(it.window->maximumSize(), QSize(600, 300));
    EXPECT_TRUE(it.window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(it.window->palette().color(QPalette::Window), QColor("#ffffff"));
    EXPECT_EQ(it.canvas->geometry(), QRect(0, 0, 600, 300));

    // The background image is centred on (301, 161) in canvas coordinates.
    const QRectF bg = it.background->sceneBoundingRect();
    EXPECT_EQ(bg.center(), QPointF(301, 161));
    // Compared as images, so the pixels count and not whether both pixmaps share the same data.
    EXPECT_EQ(it.background->pixmap().toImage(), gui::images().background_img.toImage());

    EXPECT_EQ(it.entry0->geometry(), QRect(30, 117, 215, 20));
    EXPECT_EQ(it.entry1->geometry(), QRect(30, 166, 215, 20));
    EXPECT_EQ(it.option1->geometry(), QRect(30, 215, 215, 20));
    EXPECT_EQ(it.b0->geometry(), QRect(155, 254, 95, 34));
    EXPECT_EQ(it.b1->geometry(), QRect(253, 210, 32, 32));
    // isVisible is true only when the parents are shown too, so these checks need the window shown
    // by start.
    EXPECT_TRUE(it.entry0->isVisible() && it.entry1->isVisible() && it.option1->isVisible());
    EXPECT_TRUE(it.b0->isVisible() && it.b1->isVisible());
    // The closing button already exists in this screen with its text set, but stays hidden.
    EXPECT_FALSE(it.b2->isVisible());
    EXPECT_EQ(it.b2->text(), "Fechar programa");

    EXPECT_EQ(it.entry0->text().toStdString(), s.login_email);
    EXPECT_EQ(it.entry1->text().toStdString(), s.login_password);
    EXPECT_EQ(it.entry1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(QFontInfo(it.entry0->font()).pointSize(), 11);
    // Until an entry is chosen, both the stored port and the button's text are the placeholder,
    // even when ports are listed.
    EXPECT_EQ(gui::Porta(), "Select an Option");
    EXPECT_EQ(shown_port(), "Select an Option");

    // The icon installed for the menu.
    EXPECT_FALSE(it.window->windowIcon().pixmap(32, 32).isNull());

    EXPECT_EQ(it.msg_erro->pos(), QPointF(300, 250));
    EXPECT_EQ(it.msg_erro->text(), "");
    EXPECT_TRUE(it.msg_erro->font().bold());
    EXPECT_EQ(it.msg_erro->font().pointSize(), 10);
    EXPECT_EQ(it.msg_erro->brush().color(), QColor(Qt::white));
    // The message lies over the background.
    EXPECT_GT(it.msg_erro->zValue(), it.background->zValue());
    EXPECT_EQ(gui::screen(), gui::Screen::login);
}

TEST_F(WindowTest, SettingsWarningsShowOnTheSignInScreen) {
    Settings s = base_settings();
    s.warnings = {"settings.toml: unknown setting db_prot; did you mean db_port?"};
    start(s);
    const std::string shown = gui::shown_message();
    EXPECT_TRUE(shown.starts_with("Check the settings /\nVerifique as configurações\n")) << shown;
    // The message is wrapped to fit its panel, so a line break may fall between any two words of
    // the warning. Turning breaks into blanks lets the search match wherever the wrap falls.
    std::string unwrapped = shown;
    std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
    EXPECT_NE(unwrapped.find("unknown setting db_prot; did you mean db_port?"), std::string::npos)
        << shown;
    // Grown upward, inside the right-hand panel.
    EXPECT_LT(gui::items().msg_erro->pos().y(), 250);
    // The lower bound keeps the text clear of the refresh button, which covers x from 253 to 284.
    EXPECT_GE(gui::items().msg_erro->pos().x(), 292);
}

TEST_F(WindowTest, StartUpEntriesShortenTheChoice) {
    Settings s = base_settings();
    // The two paths sit on either side of the limit, and the size assertions below guard against
    // an edit that would move them off it.
    const std::string exact = "/tmp/p-exactly-25-chars-x";    // 25 characters
    const std::string longer = "/tmp/p-exactly-26-chars-xy";  // 26 characters
    ASSERT_EQ(exact.size(), 25u);
    ASSERT_EQ(longer.size(), 26u);
    s.extra_ports = {exact, longer, "/tmp/a&b"};
    start(s);
    const std::vector<std::string> listed = entries();
    const int at = index_of(exact);
    ASSERT_GE(at, 0);
    // Keeps the three-entry slice below inside the list; it comes after the check that the index
    // is not -1.
    ASSERT_LE(at + 3u, listed.size());
    // Every entry is labelled in full, in the order of the listing.
    EXPECT_EQ(std::vector<std::string>(listed.begin() + at, listed.begin() + at + 3),
              (std::vector<std::string>{exact, longer, "/tmp/a&b"}));

    choose(at);
    EXPECT_EQ(gui::Porta(), exact);
    EXPECT_EQ(shown_port(), exact);
    // The menu lists the 26-character path in full, but choosing it stores 25 characters plus
    // three dots, 28 in all. This shortening applies to entries made at start-up; entries made by
    // a refresh are stored whole.
    choose(at + 1);
    EXPECT_EQ(gui::Porta(), "/tmp/p-exactly-26-chars-x...");
    EXPECT_EQ(gui::Porta().size(), 28u);
    EXPECT_EQ(shown_port(), gui::Porta());
    // The '&' has to be doubled in the label, or Qt would take it as a shortcut mark; shown_port
    // undoes the doubling.
    choose(at + 2);
    EXPECT_EQ(shown_port(), "/tmp/a&b");
}

// Whether a port text names a USB board's ids, as "(2341:0043)"; a built-in port's does not.
bool names_usb_ids(const std::string& text) {
    // Only lower-case hex digits are accepted, so ids written with capitals would not be
    // recognised.
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    // Goes on to the next bracket after a mismatch, so an earlier bracket in a port's description
    // does not hide the ids.
    for (std::size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) {
        // With '(' at offset 0, "(2341:0043)" has ':' at 5 and ')' at 10. The length is tested
        // first so that neither index runs past the end.
        if (at + 10 >= text.size() || text[at + 5] != ':' || text[at + 10] != ')') continue;
        bool ids = true;
        // Offsets 1 to 9 must be hex digits, except 5, which is the colon already checked.
        for (std::size_t i = 1; i < 10; ++i) ids = ids && (i == 5 || hex(text[at + i]));
        if (ids) return true;
    }
    return false;
}

TEST_F(WindowTest, NamedPortsComeAfterUsbBoardsAndBeforeTheOtherPorts) {
    Settings s = base_settings();
    s.extra_ports = {"/tmp/second", "/tmp/first"};  // in the order given
    start(s);
    const std::vector<std::string> at_start = entries();
    click(gui::items().b1);
    // The same order must hold for the start-up list, copied before the click, and for the list
    // the refresh made.
    for (const std::vector<std::string>& listed : {at_start, entries()}) {
        const auto second = std::find(listed.begin(), listed.end(), "/tmp/second");
        ASSERT_NE(second, listed.end());
        const auto at = static_cast<std::size_t>(second - listed.begin());
        ASSERT_EQ(listed.at(at + 1), "/tmp/first");
        // The machine's own ports are unknown, so the test checks kinds and not names: everything
        // before the named ports must show USB ids, and nothing after them may.
        for (std::size_t i = 0; i < at; ++i) EXPECT_TRUE(names_usb_ids(listed[i])) << listed[i];
        for (std::size_t i = at + 2; i < listed.size(); ++i) {
            EXPECT_FALSE(names_usb_ids(listed[i])) << listed[i];
        }
    }
    // After a refresh the first entry is chosen: a named port before a built-in one.
    if (index_of("/tmp/second") == 0) {
        EXPECT_EQ(gui::Porta(), "/tmp/second");
    }
}

TEST_F(WindowTest, NoPortAtStartUpGivesOneEmptyEntry) {
    Settings s = base_settings();
    set_settings(s);
    Serial_Func::read_map_and_list_ports();
    // Has to come after the listing, which fills this list, and before build_window, which makes
    // the menu from it. This gives the same result on a machine that does have ports.
    Serial_Func::ports = {""};  // what the device link's start gives when it finds no port
    gui::build_window();
    gui::show_window();
    EXPECT_EQ(entries(), std::vector<std::string>{""});
    EXPECT_EQ(gui::Porta(), "Select an Option");
    choose(0);
    // Choosing the empty entry replaces the placeholder with an empty text, so the two states stay
    // distinct.
    EXPECT_EQ(gui::Porta(), "");
    EXPECT_EQ(shown_port(), "");
}

TEST_F(WindowTest, RefreshListsPortsInFullAndChoosesTheFirstShortened) {
    Settings s = base_settings();
    start(s);  // no extra port at start-up
    // Counts the machine's own ports while no extra one is set, so the totals below can be given
    // as this number plus two.
    const std::size_t real = Serial_Func::Lista_Portas().size();

    s.extra_ports = {long_device, "/tmp/short"};
    // Changed while the window is already up: the refresh has to take the extra ports from the
    // current settings.
    set_settings(s);
    // Drops the lines written so far, so that the count below covers the refresh alone.
    clear_lines();
    click(gui::items().b1);

    const std::vector<std::string> listed = entries();
    ASSERT_EQ(listed.size(), real + 2);
    const int at = index_of(long_device);
    ASSERT_GE(at, 0);
    EXPECT_EQ(listed.at(at + 1), "/tmp/short");
    // The shared port list keeps the full texts too; only the automatic choice of the first entry
    // is shortened.
    EXPECT_EQ(Serial_Func::ports, listed);
    // One console line per port, with two blanks after the colon.
    const std::vector<std::string> found = lines_with("Porta encontrada");
    ASSERT_EQ(found.size(), real + 2);
    EXPECT_EQ(found[at], "Porta encontrada:  " + long_device);
    EXPECT_EQ(gui::Porta(), gui::shorten_port_text(listed.front()));
    if (at == 0) {  // no USB board on this machine
        EXPECT_EQ(gui::Porta(), "/tmp/a-device-path-that-i...");
    }

    // A choice among refreshed entries keeps the whole text.
    choose(at);
    // Unlike a start-up entry, this one is stored with all 41 characters, though the automatic
    // choice of the same port would have been cut to 28.
    EXPECT_EQ(gui::Porta(), long_device);
    EXPECT_EQ(shown_port(), long_device);
}

TEST_F(WindowTest, RefreshWithNoPortEmptiesTheMenu) {
    Settings s = base_settings();
    s.extra_ports = {"/tmp/first"};
    start(s);
    // A real choice is made first, so that the placeholder seen later proves the refresh cleared
    // it.
    choose(index_of("/tmp/first"));
    EXPECT_EQ(gui::Porta(), "/tmp/first");

    // Replaces the real listing so the result does not depend on the machine; TearDown puts the
    // default back.
    gui::set_port_listing([] { return std::vector<std::string>{}; });  // nothing plugged in
    clear_lines();
    click(gui::items().b1);
    // An empty refresh leaves no entry at all, whereas an empty start-up list gives one blank
    // entry.
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(Serial_Func::ports.empty());
    EXPECT_EQ(gui::Porta(), "Select an Option");
    EXPECT_EQ(shown_port(), "Select an Option");
    EXPECT_TRUE(lines_with("Porta encontrada").empty());
}

TEST_F(WindowTest, SignInScreenShot) {
    Settings s = base_settings();
    // Naming the port as an extra one makes sure index_of finds it even where no such device
    // exists.
    s.extra_ports = {"/dev/ttyACM0"};
    start(s);
    gui::items().msg_erro->setText(QString::fromUtf8(gui::msg_wrong_login));
    choose(index_of("/dev/ttyACM0"));
    const QImage shot = gui::items().window->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(600, 300));
    // The picture goes to the build directory for viewing; only its size and the saving are
    // checked, not its pixels.
    EXPECT_TRUE(shot.save(TARVIK_BINARY_DIR "/screen-login.png"));
}

TEST_F(WindowTest, CloseBoxInSignInScreenOpensNothing) {
    start(base_settings());
    // QPointer becomes null when the widget is destroyed, so it can show below that closing
    // deleted the window and did not just hide it.
    QPointer<QWidget> window = gui::items().window;
    window->close();
    // Carries out a deletion that closing may only have queued; without it the null check could
    // come too early.
    settle();
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(gui::relay_started());
    EXPECT_EQ(gui::finish(), 0);
    EXPECT_FALSE(Serial_Func::port_is_open());
    EXPECT_TRUE(lines_with("Serial").empty());
}

TEST_F(WindowTest, MissingImageStopsTheBuildNamingIt) {
    set_settings(base_settings());
    Serial_Func::read_map_and_list_ports();
    for (const char* name :
         {"background_login.png", "background_limpo.png", "img0.png", "refresh-button.png"}) {
        // Removes only the link, or in later passes the link restored at the end of the loop. A
        // real directory takes its place, so that one image can be left out without touching the
        // source tree.
        std::filesystem::remove(dir() / "Templates");
        std::filesystem::create_directory(dir() / "Templates");
        for (const auto& f : std::filesystem::directory_iterator(
                 std::filesystem::path(TARVIK_SOURCE_DIR) / "Templates")) {
            // Copies every PNG but the one under test, so the build can fail on that image alone.
            if (f.path().extension() == ".png" && f.path().filename() != name) {
                std::filesystem::copy(f.path(), dir() / "Templates" / f.path().filename());
            }
        }
        try {
            gui::build_window();
            ADD_FAILURE() << "no error without " << name;
        } catch (const gui::ImageError& e) {
            // The error text is exactly the relative path, which also shows that images are looked
            // up from the working directory.
            EXPECT_EQ(std::string(e.what()), std::string("Templates/") + name);
        }
        std::filesystem::remove_all(dir() / "Templates");
        // Restores the link for the next pass, whose plain remove would fail on a directory that
        // still holds files.
        std::filesystem::create_directory_symlink(
            std::filesystem::path(TARVIK_SOURCE_DIR) / "Templates", dir() / "Templates");
    }
}

}  // namespace
}  // namespace tarvik::test
