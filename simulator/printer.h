// The virtual Kestrova LM printer: identity strings, IEEE 1284 device ID, printer-
// class alternate settings, and the command interpreter behind its bulk pipes
// (one command per bulk OUT transfer), with replies queued for bulk IN reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/printer_commands.h"
#include "simulator/device.h"

namespace lmup::sim {

// A model is its row in the printer's model table (platform/trace/printer_models.h):
// these names are the tests' for the rows there, by position; a model added to the
// table is a preset without a name here.
enum class Model : uint8_t { LM110, LM120, LM230KS, LM3100, LM130, LM140, LM150W, LM3200W };

struct ModelPreset {
    Model model;
    const char* name;
    char code[2];        // bytes 3 and 4 of the status reply
    uint16_t productId;  // the virtual printer's own: the name's digits read as hexadecimal
};

// One for each row of the model table, in its order.
std::span<const ModelPreset> modelPresets();
const ModelPreset& preset(Model model);
const ModelPreset* findPreset(std::string_view name);  // by exact name, or null

constexpr uint16_t kKestrovaVendorId = 0x7e57;
constexpr uint8_t kPrinterOutEndpoint = 0x01;
constexpr uint8_t kPrinterInEndpoint = 0x82;
using trace::kStatusReplyLength;
using trace::kVersionReplyLength;

// A printer-class setting: class 7, the given subclass and protocol, bulk OUT 1,
// and bulk IN 2 unless the protocol is 1 (unidirectional).
AltSetting printerSetting(uint8_t protocol = 2, uint8_t subClass = 1);

// What the printer made of one bulk OUT transfer (platform/trace, shared with
// the decoded trace).
using trace::classifyCommand;
using trace::Command;

struct DataBlock {
    uint64_t length = 0;
    uint64_t digest = 0;  // digest64() of all `length` bytes
    Bytes bytes;          // the first bytes, up to the printer's data byte cap
    bool complete() const { return bytes.size() == length; }
};

class VirtualPrinter : public Device {
public:
    // Manufacturer "Kestrova", product the model name, serial "KS0000001", a device
    // ID with the same maker and model, one setting (printerSetting(2)), stored
    // version "V1.000".
    explicit VirtualPrinter(Model model = Model::LM3100, uint8_t interfaceNumber = 0);
    // A model outside the presets.
    VirtualPrinter(std::string_view modelName, char code0, char code1, uint8_t interfaceNumber = 0);

    uint8_t printerInterface() const { return mInterface; }
    void setAlternateSettings(std::vector<AltSetting> settings);
    // Where replies come out: 0 (the default) is the last bulk IN endpoint of the
    // current setting; reads on any other IN endpoint deliver nothing.
    void setReplyEndpoint(uint8_t address) { mReplyEndpoint = address; }
    uint8_t replyEndpoint() const;

    void setModelCode(uint8_t first, uint8_t second) { mCode = {first, second}; }
    std::string modelCode() const { return {char(mCode[0]), char(mCode[1])}; }

    // GET_DEVICE_ID answers these bytes cut to the request's length; with none the
    // request stalls. The answer also stalls unless wValue is the configuration
    // index and wIndex holds the printer interface (high byte) and its current
    // setting (low byte).
    void setDeviceId(std::string_view text) { mDeviceId = deviceIdBytes(text); }
    void setDeviceIdRaw(Bytes raw) { mDeviceId = std::move(raw); }
    void removeDeviceId() { mDeviceId.reset(); }
    const Bytes* deviceId() const { return mDeviceId ? &*mDeviceId : nullptr; }

    // Six bytes, any values; a shorter text is padded with NULs.
    void setVersion(std::string_view version);
    std::string version() const { return {reinterpret_cast<const char*>(mVersion.data()), mVersion.size()}; }

    // The status reply is these 32 bytes with the model code over bytes 3 and 4.
    void setStatusFill(const std::array<uint8_t, kStatusReplyLength>& fill) { mStatusFill = fill; }
    Bytes statusReply() const;
    // The version reply is `first`, the six version bytes, `last`.
    void setVersionReplyFrame(uint8_t first, uint8_t last) { mVersionFrame = {first, last}; }
    Bytes versionReply() const;

    // Data blocks keep their length and digest always, their bytes up to the cap.
    void setDataByteCap(size_t cap) { mDataByteCap = cap; }
    const std::vector<DataBlock>& dataBlocks() const { return mBlocks; }
    const std::vector<Command>& commands() const { return mCommands; }
    size_t pendingReplies() const { return mReplies.size(); }
    void clearHistory();

protected:
    IOReturn classRequest(const usb::ControlSetup& setup, uint8_t* data, uint32_t& transferred) override;
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override;
    uint32_t bulkIn(uint8_t interface, uint8_t endpoint, uint8_t* data, uint32_t room) override;
    void onDetach() override { mReplies.clear(); }

private:
    struct PendingReply {
        Bytes bytes;
        size_t offset = 0;
        size_t limit = 0;    // bytes that will ever be delivered (short replies)
        uint32_t delay = 0;  // reads left that deliver nothing
        uint32_t parts = 1;
        uint32_t part = 0;
        size_t partEnd = 0;
    };
    void interpret(const uint8_t* data, uint32_t length);
    void queueReply(Bytes reply);

    uint8_t mInterface;
    uint8_t mReplyEndpoint = 0;
    std::array<uint8_t, 2> mCode;
    std::optional<Bytes> mDeviceId;
    std::array<uint8_t, 6> mVersion{};
    std::array<uint8_t, kStatusReplyLength> mStatusFill{};
    std::array<uint8_t, 2> mVersionFrame{0x55, 0x20};
    size_t mDataByteCap = std::numeric_limits<size_t>::max();
    std::vector<DataBlock> mBlocks;
    std::vector<Command> mCommands;
    std::deque<PendingReply> mReplies;
};

}  // namespace lmup::sim
