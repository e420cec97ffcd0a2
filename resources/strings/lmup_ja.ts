<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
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
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message id="MenuQuit">
        <source>&amp;Quit</source>
        <extracomment>File menu: ends the program (Ctrl+Q).</extracomment>
        <translation>終了(&amp;Q)</translation>
    </message>
    <message id="SelectDialogTitle">
        <source>Select Printer</source>
        <extracomment>Title of the model selection dialog.</extracomment>
        <translation>プリンタの選択</translation>
    </message>
    <message id="SelectPrompt">
        <source>Choose the model of the printer whose paper data you want to update, then click OK.</source>
        <extracomment>Selection dialog: the instruction above the model pop-up.</extracomment>
        <translation>用紙データを更新するプリンタの機種を選んで、「OK」をクリックしてください。</translation>
    </message>
    <message id="PrinterModelLabel">
        <source>Printer &amp;model:</source>
        <extracomment>Selection dialog: label of the model pop-up.</extracomment>
        <translation>プリンタの機種(&amp;M):</translation>
    </message>
    <message id="OKButton">
        <source>OK</source>
        <extracomment>Button title.</extracomment>
        <translation>OK</translation>
    </message>
    <message id="UpdateButton">
        <source>&amp;Update</source>
        <extracomment>Main window: starts the update.</extracomment>
        <translation>更新(&amp;U)</translation>
    </message>
    <message id="CancelButton">
        <source>Cancel</source>
        <extracomment>Main window: gives up waiting for the printer and ends the program.</extracomment>
        <translation>キャンセル</translation>
    </message>
    <message id="ClosingMessage">
        <source>Click OK to close this window.</source>
        <extracomment>Main window: closing line, shown when nothing is left to do.</extracomment>
        <translation>「OK」をクリックしてウィンドウを閉じてください。</translation>
    </message>
    <message id="ProgressWindowTitle">
        <source>Updating Paper Data</source>
        <extracomment>Title of the progress window.</extracomment>
        <translation>用紙データの更新中</translation>
    </message>
    <message id="ProgressMessage">
        <source>Sending the paper data to the printer. Please wait...</source>
        <extracomment>Progress window: message line.</extracomment>
        <translation>用紙データをプリンタに送信しています。しばらくお待ちください。</translation>
    </message>
    <message id="ProgressCheckingMessage">
        <source>Checking the printer. Please wait...</source>
        <extracomment>Progress window: message line once the paper data is sent, while the printer is asked which version it stored.</extracomment>
        <translation>プリンタを確認しています。しばらくお待ちください。</translation>
    </message>
    <message id="ProgressBytes">
        <source>%1$@ of %2$@</source>
        <extracomment>Progress window: the line under the bar while the paper data goes out. %1$@: the amount sent, %2$@: the whole file (each a SizeBytes, SizeKB or SizeMB text).</extracomment>
        <translation>%1$@ / %2$@</translation>
    </message>
    <message id="SizeBytes">
        <source>%d bytes</source>
        <extracomment>An amount of data below 1 KB. %d: bytes.</extracomment>
        <translation>%d バイト</translation>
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
        <translation>更新の進み具合</translation>
    </message>
    <message id="ProgressBarDescription">
        <source>How much of the paper data the printer has received</source>
        <extracomment>Progress window: the bar's description for screen readers.</extracomment>
        <translation>プリンタが受け取った用紙データの割合</translation>
    </message>
    <message id="SecondLineDescription">
        <source>What the printer holds, or why it cannot be used yet</source>
        <extracomment>Main window: description of the second line for screen readers.</extracomment>
        <translation>プリンタの状態、またはまだ使えない理由</translation>
    </message>
    <message id="WindowTitle">
        <source>%s Paper Data Update</source>
        <extracomment>Main window title. %s: model name.</extracomment>
        <translation>%s 用紙データ更新</translation>
    </message>
    <message id="AcquiringMessage">
        <source>Waiting for the %s. Connect the printer to this computer with a USB cable.</source>
        <extracomment>Main window, while waiting for the printer. %s: model name.</extracomment>
        <translation>%s の接続を待っています。プリンタを USB ケーブルでこのコンピュータに接続してください。</translation>
    </message>
    <message id="AccessMessage">
        <source>A USB printer is connected, but you may not open it. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</source>
        <extracomment>Main window, second line while waiting, when a USB printer refused this user access. The printer's model cannot be read then, so the text does not name it.</extracomment>
        <translation>USB プリンタが接続されていますが、このユーザーには使用する権限がありません。lmup に付属の udev ルール (70-lmup.rules) をインストールしてから、プリンタを接続し直してください。</translation>
    </message>
    <message id="PowerOnMessage">
        <source>Make sure that the printer is switched on.</source>
        <extracomment>Main window, while waiting for the printer.</extracomment>
        <translation>プリンタの電源が入っていることを確認してください。</translation>
    </message>
    <message id="VersionMessage">
        <source>The paper data of the %s is up to date (version %s).</source>
        <extracomment>Main window. 1: model name, 2: version in the printer.</extracomment>
        <translation>%s の用紙データは最新です (バージョン %s)。</translation>
    </message>
    <message id="UpdateNeedMessage1">
        <source>The paper data of the %s needs to be updated.</source>
        <extracomment>Main window. %s: model name.</extracomment>
        <translation>%s の用紙データを更新する必要があります。</translation>
    </message>
    <message id="UpdateNeedMessage2">
        <source>Version in the printer: %s. New version: %s. Click Update to install it.</source>
        <extracomment>Main window. 1: version in the printer, 2: version to install.</extracomment>
        <translation>新しいバージョン %2$s をインストールできます (プリンタのバージョン: %1$s)。「更新」をクリックしてください。</translation>
    </message>
    <message id="DontPowerOffMessage">
        <source>Do not switch the printer off or unplug its cable while it is being updated.</source>
        <extracomment>Main window, when an update is needed.</extracomment>
        <translation>更新中はプリンタの電源を切ったり、ケーブルを抜いたりしないでください。</translation>
    </message>
    <message id="UpdateCompleteMessage1">
        <source>The paper data of the %s has been updated to version %s.</source>
        <extracomment>Main window. 1: model name, 2: version installed.</extracomment>
        <translation>%s の用紙データをバージョン %s に更新しました。</translation>
    </message>
    <message id="UpdateConfirmedMessage">
        <source>The update is complete: the printer now holds %s.</source>
        <extracomment>Main window, after the update, when the printer reports the new version. 1: the version it reports.</extracomment>
        <translation>更新が完了しました。プリンタには現在バージョン %s が入っています。</translation>
    </message>
    <message id="UpdateNotStoredMessage1">
        <source>The paper data was sent to the %s, but the printer still reports the old version.</source>
        <extracomment>Main window, after an update the printer did not store. 1: model name.</extracomment>
        <translation>%s に用紙データを送信しましたが、古いバージョンのままです。</translation>
    </message>
    <message id="UpdateNotStoredMessage2">
        <source>Version in the printer: %s, not %s. Click Update to send it again.</source>
        <extracomment>Main window, after an update the printer did not store. 1: the version it reports, 2: the version sent.</extracomment>
        <translation>プリンタのバージョン: %s (%s ではありません)。もう一度送信するには「更新」をクリックしてください。</translation>
    </message>
    <message id="UpdateUncheckedMessage1">
        <source>Version %2$s was sent to the %1$s, but the printer could not be asked which version it now holds.</source>
        <extracomment>Main window, after an update the printer did not answer the check of. 1: model name, 2: version sent.</extracomment>
        <translation>%1$s にバージョン %2$s を送信しましたが、現在のバージョンをプリンタに確認できませんでした。</translation>
    </message>
    <message id="UpdateUncheckedMessage2">
        <source>To check, switch the printer off and on and start lmup again, or run lmup --list.</source>
        <extracomment>Main window, after an update the printer did not answer the check of.</extracomment>
        <translation>確認するには、プリンタの電源を入れ直してから lmup をもう一度起動するか、lmup --list を実行してください。</translation>
    </message>
    <message id="InUseMessage">
        <source>The printer is in use by another program, for example the print system printing a job. Wait until printing has finished; lmup connects by itself then.</source>
        <extracomment>Main window, second line while waiting, when the printer is held by another program.</extracomment>
        <translation>ほかのプログラム (印刷システムの印刷中など) がプリンタを使用しています。印刷が終わるまでお待ちください。終わると lmup が自動的に接続します。</translation>
    </message>
    <message id="TransmitError">
        <source>Could not communicate with the printer. Check that it is switched on and connected. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>プリンタと通信できませんでした。プリンタの電源と接続を確認してください。(エラー </translation>
    </message>
    <message id="ModelError">
        <source>The printer connected is not the model you chose. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>接続されているプリンタは選択した機種ではありません。(エラー </translation>
    </message>
    <message id="UpdateError">
        <source>The paper data could not be sent to the printer. Check the connection and try again. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>用紙データをプリンタに送信できませんでした。接続を確認して、もう一度お試しください。(エラー </translation>
    </message>
    <message id="FileError">
        <source>The paper data file could not be read. (Error </source>
        <extracomment>Stop alert. The error number and " )" follow directly.</extracomment>
        <translation>用紙データのファイルを読み込めませんでした。(エラー </translation>
    </message>
    <message id="DisplayName">
        <source>LM Paper Data Update</source>
        <extracomment>The program's name as users know it: the title of its alerts.</extracomment>
        <translation>LM 用紙データ更新</translation>
    </message>
    <message id="OtherModelMessage">
        <source>The printer on the cable is the %1$s, but you chose the %2$s. To update it, quit and start again with the %1$s selected.</source>
        <extracomment>Main window, second line while waiting, when an LM printer of another model is connected. 1: its model, 2: the model chosen.</extracomment>
        <translation>接続されているプリンタは %1$s ですが、選択した機種は %2$s です。このプリンタを更新するには、終了してからもう一度起動し、%1$s を選んでください。</translation>
    </message>
    <message id="ReasonTimeout">
        <source>The printer did not answer in time (time-out).</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>プリンタが時間内に応答しませんでした (タイムアウト)。</translation>
    </message>
    <message id="ReasonStalled">
        <source>The printer refused the transfer (the USB pipe stalled). Switch the printer off and on again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>プリンタが転送を拒否しました (USB パイプの停止)。プリンタの電源を入れ直してください。</translation>
    </message>
    <message id="ReasonUnplugged">
        <source>The printer was unplugged or switched off.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>プリンタのケーブルが抜かれたか、電源が切られました。</translation>
    </message>
    <message id="ReasonAccess">
        <source>You may not use this printer: access was refused. Install the udev rule that comes with lmup (70-lmup.rules), then plug the printer in again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>このプリンタを使用する権限がありません。lmup に付属の udev ルール (70-lmup.rules) をインストールしてから、プリンタを接続し直してください。</translation>
    </message>
    <message id="ReasonInUse">
        <source>Another program is using the printer, for example the print system printing a job. Wait until printing has finished, then try again.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>ほかのプログラム (印刷システムの印刷中など) がプリンタを使用しています。印刷が終わるまで待ってから、もう一度お試しください。</translation>
    </message>
    <message id="ReasonAborted">
        <source>The transfer was cut off.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>転送が中断されました。</translation>
    </message>
    <message id="ReasonNoMemory">
        <source>The computer had no memory left for the transfer.</source>
        <extracomment>Line under a USB alert: what its number means.</extracomment>
        <translation>転送に必要なメモリが足りませんでした。</translation>
    </message>
    <message id="ReasonNotFound">
        <source>The printer is no longer on the USB bus.</source>
        <extracomment>Line under a USB alert whose number is 0: the printer was not found.</extracomment>
        <translation>プリンタが USB に見つかりません。</translation>
    </message>
    <message id="ReasonNoReply">
        <source>The printer did not reply.</source>
        <extracomment>Line under a USB alert whose number is 0: no reply came.</extracomment>
        <translation>プリンタから応答がありませんでした。</translation>
    </message>
    <message id="ReasonShortReply">
        <source>The printer replied with %1$d of the %2$d bytes due: the reply was cut short.</source>
        <extracomment>Line under a USB alert whose number is 0: a reply came, but shorter than due. %1$d: the bytes received, %2$d: the bytes due.</extracomment>
        <translation>プリンタの応答が途中で切れました（%2$d バイト中 %1$d バイト）。</translation>
    </message>
    <message id="ReasonUsbOther">
        <source>The USB transfer failed.</source>
        <extracomment>Line under a USB alert whose number has no line of its own.</extracomment>
        <translation>USB の転送に失敗しました。</translation>
    </message>
    <message id="FileMissingReason">
        <source>%1$s is in none of these folders: %3$@. Put it in %2$@ (no administrator rights needed).</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: the folder for the user's files, 3: the folders looked in.</extracomment>
        <translation>%1$s が次のどのフォルダにもありません: %3$@。%2$@ に置いてください (管理者の権限は要りません)。</translation>
    </message>
    <message id="FileEmptyReason">
        <source>%1$s in %2$@ is empty. Copy the file there again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s は空です。ファイルをもう一度コピーしてください。</translation>
    </message>
    <message id="FileNotRegularReason">
        <source>%1$s in %2$@ is not an ordinary file (it is a folder, a pipe or a device). Put the data file itself there.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s は通常のファイルではありません (フォルダ、パイプまたはデバイス)。データファイルそのものを置いてください。</translation>
    </message>
    <message id="FilePermissionReason">
        <source>You may not read %1$s in %2$@. Check the file's permissions.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s を読み込む権限がありません。ファイルのアクセス権を確認してください。</translation>
    </message>
    <message id="FileChangedReason">
        <source>%1$s in %2$@ changed while it was read, so nothing was sent. Wait until it has been copied completely, then try again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s が読み込み中に変更されたため、何も送信していません。コピーが終わるまで待ってから、もう一度お試しください。</translation>
    </message>
    <message id="FileTooBigReason">
        <source>%1$s in %2$@ is 2 GiB or larger, too large for a paper data file.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s は 2 GiB 以上あり、用紙データのファイルとしては大きすぎます。</translation>
    </message>
    <message id="FileRecordingReason">
        <source>%1$s in %2$@ is the file this run writes its recording to, so it was not read and nothing was sent. Record to another file.</source>
        <extracomment>Line under the FileError alert when the data file is the run's own recording (--record). 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s はこの実行の記録を書き込んでいるファイルのため、読み込まず、何も送信していません。記録は別のファイルに書き込んでください。</translation>
    </message>
    <message id="FileReadReason">
        <source>%1$s in %2$@ could not be read. Copy the file there again, then try again.</source>
        <extracomment>Line under the FileError alert. 1: file name, 2: its folder.</extracomment>
        <translation>%2$@ の %1$s を読み込めませんでした。ファイルをもう一度コピーしてから、もう一度お試しください。</translation>
    </message>
    <message id="ModelReason">
        <source>The printer reports model code %1$s, the code of the %2$s. To update it, quit and start lmup again with the %2$s selected.</source>
        <extracomment>Line under the ModelError alert. 1: the model code from the printer, 2: the model it belongs to.</extracomment>
        <translation>プリンタが返した機種コードは %1$s で、%2$s のものです。このプリンタを更新するには、終了してから lmup をもう一度起動し、%2$s を選んでください。</translation>
    </message>
    <message id="ModelUnknownReason">
        <source>The printer reports model code %1$s, which belongs to no model lmup knows. Quit and start lmup again with the model on the printer's label selected; a model that is not in the list lmup cannot update.</source>
        <extracomment>Line under the ModelError alert. 1: the model code from the printer.</extracomment>
        <translation>プリンタが返した機種コードは %1$s で、lmup が知らない機種のものです。終了してから lmup をもう一度起動し、プリンタのラベルに書かれた機種を選んでください。一覧にない機種は lmup では更新できません。</translation>
    </message>
    <message id="FileMissingListReason">
        <source>%1$s is in none of these folders:
%3$@
Put it in %2$@ (no administrator rights needed).</source>
        <extracomment>Line under the FileError alert of the window. 1: file name, 2: the folder for the user's files, 3: the folders looked in, one per line.</extracomment>
        <translation>%1$s が次のどのフォルダにもありません:
%3$@
%2$@ に置いてください (管理者の権限は要りません)。</translation>
    </message>
    <message id="CopyMenuItem">
        <source>&amp;Copy</source>
        <extracomment>Alert: context menu of its texts.</extracomment>
        <translation>コピー(&amp;C)</translation>
    </message>
    <message id="SelectAllMenuItem">
        <source>Select &amp;All</source>
        <extracomment>Alert: context menu of its texts.</extracomment>
        <translation>すべてを選択(&amp;A)</translation>
    </message>
    <message id="ShowDetailsButton">
        <source>Show Details…</source>
        <extracomment>Alert: the button that shows the details for a support call.</extracomment>
        <translation>詳細を表示…</translation>
    </message>
    <message id="HideDetailsButton">
        <source>Hide Details…</source>
        <extracomment>Alert: the same button while the details are shown.</extracomment>
        <translation>詳細を隠す…</translation>
    </message>
    <message id="AlertDetailsName">
        <source>Details for a support call</source>
        <extracomment>Alert: what a screen reader calls the details text once shown.</extracomment>
        <translation>サポート用の詳細</translation>
    </message>
    <message id="AlertStopIconName">
        <source>Stop</source>
        <extracomment>Alert: what a screen reader calls the icon of an alert that stops the work.</extracomment>
        <translation>停止</translation>
    </message>
    <message id="DetailsProgram">
        <source>Program:</source>
        <extracomment>Alert details: label of lmup's name and version.</extracomment>
        <translation>プログラム:</translation>
    </message>
    <message id="DetailsModel">
        <source>Model chosen:</source>
        <extracomment>Alert details: label of the model chosen.</extracomment>
        <translation>選択した機種:</translation>
    </message>
    <message id="DetailsModelCode">
        <source>Model code from the printer:</source>
        <extracomment>Alert details: label of the model code the printer answered.</extracomment>
        <translation>プリンタの機種コード:</translation>
    </message>
    <message id="DetailsSerial">
        <source>Serial number:</source>
        <extracomment>Alert details: label of the printer's serial number.</extracomment>
        <translation>シリアル番号:</translation>
    </message>
    <message id="DetailsPlace">
        <source>Place on the USB bus:</source>
        <extracomment>Alert details: label of the printer's place on the bus (bus-port.port).</extracomment>
        <translation>USB バス上の位置:</translation>
    </message>
    <message id="DetailsStored">
        <source>Version in the printer:</source>
        <extracomment>Alert details: label of the version stored in the printer.</extracomment>
        <translation>プリンタのバージョン:</translation>
    </message>
    <message id="DetailsTarget">
        <source>New version:</source>
        <extracomment>Alert details: label of the version to install.</extracomment>
        <translation>新しいバージョン:</translation>
    </message>
    <message id="DetailsStep">
        <source>Step that failed:</source>
        <extracomment>Alert details: label of the step that failed.</extracomment>
        <translation>失敗した手順:</translation>
    </message>
    <message id="DetailsError">
        <source>Error:</source>
        <extracomment>Alert details: label of the alert's key and number with its name.</extracomment>
        <translation>エラー:</translation>
    </message>
    <message id="DetailsReason">
        <source>Reason:</source>
        <extracomment>Alert details: label of the line under the alert.</extracomment>
        <translation>理由:</translation>
    </message>
    <message id="DetailsFile">
        <source>Data file:</source>
        <extracomment>Alert details: label of the data file's name.</extracomment>
        <translation>データファイル:</translation>
    </message>
    <message id="DetailsFolder">
        <source>Folder:</source>
        <extracomment>Alert details: label of the folder that holds the data file.</extracomment>
        <translation>フォルダ:</translation>
    </message>
    <message id="DetailsFoldersSearched">
        <source>Folders looked in:</source>
        <extracomment>Alert details: label of the folders looked in for a data file that was not found.</extracomment>
        <translation>探したフォルダ:</translation>
    </message>
    <message id="StepStatus">
        <source>status check</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>ステータスの確認</translation>
    </message>
    <message id="StepVersion">
        <source>version query</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>バージョンの問い合わせ</translation>
    </message>
    <message id="StepFile">
        <source>reading the data file</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>データファイルの読み込み</translation>
    </message>
    <message id="StepPrefix">
        <source>prefix command</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>前置きコマンドの送信</translation>
    </message>
    <message id="StepData">
        <source>sending the paper data</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>用紙データの送信</translation>
    </message>
    <message id="StepStamp">
        <source>version stamp</source>
        <extracomment>Alert details: a step.</extracomment>
        <translation>バージョンの書き込み</translation>
    </message>
    <message id="SimAltBidirectional">
        <source>Protocol 2 from the start</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>最初からプロトコル 2</translation>
    </message>
    <message id="SimAltSearch">
        <source>Protocol 1, then protocol 2 at setting 1</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>プロトコル 1、設定 1 でプロトコル 2</translation>
    </message>
    <message id="SimAltUnidirectional">
        <source>Protocol 1 only (no IN pipe)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>プロトコル 1 のみ (IN パイプなし)</translation>
    </message>
    <message id="SimAlternates">
        <source>Alternate settings:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>代替設定:</translation>
    </message>
    <message id="SimAmountName">
        <source>Amount of the fault</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>障害の量</translation>
    </message>
    <message id="SimArm">
        <source>Arm</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>仕掛ける</translation>
    </message>
    <message id="SimArmed">
        <source>Armed:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>設定済み:</translation>
    </message>
    <message id="SimArmedNothing">
        <source>Nothing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>なし</translation>
    </message>
    <message id="SimBlockMatches">
        <source>the whole of %1</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>%1 の全体</translation>
    </message>
    <message id="SimBlockValue">
        <source>%1 bytes, SHA-256
%2
%3</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>%1 バイト、SHA-256
%2
%3</translation>
    </message>
    <message id="SimBlocksCount">
        <source>%1 (%2 bytes in all)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>%1 (合計 %2 バイト)</translation>
    </message>
    <message id="SimBytesOnly">
        <source>bytes only</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>バイトのみ</translation>
    </message>
    <message id="SimClearFaults">
        <source>Clear faults</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>障害を解除</translation>
    </message>
    <message id="SimClearLog">
        <source>Clear</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>消去</translation>
    </message>
    <message id="SimClearLogName">
        <source>Clear the wire log</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>通信ログを消去</translation>
    </message>
    <message id="SimCodeHint">
        <source>Bytes 3 and 4 of the status reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>ステータス応答のバイト 3 と 4</translation>
    </message>
    <message id="SimConnection">
        <source>Connection:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>接続:</translation>
    </message>
    <message id="SimCopyHint">
        <source>The selected lines, or the whole log</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>選択した行、またはログ全体</translation>
    </message>
    <message id="SimCopyLog">
        <source>Copy</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>コピー</translation>
    </message>
    <message id="SimCopyLogName">
        <source>Copy the wire log</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>通信ログをコピー</translation>
    </message>
    <message id="SimDataBlocks">
        <source>Data blocks:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>データブロック:</translation>
    </message>
    <message id="SimDevice">
        <source>Device:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>デバイス:</translation>
    </message>
    <message id="SimDeviceGroup">
        <source>Device on the cable</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>ケーブルの先のデバイス</translation>
    </message>
    <message id="SimEmptyFile">
        <source>Empty</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>空にする</translation>
    </message>
    <message id="SimEmptyFileName">
        <source>Empty the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>データファイルを空にする</translation>
    </message>
    <message id="SimEmptyReads">
        <source>empty reads first</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>回の空読み込みの後</translation>
    </message>
    <message id="SimFault">
        <source>Fault:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>障害:</translation>
    </message>
    <message id="SimFaultBusy">
        <source>Busy (open refused: in use)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>使用中 (オープン拒否)</translation>
    </message>
    <message id="SimFaultGroup">
        <source>Faults</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>障害</translation>
    </message>
    <message id="SimFaultNoReply">
        <source>No reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>応答なし</translation>
    </message>
    <message id="SimFaultRefuseAccess">
        <source>Refuse access (not privileged)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>アクセス拒否 (権限なし)</translation>
    </message>
    <message id="SimFaultShortReply">
        <source>Short reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>短い応答</translation>
    </message>
    <message id="SimFaultSlowReply">
        <source>Slow reply</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>遅い応答</translation>
    </message>
    <message id="SimFaultStallIn">
        <source>Stall the IN pipe</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>IN パイプを停止</translation>
    </message>
    <message id="SimFaultStallOut">
        <source>Stall the OUT pipe</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>OUT パイプを停止</translation>
    </message>
    <message id="SimFaultStampNotStored">
        <source>Does not store the stamp</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>バージョン書き込みを保存しない</translation>
    </message>
    <message id="SimFaultUnplugData">
        <source>Unplug during the data block</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>データブロック中に抜く</translation>
    </message>
    <message id="SimFile">
        <source>File:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>ファイル:</translation>
    </message>
    <message id="SimFileEmpty">
        <source>empty</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>空</translation>
    </message>
    <message id="SimFileMissing">
        <source>missing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>なし</translation>
    </message>
    <message id="SimFileOther">
        <source>changed outside the panel</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>パネルの外で変更</translation>
    </message>
    <message id="SimFilePresent">
        <source>present</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>あり</translation>
    </message>
    <message id="SimFilesGroup">
        <source>Stand-in data files</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>代用データファイル</translation>
    </message>
    <message id="SimFolder">
        <source>Folder:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>フォルダ:</translation>
    </message>
    <message id="SimKindIdOnly">
        <source>LM printer, identity only in its device ID</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>LM プリンタ (識別はデバイス ID のみ)</translation>
    </message>
    <message id="SimKindNone">
        <source>Nothing</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>なし</translation>
    </message>
    <message id="SimKindNotPrinter">
        <source>Not a printer (storage device named Kestrova)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>プリンタ以外 (Kestrova という名前のストレージ)</translation>
    </message>
    <message id="SimKindRecorded">
        <source>Recorded printer (%1)</source>
        <extracomment>lmup-sim panel: the device of lmup-sim --replay; %1 is the recording's file name.</extracomment>
        <translation>記録したプリンタ (%1)</translation>
    </message>
    <message id="SimKindOther">
        <source>Another maker's printer (Orvell OP-20)</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>他社のプリンタ (Orvell OP-20)</translation>
    </message>
    <message id="SimKindPrinter">
        <source>LM printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>LM プリンタ</translation>
    </message>
    <message id="SimLastBlock">
        <source>Last data block:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>最後のデータブロック:</translation>
    </message>
    <message id="SimLastStamp">
        <source>Last version stamp:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>最後のバージョン書き込み:</translation>
    </message>
    <message id="SimLogGroup">
        <source>Wire log</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>通信ログ</translation>
    </message>
    <message id="SimModel">
        <source>Model:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>機種:</translation>
    </message>
    <message id="SimModelCode">
        <source>Model code in status:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>ステータスの機種コード:</translation>
    </message>
    <message id="SimNewVersion">
        <source>New version:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>新しいバージョン:</translation>
    </message>
    <message id="SimNewVersionHexName">
        <source>New version in hex</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>新しいバージョン (16 進表記)</translation>
    </message>
    <message id="SimNoFolder">
        <source>none could be made</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>作成できませんでした</translation>
    </message>
    <message id="SimNone">
        <source>none yet</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>まだなし</translation>
    </message>
    <message id="SimNotPlugged">
        <source>Not plugged in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>未接続</translation>
    </message>
    <message id="SimNothing">
        <source>Nothing on the cable</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>ケーブルの先に何もありません</translation>
    </message>
    <message id="SimOwnCode">
        <source>Model's own</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>機種本来の値</translation>
    </message>
    <message id="SimOwnCodeName">
        <source>The model's own code</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>機種本来のコード</translation>
    </message>
    <message id="SimPanelTitle">
        <source>Virtual printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>仮想プリンタ</translation>
    </message>
    <message id="SimPlug">
        <source>Plug in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>接続</translation>
    </message>
    <message id="SimPlugPending">
        <source>Plugs in shortly</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>まもなく接続</translation>
    </message>
    <message id="SimPluggedIn">
        <source>Plugged in</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>接続済み</translation>
    </message>
    <message id="SimPrinterGroup">
        <source>Printer memory and answers</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>プリンタのメモリと応答</translation>
    </message>
    <message id="SimReceivedGroup">
        <source>Received by the printer</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>プリンタが受信したもの</translation>
    </message>
    <message id="SimRemoveFile">
        <source>Remove</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>削除</translation>
    </message>
    <message id="SimRemoveFileName">
        <source>Remove the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>データファイルを削除</translation>
    </message>
    <message id="SimRestoreFile">
        <source>Restore</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>元に戻す</translation>
    </message>
    <message id="SimRestoreFileName">
        <source>Restore the data file</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>データファイルを元に戻す</translation>
    </message>
    <message id="SimScope">
        <source>Hits:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>対象:</translation>
    </message>
    <message id="SimScopeAfterStamp">
        <source>The version check after the stamp</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>書き込み後のバージョン確認</translation>
    </message>
    <message id="SimScopeAlways">
        <source>Every exchange, until cleared</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>解除するまですべての通信</translation>
    </message>
    <message id="SimScopeData">
        <source>The data block</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>データブロック</translation>
    </message>
    <message id="SimScopeNext">
        <source>The next exchange</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>次の通信</translation>
    </message>
    <message id="SimScopeVersion">
        <source>The version query</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>バージョンの問い合わせ</translation>
    </message>
    <message id="SimSerial">
        <source>Serial number:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>シリアル番号:</translation>
    </message>
    <message id="SimSet">
        <source>Set</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>適用</translation>
    </message>
    <message id="SimSetCodeName">
        <source>Set the model code</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>機種コードを適用</translation>
    </message>
    <message id="SimSetSerialName">
        <source>Set the serial number</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>シリアル番号を適用</translation>
    </message>
    <message id="SimSetVersionName">
        <source>Set the version</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>バージョンを適用</translation>
    </message>
    <message id="SimStoredVersion">
        <source>Stored version:</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>保存されているバージョン:</translation>
    </message>
    <message id="SimUnplug">
        <source>Unplug</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>取り外す</translation>
    </message>
    <message id="SimVersionHexHint">
        <source>The same six bytes in hex</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>同じ 6 バイトの 16 進表記</translation>
    </message>
    <message id="SimVersionHint">
        <source>Six bytes: printable characters, \xNN for any byte</source>
        <extracomment>lmup-sim panel.</extracomment>
        <translation>6 バイト: 印字可能な文字、任意のバイトは \xNN</translation>
    </message>
    <message id="SimWireLogName">
        <source>Transfers on the cable</source>
        <extracomment>lmup-sim panel: a control's name for screen readers.</extracomment>
        <translation>ケーブル上の転送</translation>
    </message>
</context>
</TS>
