// usbredir's device side for a virtual-bus device: the guest's control and
// bulk packets become calls on the device's interfaces through the virtual
// bus, and the answers go back as the device gave them. A bulk IN packet the
// device has nothing for waits (a NAK) until the device is sent something, or
// the guest cancels it, as on a real bus.
#include "tests/kernel/usbredir_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>

#include "platform/usb/return_codes.h"

namespace lmup::kernel {

namespace {

// kInvalid marks the slots of the endpoint table that have no endpoint; 0 can't do that, as it
// already means a control endpoint.
constexpr uint8_t kControl = 0, kBulk = 2, kInvalid = 255;

// Any code not named here reaches the guest as a plain I/O error, so a return code that the guest
// must tell apart needs its own line.
uint8_t statusOf(IOReturn r) {
    if (r == kIOReturnSuccess) return usb_redir_success;
    if (r == kIOUSBPipeStalled) return usb_redir_stall;
    if (r == kIOUSBTransactionTimeout) return usb_redir_timeout;
    return usb_redir_ioerror;
}

// The ep_info index of an endpoint address: OUT 0-15, IN 16-31.
int endpointIndex(uint8_t address) { return ((address & 0x80) >> 3) | (address & 0x0f); }

}  // namespace

// One served device and its socket path. It lasts as long as the server, while the socket, parser
// and held interfaces come and go with each guest. Its methods rely on the caller holding the
// server's mLock.
struct RedirServer::Connection {
    RedirServer* server = nullptr;
    std::shared_ptr<sim::Device> device;
    std::string path;
    // Stays open from guest to guest; closeSocket() leaves it alone and the server's destructor
    // closes it.
    int listening = -1;
    // -1 means no guest is connected; run() then polls the listening socket instead.
    int socket = -1;
    usbredirparser* parser = nullptr;
    bool helloed = false;
    bool present = false;  // the guest was told of the device and not of its leaving
    // Keyed by interface number and ordered, so begin() is the lowest-numbered interface, which
    // control() uses.
    std::map<uint8_t, std::unique_ptr<usb::Interface>> interfaces;
    struct Waiting {
        uint64_t id;
        usb_redir_bulk_packet_header header;
    };
    // Bulk IN packets the device had nothing for, in order of arrival. Each keeps the guest's own
    // header, so a later try asks for the full length again.
    std::vector<Waiting> waitingIn;

    ~Connection() { closeSocket(); }

    void problem(const std::string& text) { server->mProblems += path + ": " + text + "\n"; }

    // Ends the guest's session and returns the connection to listening. Each handle is tested and
    // then reset, so a second call does nothing more. Output still queued in the parser is lost
    // with it, and the device stays on the bus.
    void closeSocket() {
        if (parser) usbredirparser_destroy(parser);
        parser = nullptr;
        if (socket >= 0) ::close(socket);
        socket = -1;
        helloed = false;
        present = false;
        interfaces.clear();
        waitingIn.clear();
    }

    // The device's interfaces, held for the guest while it has the device.
    bool openInterfaces() {
        interfaces.clear();
        if (!device->attached()) return false;
        // The counter is wider than a byte on purpose: a uint8_t would wrap from 255 to 0 and the
        // loop would never end.
        for (unsigned n = 0; n < 256; ++n) {
            if (!device->hasInterface(uint8_t(n))) continue;
            std::unique_ptr<usb::Interface> intf;
            // The order matters: open() is tried only after createInterface() succeeded and filled
            // intf.
            if (server->mBus.createInterface({device->busId(), uint8_t(n)}, intf) != kIOReturnSuccess ||
                intf->open() != kIOReturnSuccess) {
                problem("cannot hold interface " + std::to_string(n));
                return false;
            }
            interfaces[uint8_t(n)] = std::move(intf);
        }
        return true;
    }

