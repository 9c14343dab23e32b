/*
 * Simulates one bus device's register file and firmware state. handle counts each request, answers
 * reads from readRegister, and sends writes through write, which sets power, volume or the
 * extension selection or feeds one of the upload state machines. writeUpload raises the not-valid
 * bits in the ID while an upload runs and passes finished images to complete. complete logs every
 * finished upload and queues accepted images as installs that fall due after the boot time;
 * finishBoots applies them once the caller reaches that time. While a DSP or controller install
 * waits, the base registers report booting versions, and index 0 behaves as the controller.
 */
#include "Device.h"

#include "Image.h"

#include <cstdio>
#include <cstring>

namespace IxaSim
{
namespace
{

// These bits of the ID byte are raised while a PIC or DSP image is loading and are cleared only
// when an upload is accepted.
constexpr std::uint8_t noValidPicImage = 0x80;
constexpr std::uint8_t noValidDspImage = 0x40;
constexpr std::uint8_t dspBootingVersion = 0xE0; // major 14
constexpr std::uint8_t controllerBootingVersion = 0x00;
// A speaker's base register block is 21 bytes; the controller answers with only the first 11,
// ending after the serial.
constexpr std::size_t speakerBaseSize = 21;
constexpr std::size_t controllerBaseSize = 11;
constexpr std::uint32_t dspBootOffset = 0x0;
constexpr std::uint32_t dspAppOffset = 0x10000;
constexpr std::uint32_t coefFormatOffset = 0x20000;
constexpr std::uint32_t controllerAppOffset = 0x10000;

// Writes the low 24 bits least significant byte first: 0x012345 becomes 45 23 01 at
// block[at..at+2], and the caller must size the block.
void put24(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value)
{
    block[at] = value & 0xFF;
    block[at + 1] = (value >> 8) & 0xFF;
    block[at + 2] = (value >> 16) & 0xFF;
}

void putFloat(std::vector<std::uint8_t>& block, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
        block.push_back((bits >> (8 * i)) & 0xFF);
}

template <typename Block>
std::vector<std::uint8_t> toVector(const Block& block)
{
    return { block.begin(), block.end() };
}

std::string hex2(int value)
{
    char text[8];
    // Masks to one byte so the key always fits the buffer: 0x2F gives "0x2f".
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    return text;
}

} // namespace

Device::Device(const DeviceSpec& spec, int index, std::int64_t startMs)
    : spec(spec), index(index), bootingAtStartUntilMs(startMs + spec.bootingAtStartMs)
{
}

Frame Device::reply(const Frame& request, bool acknowledged, std::vector<std::uint8_t> data) const
{
    Frame frame;
    // The answer keeps the subaddress, drops the read bit and carries this device's bus address:
    // index 2, acknowledged, gives 0x80 | 0x20 | 3 = 0xA3.
    frame.address = static_cast<std::uint8_t>(replyBit | (acknowledged ? ackBit : 0) | busAddress());
    frame.subaddress = request.subaddress;
    frame.data = std::move(data);
    return frame;
}

Device::Outcome Device::handle(const Frame& request, std::int64_t nowMs)
{
    // Each request is counted by kind and subaddress, and in requests, before any check, so
    // rejected requests show in the statistics too.
    const bool isRead = (request.address & readBit) != 0;
    (isRead ? readCounts : writeCounts)[hex2(request.subaddress)]++;
    ++requests;
    if (! isRead)
        return write(request, nowMs);

    Outcome outcome;
    // A read carries exactly one data byte, the number of bytes wanted; any other length is
    // refused with an unacknowledged reply.
    if (request.data.size() != 1)
    {
        outcome.reply = reply(request, false);
        return outcome;
    }
    const auto content = readRegister(request.subaddress, request.data[0], nowMs);
    if (! content)
    {
        outcome.reply = reply(request, false);
        return outcome;
    }
    outcome.reply = reply(request, true, *content);
    // Longer content is cut to the wanted length, and shorter content is sent as is: wanting 4
    // from the 21-byte base block returns bytes 0 to 3.
    if (content->size() > request.data[0])
        outcome.reply->data.resize(request.data[0]);
    return outcome;
}

std::optional<std::vector<std::uint8_t>> Device::readRegister(std::uint8_t subaddress, std::size_t wanted, std::int64_t nowMs)
{
    const bool speaker = ! isController();
    if (subaddress == 0x00)
        return baseRegisters(nowMs);
    if (subaddress == 0x20)
        return std::vector<std::uint8_t> { spec.power };
    if (subaddress == 0x2F && speaker)
    {
        std::vector<std::uint8_t> rates;
        putFloat(rates, spec.sampleRate);
        putFloat(rates, spec.lockRate);
        return rates;
    }
    // 0x50 and 0x51 pick ncore blocks 0 and 1, and 0xD0 to 0xD3 pick zqtAmplifiers 0 to 3.
    if ((subaddress == 0x50 || subaddress == 0x51) && speaker && spec.amplifierKind == AmplifierKind::ncore)
        return toVector(spec.ncore[subaddress - 0x50]);
    if (subaddress == 0x80 && spec.hasZqt())
        return zqtRegisters();
    if (subaddress >= 0xD0 && subaddress <= 0xD3 && spec.hasZqt())
        return toVector(spec.zqtAmplifiers[subaddress - 0xD0]);
    // Subaddress 0x72 reads whichever extension the last 0x71 write selected; with none selected
    // yet, the read is refused.
    if (subaddress == 0x72 && speaker)
    {
        switch (extSelection)
        {
            case 1: return toVector(spec.eeprom);
            // Selection 2 answers with the probe block when it covers the wanted length, otherwise
            // with the first purifi block; selections 3 to 5 map to purifi 1 to 3.
            case 2: return wanted <= spec.probe.size() ? toVector(spec.probe) : toVector(spec.purifi[0]);
            case 3: case 4: case 5: return toVector(spec.purifi[extSelection - 2]);
            case 6: return powerSupply.read(wanted);
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

Device::Outcome Device::write(const Frame& request, std::int64_t nowMs)
{
    Outcome outcome;
    const auto& data = request.data;
    const bool speaker = ! isController();
    const auto acknowledge = [&](bool acknowledged) {
        outcome.reply = reply(request, acknowledged);
        return outcome;
    };

    // Every device takes power writes, but only the controller takes volume writes; each needs
    // exactly one data byte.
    if (request.subaddress == 0x20)
    {
        if (data.size() != 1)
            return acknowledge(false);
        spec.power = data[0];
        return acknowledge(true);
    }
    if (request.subaddress == 0x21)
    {
        if (! isController() || data.size() != 1)
            return acknowledge(false);
        spec.volume = data[0];
        return acknowledge(true);
    }
    if (request.subaddress == 0x71 && speaker)
    {
        // The setup needs five bytes with a selection from 1 to 6. Selection 6 passes bytes 1 and
        // 2, as a little-endian 16-bit value, together with the current power to the power supply
        // upload, and its result decides the acknowledgement.
        if (data.size() != 5 || data[0] < 1 || data[0] > 6)
            return acknowledge(false);
        extSelection = data[0];
        if (extSelection == 6)
            return acknowledge(powerSupply.setup(static_cast<std::uint16_t>(data[1] | data[2] << 8), spec.power));
        return acknowledge(true);
    }
    if (request.subaddress == 0x72 && speaker)
    {
        // Data on 0x72 goes only to the power supply upload, so it needs a prior 0x71 setup with
        // selection 6.
        if (extSelection != 6)
            return acknowledge(false);
        return writeUpload(request, powerSupply.write(data), nowMs);
    }
    // Upload handlers are tried in this order: LDR on any device, PIC on speakers, ZQT PIC on
    // devices that have a ZQT; anything else is refused.
    if (LdrUpload::handles(request.subaddress))
        return writeUpload(request, ldr.handle(request.subaddress, data), nowMs);
    if (pic.handles(request.subaddress) && speaker)
        return writeUpload(request, pic.handle(request.subaddress, data), nowMs);
    if (zqtPic.handles(request.subaddress) && spec.hasZqt())
        return writeUpload(request, zqtPic.handle(request.subaddress, data), nowMs);
    return acknowledge(false);
}

Device::Outcome Device::writeUpload(const Frame& request, const UploadReply& upload, std::int64_t nowMs)
{
    Outcome outcome;
    outcome.reply = reply(request, upload.acknowledged, upload.data);
    // Flags are raised after every upload step, so a base register read during the upload already
    // shows the not-valid bits.
    updateFlags();
    if (upload.completed)
        complete(*upload.completed, nowMs, outcome);
    return outcome;
}

void Device::updateFlags()
{
    if (pic.loading())
        spec.id |= noValidPicImage;
    // The DSP flag applies only to speakers, and only to the boot and application offsets, not the
    // coefficient offset.
    if (ldr.loading() && ! isController() && (ldr.offset() == dspBootOffset || ldr.offset() == dspAppOffset))
        spec.id |= noValidDspImage;
}

void Device::complete(const CompletedUpload& completed, std::int64_t nowMs, Outcome& outcome)
{
    nlohmann::json entry { { "kind", completed.kind }, { "size", completed.image.size() },
                           { "digest", digestOf(completed.image) }, { "accepted", completed.accepted } };
    if (completed.kind == "ldr")
        entry["offset"] = completed.offset;
    if (completed.kind == "smps")
        entry["target"] = completed.target;

    // The version comes from the image's version record, or 0 when the image has none; the install
    // falls due bootTimeMs from now.
    const auto carried = findVersionRecord(completed.image);
    const std::uint8_t version = carried.value_or(0);
    std::optional<Install> install;
    const std::int64_t dueMs = nowMs + spec.bootTimeMs;

    // A coefficient image installs only when it carries a version record; the other kinds install
    // version 0 without one.
    if (completed.kind == "pic")
        install = Install { Processor::pic, version, dueMs };
    else if (completed.kind == "zqt")
        install = Install { Processor::zqt, version, dueMs };
    else if (completed.kind == "smps")
    {
        const auto label = readPowerSupplyLabel(completed.image);
        entry["tag"] = label.tag;
        entry["version"] = std::to_string(label.major) + "." + std::to_string(label.minor);
        // Targets 2 to 5 land in slots 0 to 3 of powerSupplyVersions, and only when the image is
        // accepted.
        if (completed.accepted)
            powerSupplyVersions[static_cast<std::size_t>(completed.target - 2)] = { label.major, label.minor };
    }
    else if (isController())
    {
        // On the controller, only an image at the application offset is installed, but any
        // accepted image clears both not-valid bits and asks the chain for a restart.
        if (completed.offset == controllerAppOffset)
            install = Install { Processor::controllerApp, version, dueMs };
        if (completed.accepted)
        {
            spec.id &= static_cast<std::uint8_t>(~(noValidPicImage | noValidDspImage));
            outcome.controllerRestart = true;
        }
    }
    else if (completed.offset == dspBootOffset)
        install = Install { Processor::dspBoot, version, dueMs };
    else if (completed.offset == dspAppOffset)
        install = Install { Processor::dspApp, version, dueMs };
    else if (completed.offset == coefFormatOffset && carried)
        install = Install { Processor::coefFormat, version, dueMs };

    if (install)
        entry["version"] = versionText(install->version);
    // Rejected uploads are only logged: no flag is cleared and nothing is installed.
    if (completed.accepted)
    {
        if (completed.kind == "pic")
            spec.id &= static_cast<std::uint8_t>(~noValidPicImage);
        if (install && (install->processor == Processor::dspBoot || install->processor == Processor::dspApp))
            spec.id &= static_cast<std::uint8_t>(~noValidDspImage);
        if (install)
            installs.push_back(*install);
    }
    uploads.push_back(entry);
}

std::vector<std::string> Device::finishBoots(std::int64_t nowMs)
{
    std::vector<std::string> lines;
    // Erasing returns the next element, so the iterator advances by hand only for installs not yet
    // due, and those stay queued.
    for (auto install = installs.begin(); install != installs.end();)
    {
        if (install->dueMs > nowMs)
        {
            ++install;
            continue;
        }
        switch (install->processor)
        {
            case Processor::pic:
                // The new PIC application reads the DSP boot loader's version afresh.
                spec.picApp = install->version;
                // With no value set, base register byte 5 falls back to dspBoot.
                spec.dspBootSeenByPic.reset();
                break;
            case Processor::zqt: spec.zqt.app = install->version; break;
            case Processor::dspBoot: spec.dspBoot = install->version; break;
            case Processor::dspApp: spec.dspApp = install->version; break;
            case Processor::coefFormat: spec.coefFormat = install->version; break;
            case Processor::controllerApp: spec.picApp = install->version; break;
        }
        // Each line holds BOOT, the device index and the version text.
        lines.push_back("BOOT " + std::to_string(index) + " " + versionText(install->version));
        install = installs.erase(install);
    }
    return lines;
}

std::optional<std::int64_t> Device::nextBootMs() const
{
    std::optional<std::int64_t> next;
    for (const auto& install : installs)
        if (! next || install.dueMs < *next)
            next = install.dueMs;
    return next;
}

bool Device::dspBooting(std::int64_t nowMs) const
{
    if (isController())
        return false;
    // A device counts as booting during its start window and while any DSP install is queued, even
    // past its due time, until finishBoots removes the install.
    if (nowMs < bootingAtStartUntilMs)
        return true;
    for (const auto& install : installs)
        if (install.processor == Processor::dspBoot || install.processor == Processor::dspApp)
            return true;
    return false;
}

bool Device::controllerBooting(std::int64_t nowMs) const
{
    if (! isController())
        return false;
    if (nowMs < bootingAtStartUntilMs)
        return true;
    for (const auto& install : installs)
        if (install.processor == Processor::controllerApp)
            return true;
    return false;
}

std::vector<std::uint8_t> Device::baseRegisters(std::int64_t nowMs) const
{
    std::vector<std::uint8_t> block(speakerBaseSize, 0);
    block[0] = spec.id;
    block[1] = spec.hardware;
    // While booting, bytes 2, 4 and 5 report the booting versions in place of the installed ones;
    // byte 5 prefers dspBootSeenByPic over dspBoot, and byte 7 stays zero.
    block[2] = controllerBooting(nowMs) ? controllerBootingVersion : spec.picApp;
    block[3] = spec.picBoot;
    block[4] = dspBooting(nowMs) ? dspBootingVersion : spec.dspApp;
    block[5] = dspBooting(nowMs) ? dspBootingVersion : spec.dspBootSeenByPic.value_or(spec.dspBoot);
    block[6] = spec.coefFormat;
    put24(block, 8, spec.serial);
    put24(block, 11, spec.tweeterSerial);
    put24(block, 14, spec.midSerial);
    put24(block, 17, spec.operatingMinutes);
    block[20] = spec.crcErrors;
    // The controller keeps bytes 0 to 10: the ID and version bytes, a zero, and its serial.
    if (isController())
        block.resize(controllerBaseSize);
    return block;
}

std::vector<std::uint8_t> Device::zqtRegisters() const
{
    // Uses the same 21-byte layout as the speaker block, with bytes 4 to 7 and 11 to 16 left zero.
    std::vector<std::uint8_t> block(speakerBaseSize, 0);
    block[0] = spec.id;
    block[1] = spec.zqt.hardware;
    block[2] = spec.zqt.app;
    block[3] = spec.zqt.boot;
    put24(block, 8, spec.zqt.serial);
    put24(block, 17, spec.zqt.operatingMinutes);
    block[20] = spec.zqt.errors;
    return block;
}

void Device::setPowerFromBroadcast(std::uint8_t state)
{
    if (! isController())
        spec.power = state;
}

nlohmann::json Device::state(std::int64_t nowMs) const
{
    nlohmann::json device {
        { "index", index },
        { "id", spec.id },
        { "hardware", versionText(spec.hardware) },
        { "picApp", versionText(spec.picApp) },
        { "picBoot", versionText(spec.picBoot) },
        { "dspApp", versionText(spec.dspApp) },
        { "dspBoot", versionText(spec.dspBoot) },
        { "coefFormat", versionText(spec.coefFormat) },
        { "serial", spec.serial },
        { "power", spec.power },
        { "volume", spec.volume },
        { "booting", ! installs.empty() || nowMs < bootingAtStartUntilMs },
        { "reads", readCounts },
        { "writes", writeCounts },
        { "requests", requests },
        { "uploads", uploads },
    };
    if (spec.hasZqt())
        device["zqt"] = { { "hardware", versionText(spec.zqt.hardware) }, { "app", versionText(spec.zqt.app) },
                          { "boot", versionText(spec.zqt.boot) }, { "serial", spec.zqt.serial } };
    // Speakers report the four power supply versions as major.minor, named in target order 2 to 5.
    if (! isController())
    {
        static const char* names[] = { "priApp", "priBoot", "secApp", "secBoot" };
        nlohmann::json supplies;
        for (std::size_t i = 0; i < powerSupplyVersions.size(); ++i)
            supplies[names[i]] = std::to_string(powerSupplyVersions[i].first) + "." + std::to_string(powerSupplyVersions[i].second);
        device["smps"] = supplies;
    }
    return device;
}

} // namespace IxaSim
