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
    <message id="ProgressCheckingMessage">
        <source>Checking the printer. Please wait...</source>
        <extracomment>Progress window: message line once the paper data is sent, while the printer is asked which version it stored.</extracomment>
        <translation>Checking the printer. Please wait...</translation>
    </message>
    <message id="ProgressBytes">
        <source>%1$@ of %2$@</source>
        <extracomment>Progress window: the line under the bar while the paper data goes out. %1$@: the amount sent, %2$@: the whole file (each a SizeBytes, SizeKB or SizeMB text).</extracomment>
        <translation>%1$@ of %2$@</translation>
    </message>
    <message id="SizeBytes">
        <source>%d bytes</source>
        <extracomment>An amount of data below 1 KB. %d: bytes.</extracomment>
        <translation>%d bytes</translation>
    </message>
    <message id="SizeKB">
        <source>%d KB</source>
        <extracomment>An amount of data from 1 KB (1000 bytes) up to 1 MB. %d: whole kilobytes.</extracomment>
        <translation>%d KB</translation>
    </message>
    <message id="SizeMB">
        <source>%d.%d MB</source>
        <extracomment>An amount of data from 1 MB (1,000,000 bytes). The first %d: whole megabytes, the second: tenths.</extracomment>
        <translation>%d.%d MB</translation>
    </message>
    <message id="ProgressBarName">
        <source>Update progress</source>
        <extracomment>Progress window: the bar's name for screen readers.</extracomment>
        <translation>Update progress</translation>
    </message>
    <message id="ProgressBarDescription">
        <source>How much of the paper data the printer has received</source>
        <extracomment>Progress window: the bar's description for screen readers.</extracomment>
        <translation>How much of the paper data the printer has received</translation>
    </message>
    <message id="SecondLineDescription">
        <source>What the printer holds, or why it cannot be used yet</source>
        <extracomment>Main window: description of the second line for screen readers.</extracomment>
        <translation>What the printer holds, or why it cannot be used yet</translation>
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
    <message id="UpdateConfirmedMessage">
        <source>The update is complete: the printer now holds %s.</source>
        <extracomment>Main window, after the update, when the printer reports the new version. 1: the version it reports.</extracomment>
        <translation>The update is complete: the printer now holds %s.</translation>
    </message>
    <message id="UpdateNotStoredMessage1">
        <source>The paper data was sent to the %s, but the printer still reports the old version.</source>
        <extracomment>Main window, after an update the printer did not store. 1: model name.</extracomment>
        <translation>The paper data was sent to the %s, but the printer still reports the old version.</translation>
    </message>
    <message id="UpdateNotStoredMessage2">
        <source>Version in the printer: %s, not %s. Click Update to send it again.</source>
        <extracomment>Main window, after an update the printer did not store. 1: the version it reports, 2: the version sent.</extracomment>
        <translation>Version in the printer: %s, not %s. Click Update to send it again.</translation>
    </message>
    <message id="UpdateUncheckedMessage1">
        <source>Version %2$s was sent to the %1$s, but the printer could not be asked which version it now holds.</source>
        <extracomment>Main window, after an update the printer did not answer the check of. 1: model name, 2: version sent.</extracomment>
        <translation>Version %2$s was sent to the %1$s, but the printer could not be asked which version it now holds.</translation>
    </message>
    <message id="UpdateUncheckedMessage2">
        <source>To check, switch the printer off and on and start lmup again, or run lmup --list.</source>
        <extracomment>Main window, after an update the printer did not answer the check of.</extracomment>
        <translation>To check, switch the printer off and on and start lmup again, or run lmup --list.</translation>
    </message>
    <message id="InUseMessage">
        <source>The printer is in use by another program, for example the print system printing a job. Wait until printing has finished; lmup connects by itself then.</source>
        <extracomment>Main window, second line while waiting, when the printer is held by another program.</extracomment>
        <translation>The printer is in use by another program, for example the print system printing a job. Wait until printing has finished; lmup connects by itself then.</translation>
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
    <message id="DisplayName">
        <source>LM Paper Data Update</source>
        <extracomment>The program's name as users know it: the title of its alerts.</extracomment>
        <translation>LM Paper Data Update</translation>
    </message>
    <message id="OtherModelMessage">
        <source>The printer on the cable is the %1$s, but you chose the %2$s. To update it, quit and start again with the %1$s selected.</source>
        <extracomment>Main window, second line while waiting, when an LM printer of another model is connected. 1: its model, 2: the model chosen.</extracomment>
        <translation>The printer on the cable is the %1$s, but you chose the %2$s. To update it, quit and start again with the %1$s selected.</translation>
    </message>
    <message id="ReasonTimeout">
        <source>The printer did not answer in time (time-out).</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>The printer did not answer in time (time-out).</translation>
    </message>
    <message id="ReasonStalled">
        <source>The printer refused the transfer (the USB pipe stalled). Switch the printer off and on again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>The printer refused the transfer (the USB pipe stalled). Switch the printer off and on again.</translation>
    </message>
    <message id="ReasonUnplugged">
        <source>The printer was unplugged or switched off.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>The printer was unplugged or switched off.</translation>
    </message>
    <message id="ReasonAccess">
        <source>You may not use this printer: access was refused. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>You may not use this printer: access was refused. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</translation>
    </message>
    <message id="ReasonInUse">
        <source>Another program is using the printer, for example the print system printing a job. Wait until printing has finished, then try again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>Another program is using the printer, for example the print system printing a job. Wait until printing has finished, then try again.</translation>
    </message>
    <message id="ReasonAborted">
        <source>The transfer was cut off.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>The transfer was cut off.</translation>
    </message>
    <message id="ReasonNoMemory">
        <source>The computer had no memory left for the transfer.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>The computer had no memory left for the transfer.</translation>
    </message>
    <message id="ReasonNotFound">
        <source>The printer is no longer on the USB bus.</source>
        <extracomment>Line under a USB alert whose number is 0: the printer was not found.</extracomment>
        <translation>The printer is no longer on the USB bus.</translation>
    </message>
    <message id="ReasonNoReply">
        <source>The printer did not reply.</source>
        <extracomment>Line under a USB alert whose number is 0: no reply came.</extracomment>
        <translation>The printer did not reply.</translation>
    </message>
    <message id="ReasonShortReply">
        <source>The printer replied with %1$d of the %2$d bytes due: the reply was cut short.</source>
        <extracomment>Line under a USB alert whose number is 0: a reply came, but shorter than due. %1$d: the bytes received, %2$d: the bytes due.</extracomment>
        <translation>The printer replied with %1$d of the %2$d bytes due: the reply was cut short.</translation>
    </message>
    <message id="ReasonUsbOther">
        <source>The USB transfer failed.</source>
        <extracomment>Line under a USB alert whose number has no line of its own.</extracomment>
        <translation>The USB transfer failed.</translation>
    </message>
    <message id="FileMissingReason">
        <source>%1$s is in none of these folders: %3$@. Put it in %2$@ (no administrator rights needed).</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: the folder for the user's files, 3: the folders looked in.</extracomment>
        <translation>%1$s is in none of these folders: %3$@. Put it in %2$@ (no administrator rights needed).</translation>
    </message>
    <message id="FileEmptyReason">
        <source>%1$s in %2$@ is empty. Copy the file there again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ is empty. Copy the file there again.</translation>
    </message>
    <message id="FileNotRegularReason">
        <source>%1$s in %2$@ is not an ordinary file (it is a folder, a pipe or a device). Put the data file itself there.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ is not an ordinary file (it is a folder, a pipe or a device). Put the data file itself there.</translation>
    </message>
    <message id="FilePermissionReason">
        <source>You may not read %1$s in %2$@. Check the file's permissions.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>You may not read %1$s in %2$@. Check the file's permissions.</translation>
    </message>
    <message id="FileChangedReason">
        <source>%1$s in %2$@ changed while it was read, so nothing was sent. Wait until it has been copied completely, then try again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ changed while it was read, so nothing was sent. Wait until it has been copied completely, then try again.</translation>
    </message>
    <message id="FileTooBigReason">
        <source>%1$s in %2$@ is 2 GiB or larger, too large for a paper data file.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ is 2 GiB or larger, too large for a paper data file.</translation>
    </message>
    <message id="FileRecordingReason">
        <source>%1$s in %2$@ is the file this run writes its recording to, so it was not read and nothing was sent. Record to another file.</source>
        <extracomment>Line under the FileError alert when the data file is the run's own recording (--record). 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ is the file this run writes its recording to, so it was not read and nothing was sent. Record to another file.</translation>
    </message>
    <message id="FileReadReason">
        <source>%1$s in %2$@ could not be read. Copy the file there again, then try again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%1$s in %2$@ could not be read. Copy the file there again, then try again.</translation>
    </message>
    <message id="ModelReason">
        <source>The printer reports model code %1$s, the code of the %2$s. To update it, quit and start lmup again with the %2$s selected.</source>
        <extracomment>Line under the ModelError alert. 1: the model code from the printer, 2: the model it belongs to.</extracomment>
        <translation>The printer reports model code %1$s, the code of the %2$s. To update it, quit and start lmup again with the %2$s selected.</translation>
    </message>
    <message id="ModelUnknownReason">
        <source>The printer reports model code %1$s, which belongs to no model lmup knows. Quit and start lmup again with the model on the printer's label selected; a model that is not in the list lmup cannot update.</source>
        <extracomment>Line under the ModelError alert. 1: the model code from the printer.</extracomment>
        <translation>The printer reports model code %1$s, which belongs to no model lmup knows. Quit and start lmup again with the model on the printer's label selected; a model that is not in the list lmup cannot update.</translation>
    </message>
    <message id="FileMissingListReason">
        <source>%1$s is in none of these folders:
