// --list: each printer of the walk asked for its status and stored version,
// one line or JSON element each as soon as it has been read.
#include "src/CListCommand.h"

#include <vector>

#include "src/CCommandLine.h"
#include "src/CPrinterFinding.h"
#include "src/CUsb.h"

namespace {

std::string JsonObject(const Finding& f) { return "{" + JsonFields(f) + "}"; }

}  // namespace

int ListPrinters(bool json, std::string* out, std::string* err) {
    return ListPrinters(
        json, [out](const std::string& piece) { *out += piece; }, err);
}

// Each printer's line (or array element) goes out once it has been read, a
// second apart on a crowded bus; the JSON stays one document, its brackets
// written around the elements as they come.
int ListPrinters(bool json, const std::function<void(const std::string&)>& write, std::string* err) {
    std::vector<UsbFoundPrinter> printers;
    int walk = UsbListPrinters(CFSTR("Kestrova"), &printers);
    const size_t found = printers.size();
    bool anyRead = false;
    bool first = true;
    for (const UsbFoundPrinter& p : printers) {
        Finding f = Examine(p);
        anyRead = anyRead || f.read;
        if (json) {
            write((first ? "[\n  " : ",\n  ") + JsonObject(f));
        } else {
            write(TextLine(f));
        }
        first = false;
    }
    ReleaseFoundPrinters(&printers);
    if (json) write(first ? "[]\n" : "\n]\n");
    if (walk != kUsbSuccess) *err += "the USB bus could not be walked\n";
    if (found == 0 && walk == kUsbSuccess) *err += "no Kestrova LM printer found on the USB bus\n";
    // Found but not read is a failure of its own, told apart from none found.
    if (found > 0 && !anyRead)
        *err +=
            std::to_string(found) + (found == 1 ? " printer" : " printers") + " found, none could be read\n";
    return anyRead ? CCommandLine::kExitSuccess : CCommandLine::kExitFailure;
}