    // The interface whose current setting has this endpoint, and its pipe.
    usb::Interface* pipeFor(uint8_t address, uint8_t& pipe) {
        // A pipe's number is the endpoint's place in the current setting, counted from 1. With
        // endpoints 0x01 and 0x82, address 0x82 gives pipe 2. When nothing matches, pipe is left
        // as it was and the result is null.
        for (auto& [number, intf] : interfaces) {
            const auto& settings = device->alternateSettings(number);
            const uint8_t current = device->currentAlternateSetting(number);
            if (current >= settings.size()) continue;
            const auto& endpoints = settings[current].endpoints;
            for (size_t i = 0; i < endpoints.size(); ++i) {
                if (endpoints[i].address == address) {
                    pipe = uint8_t(i + 1);
                    return intf.get();
                }
            }
        }
        return nullptr;
    }

    // Fills the 32-slot table that covers both directions. A bulk IN endpoint 0x82 lands in slot
    // (0x80 >> 3) | 2 = 18, and OUT endpoint 0x01 in slot 1. It must be sent again when a setting
    // changes, since the endpoints change with it.
    void sendEndpoints() {
        usb_redir_ep_info_header ep{};
        // The zeroed header would otherwise declare every slot a control endpoint.
        std::fill(std::begin(ep.type), std::end(ep.type), kInvalid);
        // Endpoint 0 exists in both directions but isn't listed in the interface settings, so it
        // is added by hand with the packet size from the device descriptor.
        ep.type[0] = ep.type[16] = kControl;
        ep.max_packet_size[0] = ep.max_packet_size[16] = device->descriptor().maxPacketSize0;
        for (auto& [number, intf] : interfaces) {
            const auto& settings = device->alternateSettings(number);
            const uint8_t current = device->currentAlternateSetting(number);
            if (current >= settings.size()) continue;
            for (const sim::Endpoint& e : settings[current].endpoints) {
                const int i = endpointIndex(e.address);
                ep.type[i] = e.transferType;
                ep.interval[i] = e.interval;
                ep.interface[i] = number;
                ep.max_packet_size[i] = e.maxPacketSize;
            }
        }
        usbredirparser_send_ep_info(parser, &ep);
    }

    void sendInterfaces() {
        usb_redir_interface_info_header info{};
        for (auto& [number, intf] : interfaces) {
            const auto& settings = device->alternateSettings(number);
            const uint8_t current = device->currentAlternateSetting(number);
            // The header has room for 32 interfaces; further ones are left out rather than written
            // past its arrays.
            if (current >= settings.size() || info.interface_count >= 32) continue;
            const uint32_t i = info.interface_count++;
            info.interface[i] = number;
            info.interface_class[i] = settings[current].interfaceClass;
            info.interface_subclass[i] = settings[current].subClass;
            info.interface_protocol[i] = settings[current].protocol;
        }
        usbredirparser_send_interface_info(parser, &info);
    }

    // Tells the guest of the device: its interfaces and pipes, then the device.
    void connect() {
        // Called both on the guest's hello and from plug(), so whichever comes last announces the
        // device. openInterfaces() stands last because it alone has effects. The protocol wants
        // the interface and endpoint tables before the connect message, as the guest's side uses
        // them when it judges the device.
        if (!parser || !helloed || present || !device->attached() || !openInterfaces()) return;
        sendInterfaces();
        sendEndpoints();
        const sim::DeviceDescriptor& d = device->descriptor();
        usb_redir_device_connect_header h{};
        // Only two speeds are told apart: bcdUSB 0x0200 and above is high speed, and 0x0110, for
        // example, is full speed.
        h.speed = d.bcdUSB >= 0x0200 ? usb_redir_speed_high : usb_redir_speed_full;
        h.device_class = d.deviceClass;
        h.device_subclass = d.deviceSubClass;
        h.device_protocol = d.deviceProtocol;
        h.vendor_id = d.vendor;
        h.product_id = d.product;
        h.device_version_bcd = d.bcdDevice;
        usbredirparser_send_device_connect(parser, &h);
        present = true;
    }

    void disconnect() {
        // Makes the farewell go out once, even when both unplug() and checkPresent() come here.
        if (!present) return;
        present = false;
        waitingIn.clear();  // the guest's side ends them with the device
        interfaces.clear();
        if (parser) usbredirparser_send_device_disconnect(parser);
    }