%3$@
Put it in %2$@ (no administrator rights needed).</source>
        <extracomment>Line under the FileError alert of the window. 1: file name, 2: the folder for the user's files, 3: the folders looked in, one per line.</extracomment>
        <translation>%1$s is in none of these folders:
%3$@
Put it in %2$@ (no administrator rights needed).</translation>
    </message>
    <message id="CopyMenuItem">
        <source>&amp;Copy</source>
        <extracomment>Alert: context menu of its texts.</extracomment>
        <translation>&amp;Copy</translation>
    </message>
    <message id="SelectAllMenuItem">
        <source>Select &amp;All</source>
        <extracomment>Alert: context menu of its texts.</extracomment>
        <translation>Select &amp;All</translation>
    </message>
    <message id="ShowDetailsButton">
        <source>Show Details…</source>
        <extracomment>Alert: the button that shows the details for a support call.</extracomment>
        <translation>Show Details…</translation>
    </message>
    <message id="HideDetailsButton">
        <source>Hide Details…</source>
        <extracomment>Alert: the same button while the details are shown.</extracomment>
        <translation>Hide Details…</translation>
    </message>
    <message id="AlertDetailsName">
        <source>Details for a support call</source>
        <extracomment>Alert: what a screen reader calls the details text once shown.</extracomment>
        <translation>Details for a support call</translation>
    </message>
    <message id="AlertStopIconName">
        <source>Stop</source>
        <extracomment>Alert: what a screen reader calls the icon of an alert that stops the work.</extracomment>
        <translation>Stop</translation>
    </message>
    <message id="DetailsProgram">
        <source>Program:</source>
        <extracomment>Alert details: label of lmup's name and version.</extracomment>
        <translation>Program:</translation>
    </message>
    <message id="DetailsModel">
        <source>Model chosen:</source>
        <extracomment>Alert details: label of the model chosen.</extracomment>
        <translation>Model chosen:</translation>
    </message>
    <message id="DetailsModelCode">
        <source>Model code from the printer:</source>
        <extracomment>Alert details: label of the model code the printer answered.</extracomment>
        <translation>Model code from the printer:</translation>
    </message>
    <message id="DetailsSerial">
        <source>Serial number:</source>
        <extracomment>Alert details: label of the printer's serial number.</extracomment>
        <translation>Serial number:</translation>
    </message>
    <message id="DetailsPlace">
        <source>Place on the USB bus:</source>
        <extracomment>Alert details: label of the printer's place on the bus (bus-port.port).</extracomment>
        <translation>Place on the USB bus:</translation>
    </message>
    <message id="DetailsStored">
        <source>Version in the printer:</source>
        <extracomment>Alert details: label of the version stored in the printer.</extracomment>
        <translation>Version in the printer:</translation>
    </message>
    <message id="DetailsTarget">
        <source>New version:</source>
        <extracomment>Alert details: label of the version to install.</extracomment>
        <translation>New version:</translation>
    </message>
    <message id="DetailsStep">
        <source>Step that failed:</source>
        <extracomment>Alert details: label of the step that failed.</extracomment>
        <translation>Step that failed:</translation>
    </message>
    <message id="DetailsError">
        <source>Error:</source>
        <extracomment>Alert details: label of the alert's key and number with its name.</extracomment>
        <translation>Error:</translation>
    </message>
    <message id="DetailsReason">
        <source>Reason:</source>
        <extracomment>Alert details: label of the line under the alert.</extracomment>
        <translation>Reason:</translation>
    </message>
    <message id="DetailsFile">
        <source>Data file:</source>
        <extracomment>Alert details: label of the data file's name.</extracomment>
        <translation>Data file:</translation>
    </message>
    <message id="DetailsFolder">
        <source>Folder:</source>
        <extracomment>Alert details: label of the folder that holds the data file.</extracomment>
        <translation>Folder:</translation>
    </message>
    <message id="DetailsFoldersSearched">
        <source>Folders looked in:</source>
        <extracomment>Alert details: label of the folders looked in for a data file that was not found.</extracomment>
        <translation>Folders looked in:</translation>
    </message>
    <message id="StepStatus">
        <source>status check</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>status check</translation>
    </message>
    <message id="StepVersion">
        <source>version query</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>version query</translation>
    </message>
    <message id="StepFile">
        <source>reading the data file</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>reading the data file</translation>
    </message>
    <message id="StepPrefix">
        <source>prefix command</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>prefix command</translation>
    </message>
    <message id="StepData">
        <source>sending the paper data</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>sending the paper data</translation>
    </message>
    <message id="StepStamp">
        <source>version stamp</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>version stamp</translation>
    </message>
    <message id="SimAltBidirectional">
        <source>Protocol 2 from the start</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Protocol 2 from the start</translation>
    </message>
    <message id="SimAltSearch">
        <source>Protocol 1, then protocol 2 at setting 1</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Protocol 1, then protocol 2 at setting 1</translation>
    </message>
    <message id="SimAltUnidirectional">
        <source>Protocol 1 only (no IN pipe)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Protocol 1 only (no IN pipe)</translation>
    </message>
    <message id="SimAlternates">
        <source>Alternate settings:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Alternate settings:</translation>
    </message>
    <message id="SimAmountName">
        <source>Amount of the fault</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Amount of the fault</translation>
    </message>
    <message id="SimArm">
        <source>Arm</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Arm</translation>
    </message>
    <message id="SimArmed">
        <source>Armed:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Armed:</translation>
    </message>
    <message id="SimArmedNothing">
        <source>Nothing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Nothing</translation>
    </message>
    <message id="SimBlockMatches">
        <source>the whole of %1</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>the whole of %1</translation>
    </message>
    <message id="SimBlockValue">
        <source>%1 bytes, SHA-256
