/*
 * Lists the host's serial ports through libserialport and lays them out as text. Everything is
 * copied into SerialPortInfo before the library's list is freed, so the result stands on its own.
 */
#include "host/lines/port_list.h"

#include <libserialport.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// The library returns null for a text it does not have, and a std::string must not be built from
// null.
std::string text_of(const char* text) { return text ? text : ""; }

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* message = sp_last_error_message();
        // Copies the message into the error before the library's buffer is freed.
        Error error{"cannot list the serial ports: " + text_of(message)};
        sp_free_error_message(message);
        return error;
    }
    std::vector<SerialPortInfo> ports;
    // The library ends the list with a null pointer and gives no count.
    for (sp_port** p = list; *p; ++p) {
        SerialPortInfo info;
        info.name = text_of(sp_get_port_name(*p));
        info.description = text_of(sp_get_port_description(*p));
        int vid = 0, pid = 0;
        if (sp_get_port_transport(*p) == SP_TRANSPORT_USB && sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
            char ids[32];
            // The masks keep each id to four hex digits, so the text is always 13 characters, as
            // in "USB 0403:6001", and fits the buffer.
            std::snprintf(ids, sizeof ids, "USB %04x:%04x", unsigned(vid) & 0xFFFF, unsigned(pid) & 0xFFFF);
            info.usb = ids;
            // Missing or empty details are skipped, so no stray comma appears.
            for (const char* detail : {sp_get_port_usb_manufacturer(*p), sp_get_port_usb_product(*p)})
                if (detail && *detail) info.usb += std::string(", ") + detail;
            if (const char* serial = sp_get_port_usb_serial(*p); serial && *serial)
                info.usb += std::string(", serial ") + serial;
        }
        ports.push_back(std::move(info));
    }
    sp_free_port_list(list);
    return ports;
}

std::string format_port_list(const std::vector<SerialPortInfo>& ports) {
    if (ports.empty()) return "no serial ports found\n";
    std::size_t width = 0;
    for (const SerialPortInfo& port : ports) width = std::max(width, port.name.size());
    std::string text;
    for (const SerialPortInfo& port : ports) {
        // Pads names to the longest plus two spaces: beside a 12-character name, one of 10 gets
        // four.
        text += port.name + std::string(width - port.name.size() + 2, ' ') + port.description;
        if (!port.usb.empty()) text += " (" + port.usb + ")";
        text += '\n';
    }
    return text;
}

}  // namespace host