    // A device that left by a fault leaves the guest too.
    void checkPresent() {
        // Runs after calls into the device, because the call itself may have made it leave.
        // Callers must test present again before they answer.
        if (present && !device->attached()) disconnect();
    }

    // The guest's header is reused for the answer: status and length are overwritten and the rest
    // goes back as it came, under the same id.
    void control(uint64_t id, usb_redir_control_packet_header* h, uint8_t* data, int dataLength) {
        if (!present || interfaces.empty()) return;  // sent before the device left: dropped
        const bool in = (h->endpoint & 0x80) != 0;
        usb::ControlSetup setup{h->requesttype, h->request, h->value, h->index, h->length};
        std::vector<uint8_t> buffer(h->length);
        // The buffer has the length named in the setup, not that of the data received: short OUT
        // data is padded with zeros and longer data is cut.
        if (!in) std::copy(data, data + std::min<int>(dataLength, h->length), buffer.begin());
        uint32_t transferred = 0;
        // Control requests go to the device's default pipe, so any held interface can carry them;
        // the first one is taken.
        const IOReturn r = interfaces.begin()->second->controlRequest(
            setup, buffer.empty() ? nullptr : buffer.data(), transferred);
        h->status = statusOf(r);
        // IN reports what the device gave: a request for 255 bytes answered with 18 returns length
        // 18 and 18 bytes. OUT reports the whole length on success and 0 on failure, with no data.
        h->length = uint16_t(in ? transferred : (r == kIOReturnSuccess ? h->length : 0));
        checkPresent();
        if (!present) return;
        usbredirparser_send_control_packet(parser, id, h, in && transferred ? buffer.data() : nullptr,
                                           in ? int(transferred) : 0);
    }

    // One try of a bulk IN packet: true when it was answered.
    bool tryIn(uint64_t id, usb_redir_bulk_packet_header h) {
        // The header is a copy, so changes to it here don't spoil the one kept in waitingIn. A
        // true result means the packet is finished with, which includes the case where the device
        // left and no answer is sent.
        uint8_t pipe = 0;
        usb::Interface* intf = pipeFor(h.endpoint, pipe);
        if (!intf) {
            h.status = usb_redir_inval;
            h.length = h.length_high = 0;
            usbredirparser_send_bulk_packet(parser, id, &h, nullptr, 0);
            return true;
        }
        // The length comes in two 16-bit halves: high 1 and low 0x1000 make 0x11000, or 69632
        // bytes. readPipe() then replaces it with the number of bytes read.
        uint32_t length = uint32_t(h.length) | uint32_t(h.length_high) << 16;
        std::vector<uint8_t> buffer(length);
        const IOReturn r = intf->readPipe(pipe, buffer.data(), length);
        checkPresent();
        if (!present) return true;
        // Success with no bytes counts as a NAK only if bytes were asked for; a request of length
        // 0 is answered at once, or it would wait for data it can't take.
        if (r == kIOReturnSuccess && length == 0 && !buffer.empty()) return false;  // NAK
        h.status = statusOf(r);
        h.length = uint16_t(length & 0xffff);
        h.length_high = uint16_t(length >> 16);
        usbredirparser_send_bulk_packet(parser, id, &h, length ? buffer.data() : nullptr, int(length));
        return true;
    }

    void bulk(uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int dataLength) {
        if (!present) return;  // sent before the device left: dropped
        if (h->endpoint & 0x80) {
            // No answer is sent for a packet that waits; the guest hears of it after a later bulk
            // OUT, or through cancel().
            if (!tryIn(id, *h)) waitingIn.push_back({id, *h});
            return;
        }
        uint8_t pipe = 0;
        usb::Interface* intf = pipeFor(h->endpoint, pipe);
        // Starts as a failure so that, without a pipe, the length below is set to 0; the status
        // itself is then chosen by the missing interface.
        IOReturn r = kIOUSBUnknownPipeErr;
        if (intf) r = intf->writePipe(pipe, data, uint32_t(dataLength));
        checkPresent();
        if (!present) return;
        h->status = intf ? statusOf(r) : uint8_t(usb_redir_inval);
        if (r != kIOReturnSuccess) h->length = h->length_high = 0;
        usbredirparser_send_bulk_packet(parser, id, h, nullptr, 0);
        // What was written may have made a reply: the waiting reads try again.
        std::vector<Waiting> waiting;
        // The list is emptied before the walk because packets that still get nothing are pushed
        // back onto waitingIn, which would upset a loop over that same vector. Their order is
        // kept. If the device leaves halfway, the rest are dropped.
        waiting.swap(waitingIn);
        for (const Waiting& w : waiting)
            if (present && !tryIn(w.id, w.header)) waitingIn.push_back(w);
    }

