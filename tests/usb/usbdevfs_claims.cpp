// Claims, the printer driver's binding and the settings the kernel selects.
#include "tests/usb/usbdevfs_claims.h"

#include <cerrno>

namespace lmup::usbdevfs {

// The printer driver's setting when it binds: the last bidirectional one with
// both bulk pipes, else the last unidirectional one, else the last IEEE 1284.4
// one. It binds only interfaces whose setting 0 is a printer.
std::optional<uint8_t> printerDriverSetting(const sim::Device& device, uint8_t number) {
    const auto& settings = device.alternateSettings(number);
    auto isPrinter = [](const sim::AltSetting& s) {
        return s.interfaceClass == 7 && s.subClass == 1 && s.protocol >= 1 && s.protocol <= 3;
    };
    if (settings.empty() || !isPrinter(settings[0])) return std::nullopt;
    int chosen[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < settings.size() && i < 256; ++i) {
        const sim::AltSetting& s = settings[i];
        if (!isPrinter(s)) continue;
        bool out = false, in = false;
        for (const sim::Endpoint& e : s.endpoints) {
            if (e.transferType == 2) (e.isIn() ? in : out) = true;
        }
        if (!out || (s.protocol > 1 && !in)) continue;
        chosen[s.protocol] = int(i);
    }
    for (int protocol : {2, 1, 3}) {
        if (chosen[protocol] >= 0) return uint8_t(chosen[protocol]);
    }
    return std::nullopt;
}

// Everything still waiting for the device ends as the device leaves.
void Claims::markGone() {
    if (gone) return;
    gone = true;
    for (auto& [client, file] : files) {
        while (!file->waiting.empty()) {
            Urb u = std::move(file->waiting.front());
            file->waiting.pop_front();
            u.fields()->status = -ESHUTDOWN;
            u.fields()->actual_length = 0;
            file->done.push_back(std::move(u));
        }
    }
}

// A setting change the kernel makes on its own: an interface let go of is
// put back in setting 0, a binding driver selects its own.
void Claims::kernelSelect(uint8_t interface, uint8_t setting) {
    if (!present() || device->currentAlternateSetting(interface) == setting) return;
    OffTheLog quiet(bus().log());
    std::unique_ptr<usb::Interface> k;
    if (bus().createInterface({busId, interface}, k) != kIOReturnSuccess) return;
    if (k->open() != kIOReturnSuccess) return;
    IOReturn r = k->setAlternateSetting(setting);
    k->close();
    if (r == kIOReturnSuccess) note("setting " + number(interface) + " " + number(setting));
}

// USBDEVFS_CONNECT: 1 when a driver took the interface, 0 when none fits.
int Claims::bindPrinterDriver(uint8_t interface) {
    KernelInterface& k = interfaces[interface];
    if (k.bound || k.claimedBy) return -EBUSY;
    std::optional<uint8_t> setting = printerDriverSetting(*device, interface);
    if (!setting) return 0;
    k.bound = true;
    note(std::string("attach ") + kPrinterDriver + " " + number(interface));
    if (device->alternateSettings(interface).size() > 1) kernelSelect(interface, *setting);
    return 1;
}

// USBDEVFS_DISCONNECT: whoever holds the interface lets it go.
int Claims::disconnect(uint8_t interface) {
    KernelInterface& k = interfaces[interface];
    if (k.claimedBy) return release(*k.claimedBy, interface);
    if (!k.bound) return -ENODATA;
    k.bound = false;
    note(std::string("detach ") + kPrinterDriver + " " + number(interface));
    kernelSelect(interface, 0);
    return 0;
}

usb::Interface* Claims::view(OpenFile& file, uint8_t interface, IOReturn& result) {
    auto it = file.views.find(interface);
    if (it != file.views.end()) return it->second.get();
    std::unique_ptr<usb::Interface> v;
    result = bus().createInterface({busId, interface}, v);
    if (result != kIOReturnSuccess) return nullptr;
    return (file.views[interface] = std::move(v)).get();
}

int Claims::claim(OpenFile& file, uint8_t interface) {
    auto it = interfaces.find(interface);
    if (it == interfaces.end()) return -ENOENT;
    KernelInterface& k = it->second;
    if (k.claimedBy == &file) return 0;
    if (k.claimedBy || k.bound) return -EBUSY;
    IOReturn r = kIOReturnSuccess;
    usb::Interface* v = view(file, interface, r);
    if (v) r = v->open();
    checkPresent();
    if (r != kIOReturnSuccess) return -errnoFor(r);
    k.claimedBy = &file;
    note("claim " + number(interface));
    return 0;
}

int Claims::release(OpenFile& file, uint8_t interface) {
    auto it = interfaces.find(interface);
    if (it == interfaces.end() || it->second.claimedBy != &file) return -EINVAL;
    if (auto v = file.views.find(interface); v != file.views.end()) v->second->close();
    it->second.claimedBy = nullptr;
    note("release " + number(interface));
    kernelSelect(interface, 0);
    return 0;
}

// usbfs lets a file use an interface it holds, and takes a free one for it.
int Claims::use(OpenFile& file, uint8_t interface) {
    auto it = interfaces.find(interface);
    if (it == interfaces.end()) return -ENOENT;
    return it->second.claimedBy == &file ? 0 : claim(file, interface);
}

// The interface whose current setting has this endpoint, and its pipe index.
const sim::Endpoint* Claims::findEndpoint(uint8_t address, uint8_t& interface, uint8_t& pipe) const {
    for (const auto& [n, k] : interfaces) {
        const auto& settings = device->alternateSettings(n);
        const uint8_t current = device->currentAlternateSetting(n);
        if (current >= settings.size()) continue;
        const auto& endpoints = settings[current].endpoints;
        for (size_t i = 0; i < endpoints.size(); ++i) {
            if (endpoints[i].address == address) {
                interface = n;
                pipe = uint8_t(i + 1);
                return &endpoints[i];
            }
        }
    }
    return nullptr;
}

}  // namespace lmup::usbdevfs
