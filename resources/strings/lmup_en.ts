<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="ApplicationName">
        <source>lmup</source>
        <extracomment>Program name, shown after window titles and on alerts.</extracomment>
        <translation>lmup</translation>
    </message>
    <message id="MenuFile">
        <source>&amp;File</source>
        <extracomment>Menu bar: the file menu.</extracomment>
        <translation>&amp;File</translation>
    </message>
    <message id="MenuQuit">
        <source>&amp;Quit</source>
        <extracomment>File menu: ends the program (Ctrl+Q).</extracomment>
        <translation>&amp;Quit</translation>
    </message>
    <message id="SelectDialogTitle">
        <source>Select Printer</source>
        <extracomment>Title of the model selection dialog.</extracomment>
        <translation>Select Printer</translation>
    </message>
    <message id="SelectPrompt">
        <source>Choose the model of the printer whose paper data you want to update, then click OK.</source>
        <extracomment>Selection dialog: the instruction above the model pop-up.</extracomment>
        <translation>Choose the model of the printer whose paper data you want to update, then click OK.</translation>
    </message>
    <message id="PrinterModelLabel">
        <source>Printer &amp;model:</source>
        <extracomment>Selection dialog: label of the model pop-up.</extracomment>
        <translation>Printer &amp;model:</translation>
    </message>
    <message id="OKButton">
        <source>OK</source>
        <extracomment>Button title.</extracomment>
        <translation>OK</translation>
    </message>
    <message id="UpdateButton">
        <source>&amp;Update</source>
        <extracomment>Main window: starts the update.</extracomment>
        <translation>&amp;Update</translation>
    </message>
    <message id="CancelButton">
        <source>Cancel</source>
        <extracomment>Main window: gives up waiting for the printer and ends the program.</extracomment>
        <translation>Cancel</translation>
    </message>
    <message id="ClosingMessage">
        <source>Click OK to close this window.</source>
        <extracomment>Main window: closing line, shown when nothing is left to do.</extracomment>
        <translation>Click OK to close this window.</translation>
    </message>
    <message id="ProgressWindowTitle">
        <source>Updating Paper Data</source>
        <extracomment>Title of the progress window.</extracomment>
        <translation>Updating Paper Data</translation>
    </message>
    <message id="ProgressMessage">
        <source>Sending the paper data to the printer. Please wait...</source>
        <extracomment>Progress window: message line.</extracomment>
        <translation>Sending the paper data to the printer. Please wait...</translation>
    </message>
    <message id="WindowTitle">
        <source>%s Paper Data Update</source>
        <extracomment>Main window title. %s: model name.</extracomment>
        <translation>%s Paper Data Update</translation>
    </message>
    <message id="AcquiringMessage">
        <source>Waiting for the %s. Connect the printer to this computer with a USB cable.</source>
        <extracomment>Main window, while waiting for the printer. %s: model name.</extracomment>
        <translation>Waiting for the %s. Connect the printer to this computer with a USB cable.</translation>
    </message>
    <message id="AccessMessage">
        <source>A USB printer is connected, but you may not open it. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</source>
        <extracomment>Main window, second line while waiting, when a USB printer refused this user access. The printer's model cannot be read then, so the text does not name it.</extracomment>
        <translation>A USB printer is connected, but you may not open it. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</translation>
    </message>
    <message id="PowerOnMessage">
        <source>Make sure that the printer is switched on.</source>
        <extracomment>Main window, while waiting for the printer.</extracomment>
        <translation>Make sure that the printer is switched on.</translation>
    </message>
    <message id="VersionMessage">
        <source>The paper data of the %s is up to date (version %s).</source>
        <extracomment>Main window. 1: model name, 2: version in the printer.</extracomment>
        <translation>The paper data of the %s is up to date (version %s).</translation>
    </message>
    <message id="UpdateNeedMessage1">
        <source>The paper data of the %s needs to be updated.</source>
        <extracomment>Main window. %s: model name.</extracomment>
        <translation>The paper data of the %s needs to be updated.</translation>
    </message>
    <message id="UpdateNeedMessage2">
        <source>Version in the printer: %s. New version: %s. Click Update to install it.</source>
        <extracomment>Main window. 1: version in the printer, 2: version to install.</extracomment>
        <translation>Version in the printer: %s. New version: %s. Click Update to install it.</translation>
    </message>
    <message id="DontPowerOffMessage">
        <source>Do not switch the printer off or unplug its cable while it is being updated.</source>
        <extracomment>Main window, when an update is needed.</extracomment>
        <translation>Do not switch the printer off or unplug its cable while it is being updated.</translation>
    </message>
    <message id="UpdateCompleteMessage1">
        <source>The paper data of the %s has been updated to version %s.</source>
        <extracomment>Main window. 1: model name, 2: version installed.</extracomment>
        <translation>The paper data of the %s has been updated to version %s.</translation>
    </message>
    <message id="UpdateCompleteMessage2">
        <source>The update is complete.</source>
        <extracomment>Main window, after the update.</extracomment>
        <translation>The update is complete.</translation>
    </message>
    <message id="TransmitError">
        <source>Could not communicate with the printer. Check that it is switched on and connected. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>Could not communicate with the printer. Check that it is switched on and connected. (Error </translation>
    </message>
    <message id="ModelError">
        <source>The printer connected is not the model you chose. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>The printer connected is not the model you chose. (Error </translation>
    </message>
    <message id="UpdateError">
        <source>The paper data could not be sent to the printer. Check the connection and try again. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>The paper data could not be sent to the printer. Check the connection and try again. (Error </translation>
    </message>
    <message id="FileError">
        <source>The paper data file could not be read. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>The paper data file could not be read. (Error </translation>
    </message>
</context>
</TS>