    // An id that isn't waiting is ignored: its packet was already answered, and a second answer
    // would be wrong.
    void cancel(uint64_t id) {
        for (auto it = waitingIn.begin(); it != waitingIn.end(); ++it) {
            if (it->id != id) continue;
            // Copied before the erase, which makes the iterator invalid.
            usb_redir_bulk_packet_header h = it->header;
            waitingIn.erase(it);
            h.status = usb_redir_cancelled;
            h.length = h.length_high = 0;
            usbredirparser_send_bulk_packet(parser, id, &h, nullptr, 0);
            return;
        }
    }

    void setAlternate(uint64_t id, usb_redir_set_alt_setting_header* h) {
        usb_redir_alt_setting_status_header status{usb_redir_ioerror, h->interface, h->alt};
        if (!present) return;
        auto it = interfaces.find(h->interface);
        if (it != interfaces.end() && it->second->setAlternateSetting(h->alt) == kIOReturnSuccess) {
            status.status = usb_redir_success;
            // Goes out before the status, so the guest has the new endpoints by the time it learns
            // that the change worked.
            sendEndpoints();
        } else {
            status.status = usb_redir_stall;
        }
        // Read after the attempt, so the guest is told the setting in force, not the one it asked
        // for.
        status.alt = device->currentAlternateSetting(h->interface);
        checkPresent();
        if (present) usbredirparser_send_alt_setting_status(parser, id, &status);
    }

    void getAlternate(uint64_t id, usb_redir_get_alt_setting_header* h) {
        if (!present) return;
        usb_redir_alt_setting_status_header status{usb_redir_success, h->interface,
                                                   device->currentAlternateSetting(h->interface)};
        // An interface not held for this guest is reported as invalid.
        if (!interfaces.count(h->interface)) status.status = usb_redir_inval;
        usbredirparser_send_alt_setting_status(parser, id, &status);
    }

    // Nothing is changed on the device. With configuration 1 in force, setting 1 succeeds and
    // setting 2 stalls; both answers carry the value 1.
    void configuration(uint64_t id, bool set, uint8_t value) {
        if (!present) return;
        usb_redir_configuration_status_header status{usb_redir_success, device->configurationValue()};
        if (set && value != device->configurationValue() && value != 0) status.status = usb_redir_stall;
        usbredirparser_send_configuration_status(parser, id, &status);
    }

    // A port reset: every interface back in its first setting.
    void reset() {
        // Interfaces already in setting 0 are passed over, so they get no needless request.
        for (auto& [number, intf] : interfaces)
            if (device->currentAlternateSetting(number) != 0) intf->setAlternateSetting(0);
        checkPresent();
    }

    // The parser hands back the raw pointer stored in priv, so a Connection must not move while it
    // has a parser. The server keeps each one on the heap, so growth of its list doesn't disturb
    // them.
    static Connection* of(void* priv) { return static_cast<Connection*>(priv); }

