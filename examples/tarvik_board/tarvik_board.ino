// Tarvik.IoT example board: the board's side of the serial link, for an Arduino Uno (ATmega328P)
// or any board of the Arduino AVR core, at 9600 baud.
//
// In every cycle the bridge sends two texts and nothing else: the command text (the row's
// String_A), then, after a short pause, the mapped text (what String_B2Microcontrolador.txt gives
// for the row's String_B). No line end, separator or length is added, the pause shrinks to
// nothing for a long command at 9600 baud, and the next cycle's command text may follow the
// mapped text within milliseconds. So this sketch delimits by the mapped texts it knows (the
// values of the map file below): a command is complete when the input ends with one of them,
// and everything before it is the command text.
//
//   String_B2Microcontrolador.txt:
//     {'1': 'PIN13_HIGH', '2': 'PIN13_LOW', 'T': 'READ_TEMP', 'M': 'SHOW_TEXT'}
//
// One line answers each command; the bridge routes it by its first character:
//   "#..." and "!..." go to String_C ("#!k" puts message k of message.txt into String_D),
//   any other text goes to String_A, and so becomes the next cycle's command text.
// The same command arrives again every cycle until the row changes, so every action here is
// safe to repeat. A command text must not end with one of the mapped texts.
//
// The greeting printed at boot starts with "!": the bridge throws away what a board sends
// before the first command of a connection, but should the board restart by itself during a
// connection (watchdog, brown-out), a greeting that starts with "!" lands in String_C, where
// the relay takes no action, instead of replacing the user's command in String_A.

#include <avr/sleep.h>
#include <string.h>
#include <util/crc16.h>

namespace {

const long kBaud = 9600;
const uint8_t kLed = LED_BUILTIN;
// Input is kept up to this many bytes: a command text of up to kMaxInput less the mapped text.
const size_t kMaxInput = 240;
// A partial command that has seen no byte for this long is stale (noise, or a pair cut short
// by an unplug) and is thrown away. The bridge's pause inside a pair is at most 0.1 s, so this
// is no delimiter: it only stops old bytes from being glued to the next command.
const unsigned long kStaleMs = 500;

char input[kMaxInput + 1];
size_t used = 0;
bool overflowed = false;  // the command was longer than kMaxInput: its start is lost
unsigned long lastByteAt = 0;

void printHex4(uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        Serial.print((value >> shift) & 0xF, HEX);
    }
}

// The actions, one per mapped text. Each prints exactly one line.
void ledOn(const char*, size_t) {
    digitalWrite(kLed, HIGH);
    Serial.println(F("#!1"));  // message 1 of message.txt into String_D
}

void ledOff(const char*, size_t) {
    digitalWrite(kLed, LOW);
    Serial.println(F("#!2"));
}

void readTemperature(const char*, size_t) {
    // Read your sensor here. A plain reply goes to String_A, so the next cycle sends it back as
    // the command text with READ_TEMP again, and the board answers with a fresh reading.
    Serial.println(F("T=23.5"));
}

// Shows the command text (on a display, say) and reports its length and CRC-16/XMODEM, so that
// the other software can check that a long text arrived whole.
void showText(const char* text, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = _crc_xmodem_update(crc, (uint8_t)text[i]);
    Serial.print(F("#M"));
    Serial.print((unsigned)length);
    Serial.print(' ');
    printHex4(crc);
    Serial.println();
}

struct Action {
    const char* mapped;  // a value of the map file
    void (*run)(const char* commandText, size_t length);
};

const Action kActions[] = {
    {"PIN13_HIGH", ledOn},
    {"PIN13_LOW", ledOff},
    {"READ_TEMP", readTemperature},
    {"SHOW_TEXT", showText},
};

// The action whose mapped text the input now ends with, if any.
const Action* completedAction() {
    for (const Action& action : kActions) {
        const size_t n = strlen(action.mapped);
        if (used >= n && memcmp(input + used - n, action.mapped, n) == 0) return &action;
    }
    return nullptr;
}

void forgetInput() {
    used = 0;
    overflowed = false;
}

void take(char c) {
    if (used == kMaxInput) {  // keep the newest bytes: the mapped text comes last
        memmove(input, input + 1, kMaxInput - 1);
        --used;
        overflowed = true;
    }
    input[used++] = c;
    const Action* action = completedAction();
    if (action == nullptr) return;
    const size_t length = used - strlen(action->mapped);
    input[length] = '\0';
    if (overflowed) {
        Serial.println(F("!command too long"));
    } else {
        action->run(input, length);
    }
    forgetInput();
}

}  // namespace

void setup() {
    pinMode(kLed, OUTPUT);
    Serial.begin(kBaud);
    Serial.println(F("!Tarvik example board ready"));
}

void loop() {
    while (Serial.available() > 0) {
        take((char)Serial.read());
        lastByteAt = millis();
    }
    if (used > 0 && millis() - lastByteAt > kStaleMs) forgetInput();
    // Nothing to do until the next interrupt (a byte received, the millisecond timer): the CPU
    // idles instead of spinning. The UART and the timers keep running.
    set_sleep_mode(SLEEP_MODE_IDLE);
    sleep_mode();
}
