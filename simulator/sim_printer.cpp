// The printer lmup-sim attaches: its command hook and the digests of what it received.
#include "simulator/sim_printer.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <algorithm>

namespace lmup::sim {

std::string sha256Hex(const uint8_t* data, size_t length) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData takes a qsizetype-long view; large blocks go in pieces.
    constexpr size_t kPiece = size_t(1) << 30;
    for (size_t done = 0; done < length; done += kPiece) {
        const size_t n = std::min(kPiece, length - done);
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(data + done), qsizetype(n)));
    }
    return hash.result().toHex().toStdString();
}

void SimPrinter::bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) {
    const Command command = classifyCommand(data, length);
    if (interface == printerInterface() && mHook) mHook(command);
    VirtualPrinter::bulkOut(interface, endpoint, data, length);
    if (interface == printerInterface() && command == Command::DataBlock) {
        mReceived.push_back({length, sha256Hex(data, length)});
        if (mReceived.size() > 64) mReceived.pop_front();  // the host takes them on every poll
    }
}

}  // namespace lmup::sim