    // Takes over fd, which closeSocket() later closes. The callbacks are set before
    // usbredirparser_init(), which queues this side's hello.
    bool start(int fd) {
        closeSocket();
        socket = fd;
        // The accepted socket doesn't take on the listener's non-blocking mode on Linux. A
        // blocking read here would stall the thread while it holds mLock.
        fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
        parser = usbredirparser_create();
        parser->priv = this;
        // The library takes plain C function pointers, so the lambdas can't capture; they find
        // their connection through the first argument.
        parser->log_func = [](void* p, int level, const char* msg) {
            // Lower levels are graver, so this keeps errors and warnings and drops the chatter.
            if (level <= usbredirparser_warning) of(p)->problem(msg);
        };
        // The parser takes 0 as "nothing now, try later" and -1 as the end. A read() of 0 means
        // the guest closed its side, so it has to be turned into -1.
        parser->read_func = [](void* p, uint8_t* data, int count) -> int {
            const ssize_t n = ::read(of(p)->socket, data, size_t(count));
            if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
            return n == 0 ? -1 : int(n);
        };
        parser->write_func = [](void* p, uint8_t* data, int count) -> int {
            // MSG_NOSIGNAL makes a vanished guest an error return; without it SIGPIPE would end
            // the process. A short count is fine, as the parser keeps the rest queued.
            const ssize_t n = ::send(of(p)->socket, data, size_t(count), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
            return int(n);
        };
        parser->hello_func = [](void* p, usb_redir_hello_header*) {
            of(p)->helloed = true;
            of(p)->connect();
        };
        parser->reset_func = [](void* p) { of(p)->reset(); };
        parser->set_configuration_func = [](void* p, uint64_t id, usb_redir_set_configuration_header* h) {
            of(p)->configuration(id, true, h->configuration);
        };
        parser->get_configuration_func = [](void* p, uint64_t id) { of(p)->configuration(id, false, 0); };
        parser->set_alt_setting_func = [](void* p, uint64_t id, usb_redir_set_alt_setting_header* h) {
            of(p)->setAlternate(id, h);
        };
        parser->get_alt_setting_func = [](void* p, uint64_t id, usb_redir_get_alt_setting_header* h) {
            of(p)->getAlternate(id, h);
        };
        parser->cancel_data_packet_func = [](void* p, uint64_t id) { of(p)->cancel(id); };
        // The callback owns the packet data and must give it back to the parser. That works after
        // control() because a device that leaves ends the announcement, not the parser.
        parser->control_packet_func = [](void* p, uint64_t id, usb_redir_control_packet_header* h,
                                         uint8_t* data, int length) {
            of(p)->control(id, h, data, length);
            usbredirparser_free_packet_data(of(p)->parser, data);
        };
        parser->bulk_packet_func = [](void* p, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data,
                                      int length) {
            of(p)->bulk(id, h, data, length);
            usbredirparser_free_packet_data(of(p)->parser, data);
        };
        // A capability counts only if both sides declare it. Among these, the 32-bit bulk length
        // is what brings length_high into use, and the endpoint packet sizes and device version
        // need theirs as well.
        uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(caps, cap);
        // In usbredir's words the side with the device is the "USB host".
        usbredirparser_init(parser, "lmup virtual printer", caps, USB_REDIR_CAPS_SIZE,
                            usbredirparser_fl_usb_host);
        return true;
    }
};

RedirServer::RedirServer(sim::Bus& bus) : mBus(bus) {
    // Non-blocking at both ends, so that wake() can't hang on a full pipe and the draining loop in
    // run() ends when the pipe is empty. If there is no pipe, poll() skips the -1 and the thread
    // notices changes by its timeout.
    if (pipe2(mWake, O_NONBLOCK | O_CLOEXEC) != 0) mWake[0] = mWake[1] = -1;
}

RedirServer::~RedirServer() {
    {
        // The lock is let go before the join, because run() needs it to see mStopping.
        std::lock_guard<std::recursive_mutex> guard(mLock);
        mStopping = true;
    }
    wake();
    if (mThread.joinable()) mThread.join();
    for (auto& c : mConnections) {
        c->closeSocket();
        if (c->listening >= 0) ::close(c->listening);
        ::unlink(c->path.c_str());
    }
    // Closed only after the join, since the thread polls and reads this pipe.
    for (int fd : mWake)
        if (fd >= 0) ::close(fd);
}

bool RedirServer::serve(std::shared_ptr<sim::Device> device, const std::string& socketPath, bool plugged) {
    sockaddr_un address{};
    // Leaves room for the ending zero: a 108-byte field takes a path of at most 107 characters.
    if (socketPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(socketPath.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto c = std::make_unique<Connection>();
    c->server = this;
    c->device = std::move(device);
    c->path = socketPath;
    c->listening = fd;
    // With plugged false the device isn't put on the bus here; plug() does that later. One that is
    // already attached is left as it is.
    if (plugged && !c->device->attached()) mBus.attach(c->device);
    mConnections.push_back(std::move(c));
    return true;
}

void RedirServer::start() {
    mThread = std::thread([this] { run(); });
}

void RedirServer::wake() {
    if (mWake[1] >= 0) {
        const char byte = 0;
        // The byte's value means nothing. A write that fails on a full pipe does no harm, because
        // the bytes already there will wake the thread.
        [[maybe_unused]] ssize_t n = ::write(mWake[1], &byte, 1);
    }
}

void RedirServer::unplug(sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (auto& c : mConnections) {
        if (c->device.get() != &device) continue;
        // The guest is told and the interfaces are released before the device is taken off the
        // bus. The message is only queued here, so wake() below gets the thread to send it.
        c->disconnect();
        if (device.attached()) mBus.unplug(device);
    }
    wake();
}

void RedirServer::plug(sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (auto& c : mConnections) {
        if (c->device.get() != &device) continue;
        // Attaching comes first because connect() does nothing for a device that is off the bus.
        // If no guest has said hello yet, the announcement waits for that hello.
        if (!device.attached()) mBus.attach(c->device);
        c->connect();
    }
    wake();
}

// True from the moment the device is announced until it is withdrawn; a guest that is connected
// but hasn't said hello doesn't count. A device that isn't served gives false.
bool RedirServer::connected(const sim::Device& device) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    for (auto& c : mConnections)
        if (c->device.get() == &device) return c->present;
    return false;
}

std::string RedirServer::problems() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    return mProblems;
}

// The one thread that reads and writes the guests' sockets. It holds mLock while it builds the
// poll list and handles events, but not during poll(), so other threads can plug and unplug
// meanwhile.
void RedirServer::run() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::recursive_mutex> guard(mLock);
            if (mStopping) return;
            // The wake pipe always takes slot 0, so connection i is found at slot i + 1.
            fds.push_back({mWake[0], POLLIN, 0});
            for (auto& c : mConnections) {
                // While a guest is connected its listener isn't polled, so a second guest stays in
                // the backlog until the first one goes.
                if (c->socket >= 0) {
                    short events = POLLIN;
                    // Asked for only when output is queued; a socket that can take data would
                    // otherwise make poll() return at once on each pass.
                    if (c->parser && usbredirparser_has_data_to_write(c->parser)) events |= POLLOUT;
                    fds.push_back({c->socket, events, 0});
                } else {
                    fds.push_back({c->listening, POLLIN, 0});
                }
            }
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
        std::lock_guard<std::recursive_mutex> guard(mLock);
        if (mStopping) return;
        if (fds[0].revents) {
            char drain[64];
            while (::read(mWake[0], drain, sizeof drain) > 0) {
            }
        }
        // The second bound covers connections that serve() added during poll(): they have no slot
        // in fds yet and are taken up on the next pass.
        for (size_t i = 0; i < mConnections.size() && i + 1 < fds.size(); ++i) {
            Connection& c = *mConnections[i];
            const pollfd& p = fds[i + 1];
            if (!p.revents) continue;
            if (p.fd == c.listening) {
                const int fd = ::accept4(c.listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) c.start(fd);
                continue;
            }
            if (p.fd != c.socket) continue;
            // The parser calls the packet callbacks from inside this read, so the device's work is
            // done here. Hang-ups and errors are read too, because the failing read is what leads
            // to closeSocket().
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && usbredirparser_do_read(c.parser) == -1) {
                c.closeSocket();  // the guest went; QEMU connects again when it starts anew
                continue;
            }
        }
        // Every connection is tried, not only those with POLLOUT, so answers queued by the reads
        // above leave in the same pass. What the socket won't take stays queued and is polled for
        // next time.
        for (auto& c : mConnections) {
            if (c->parser && usbredirparser_has_data_to_write(c->parser) &&
                usbredirparser_do_write(c->parser) == -1)
                c->closeSocket();
        }
    }
}

}  // namespace lmup::kernel