%2
%3</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>%1 bytes, SHA-256
%2
%3</translation>
    </message>
    <message id="SimBlocksCount">
        <source>%1 (%2 bytes in all)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>%1 (%2 bytes in all)</translation>
    </message>
    <message id="SimBytesOnly">
        <source>bytes only</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>bytes only</translation>
    </message>
    <message id="SimClearFaults">
        <source>Clear faults</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Clear faults</translation>
    </message>
    <message id="SimClearLog">
        <source>Clear</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Clear</translation>
    </message>
    <message id="SimClearLogName">
        <source>Clear the wire log</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Clear the wire log</translation>
    </message>
    <message id="SimCodeHint">
        <source>Bytes 3 and 4 of the status reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Bytes 3 and 4 of the status reply</translation>
    </message>
    <message id="SimConnection">
        <source>Connection:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Connection:</translation>
    </message>
    <message id="SimCopyHint">
        <source>The selected lines, or the whole log</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The selected lines, or the whole log</translation>
    </message>
    <message id="SimCopyLog">
        <source>Copy</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Copy</translation>
    </message>
    <message id="SimCopyLogName">
        <source>Copy the wire log</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Copy the wire log</translation>
    </message>
    <message id="SimDataBlocks">
        <source>Data blocks:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Data blocks:</translation>
    </message>
    <message id="SimDevice">
        <source>Device:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Device:</translation>
    </message>
    <message id="SimDeviceGroup">
        <source>Device on the cable</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Device on the cable</translation>
    </message>
    <message id="SimEmptyFile">
        <source>Empty</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Empty</translation>
    </message>
    <message id="SimEmptyFileName">
        <source>Empty the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Empty the data file</translation>
    </message>
    <message id="SimEmptyReads">
        <source>empty reads first</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>empty reads first</translation>
    </message>
    <message id="SimFault">
        <source>Fault:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Fault:</translation>
    </message>
    <message id="SimFaultBusy">
        <source>Busy (open refused: in use)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Busy (open refused: in use)</translation>
    </message>
    <message id="SimFaultGroup">
        <source>Faults</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Faults</translation>
    </message>
    <message id="SimFaultNoReply">
        <source>No reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>No reply</translation>
    </message>
    <message id="SimFaultRefuseAccess">
        <source>Refuse access (not privileged)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Refuse access (not privileged)</translation>
    </message>
    <message id="SimFaultShortReply">
        <source>Short reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Short reply</translation>
    </message>
    <message id="SimFaultSlowReply">
        <source>Slow reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Slow reply</translation>
    </message>
    <message id="SimFaultStallIn">
        <source>Stall the IN pipe</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Stall the IN pipe</translation>
    </message>
    <message id="SimFaultStallOut">
        <source>Stall the OUT pipe</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Stall the OUT pipe</translation>
    </message>
    <message id="SimFaultStampNotStored">
        <source>Does not store the stamp</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Does not store the stamp</translation>
    </message>
    <message id="SimFaultUnplugData">
        <source>Unplug during the data block</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Unplug during the data block</translation>
    </message>
    <message id="SimFile">
        <source>File:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>File:</translation>
    </message>
    <message id="SimFileEmpty">
        <source>empty</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>empty</translation>
    </message>
    <message id="SimFileMissing">
        <source>missing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>missing</translation>
    </message>
    <message id="SimFileOther">
        <source>changed outside the panel</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>changed outside the panel</translation>
    </message>
    <message id="SimFilePresent">
        <source>present</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>present</translation>
    </message>
    <message id="SimFilesGroup">
        <source>Stand-in data files</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Stand-in data files</translation>
    </message>
    <message id="SimFolder">
        <source>Folder:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Folder:</translation>
    </message>
    <message id="SimKindIdOnly">
        <source>LM printer, identity only in its device ID</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>LM printer, identity only in its device ID</translation>
    </message>
    <message id="SimKindNone">
        <source>Nothing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Nothing</translation>
    </message>
    <message id="SimKindNotPrinter">
        <source>Not a printer (storage device named Kestrova)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Not a printer (storage device named Kestrova)</translation>
    </message>
    <message id="SimKindRecorded">
        <source>Recorded printer (%1)</source>
        <extracomment>lmup-sim panel: the device of lmup-sim --replay; %1 is the recording's file name.</extracomment>
        <translation>Recorded printer (%1)</translation>
    </message>
    <message id="SimKindOther">
        <source>Another maker's printer (Orvell OP-20)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Another maker's printer (Orvell OP-20)</translation>
    </message>
    <message id="SimKindPrinter">
        <source>LM printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>LM printer</translation>
    </message>
    <message id="SimLastBlock">
        <source>Last data block:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Last data block:</translation>
    </message>
    <message id="SimLastStamp">
        <source>Last version stamp:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Last version stamp:</translation>
    </message>
    <message id="SimLogGroup">
        <source>Wire log</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Wire log</translation>
    </message>
    <message id="SimModel">
        <source>Model:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Model:</translation>
    </message>
    <message id="SimModelCode">
        <source>Model code in status:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Model code in status:</translation>
    </message>
    <message id="SimNewVersion">
        <source>New version:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>New version:</translation>
    </message>
    <message id="SimNewVersionHexName">
        <source>New version in hex</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>New version in hex</translation>
    </message>
    <message id="SimNoFolder">
        <source>none could be made</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>none could be made</translation>
    </message>
    <message id="SimNone">
        <source>none yet</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>none yet</translation>
    </message>
    <message id="SimNotPlugged">
        <source>Not plugged in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Not plugged in</translation>
    </message>
    <message id="SimNothing">
        <source>Nothing on the cable</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Nothing on the cable</translation>
    </message>
    <message id="SimOwnCode">
        <source>Model's own</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Model's own</translation>
    </message>
    <message id="SimOwnCodeName">
        <source>The model's own code</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>The model's own code</translation>
    </message>
    <message id="SimPanelTitle">
        <source>Virtual printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Virtual printer</translation>
    </message>
    <message id="SimPlug">
        <source>Plug in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Plug in</translation>
    </message>
    <message id="SimPlugPending">
        <source>Plugs in shortly</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Plugs in shortly</translation>
    </message>
    <message id="SimPluggedIn">
        <source>Plugged in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Plugged in</translation>
    </message>
    <message id="SimPrinterGroup">
        <source>Printer memory and answers</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Printer memory and answers</translation>
    </message>
    <message id="SimReceivedGroup">
        <source>Received by the printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Received by the printer</translation>
    </message>
    <message id="SimRemoveFile">
        <source>Remove</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Remove</translation>
    </message>
    <message id="SimRemoveFileName">
        <source>Remove the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Remove the data file</translation>
    </message>
    <message id="SimRestoreFile">
        <source>Restore</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Restore</translation>
    </message>
    <message id="SimRestoreFileName">
        <source>Restore the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Restore the data file</translation>
    </message>
    <message id="SimScope">
        <source>Hits:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Hits:</translation>
    </message>
    <message id="SimScopeAfterStamp">
        <source>The version check after the stamp</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The version check after the stamp</translation>
    </message>
    <message id="SimScopeAlways">
        <source>Every exchange, until cleared</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Every exchange, until cleared</translation>
    </message>
    <message id="SimScopeData">
        <source>The data block</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The data block</translation>
    </message>
    <message id="SimScopeNext">
        <source>The next exchange</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The next exchange</translation>
    </message>
    <message id="SimScopeVersion">
        <source>The version query</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The version query</translation>
    </message>
    <message id="SimSerial">
        <source>Serial number:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Serial number:</translation>
    </message>
    <message id="SimSet">
        <source>Set</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Set</translation>
    </message>
    <message id="SimSetCodeName">
        <source>Set the model code</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Set the model code</translation>
    </message>
    <message id="SimSetSerialName">
        <source>Set the serial number</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Set the serial number</translation>
    </message>
    <message id="SimSetVersionName">
        <source>Set the version</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Set the version</translation>
    </message>
    <message id="SimStoredVersion">
        <source>Stored version:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Stored version:</translation>
    </message>
    <message id="SimUnplug">
        <source>Unplug</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Unplug</translation>
    </message>
    <message id="SimVersionHexHint">
        <source>The same six bytes in hex</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>The same six bytes in hex</translation>
    </message>
    <message id="SimVersionHint">
        <source>Six bytes: printable characters, \xNN for any byte</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>Six bytes: printable characters, \xNN for any byte</translation>
    </message>
    <message id="SimWireLogName">
        <source>Transfers on the cable</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>Transfers on the cable</translation>
    </message>
</context>
</TS>
