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
    <message id="UpdateCompleteMessage2">
        <source>The update is complete.</source>
        <extracomment>Main window, after the update.</extracomment>
        <translation>更新が完了しました。</translation>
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
</context>
</TS>
