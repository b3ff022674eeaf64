/*
 * Lists the computer's serial ports through libserialport, words them for display, and judges
 * whether a port's by-id name tells its board apart. read_port_details() copies what it needs out
 * of the library's list before freeing it, so port_texts() and by_id_name() work on plain values
 * and touch no device. A failed listing comes back as the text alternative of the variant.
 */
#include "device/port_details.h"

#include <libserialport.h>

#include <algorithm>
#include <cstdio>

namespace Serial_Func {
namespace {

std::string text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// The reason of the last libserialport failure, in its own words.
std::string listing_error(sp_return code) {
    // Only SP_ERR_FAIL leaves a system error message to fetch; the other codes get fixed texts.
    if (code != SP_ERR_FAIL) return code == SP_ERR_MEM ? "out of memory" : "not supported";
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return text;
}

PortDetails details_of(sp_port* port) {
    PortDetails details;
    details.node = text_or_empty(sp_get_port_name(port));
    details.description = text_or_empty(sp_get_port_description(port));
    details.usb = sp_get_port_transport(port) == SP_TRANSPORT_USB;
    if (!details.usb) return details;
    int vendor = 0;
    int product = 0;
    if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
        details.vendor_id = vendor;
        details.product_id = product;
    }
    details.product = text_or_empty(sp_get_port_usb_product(port));
    details.serial = text_or_empty(sp_get_port_usb_serial(port));
    return details;
}

bool ids_known(const PortDetails& port) {
    // A negative id means unknown; 0 counts as known.
    return port.vendor_id >= 0 && port.product_id >= 0;
}

}  // namespace

std::string port_text(const PortDetails& port) {
    const bool known =
        port.usb && (ids_known(port) || !port.product.empty() || !port.serial.empty());
    std::string rest = known && !port.product.empty() ? port.product : port.description;
    if (known && ids_known(port)) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "(%04x:%04x)", port.vendor_id & 0xFFFF,
                      port.product_id & 0xFFFF);
        rest += rest.empty() ? ids : std::string(" ") + ids;
    }
    if (known && !port.serial.empty()) rest += (rest.empty() ? "" : " ") + port.serial;
    // The node comes first, followed by a blank, because device_of() cuts the text there:
    // "/dev/ttyUSB0 - Board (12ab:0034) A1" leads back to /dev/ttyUSB0.
    return rest.empty() ? port.node : port.node + " - " + rest;
}

std::vector<std::string> port_texts(const std::vector<PortDetails>& ports,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> texts;
    texts.reserve(ports.size() + extra.size());
    for (const PortDetails& port : ports) {
        if (port.usb) texts.push_back(port_text(port));
    }
    texts.insert(texts.end(), extra.begin(), extra.end());
    for (const PortDetails& port : ports) {
        if (!port.usb) texts.push_back(port_text(port));
    }
    return texts;
}

ByIdName by_id_name(const std::string& node, const std::vector<PortDetails>& ports) {
    const auto ours = std::find_if(ports.begin(), ports.end(),
                                   [&](const PortDetails& port) { return port.node == node; });
    if (ours == ports.end() || !ours->usb || !ids_known(*ours)) return ByIdName::telling;
    // Equal serials include two empty ones, so two boards of one model without serial numbers are
    // shared, not no_serial; this test must therefore come first. The address comparison keeps the
    // port from being its own twin.
    const bool twin = std::any_of(ports.begin(), ports.end(), [&](const PortDetails& other) {
        return &other != &*ours && other.usb && other.vendor_id == ours->vendor_id &&
               other.product_id == ours->product_id && other.serial == ours->serial;
    });
    if (twin) return ByIdName::shared;
    return ours->serial.empty() ? ByIdName::no_serial : ByIdName::telling;
}

std::variant<std::vector<PortDetails>, std::string> read_port_details() {
    sp_port** list = nullptr;
    if (const sp_return code = sp_list_ports(&list); code != SP_OK) return listing_error(code);
    std::vector<PortDetails> ports;
    // A null pointer ends the list. details_of() copies each text because sp_free_port_list()
    // frees the ports that own them.
    for (sp_port** port = list; *port != nullptr; ++port) ports.push_back(details_of(*port));
    sp_free_port_list(list);
    return ports;
}

}  // namespace Serial_Func
